/*
 * Finds the output trim of an amp model. Shipped models get theirs by name from a fixed table. Any
 * other model runs the built-in test signal, driven down unless the name says clean or bass,
 * through the model and optionally a cabinet response, and the loudness of the plain signal is
 * compared with that of the result. A process-wide map keeps measured trims by path, and trim_gain
 * turns a trim into a bounded linear factor.
 */
#include "quiravo-fx/nam-inference/src/loader/calibration.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "common/unicode.h"
#include "quiravo-fx/nam-inference/src/loader/block_loudness.h"
#include "quiravo-fx/src/real_fft.h"

namespace quiravo::fx::nam_inference {

namespace {

struct FactoryTrim {
  std::string_view name;
  float stored;
  float adjustment;
};

// The trim returned is stored plus adjustment, e.g. -7.49 + -2.0 = -9.49 dB for 09_Metal_80s.nam.
constexpr std::array<FactoryTrim, 13> kFactory{{
    {"01_Clean.nam", 8.57f, 0.0f},
    {"02_Clean_Vintage.nam", 25.96f, 0.0f},
    {"03_Crunch_Vintage.nam", -5.59f, 0.0f},
    {"04_Crunch_Brit.nam", -5.47f, 0.0f},
    {"05_Crunch_US.nam", -5.24f, 0.0f},
    {"06_Rock_70s.nam", -5.04f, 0.0f},
    {"07_Rock_80s.nam", -7.95f, 0.0f},
    {"08_Rock_90s.nam", -4.59f, 0.0f},
    {"09_Metal_80s.nam", -7.49f, -2.0f},
    {"10_Metal_90s.nam", -5.80f, -2.0f},
    {"11_Bass_Stack.nam", -2.30f, 0.0f},
    {"12_Bass_Clean.nam", -7.38f, 0.0f},
    {"13_Bass_Crunch.nam", -10.0f, 0.0f},
}};

constexpr float kCabinetGain = 0.3162278f;  // -10 dB after the cabinet
constexpr float kQuietestLufs = -110.0f;
constexpr float kTrimLimitDb = 60.0f;

std::vector<float> as_stereo(std::span<const float> mono) {
  std::vector<float> s(2 * mono.size());
  for (std::size_t i = 0; i < mono.size(); ++i) s[2 * i] = s[2 * i + 1] = mono[i];
  return s;
}

}  // namespace

std::vector<float> calibration_signal_floats() {
  const auto q = calibration_signal();
  std::vector<float> out(q.size());
  // 32767 maps to 1.0, and -32768 lands just below -1.0.
  for (std::size_t i = 0; i < q.size(); ++i) out[i] = static_cast<float>(q[i]) / 32767.0f;
  return out;
}

std::optional<float> factory_trim_db(std::string_view file_name) {
  for (const FactoryTrim& f : kFactory) {
    if (f.name == file_name) return f.stored + f.adjustment;
  }
  return std::nullopt;
}

float input_pad_db(std::string_view file_name) { return file_name == "02_Clean_Vintage.nam" ? -14.0f : 0.0f; }

float calibration_drive_db(std::string_view file_name) {
  const std::string lower = unicode::to_lower(file_name);
  return lower.find("clean") != std::string::npos || lower.find("bass") != std::string::npos ? 0.0f : -24.0f;
}

std::vector<float> convolve_truncated(std::span<const float> x, std::span<const float> h) {
  if (x.empty() || h.empty()) return std::vector<float>(x.size(), 0.0f);
  std::size_t n = 2;
  while (n < x.size() + h.size() - 1) n *= 2;
  auto fft = real_fft::RealFft::create(n);
  if (!fft) return std::vector<float>(x.size(), 0.0f);
  real_fft::RealFft& f = **fft;
  auto load = [&](std::span<const float> v) {
    std::fill(f.input().begin(), f.input().end(), 0.0f);
    std::copy(v.begin(), v.end(), f.input().begin());
    f.forward();
  };
  load(h);
  // The kernel's spectrum is copied out because the same buffer is reused for x.
  std::vector<std::complex<float>> hs(f.spectrum().begin(), f.spectrum().end());
  load(x);
  auto spec = f.spectrum();
  for (std::size_t k = 0; k < spec.size(); ++k) spec[k] *= hs[k];
  // For a real signal the first and last bins are real, so their imaginary parts are zeroed before
  // the inverse.
  spec.front().imag(0.0f);
  spec.back().imag(0.0f);
  f.inverse();
  std::vector<float> out(x.size());
  const float scale = 1.0f / static_cast<float>(n);
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = f.input()[i] * scale;
  return out;
}

std::optional<float> calibrate_trim_db(NamModel& model, std::string_view file_name, std::span<const float> cabinet) {
  const std::vector<float> signal = calibration_signal_floats();
  const float drive = std::pow(10.0f, calibration_drive_db(file_name) / 20.0f);
  std::vector<float> input(signal.size());
  for (std::size_t i = 0; i < signal.size(); ++i) input[i] = signal[i] * drive;
  std::vector<float> output(signal.size(), 0.0f);
  model.reset();
  model.process(input, output);
  // Resetting afterwards leaves no test-signal state in the model for the audio that follows.
  model.reset();
  if (!cabinet.empty()) {
    output = convolve_truncated(output, cabinet);
    for (float& v : output) v *= kCabinetGain;
  }
  // The input loudness is measured on the undriven signal, so the trim also makes up for the
  // drive: with -24 dB of drive, no cabinet and a model that passes its input through unchanged, d
  // comes out near +24 dB.
  const float in_lufs = measure_block_lufs(as_stereo(signal));
  const float out_lufs = measure_block_lufs(as_stereo(output));
  const float d = in_lufs - out_lufs;
  // The comparison is written negated so that a NaN output loudness is refused too.
  if (!std::isfinite(d) || !(out_lufs > kQuietestLufs)) return std::nullopt;
  return std::clamp(d, -kTrimLimitDb, kTrimLimitDb);
}

float trim_gain(std::optional<float> trim_db) {
  if (!trim_db) return 1.0f;
  const float g = std::pow(10.0f, *trim_db / 20.0f);
  if (!std::isfinite(g) || !(g > 0.0f)) return 1.0f;
  // A trim of 6 dB gives about 1.995; the limits 0.001..1000 are ±60 dB.
  return std::clamp(g, 0.001f, 1000.0f);
}

std::optional<float> CalibrationCache::find(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto it = trims_.find(path);
  if (it == trims_.end()) return std::nullopt;
  return it->second;
}

void CalibrationCache::store(const std::string& path, float trim_db) {
  std::lock_guard lock(mutex_);
  trims_[path] = trim_db;
}

CalibrationCache& calibration_cache() {
  // A function-local static is built once, on first use, even when threads reach it together.
  static CalibrationCache cache;
  return cache;
}

}  // namespace quiravo::fx::nam_inference
