// One decoded sample as the sample store and the voice engine hold it: immutable
// once built, shared by reference counting (`SharedSample`). Frames are stored as
// 32-bit floats or as 16-bit integers with one scale per channel.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace quiravo::file_access {

// The frames of one channel: 32-bit floats at a nominal full scale of ±1.0, or
// signed 16-bit integers whose value is integer × scale. An empty 32-bit buffer
// stands for no channel.
class SampleBuffer {
 public:
  SampleBuffer() = default;
  static SampleBuffer from_f32(std::vector<float> frames) {
    SampleBuffer b;
    b.f32_ = std::move(frames);
    return b;
  }
  static SampleBuffer from_i16(std::vector<std::int16_t> frames, float scale) {
    SampleBuffer b;
    b.i16_ = std::move(frames);
    b.scale_ = scale;
    b.is_i16_ = true;
    return b;
  }

  bool is_i16() const { return is_i16_; }
  std::size_t size() const { return is_i16_ ? i16_.size() : f32_.size(); }
  bool empty() const { return size() == 0; }
  std::span<const float> f32() const { return f32_; }
  std::span<const std::int16_t> i16() const { return i16_; }
  float scale() const { return scale_; }
  float value(std::size_t i) const { return is_i16_ ? static_cast<float>(i16_[i]) * scale_ : f32_[i]; }
  // Bytes the frames occupy: 2 a frame in 16-bit storage, 4 in 32-bit storage.
  std::uint64_t byte_size() const { return static_cast<std::uint64_t>(size()) * (is_i16_ ? 2 : 4); }

 private:
  std::vector<float> f32_;
  std::vector<std::int16_t> i16_;
  float scale_ = 1.0f;
  bool is_i16_ = false;
};

// Loop shaping of a looped sample: decay per loop pass, an optional low-pass and
// up to six dips (pairs of positive values).
struct LoopExtension {
  static constexpr std::size_t kMaxDips = 6;
  std::array<std::pair<float, float>, kMaxDips> dips{};
  std::uint8_t dip_count = 0;
  float decay_db = 0.0f;  // dB per pass, finite and below 0
  float lpf_hz = 0.0f;    // 0: no filter
};

struct LoadedSample {
  std::optional<LoopExtension> loop_extension;
  std::string name;                     // "<folder name>/<file name>"
  std::vector<float> rms_envelope;      // RMS of the mid signal per 50 ms window
  SampleBuffer left;                    // the only channel of a mono sample
  SampleBuffer right;                   // empty for mono
  std::optional<std::pair<std::uint32_t, std::uint32_t>> loop;  // start < end <= frames
  std::optional<std::uint32_t> release_point;
  std::optional<std::uint32_t> loop_crossfade;  // only with a loop, never 0
  std::uint32_t sample_rate = 0;        // rate of the stored frames
  float first_window_rms = 0.0f;
  float gain = 1.0f;                    // linear
  std::uint32_t start_trim = 0;
  float pan = 0.0f;                     // [-1, 1]
  std::int32_t tune_cents = 0;
  std::uint32_t hammer_start = 0;
  bool release_fade = false;            // only with a release point
  bool equal_power_crossfade = false;   // only with a crossfade
  std::uint8_t note = 0;                // as the caller passed it

  std::size_t frame_count() const { return left.size(); }
};

using SharedSample = std::shared_ptr<const LoadedSample>;

// What the sample store asks of decoding: an optional lower rate and 16-bit storage.
struct DecodeSettings {
  std::optional<std::uint32_t> resample_target;
  bool store_16bit = false;
};

// A sample's instrument folder and stem, when the caller already knows them.
struct SampleLocation {
  std::optional<std::filesystem::path> folder;
  std::string stem;
};

}  // namespace quiravo::file_access
