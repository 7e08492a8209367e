/*
 * Checks a rendered sound library below a root. Each .flac or .wav file must decode, have only
 * finite samples and peak above the silence threshold. Within one folder, the "NNN_dynK" files of
 * the same note must have quieter attacks as K rises. All faults from the walk are gathered into
 * one error.
 */
#include "library_check.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/attack_level.h"
#include "sound_files.h"

namespace quiravo::make_resources {

namespace fs = std::filesystem;

namespace {

// Quieter than this at its loudest (-60 dBFS), a file is taken for silence.
constexpr float kSoundsAbove = 0.001f;
// The error counts every fault but lists only this many.
constexpr std::size_t kFaultsShown = 10;

struct Layer {
  fs::path file;
  int index = 0;  // K of "_dynK"
  // Attack loudness from attack_level::attack_rms; only neighbouring layers of one note are
  // compared.
  double attack = 0.0;
};

// The note and layer of "NNN_dynK", if the stem has that shape.
bool parse_layer_stem(const std::string& stem, int& note, int& layer) {
  const auto mark = stem.find("_dyn");
  // Rejects a stem that begins with "_dyn" (no note) or ends there (no layer); "060_dyn2" gives
  // note 60, layer 2.
  if (mark == 0 || mark == std::string::npos || mark + 4 >= stem.size()) return false;
  const std::string n = stem.substr(0, mark), k = stem.substr(mark + 4);
  auto digits = [](const std::string& s) { return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }); };
  // The length caps keep std::stoi within int range, so "1234_dyn1" or "060_dyn123" are not layer
  // files.
  if (!digits(n) || !digits(k) || n.size() > 3 || k.size() > 2) return false;
  note = std::stoi(n);
  layer = std::stoi(k);
  return true;
}

bool is_sound_file(const fs::path& path) {
  const std::string ext = path.extension().string();
  return ext == ".flac" || ext == ".wav";
}

}  // namespace

Result<void> check_rendered_library(const fs::path& audio_root) {
  std::vector<std::string> faults;
  // folder -> note -> its layers
  std::map<fs::path, std::map<int, std::vector<Layer>>> layered;
  std::error_code ec;
  std::size_t files = 0;
  // A failure to open or advance the walk ends the loop and becomes the returned error, and faults
  // found so far are dropped.
  for (auto it = fs::recursive_directory_iterator(audio_root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file() || !is_sound_file(it->path())) continue;
    ++files;
    auto sound = read_first_channel(it->path());
    if (!sound) {
      faults.push_back(sound.error().full_text());
      continue;
    }
    // Non-finite samples are reported as silence, like a peak under -60 dBFS.
    const bool finite = std::all_of(sound->samples.begin(), sound->samples.end(), [](float v) { return std::isfinite(v); });
    if (!finite || peak_of(sound->samples) < kSoundsAbove) {
      faults.push_back(fmt::format("{} is silent", it->path().string()));
      continue;
    }
    int note = 0, layer = 0;
    // Files with other stems are still checked for sound but take no part in the layer order.
    if (parse_layer_stem(it->path().stem().string(), note, layer)) {
      layered[it->path().parent_path()][note].push_back(
          {it->path(), layer, attack_level::attack_rms(sound->samples, sound->rate)});
    }
  }
  if (ec) return Error(fmt::format("read {}: {}", audio_root.string(), ec.message()));
  if (files == 0) return Error(fmt::format("no sound files below {}", audio_root.string()));

  for (auto& [folder, notes] : layered) {
    for (auto& [note, layers] : notes) {
      // After sorting by K, each layer is compared with the next lower K present, so dyn1 and dyn3
      // are neighbours when dyn2 is missing.
      std::sort(layers.begin(), layers.end(), [](const Layer& a, const Layer& b) { return a.index < b.index; });
      for (std::size_t i = 1; i < layers.size(); ++i) {
        if (!attack_level::harder_layer_louder(layers[i - 1].attack, layers[i].attack)) {
          faults.push_back(fmt::format("{} (layer {}) is not quieter than the layer a harder press selects ({})",
                                       layers[i].file.string(), layers[i].index - 1,
                                       layers[i - 1].file.filename().string()));
        }
      }
    }
  }
  if (faults.empty()) return ok();
  std::string text = fmt::format("the rendered library plays wrong ({} faults):", faults.size());
  for (std::size_t i = 0; i < std::min(faults.size(), kFaultsShown); ++i) text += "\n  " + faults[i];
  return Error(text);
}

}  // namespace quiravo::make_resources
