// RealFft: a real-to-complex FFT of one fixed size over FFTW (single
// precision), with its inverse, for the timbre measurement and the effects.
//
// Lifecycle: create() plans both directions and owns two aligned buffers;
// planning allocates and takes the process's planner lock (FFTW's planner is
// not thread-safe), so create and destroy off the audio thread. forward() and
// inverse() only run the plans on the owned buffers: no allocation, no lock,
// real-time safe. One instance belongs to one thread at a time; separate
// instances may run on separate threads at once.
#pragma once

#include <complex>
#include <cstddef>
#include <memory>
#include <span>

#include "common/result.h"

namespace quiravo::fx::real_fft {

class RealFft {
 public:
  // `size` must be at least 2. Errors: "FFT size must be at least 2",
  // "could not plan a real FFT of N points".
  static Result<std::unique_ptr<RealFft>> create(std::size_t size);
  ~RealFft();
  RealFft(const RealFft&) = delete;
  RealFft& operator=(const RealFft&) = delete;

  std::size_t size() const { return size_; }
  std::size_t bins() const { return size_ / 2 + 1; }

  // The time-domain buffer: size() samples.
  std::span<float> input() { return {input_, size_}; }
  // The spectrum buffer: bins() values, bin k at k * rate / size().
  std::span<std::complex<float>> spectrum() { return {spectrum_, bins()}; }

  // Unscaled transform of input() into spectrum(); input() is left as it was.
  void forward() noexcept;
  // Unscaled inverse of spectrum() into input() (a forward then inverse pass
  // multiplies by size()). Overwrites spectrum() as scratch.
  void inverse() noexcept;

 private:
  RealFft() = default;
  std::size_t size_ = 0;
  float* input_ = nullptr;
  std::complex<float>* spectrum_ = nullptr;
  void* forward_plan_ = nullptr;
  void* inverse_plan_ = nullptr;
};

}  // namespace quiravo::fx::real_fft
