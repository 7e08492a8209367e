// Timbre of an instrument folder: how bright and how plucked it sounds, on
// scales of 0 to 100, measured from up to four of its samples (the first 2.5 s
// of each: an RMS envelope of ~1 ms windows for attack and decay, and one
// Hann-windowed 4096-point spectrum 30 ms after the peak for the spectral
// centroid and the share of power at or above 4 kHz). The result is stored as
// the top-level `timbre` object of the folder's instrument.json (version 2) and
// orders the synth categories' menus.
//
// Threads: measure_timbre runs on analysis-pool and "timbre-pass" workers,
// several at once on different folders; its read-modify-write of
// instrument.json holds sidecar_edit_lock(). Everything else here is pure or
// read-only. Logs under quiravo::sample_store::analysis.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::json {
class Value;
}
namespace quiravo::fx::real_fft {
class RealFft;
}

namespace quiravo::catalogue::timbre {

inline constexpr std::size_t kSpectrumSize = 4096;
inline constexpr std::uint32_t kExcerptMs = 2500;
inline constexpr std::uint64_t kTimbreVersion = 2;

struct TimbreInfo {
  float brightness = 0;      // 0..100
  float pluckiness = 0;      // 0..100
  float centroid_ratio = 0;  // mean spectral centroid over the fundamental
  float hf_ratio = 0;        // mean share of power at or above 4000 Hz
  float attack_ms = 0;       // mean attack, in ~1 ms envelope windows
  float decay_db = 0;        // mean drop after the peak (0 or negative)
  std::uint32_t samples = 0;
  friend bool operator==(const TimbreInfo&, const TimbreInfo&) = default;
};

struct ReferenceSample {
  std::uint8_t note = 0;
  std::filesystem::path path;
  friend bool operator==(const ReferenceSample&, const ReferenceSample&) = default;
};

// What one reference sample gave.
struct ReferenceMeasure {
  float centroid_ratio = 0;
  float hf_ratio = 0;
  float attack = 0;  // windows
  float decay_db = 0;
};

struct Excerpt {
  std::vector<float> samples;  // mono
  std::uint32_t rate = 0;
};

// Folders waiting for the "timbre-pass" workers, shared with the thread that fills it.
struct TimbreJobStack {
  std::mutex lock;
  std::vector<std::filesystem::path> folders;
};

// True when instrument.json reads and parses but has no `timbre` whose
// `version` is the integer 2. Unreadable or unparsable files give false.
bool needs_timbre_measurement(const std::filesystem::path& folder);

// Measures, stores the `timbre` object under sidecar_edit_lock(), logs, and
// returns the unrounded values. Fails only on the instrument.json read, parse,
// shape or write ("read <path>: ...", "parse <path>: ...", "<path> is not a
// JSON object", "write <path>: ..."), which the caller logs.
Result<TimbreInfo> measure_timbre(const std::filesystem::path& folder);

// Numbered samples (note before the first "_", 0..255) that are not release or
// stab samples, from the folder or else its all-digit layer folders (vfs);
// the "dyn2" ones when there are any; sorted by note, stably.
std::vector<ReferenceSample> pick_reference_samples(const std::filesystem::path& folder);

// The first `ms` milliseconds of an audio file (vfs), mixed to mono: the mean
// of the first two channels. May be shorter than asked.
Result<Excerpt> decode_excerpt(const std::filesystem::path& path, std::uint32_t ms);

// Which of `n` references are measured: all below five, else the elements at
// n/8, 3n/8, 5n/8 and 7n/8.
std::vector<std::size_t> reference_indexes(std::size_t n);

// Envelope and spectrum measures of one excerpt; none when it is shorter than
// the spectrum, silent (loudest window below 1e-4) or has an empty spectrum.
// `fft` must be a 4096-point transform; its buffers are overwritten.
std::optional<ReferenceMeasure> measure_reference(std::span<const float> excerpt, std::uint32_t rate,
                                                  std::uint8_t note, fx::real_fft::RealFft& fft);

// Means of the measures and the two 0..100 scores; all zero without measures.
TimbreInfo combine_measures(const std::vector<ReferenceMeasure>& measures);

// How many of 30, 43 and 63 the brightness reaches.
int brightness_band(float brightness);

// The stored `timbre` object: rounded values, band, samples, version 2.
json::Value timbre_json(const TimbreInfo& info);

// Body of a "timbre-pass" thread: measures folders off the stack until it is empty.
void timbre_pass_worker(std::shared_ptr<TimbreJobStack> stack);

// Timbre menu order: lower brightness band first, then higher pluckiness,
// then names without case. Both names must be keys of `infos`.
bool timbre_order_before(const std::map<std::string, TimbreInfo>& infos, const std::string& a, const std::string& b);

}  // namespace quiravo::catalogue::timbre
