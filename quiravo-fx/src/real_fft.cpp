/*
 * Wraps one fixed-size, single-precision real FFT over FFTW. create() checks the size, allocates
 * both FFTW buffers, plans both directions under a process-wide mutex and zeroes the buffers.
 * forward() and inverse() then only execute the stored plans on those same buffers, with no lock.
 * The destructor destroys the plans under the same mutex before freeing the buffers, so planning
 * and teardown are serialized across all instances.
 */
#include "quiravo-fx/src/real_fft.h"

#include <fftw3.h>

#include <algorithm>
#include <mutex>
#include <string>

namespace quiravo::fx::real_fft {
namespace {

// FFTW's planner keeps global state: plans are made and destroyed one at a time.
std::mutex& planner_lock() {
  // A function-local static, so the mutex is built on first use and shared by every instance in
  // the process.
  static std::mutex lock;
  return lock;
}

}  // namespace

Result<std::unique_ptr<RealFft>> RealFft::create(std::size_t size) {
  if (size < 2) return Error("FFT size must be at least 2");
  std::unique_ptr<RealFft> fft(new RealFft());
  fft->size_ = size;
  fft->input_ = static_cast<float*>(fftwf_malloc(sizeof(float) * size));
  // A real transform of n points has n / 2 + 1 complex bins, e.g. 5 bins for both n = 8 and n = 9;
  // std::complex<float> shares fftwf_complex's layout, which makes the cast below valid.
  fft->spectrum_ = static_cast<std::complex<float>*>(fftwf_malloc(sizeof(fftwf_complex) * (size / 2 + 1)));
  // On these early returns the unique_ptr destroys the partial object; the destructor skips null
  // plans and passes the buffers to fftwf_free.
  if (fft->input_ == nullptr || fft->spectrum_ == nullptr) {
    return Error("could not plan a real FFT of " + std::to_string(size) + " points");
  }
  auto* spectrum = reinterpret_cast<fftwf_complex*>(fft->spectrum_);
  const int n = static_cast<int>(size);
  {
    std::lock_guard lock(planner_lock());
    // Estimated plans: cheap to make, never touch the buffers while planning,
    // and give the same arithmetic on every run.
    fft->forward_plan_ = fftwf_plan_dft_r2c_1d(n, fft->input_, spectrum, FFTW_ESTIMATE);
    fft->inverse_plan_ = fftwf_plan_dft_c2r_1d(n, spectrum, fft->input_, FFTW_ESTIMATE);
  }
  if (fft->forward_plan_ == nullptr || fft->inverse_plan_ == nullptr) {
    return Error("could not plan a real FFT of " + std::to_string(size) + " points");
  }
  // Zeroed after planning, so a forward() or inverse() before any write produces zeros rather than
  // undefined values.
  std::fill_n(fft->input_, size, 0.0f);
  std::fill_n(fft->spectrum_, size / 2 + 1, std::complex<float>());
  return fft;
}

RealFft::~RealFft() {
  {
    std::lock_guard lock(planner_lock());
    // The plans reference the buffers, so they are destroyed first, under the planner lock, and
    // the buffers are freed afterwards.
    if (forward_plan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(forward_plan_));
    if (inverse_plan_ != nullptr) fftwf_destroy_plan(static_cast<fftwf_plan>(inverse_plan_));
  }
  fftwf_free(input_);
  fftwf_free(spectrum_);
}

void RealFft::forward() noexcept { fftwf_execute(static_cast<fftwf_plan>(forward_plan_)); }

void RealFft::inverse() noexcept { fftwf_execute(static_cast<fftwf_plan>(inverse_plan_)); }

}  // namespace quiravo::fx::real_fft
