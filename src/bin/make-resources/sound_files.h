// Writing what the resource step makes: 16-bit FLAC and WAV files through
// libsndfile, instrument packs, and the small signal helpers the recipes share
// (a seeded noise source, one-pole filters, level measurement, a pitch probe).
// Build-time tool; single-threaded per object.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quiravo::make_resources {

inline constexpr std::uint32_t kRate = 48000;

enum class FileKind { Flac16, Wav16, Wav24 };

// `channels` holds one vector per channel, all of one length.
Result<void> write_sound(const std::filesystem::path& path, const std::vector<std::vector<float>>& channels,
                         FileKind kind, std::uint32_t rate = kRate);
Result<void> write_mono(const std::filesystem::path& path, std::span<const float> samples, FileKind kind,
                        std::uint32_t rate = kRate);

// A pack of the given members (path inside the pack, bytes) in the pack format:
// "QUIRAVO1", the index length, the JSON index, then the members' bytes.
std::string pack_bytes(const std::vector<std::pair<std::string, std::string>>& members);

// The first channel of a sound file and its rate.
struct ReadSound {
  std::vector<float> samples;
  std::uint32_t rate = 0;
};
Result<ReadSound> read_first_channel(const std::filesystem::path& path);

Result<void> write_text(const std::filesystem::path& path, std::string_view text);
Result<std::string> read_bytes(const std::filesystem::path& path);

// Deterministic white noise in [-1, 1).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed * 2862933555777941757ull + 3037000493ull) {}
  float next();

 private:
  std::uint64_t state_;
};

// One-pole low-pass; `cutoff` in Hz.
class OnePole {
 public:
  OnePole(double cutoff, double rate = kRate);
  float low(float x) { return y_ += a_ * (x - y_); }
  float high(float x) { return x - low(x); }

 private:
  float a_;
  float y_ = 0.0f;
};

float peak_of(std::span<const float> x);
// Index after the last sample above `threshold` (linear), at least `minimum`.
std::size_t end_of_sound(std::span<const float> x, float threshold, std::size_t minimum);
void fade_out(std::vector<float>& x, std::size_t frames);

double note_hz(int midi_note);

}  // namespace quiravo::make_resources
