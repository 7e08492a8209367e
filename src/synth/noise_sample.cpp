/*
 * Resolves, finds, decodes and caches noise clips. load_noise_clip first looks in the cache by
 * name and rounded rate. On a miss it tries each extension for a file in the "_samples" folder,
 * decodes it to mono at the output rate, boosts the two default clips, takes the root note from
 * the name and puts the clip at the front of a most-recently-used list. The list is one
 * function-local static under one mutex, which each lookup and each insert take separately. Two
 * threads loading the same clip can therefore both decode it, and the later insert replaces the
 * earlier entry.
 */
#include "synth/noise_sample.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <vector>

#include "paths_log/app_paths.h"
#include "common/log.h"
#include "common/saturating.h"
#include "common/unicode.h"
#include "file_access/decode_frames.h"
#include "file_access/resample.h"
#include "file_access/vfs.h"

namespace quiravo::synth {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kTarget = "quiravo::noise_sample";
constexpr std::array<std::string_view, 6> kExtensions = {"wav", "aiff", "aif", "flac", "mp3", "ogg"};
constexpr std::string_view kWhiteClip = "048_C3_white";
constexpr std::string_view kPinkClip = "048_C3_pink";
constexpr int kDefaultRootNote = 48;
// The decoder keeps the MP3 encoder and decoder delay at the front; a clip
// starts where the sound does.
constexpr std::size_t kMp3Delay = 1105;
// The shipped white and pink clips are recorded quietly.
constexpr float kDefaultClipGain = 4.0f;

// Keyed by name and rounded rate together, so one clip can be cached once per rate.
struct CacheEntry {
  std::string name;
  std::uint32_t rate;
  NoiseClipPtr clip;
};

// Most recently used first.
struct ClipCache {
  std::mutex mutex;
  std::vector<CacheEntry> entries;
};

ClipCache& cache() {
  static ClipCache instance;
  return instance;
}

NoiseClipPtr cached(std::string_view name, std::uint32_t rate) {
  ClipCache& c = cache();
  std::lock_guard lock(c.mutex);
  auto it = std::find_if(c.entries.begin(), c.entries.end(),
                         [&](const CacheEntry& e) { return e.name == name && e.rate == rate; });
  if (it == c.entries.end()) return nullptr;
  // Moves the hit to the front and shifts the entries before it down one: [A, B, C] with a hit on
  // C becomes [C, A, B].
  std::rotate(c.entries.begin(), it, it + 1);
  return c.entries.front().clip;
}

void remember(NoiseClipPtr clip, std::uint32_t rate) {
  ClipCache& c = cache();
  std::lock_guard lock(c.mutex);
  // Erasing first keeps each name and rate at most once; after the front insert, anything past the
  // fourth entry, the least recently used, is dropped.
  std::erase_if(c.entries, [&](const CacheEntry& e) { return e.name == clip->name && e.rate == rate; });
  c.entries.insert(c.entries.begin(), CacheEntry{clip->name, rate, std::move(clip)});
  if (c.entries.size() > kNoiseClipCacheEntries) c.entries.resize(kNoiseClipCacheEntries);
}

// A name that can only name a plain file of the clip folder.
bool usable_clip_name(std::string_view name) {
  // Only ASCII letters, digits, space, '#', '-', '.' and '_' pass, and ".." is refused anywhere,
  // so no path separator or parent step gets through.
  if (name.empty() || name.size() > 128 || name.find("..") != std::string_view::npos) return false;
  return std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c < 0x80 && (std::isalnum(c) || c == ' ' || c == '#' || c == '-' || c == '.' || c == '_');
  });
}

struct ClipFile {
  fs::path path;
  std::string_view extension;
};

std::optional<ClipFile> find_clip_file(std::string_view name) {
  if (!usable_clip_name(name)) return std::nullopt;
  const fs::path folder = paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets) / "_samples";
  // Extensions are tried in table order and the first regular file wins, so x.wav is chosen over
  // x.mp3; a failing check counts as absent rather than throwing.
  for (std::string_view extension : kExtensions) {
    fs::path path = folder / fmt::format("{}.{}", name, extension);
    std::error_code ec;
    if (fs::is_regular_file(path, ec)) return ClipFile{std::move(path), extension};
  }
  return std::nullopt;
}

// "060_C4_air" sounds at note 60; a name whose number and note disagree, or that
// has neither, at 48.
int root_note_of(std::string_view name) {
  // For "060_C4_air" the first '_' is at 3, the digits give 60 and "C4" parses to 60, so 60;
  // "061_C4" gives 48, as does any name whose first '_' is elsewhere.
  const std::size_t first_split = name.find('_');
  if (first_split != 3) return kDefaultRootNote;
  const std::string_view digits = name.substr(0, 3);
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return kDefaultRootNote;
  const int number = (digits[0] - '0') * 100 + (digits[1] - '0') * 10 + (digits[2] - '0');
  std::string_view note = name.substr(4);
  note = note.substr(0, note.find('_'));
  const auto parsed = parse_note_name(note);
  return parsed && *parsed == number ? number : kDefaultRootNote;
}

// The decoder layer's failures in this module's words.
std::string decode_failure(const Error& error) {
  auto cause = [&] { return error.cause ? error.cause->full_text() : std::string(); };
  // Known decoder messages get short forms; the cause text is added where one exists and is empty
  // otherwise.
  if (error.message == "Failed to probe audio format") return fmt::format("probe: {}", cause());
  if (error.message == "No valid audio track found") return "no audio track";
  if (error.message == "Failed to create decoder") return fmt::format("decoder: {}", cause());
  if (error.message == "Missing sample rate") return "missing sample rate";
  return fmt::format("decode: {}", error.full_text());
}

// Reads and decodes the clip file into mono samples at `output_rate`.
Result<std::vector<float>> decode_clip(const ClipFile& file, float output_rate) {
  auto size = file_access::vfs::vfs_file_size(file.path);
  if (!size) return std::move(size).error();
  // The size is checked before opening, so an oversized file is refused unread.
  if (*size > kMaxNoiseClipFileBytes) return Error(fmt::format("sample too large ({} bytes)", *size));
  auto stream = file_access::vfs::vfs_open(file.path);
  if (!stream) return std::move(stream).error();
  auto decoded = file_access::decode_stream(std::move(*stream), file.extension, kMaxNoiseClipFrames);
  if (!decoded) return Error(decode_failure(decoded.error()));
  std::vector<float>& left = decoded->left;
  std::vector<float>& right = decoded->right;
  if (left.size() > kMaxNoiseClipFrames)
    return Error(fmt::format("decoded audio is longer than {} frames", kMaxNoiseClipFrames));
  if (left.empty()) return Error("no audio data decoded");

  if (unicode::equals_ignore_ascii_case(file.extension, "mp3")) {
    for (std::vector<float>* channel : {&left, &right})
      if (channel->size() > kMp3Delay) channel->erase(channel->begin(), channel->begin() + kMp3Delay);
  }
  std::vector<float> mono;
  if (right.empty()) {
    mono = std::move(left);
  } else {
    mono.resize(std::min(left.size(), right.size()));
    for (std::size_t i = 0; i < mono.size(); ++i) mono[i] = (left[i] + right[i]) * 0.5f;
  }
  const auto track_rate = static_cast<float>(decoded->sample_rate);
  // Rates within half a hertz count as equal: a 44100 Hz file is resampled for 48000, while one at
  // 48000.3 Hz is used as decoded.
  if (std::abs(track_rate - output_rate) >= 0.5f)
    mono = file_access::resample_linear(mono, track_rate, output_rate);
  if (mono.empty()) return Error("decoded to no audio");
  return mono;
}

}  // namespace

std::optional<std::string> noise_clip_name(const SynthParams& params) {
  // A trimmed explicit clip name wins over the key-tracking default.
  const std::string_view chosen = unicode::trim(params.noise_sample);
  if (!chosen.empty()) return std::string(chosen);
  if (!params.noise_keytrack) return std::nullopt;
  return std::string(params.noise_type == NoiseType::Pink ? kPinkClip : kWhiteClip);
}

NoiseClipPtr load_noise_clip(std::string_view name, float output_rate) {
  // The rounded rate keys the cache, so 44099.6 and 44100.4 share an entry, while decoding uses
  // the exact rate.
  const auto rate = saturating_round<std::uint32_t>(output_rate);
  if (NoiseClipPtr clip = cached(name, rate)) return clip;
  const auto file = find_clip_file(name);
  // A missing or unusable name returns none without a warning.
  if (!file) return nullptr;

  auto samples = decode_clip(*file, output_rate);
  if (!samples) {
    log::warn(kTarget, "[noise] could not load clip '{}': {}", name, samples.error().message);
    return nullptr;
  }
  // The boost goes into the samples before caching, so a cache hit is already boosted.
  if (name == kWhiteClip || name == kPinkClip)
    for (float& s : *samples) s *= kDefaultClipGain;
  auto clip = std::make_shared<const NoiseClip>(NoiseClip{std::string(name), std::move(*samples), root_note_of(name)});
  remember(clip, rate);
  return clip;
}

std::optional<std::uint8_t> parse_note_name(std::string_view text) {
  if (text.empty()) return std::nullopt;
  constexpr std::array<int, 7> kSemitones = {9, 11, 0, 2, 4, 5, 7};  // A to G
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  if (letter < 'A' || letter > 'G') return std::nullopt;
  int semitone = kSemitones[static_cast<std::size_t>(letter - 'A')];
  std::size_t at = 1;
  if (at < text.size()) {
    const char accidental = text[at];
    if (accidental == '#' || accidental == 's' || accidental == 'S') {
      ++semitone;
      ++at;
    } else if (accidental == 'b' && text.size() > 2) {
      --semitone;
      ++at;
    }
  }
  std::string_view octave_text = text.substr(at);
  const bool plus = octave_text.starts_with('+');
  // std::from_chars reads a leading '-' but not '+', so '+' is stripped here; "+-3" then fails the
  // digit test.
  if (plus) octave_text.remove_prefix(1);
  const std::string_view digits = !plus && octave_text.starts_with('-') ? octave_text.substr(1) : octave_text;
  if (digits.empty() || !std::isdigit(static_cast<unsigned char>(digits[0]))) return std::nullopt;
  std::int64_t octave = 0;
  const char* end = octave_text.data() + octave_text.size();
  auto [ptr, ec] = std::from_chars(octave_text.data(), end, octave);
  if (ec != std::errc() || ptr != end || octave < INT32_MIN || octave > INT32_MAX) return std::nullopt;
  // Computed in 64 bits so 12 × octave cannot overflow: C4 is 0 + 48 + 12 = 60, G9 is 127, and G#9
  // is 128 and refused.
  const std::int64_t note = semitone + 12 * octave + 12;
  if (note < 0 || note > 127) return std::nullopt;
  return static_cast<std::uint8_t>(note);
}

namespace testing {
void clear_noise_clip_cache() {
  ClipCache& c = cache();
  std::lock_guard lock(c.mutex);
  c.entries.clear();
}
}  // namespace testing

}  // namespace quiravo::synth
