// Signal generators and measurements shared by the effects tests: sines and
// noise in interleaved stereo, the amplitude of one frequency in a signal, and
// the analogue prototypes whose bilinear images the cookbook filters are.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace fx_test {

inline constexpr double kPi = 3.141592653589793;

// Interleaved stereo sine, the same on both channels unless right_amp differs.
inline std::vector<float> stereo_sine(double freq, double sr, std::size_t frames, double amp,
                                      double right_amp = -1.0) {
  if (right_amp < 0.0) right_amp = amp;
  std::vector<float> out(2 * frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double s = std::sin(2.0 * kPi * freq * static_cast<double>(i) / sr);
    out[2 * i] = static_cast<float>(amp * s);
    out[2 * i + 1] = static_cast<float>(right_amp * s);
  }
  return out;
}

// Deterministic white noise in -amp..amp (xorshift), interleaved stereo.
inline std::vector<float> stereo_noise(std::size_t frames, double amp, std::uint32_t seed = 12345) {
  std::vector<float> out(2 * frames);
  std::uint32_t s = seed;
  for (float& x : out) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    x = static_cast<float>(amp * (static_cast<double>(s) / 2147483648.0 - 1.0));
  }
  return out;
}

// Amplitude of the component at freq in one channel of an interleaved block, by
// correlation with a sine and a cosine. Exact when the block spans whole cycles.
inline double amplitude_at(std::span<const float> block, int channel, double freq, double sr) {
  const std::size_t frames = block.size() / 2;
  double a = 0.0, b = 0.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double ph = 2.0 * kPi * freq * static_cast<double>(i) / sr;
    const double y = block[2 * i + channel];
    a += y * std::sin(ph);
    b += y * std::cos(ph);
  }
  return 2.0 * std::hypot(a, b) / static_cast<double>(frames);
}

// Runs `process` over an interleaved buffer in blocks of `block_frames`.
inline void run_blocks(std::vector<float>& buf, std::size_t block_frames,
                       const std::function<void(std::span<float>)>& process) {
  for (std::size_t at = 0; at < buf.size(); at += 2 * block_frames) {
    process(std::span<float>(buf).subspan(at, std::min(2 * block_frames, buf.size() - at)));
  }
}

inline double db(double ratio) { return 20.0 * std::log10(ratio); }

// Runs `process` over a settling second of a unit-amplitude sine at freq, then
// over one more second (whole cycles for integer freq at integer sr), and
// returns the measured gain of the left channel in dB. `process` is called on
// blocks of `block_frames`.
inline double measured_gain_db(const std::function<void(std::span<float>)>& process, double freq, double sr,
                               std::size_t block_frames = 256, double settle_seconds = 1.0) {
  const auto settle_frames = static_cast<std::size_t>(settle_seconds * sr);
  const auto measure_frames = static_cast<std::size_t>(sr);
  std::vector<float> sig = stereo_sine(freq, sr, settle_frames + measure_frames, 0.25);
  for (std::size_t i = 0; i < sig.size(); i += 2 * block_frames) {
    const std::size_t n = std::min(2 * block_frames, sig.size() - i);
    process(std::span<float>(sig).subspan(i, n));
  }
  std::span<const float> tail(sig.data() + 2 * settle_frames, 2 * measure_frames);
  return db(amplitude_at(tail, 0, freq, sr) / 0.25);
}

// Analogue prototypes of the cookbook shapes, evaluated at the warped frequency
// that the bilinear transform maps the digital frequency f onto.
using Cplx = std::complex<double>;

inline Cplx warped_s(double f, double f0, double sr) {
  return Cplx(0.0, std::tan(kPi * f / sr) / std::tan(kPi * f0 / sr));
}

inline double lowpass_db(double f, double f0, double q, double sr) {
  const Cplx s = warped_s(f, f0, sr);
  return db(std::abs(1.0 / (s * s + s / q + 1.0)));
}
inline double highpass_db(double f, double f0, double q, double sr) {
  const Cplx s = warped_s(f, f0, sr);
  return db(std::abs(s * s / (s * s + s / q + 1.0)));
}
inline double peak_db(double f, double f0, double gain_db, double q, double sr) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const Cplx s = warped_s(f, f0, sr);
  return db(std::abs((s * s + s * (a / q) + 1.0) / (s * s + s / (a * q) + 1.0)));
}
inline double low_shelf_db(double f, double f0, double gain_db, double q, double sr) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const Cplx s = warped_s(f, f0, sr);
  const double k = std::sqrt(a) / q;
  return db(std::abs(a * (s * s + k * s + a) / (a * s * s + k * s + 1.0)));
}
inline double high_shelf_db(double f, double f0, double gain_db, double q, double sr) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const Cplx s = warped_s(f, f0, sr);
  const double k = std::sqrt(a) / q;
  return db(std::abs(a * (a * s * s + k * s + 1.0) / (s * s + k * s + a)));
}

// Complex responses of the same prototypes, for units that sum filtered paths.
inline Cplx lowpass_c(double f, double f0, double q, double sr) {
  const Cplx s = warped_s(f, f0, sr);
  return 1.0 / (s * s + s / q + 1.0);
}
inline Cplx highpass_c(double f, double f0, double q, double sr) {
  const Cplx s = warped_s(f, f0, sr);
  return s * s / (s * s + s / q + 1.0);
}
inline Cplx high_shelf_c(double f, double f0, double gain_db, double q, double sr) {
  const double a = std::pow(10.0, gain_db / 40.0);
  const Cplx s = warped_s(f, f0, sr);
  const double k = std::sqrt(a) / q;
  return a * (a * s * s + k * s + 1.0) / (s * s + k * s + a);
}

inline bool all_finite(std::span<const float> block) {
  for (float x : block) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

inline double peak_abs(std::span<const float> block) {
  double p = 0.0;
  for (float x : block) p = std::max(p, static_cast<double>(std::fabs(x)));
  return p;
}

}  // namespace fx_test
