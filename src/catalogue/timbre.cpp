/*
 * Measures how bright and how plucked an instrument folder's samples sound and stores the result
 * in the folder's instrument.json. measure_timbre drives the path: pick_reference_samples lists
 * numbered samples and reference_indexes chooses up to four. decode_excerpt turns each into mono
 * floats, and measure_reference takes envelope and spectrum measures with one transform reused
 * across samples. combine_measures averages these into the scores that store_timbre writes through
 * timbre_json. needs_timbre_measurement tells whether the stored object is current,
 * timbre_pass_worker drains a mutex-guarded stack of folders, and timbre_order_before orders names
 * from a map of results.
 */
#include "catalogue/timbre.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

#include "file_access/audio_decode.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/saturating.h"
#include "common/unicode.h"
#include "quiravo-fx/src/real_fft.h"
#include "catalogue/folder_vocabulary.h"
#include "file_access/sample_stems.h"
#include "catalogue/sidecar_edit.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue::timbre {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kTimbreTarget = "quiravo::sample_loader::analysis";
constexpr double kHighSplitHz = 4000.0;

// A decimal 0..255 with an optional leading "+".
std::optional<std::uint8_t> parse_note(std::string_view text) {
  // Stops as soon as the value passes 255, so a long digit run cannot overflow: "+60" gives 60,
  // while "256", "", "+" and "6a" give none.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 255) return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

bool is_digit_name(std::string_view name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// With decimals 1, 2.25 becomes 22.5, rounds to 23 and gives 2.3; -2.25 gives -2.3.
double round_to(double x, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(x * scale) / scale;  // std::round: ties away from zero
}

std::string decoder_error_text(const Error& error) {
  // Our decoder layer's wording mapped to the short texts of the timbre log lines.
  if (error.message == "Failed to probe audio format") return "probe audio";
  if (error.message == "No valid audio track found") return "no audio track";
  if (error.message == "Failed to create decoder") return "make decoder";
  if (error.message == "Missing sample rate") return "missing sample rate";
  return error.full_text();
}

// The edit always reports a change and sets only the timbre key, replacing any older timbre object
// whole; an edit failure is passed up as it is.
Result<void> store_timbre(const fs::path& folder, const TimbreInfo& info) {
  auto edited = catalogue::edit_instrument_json(folder / "instrument.json", [&info](json::Value& document) {
    document.set("timbre", timbre_json(info));
    return Result<bool>(true);
  });
  if (!edited) return std::move(edited).error();
  return ok();
}

// Numbered samples of one folder listing that are not release or stab samples.
void collect_reference_candidates(const std::vector<file_access::vfs::VfsDirEntry>& listing, std::vector<ReferenceSample>& all,
                                  std::vector<ReferenceSample>& dyn2) {
  // A stem "60_dyn2" lands in both lists with note 60, and "60" or "60_soft" only in all;
  // "60_rel", "60_stab1", "x60" and "300_a" are skipped.
  for (const file_access::vfs::VfsDirEntry& entry : listing) {
    if (!entry.is_file || !catalogue::is_audio_file(entry.path)) continue;
    const std::string name = entry.path.filename().native();
    const std::string_view stem = file_access::split_file_name(name).stem;
    if (!unicode::is_valid_utf8(stem)) continue;
    const std::size_t underscore = stem.find('_');
    const std::optional<std::uint8_t> note = parse_note(stem.substr(0, underscore));
    if (!note) continue;
    // The suffix keeps its leading underscore, so "_rel" and "_stab" also match right after the
    // note.
    const std::string_view suffix = underscore == std::string_view::npos ? std::string_view() : stem.substr(underscore);
    if (suffix.find("_rel") != std::string_view::npos || suffix.find("_stab") != std::string_view::npos) continue;
    all.push_back(ReferenceSample{*note, entry.path});
    if (suffix.find("dyn2") != std::string_view::npos) dyn2.push_back(ReferenceSample{*note, entry.path});
  }
}

float clamp01(float x) { return std::clamp(x, 0.0f, 1.0f); }

}  // namespace

bool needs_timbre_measurement(const fs::path& folder) {
  auto text = read_file(folder / "instrument.json");
  if (!text) return false;
  auto document = json::parse(*text);
  if (!document) return false;
  const json::Value* timbre = document->find("timbre");
  if (timbre == nullptr || !timbre->is_object()) return true;
  const json::Value* version = timbre->find("version");
  if (version == nullptr) return true;
  const std::optional<std::uint64_t> v = version->get_u64();
  return !v || *v != kTimbreVersion;
}

std::vector<ReferenceSample> pick_reference_samples(const fs::path& folder) {
  std::vector<ReferenceSample> all;
  std::vector<ReferenceSample> dyn2;
  const auto listing = file_access::vfs::vfs_read_dir(folder);
  if (listing) collect_reference_candidates(*listing, all, dyn2);
  // Layer folders are searched only when the folder itself gave no candidate; symlinked or
  // non-digit folders are ignored, and an unreadable folder gives an empty list.
  if (listing && all.empty() && dyn2.empty()) {
    std::vector<fs::path> layers;
    for (const file_access::vfs::VfsDirEntry& entry : *listing) {
      if (entry.is_dir && !entry.is_symlink && is_digit_name(entry.path.filename().native())) {
        layers.push_back(entry.path);
      }
    }
    // Layers are sorted as paths, so "10" comes before "2"; the stable sort by note below keeps
    // this order among samples of the same note.
    std::sort(layers.begin(), layers.end());
    for (const fs::path& layer : layers) {
      if (auto layer_listing = file_access::vfs::vfs_read_dir(layer)) collect_reference_candidates(*layer_listing, all, dyn2);
    }
  }
  std::vector<ReferenceSample> picked = dyn2.empty() ? std::move(all) : std::move(dyn2);
  std::stable_sort(picked.begin(), picked.end(),
                   [](const ReferenceSample& a, const ReferenceSample& b) { return a.note < b.note; });
  return picked;
}

Result<Excerpt> decode_excerpt(const fs::path& path, std::uint32_t ms) {
  auto stream = file_access::vfs::vfs_open(path);
  if (!stream) return Error("open " + path.string());
  const std::string name = path.filename().native();
  const std::string_view hint = file_access::split_file_name(name).extension.value_or(std::string_view());
  auto decoder = file_access::audio_decode::open_decoder(file_access::audio_decode::buffered_stream(std::move(*stream)), hint);
  if (!decoder) return Error(decoder_error_text(decoder.error()));

  Excerpt excerpt;
  excerpt.rate = (*decoder)->info().sample_rate;
  // Worked in 64 bits: 2500 ms at 44100 Hz gives 110250 wanted samples; a product below 1000, e.g.
  // a rate of 0, returns the empty excerpt with its rate.
  const std::uint64_t product = std::uint64_t{ms} * excerpt.rate;
  if (product < 1000) return excerpt;
  const std::uint64_t wanted = product / 1000;
  excerpt.samples.reserve(static_cast<std::size_t>(wanted));

  std::vector<float> left;
  std::vector<float> right;
  file_access::audio_decode::AudioBlock block;
  std::string error;
  // Stops at the end of the stream or once enough samples are kept, cutting the last block short;
  // skip steps are passed over and a conversion failure ends the decode.
  while (excerpt.samples.size() < wanted) {
    const file_access::audio_decode::DecodeStep step = (*decoder)->next(block, error);
    if (step == file_access::audio_decode::DecodeStep::End) break;
    if (step == file_access::audio_decode::DecodeStep::Skip) continue;
    left.clear();
    right.clear();
    if (auto converted = file_access::audio_decode::audio_buffer_to_f32(block, left, right); !converted) {
      return std::move(converted).error();
    }
    const bool stereo = !right.empty();
    for (std::size_t i = 0; i < left.size() && excerpt.samples.size() < wanted; ++i) {
      excerpt.samples.push_back(stereo ? (left[i] + right[i]) / 2.0f : left[i]);
    }
  }
  return excerpt;
}

std::vector<std::size_t> reference_indexes(std::size_t n) {
  std::vector<std::size_t> indexes;
  // Below five every reference is measured; from five on, k*n/8: n = 8 gives 1, 3, 5, 7 and n = 5
  // gives 0, 1, 3, 4.
  if (n < 5) {
    for (std::size_t i = 0; i < n; ++i) indexes.push_back(i);
    return indexes;
  }
  for (std::size_t k : {1u, 3u, 5u, 7u}) indexes.push_back(std::min(n - 1, k * n / 8));
  return indexes;
}

std::optional<ReferenceMeasure> measure_reference(std::span<const float> x, std::uint32_t rate, std::uint8_t note,
                                                  fx::real_fft::RealFft& fft) {
  if (x.size() < kSpectrumSize || rate == 0) return std::nullopt;

  // RMS envelope over windows of about a millisecond (the last may be shorter).
  const std::size_t window = std::max<std::size_t>(1, rate / 1000);
  // At 44100 Hz a window is 44 samples, so a 2.5 s excerpt of 110250 samples gives 2506 windows;
  // attack and decay are counted in these windows.
  std::vector<double> envelope;
  envelope.reserve(x.size() / window + 1);
  for (std::size_t start = 0; start < x.size(); start += window) {
    const std::size_t end = std::min(x.size(), start + window);
    double sum = 0;
    for (std::size_t i = start; i < end; ++i) sum += static_cast<double>(x[i]) * static_cast<double>(x[i]);
    envelope.push_back(std::sqrt(sum / static_cast<double>(end - start)));
  }
  const std::size_t m = envelope.size();
  const std::size_t p = static_cast<std::size_t>(std::max_element(envelope.begin(), envelope.end()) - envelope.begin());
  const double peak = envelope[p];
  if (!(peak >= 1e-4)) return std::nullopt;

  // Onset is the first window at 10% of the peak: with the peak at window 20 and the first such
  // window at 5, attack is 15 windows.
  std::size_t onset = 0;
  while (onset < m && envelope[onset] < 0.1 * peak) ++onset;
  const std::size_t attack = p > onset ? p - onset : 0;

  const std::int64_t tail = std::max<std::int64_t>(saturating_cast<std::int64_t>(std::floor(0.85 * static_cast<double>(m))) - 1, 0);
  // The decay point is 1200 windows after the peak, capped at 85% of the envelope less one, never
  // before the peak: with 2506 windows the cap is 2129, so a peak at 20 reads window 1220, and a
  // peak at 2200 reads itself, giving 0 dB.
  const std::size_t d = std::max<std::size_t>(p, std::min<std::size_t>(p + 1200, static_cast<std::size_t>(tail)));
  const double decay_level = d < m ? envelope[d] : peak;
  // The 1e-6 floor keeps the logarithm finite; since the peak is the envelope maximum, the result
  // is 0 or negative.
  const double decay_db = 20.0 * std::log10(std::max(decay_level, 1e-6) / peak);

  // One Hann-windowed frame 30 ms after the peak, moved back so that it fits.
  const std::size_t frame_start =
      std::min(x.size() - kSpectrumSize, static_cast<std::size_t>(rate) * 30 / 1000 + window * p);
  // At 44100 Hz the frame starts at sample 1323 + 44·p; the length check at the top keeps x.size()
  // - kSpectrumSize from wrapping.
  std::span<float> input = fft.input();
  for (std::size_t i = 0; i < kSpectrumSize; ++i) {
    const double weight = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                               static_cast<double>(kSpectrumSize - 1));
    input[i] = static_cast<float>(static_cast<double>(x[frame_start + i]) * weight);
  }
  fft.forward();

  double s = 0;
  double c = 0;
  double power = 0;
  double high = 0;
  const std::span<const std::complex<float>> spectrum = fft.spectrum();
  // Bins 0 and 1 are left out and the loop ends at bin 2048; at 44100 Hz bin 372 (about 4005 Hz)
  // is the first counted as high.
  for (std::size_t k = 2; k <= kSpectrumSize / 2; ++k) {
    const double magnitude = std::abs(std::complex<double>(spectrum[k]));
    const double frequency = static_cast<double>(k) * rate / static_cast<double>(kSpectrumSize);
    s += magnitude;
    c += magnitude * frequency;
    power += magnitude * magnitude;
    if (frequency >= kHighSplitHz) high += magnitude * magnitude;
  }
  if (!(s > 0) || !(power > 0)) return std::nullopt;

  // f0 is the equal-tempered pitch of the note: 69 gives 440 Hz, 60 about 261.6 Hz; a centroid of
  // 1046.5 Hz over note 60 gives a ratio of 4.
  const double f0 = 440.0 * std::pow(2.0, (static_cast<double>(note) - 69.0) / 12.0);
  ReferenceMeasure measure;
  measure.centroid_ratio = static_cast<float>(std::max((c / s) / std::max(f0, 1.0), 0.0));
  measure.hf_ratio = static_cast<float>(high / power);
  measure.attack = static_cast<float>(attack);
  measure.decay_db = static_cast<float>(decay_db);
  return measure;
}

TimbreInfo combine_measures(const std::vector<ReferenceMeasure>& measures) {
  TimbreInfo info;
  info.samples = static_cast<std::uint32_t>(measures.size());
  if (measures.empty()) return info;
  float centroid = 0;
  float hf = 0;
  float attack = 0;
  float decay = 0;
  for (const ReferenceMeasure& m : measures) {
    centroid += m.centroid_ratio;
    hf += m.hf_ratio;
    attack += m.attack;
    decay += m.decay_db;
  }
  const float n = static_cast<float>(measures.size());
  info.centroid_ratio = centroid / n;
  info.hf_ratio = hf / n;
  info.attack_ms = attack / n;
  info.decay_db = decay / n;

  // Attack part on a log scale: 1 window or less gives 0, 20 gives 0.5, 400 or more gives 1; a
  // non-finite attack counts as slow.
  const float attack_part = std::isfinite(info.attack_ms)
                                ? clamp01(std::max(std::log2(std::max(info.attack_ms, 0.0f)), 0.0f) / std::log2(400.0f))
                                : 1.0f;
  // A 12 dB drop gives 0.5, and 24 dB or more gives 1.
  const float decay_part = std::isfinite(info.decay_db) ? clamp01(std::max(-info.decay_db, 0.0f) / 24.0f) : 0.0f;
  // A centroid ratio of 1 or less gives 0, 4 gives 0.5, and 16 or more gives 1.
  const float centroid_part =
      std::isfinite(info.centroid_ratio) ? clamp01(std::log2(std::max(info.centroid_ratio, 1.0f)) / 4.0f) : 0.0f;
  const float h = std::isfinite(info.hf_ratio) ? clamp01(info.hf_ratio) : 0.0f;
  // An hf_ratio of 0.0875 gives sqrt(0.25) = 0.5; 0.35 or more gives 1.
  const float high_part = std::sqrt(clamp01(h / 0.35f));
  // With every part at 0.5, both scores come out at 50.
  info.brightness = 100.0f * (0.65f * centroid_part + 0.35f * high_part);
  info.pluckiness = 100.0f * (0.5f * (1.0f - attack_part) + 0.5f * decay_part);
  return info;
}

int brightness_band(float brightness) {
  int band = 0;
  // 29.9 gives band 0, 30 gives 1, 50 gives 2, and 63 or more gives 3.
  for (float edge : {30.0f, 43.0f, 63.0f}) band += brightness >= edge ? 1 : 0;
  return band;
}

json::Value timbre_json(const TimbreInfo& info) {
  json::Value object = json::Value::object();
  object.set("attackMs", round_to(info.attack_ms, 1));
  object.set("band", brightness_band(info.brightness));
  object.set("brightness", round_to(info.brightness, 1));
  object.set("centroidRatio", round_to(info.centroid_ratio, 2));
  object.set("decayDb", round_to(info.decay_db, 1));
  object.set("hfRatio", round_to(info.hf_ratio, 4));
  object.set("pluckiness", round_to(info.pluckiness, 1));
  object.set("samples", info.samples);
  object.set("version", kTimbreVersion);
  return object;
}

Result<TimbreInfo> measure_timbre(const fs::path& folder) {
  const std::vector<ReferenceSample> references = pick_reference_samples(folder);
  std::vector<ReferenceMeasure> measures;
  // The transform is created on the first decoded excerpt and reused for the rest, so a folder
  // with nothing decodable never creates one.
  std::unique_ptr<fx::real_fft::RealFft> fft;
  for (std::size_t index : reference_indexes(references.size())) {
    const ReferenceSample& reference = references[index];
    auto excerpt = decode_excerpt(reference.path, kExcerptMs);
    if (!excerpt) {
      log::warn(kTimbreTarget, "[timbre] decode failed for {}: {}", reference.path.string(), excerpt.error().full_text());
      continue;
    }
    if (!fft) {
      auto created = fx::real_fft::RealFft::create(kSpectrumSize);
      if (!created) {
        log::warn(kTimbreTarget, "[timbre] {}: {}", folder.string(), created.error().full_text());
        break;
      }
      fft = std::move(*created);
    }
    if (auto measure = measure_reference(excerpt->samples, excerpt->rate, reference.note, *fft)) {
      measures.push_back(*measure);
    }
  }
  // With no references or no successful measure, an all-zero timbre with samples 0 is still stored
  // under the current version, so needs_timbre_measurement stops asking for this folder.
  const TimbreInfo info = combine_measures(measures);
  if (auto stored = store_timbre(folder, info); !stored) return std::move(stored).error();
  log::info(kTimbreTarget, "[timbre] {} → brightness {:.1f} / pluckiness {:.1f} (from {} sample(s))", folder.string(),
            info.brightness, info.pluckiness, info.samples);
  return info;
}

void timbre_pass_worker(std::shared_ptr<TimbreJobStack> stack) {
  // Folders are taken from the back, last pushed first, and the mutex is held only while popping,
  // so workers measure different folders at once; a failure is logged and the loop goes on.
  for (;;) {
    fs::path folder;
    {
      std::lock_guard lock(stack->lock);
      if (stack->folders.empty()) return;
      folder = std::move(stack->folders.back());
      stack->folders.pop_back();
    }
    if (auto measured = measure_timbre(folder); !measured) {
      log::warn(kTimbreTarget, "[timbre] failed for {}: {}", folder.string(), measured.error().full_text());
    }
  }
}

bool timbre_order_before(const std::map<std::string, TimbreInfo>& infos, const std::string& a, const std::string& b) {
  const TimbreInfo& x = infos.at(a);
  const TimbreInfo& y = infos.at(b);
  const int band_a = brightness_band(x.brightness);
  const int band_b = brightness_band(y.brightness);
  // E.g. band 1 with pluckiness 70 sorts before band 1 with 40, which sorts before any band 2;
  // equal lowercase names are ordered neither way.
  if (band_a != band_b) return band_a < band_b;
  if (x.pluckiness > y.pluckiness) return true;
  if (x.pluckiness < y.pluckiness) return false;
  return unicode::to_lower(a) < unicode::to_lower(b);
}

}  // namespace quiravo::catalogue::timbre
