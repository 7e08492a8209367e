#include "catalogue/loop_layer_listing.h"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "paths_log/app_paths.h"
#include "common/unicode.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/scan.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

std::uint16_t listed_tone_id(const ToneId& tone) {
  return tone.is_dynamic() ? tone.custom_index : tone_id_of_kind(tone.kind);
}

bool has_loop(const fs::path& instrument) {
  for (const fs::path& folder : sample_folders_of(instrument)) {
    const SamplesSidecarPtr sidecar = load_folder_sidecars(folder);
    if (std::any_of(sidecar->entries.begin(), sidecar->entries.end(),
                    [](const auto& entry) { return entry.second.loop_start.has_value(); })) {
      return true;
    }
  }
  return false;
}

bool has_several_layers(const fs::path& instrument) {
  // Layers 1 to 4; an unmarked sample counts as layer 2.
  std::array<bool, 4> layers{};
  for (const fs::path& folder : sample_folders_of(instrument)) {
    for (const ScannedSample& sample : scan_instrument_samples(folder).entries) {
      const std::string stem = unicode::to_lower(sample.stem);
      if (stem.find("_rel") != std::string::npos) continue;
      std::size_t layer = 1;
      for (std::size_t i = 0; i < 4; ++i) {
        if (stem.find("_dyn" + std::to_string(i + 1)) != std::string::npos) {
          layer = i;
          break;
        }
      }
      layers[layer] = true;
    }
  }
  return std::count(layers.begin(), layers.end(), true) > 1;
}

// The folders are copied out under the registry's read lock and looked at after
// it is released: a long look under the lock would hold up a waiting writer,
// and, since the lock prefers writers, every reader behind it, note starts included.
template <class Test>
std::vector<std::uint16_t> matching_tones(Test test) {
  std::vector<std::uint16_t> out;
  auto root = paths_log::app_paths::find_audio_dir();
  if (!root) return out;
  std::vector<std::pair<std::uint16_t, fs::path>> instruments;
  instrument_registry().for_each([&](const ToneId& tone, const InstrumentRecord& record) {
    instruments.emplace_back(listed_tone_id(tone), *root / record.folder);
  });
  for (const auto& [tone, folder] : instruments) {
    if (test(folder)) out.push_back(tone);
  }
  return out;
}

}  // namespace

std::vector<fs::path> sample_folders_of(const fs::path& folder) { return instrument_layer_dirs(folder); }

std::vector<std::uint16_t> list_looped_tones() { return matching_tones(has_loop); }
std::vector<std::uint16_t> list_multi_dyn_tones() { return matching_tones(has_several_layers); }

}  // namespace quiravo::catalogue
