// The loudness trim of a newly loaded amp model: the factory values of the
// shipped models, the input pad, the process-wide cache of measured trims, and
// the calibration that runs the built-in test signal through a model (and a
// cabinet response) and compares input and output loudness.
//
// Threads: the loading command's thread. The cache locks its own mutex for a
// lookup or an insertion only, never while a calibration runs.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quiravo-fx/nam-inference/src/models/nam_model.h"

namespace quiravo::fx::nam_inference {

inline constexpr std::size_t kCalibrationLength = 211200;
inline constexpr float kCalibrationCabinetRate = 48000.0f;
inline constexpr std::size_t kCalibrationCabinetMax = 4096;

// The test signal: four struck chords about a second apart, 4.4 s at 48 kHz,
// stored as 16-bit samples (generated when the program is built).
std::span<const std::int16_t> calibration_signal();
// The same as floats, sample / 32767.
std::vector<float> calibration_signal_floats();

// The trim of a shipped model by its exact, case-sensitive file name (dB).
std::optional<float> factory_trim_db(std::string_view file_name);

// -14 dB for "02_Clean_Vintage.nam", 0 dB otherwise.
float input_pad_db(std::string_view file_name);

// 0 dB for names whose lower-case form holds "clean" or "bass", else -24 dB.
float calibration_drive_db(std::string_view file_name);

// The trim (dB, -60..60) that brings the model's output for the test signal,
// through the cabinet when one is given, then -10 dB, to the signal's own
// loudness; none when the output is -110 LUFS or quieter or the difference is
// not finite. Resets the model before and after.
std::optional<float> calibrate_trim_db(NamModel& model, std::string_view file_name, std::span<const float> cabinet);

// The output gain for a trim: 10^(dB/20) limited to 0.001..1000; 1.0 without a
// trim or when the gain is not a positive finite number.
float trim_gain(std::optional<float> trim_db);

// Path text -> measured trim (dB), for the whole process.
class CalibrationCache {
 public:
  std::optional<float> find(const std::string& path) const;
  void store(const std::string& path, float trim_db);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, float> trims_;
};

CalibrationCache& calibration_cache();

// Linear convolution of x with h, truncated to x's length, by one real FFT of
// the smallest power of two that holds the whole result. Used by the calibration.
std::vector<float> convolve_truncated(std::span<const float> x, std::span<const float> h);

}  // namespace quiravo::fx::nam_inference
