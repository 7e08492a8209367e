// Sample-rate conversion of decoded samples: a band-limited sinc resampler for
// lowering the rate of whole samples, and a plain linear converter for short
// buffers (noise clips, impulse responses).
//
// Threads: any; every call owns its resampler.
#pragma once

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <vector>

namespace quiravo::file_access {

// Windowed-sinc resampler fed in fixed chunks of input. The kernel spans 128 input
// frames and is tabulated at 256 fractional positions (256 sub-tables of 128 taps,
// 32768 points under a squared Blackman-Harris window); a position between two
// sub-tables interpolates linearly between their two results. The cutoff is 0.925
// of the input's Nyquist frequency, scaled by the ratio when the rate goes down.
//
// Output frame k stands at input time k / ratio: there is no delay to compensate.
// To emit a frame the resampler needs the input up to 65 frames past that time,
// so output trails input by that much until the stream is flushed.
class SincResampler {
 public:
  static constexpr std::size_t kTaps = 128;
  static constexpr std::size_t kOversampling = 256;
  static constexpr double kCutoff = 0.925;

  // Fails when the ratio is not positive and finite, or there are not one or two channels.
  static Result<SincResampler> create(double ratio, std::size_t channels, std::size_t chunk_frames);

  std::size_t chunk_frames() const { return chunk_; }
  std::size_t channels() const { return history_.size(); }

  // Feeds `frames` frames (at most one chunk) of each channel; a short chunk is
  // padded with silence to the full chunk, so an empty one flushes the stream.
  // Appends every frame it can now produce to `out` (one list per channel).
  Result<void> process(std::span<const float* const> input, std::size_t frames,
                       std::span<std::vector<float>> out);

  // The sub-table values (for tests): tap `tap` of sub-table `sub`.
  float table_value(std::size_t sub, std::size_t tap) const { return table_[sub * kTaps + tap]; }

 private:
  // Sub-tables start on cache lines, so whole-vector loads of them never straddle two.
  template <class T>
  struct CacheLineAllocator {
    using value_type = T;
    CacheLineAllocator() = default;
    template <class U>
    CacheLineAllocator(const CacheLineAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t{64})); }
    void deallocate(T* p, std::size_t) { ::operator delete(p, std::align_val_t{64}); }
    bool operator==(const CacheLineAllocator&) const = default;
  };

  SincResampler(double ratio, std::size_t channels, std::size_t chunk);
  void emit_in_order(std::span<std::vector<float>> out);
  void emit_fused(std::span<std::vector<float>> out);
  void emit_wide(std::span<std::vector<float>> out);
  void emit_whole_steps(std::span<std::vector<float>> out, bool wide);

  double step_;  // input frames per output frame
  // The step when it is 2, 4 or 8 input frames (every frame on sub-table 0), else 0.
  std::size_t whole_step_ = 0;
  std::size_t chunk_;
  std::vector<float, CacheLineAllocator<float>> table_;  // kOversampling sub-tables of kTaps
  std::vector<std::vector<float>> history_;
  std::int64_t history_start_;  // input index of history_[c][0]
  std::int64_t received_ = 0;   // input frames fed so far, padding included
  std::uint64_t next_out_ = 0;
};

// The vector form of the kernel's dot products: the widest the CPU runs unless
// set otherwise; tests pin each in turn. Sse2 and Avx sum in one fixed order and
// give the same bits. Avx2Fma fuses each multiply with its add and sums in an
// order of its own (within 1e-6 of the signal's scale of the others), which lets
// it share loads between neighbouring frames. Avx512 keeps the Avx2Fma order and
// bits, two blocks of eight taps a vector. Setting a form the CPU lacks is ignored.
enum class DotWidth { Sse2, Avx, Avx2Fma, Avx512 };
void set_dot_width(DotWidth width);
DotWidth dot_width();

// Converts one or two channels from `source_rate` to `target_rate` with the sinc
// resampler in 4096-frame chunks. Every channel is cut to the shortest length t
// first; the result has exactly (t * target + source / 2) / source frames. Equal
// rates, a source rate of 0 or no frames give unchanged copies. Errors: "create
// resampler", "resample", "resample tail" or "resample flush", each with a cause.
Result<std::vector<std::vector<float>>> resample_to_rate(std::span<const std::vector<float>> channels,
                                                         std::uint32_t source_rate,
                                                         std::uint32_t target_rate);

// Linear interpolation of one channel, at most `max_frames` frames of it (the
// first ones, as without the limit). Rates that are not positive and finite
// return the input unchanged. Never fails.
std::vector<float> resample_linear(std::span<const float> values, float source_rate, float target_rate,
                                   std::size_t max_frames = SIZE_MAX);

}  // namespace quiravo::file_access
