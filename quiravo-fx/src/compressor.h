// Stage 1 of the instrument chain: one compressor running one of three models at
// a time. "multi" is a two-band compressor (a fixed averaging network splits the
// bands, two program-dependent detectors compress them); "vintage" a one-knob
// saturating leveller on a cosine curve; "digital" a feed-forward compressor with
// threshold, ratio, soft knee, attack, release and make-up.
// Choosing a model always starts it from its defaults; only that model's state is
// live. Owned by the effects host and touched under its lock: processed on the
// audio thread, set and metered by command threads. Real-time safe.
#pragma once

#include <array>
#include <span>
#include <string_view>
#include <variant>

#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::compressor {

enum class CompressorModel { Multi = 0, Vintage = 1, Digital = 2 };

struct MultiChannel {
  double p0 = 0.0, p1 = 0.0, p2 = 0.0;  // clipped averaging output, newest first
  double c0 = 0.0, c1 = 0.0, e0 = 0.0, e1 = 0.0, f = 0.0, g = 0.0;
  double h = 0.0;  // low-band memory
  double j = 0.0;  // blend memory
  double fire_level = 1.0;
  double stone_level = 1.0;
};

struct MultiModel {
  double fire_threshold = 0.5, fire_attack = 0.207, fire_release = 0.0, fire_gain = 0.5;
  double stone_threshold = 0.5, stone_attack = 0.43, stone_release = 0.635, stone_gain = 0.5;
  double dual_crossover = 0.5, dual_ratio = 1.0;
  double dual_input = 1.0, dual_output = 1.0;  // linear
  float sample_rate = 48000.0f;
  std::array<MultiChannel, 2> channels{};
};

struct VintageModel {
  float vintage_input = 3.0f;   // dB
  float vintage_speed = 1.0f;   // 0..1
  float vintage_output = 0.0f;  // dB
  float sample_rate = 48000.0f;
  double intensity = 0.0;
  std::array<float, 2> previous_curve{};
  float reduction_reading_db = 0.0f;
};

struct DigitalModel {
  float threshold_db = -15.0f;
  float ratio = 4.0f;
  float attack_ms = 1.0f;
  float release_ms = 50.0f;
  float makeup_db = 0.0f;
  float knee_db = 5.0f;
  float attack_coef = 0.0f;
  float release_coef = 0.0f;
  float reduction_db = 0.0f;
  float reduction_reading_db = 0.0f;
  smoothed_param::SmoothedParam makeup_gain;
  float sample_rate = 48000.0f;
};

struct Compressor {
  std::variant<MultiModel, VintageModel, DigitalModel> model;

  Compressor() noexcept;  // "multi" at 48000 Hz
};

CompressorModel compressor_model(const Compressor& comp) noexcept;

// "multi", "vintage" or "digital": the whole record is replaced by that model's
// defaults at the present rate (also when it already runs). Other names change
// nothing and return false.
bool compressor_set_model(Compressor& comp, std::string_view name) noexcept;

// Host re-timing and the chain's recovery: the running model's state cleared and
// its rate-dependent values recomputed; its settings stay.
void compressor_reset(Compressor& comp, float sr) noexcept;

// Processes an interleaved stereo block in place; an odd trailing value is left.
void compressor_process(Compressor& comp, std::span<float> samples) noexcept;

// Module "comp": "type_multi" / "type_vintage" / "type_digital" choose the model;
// each model's words apply only while that model runs. Values are clamped;
// non-finite values are ignored. Returns false for a word the module lacks.
bool compressor_set_param(Compressor& comp, std::string_view word, float value) noexcept;

// Attack and release of the digital model (ms), recomputing both coefficients.
void digital_comp_set_attack(DigitalModel& d, float ms) noexcept;
void digital_comp_set_release(DigitalModel& d, float ms) noexcept;

// Readings for the meters: multi gives its four detector gains (linear, left fire,
// right fire, left stone, right stone); vintage and digital their reduction in dB.
struct CompressorMeter {
  CompressorModel model;
  std::array<float, 4> detector_gains{};
  float reduction_db = 0.0f;
};
CompressorMeter compressor_meter(const Compressor& comp) noexcept;

}  // namespace quiravo::fx::compressor
