/*
 * Runs whichever of the three compressor models the variant holds: each public call visits the
 * running alternative and dispatches to that model's process, reset or parameter code. The multi
 * model rebuilds its coefficients from its settings and rate on every call. It splits each channel
 * into a low and a high band that sum back to the input, runs one detector per band, and links the
 * two channels' detectors. Vintage follows the stereo peak with an intensity that shapes a cosine
 * curve, and digital smooths a dB reduction taken from a soft-knee static curve. Parameter words
 * go through per-model tables of member pointers and clamp ranges, and the dB and millisecond
 * words are handled by hand.
 */
#include "quiravo-fx/src/compressor.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::compressor {

namespace {

// ---- multi ----

struct MultiBlock {
  double tf, af, rf, pf;  // fire: threshold, attack, release, gain
  double ts, as, rs, ps;  // stone
  double w, df, ds;       // ratio blend and the detector-free shares
  double x, s, t;         // crossover network
};

// Turns the 0..1 settings into per-frame values scaled by k = rate / 44100. Thresholds are the
// fourth power, and gains are (2 x setting) cubed, so a gain of 0.5 gives 1. At 44100 Hz a
// fire_attack of 0.207 gives 5000 x 0.00887 + 44 ≈ 88.3, so af ≈ 0.0113, and a fire_release of 0
// gives rf = 1/2200.
MultiBlock multi_block(const MultiModel& m) noexcept {
  const double k = static_cast<double>(m.sample_rate) / 44100.0;
  MultiBlock b{};
  b.tf = std::pow(m.fire_threshold, 4);
  b.af = 1.0 / (k * (5000.0 * std::pow(m.fire_attack, 3) + 44.0));
  b.rf = 1.0 / (k * (64000.0 * std::pow(m.fire_release, 5) + 2200.0));
  b.pf = std::pow(2.0 * m.fire_gain, 3);
  b.ts = std::pow(m.stone_threshold, 4);
  b.as = 1.0 / (k * (5000.0 * std::pow(m.stone_attack, 3) + 44.0));
  b.rs = 1.0 / (k * (64000.0 * std::pow(m.stone_release, 5) + 2200.0));
  b.ps = std::pow(2.0 * m.stone_gain, 3);
  // A dual_ratio of 1 gives w = 1 and zero detector-free shares, so the bands follow the detectors
  // fully. A ratio of 0 gives w = 0, and each band passes at min(gain, 1) with no compression.
  b.w = 1.0 - (1.0 - m.dual_ratio) * (1.0 - m.dual_ratio);
  b.df = std::min(b.pf, 1.0) * (1.0 - b.w);
  b.ds = std::min(b.ps, 1.0) * (1.0 - b.w);
  // With dual_crossover 0.5 at 44100 Hz, x = 0.75, s = 0.25 and t = 1 - (0.11775 + 0.68) =
  // 0.20225.
  b.x = 1.0 - m.dual_crossover * m.dual_crossover / k;
  b.s = 1.0 - b.x;
  b.t = 1.0 - (0.157 * b.x + 0.68);
  return b;
}

// One-pole gain follower. Above the threshold the gain moves by the attack fraction toward
// threshold / magnitude, the gain that would bring the peak down to the threshold; otherwise it
// recovers toward 1 by the release fraction. The division is only reached when magnitude exceeds a
// threshold of at least 0, so it never divides by zero.
void detect(double& level, double magnitude, double threshold, double attack, double release) noexcept {
  if (magnitude > threshold) {
    level = level - attack * level + attack * threshold / magnitude;
  } else {
    level = release + (1.0 - release) * level;
  }
}

struct Bands {
  double low, high;
};

// Steps 1-7 for one channel: the averaging split and both detectors.
Bands multi_channel(MultiChannel& c, const MultiBlock& b, double dual_input, double x) noexcept {
  // u is the gained input and q a scaled copy of it that drives the averaging chain. The chain
  // feeds back its own clipped output p0..p2, newest first.
  const double u = x * dual_input;
  const double q = u * b.s * 0.777;
  const double a = b.s * q;
  c.c0 = (c.p0 - a + c.c0) / 2.0;
  c.c1 = (c.p1 - c.p0 + c.c1) / 2.0;
  c.e0 = (c.e0 + c.p2 - c.p1) / 2.0;
  c.e1 = (c.e1 + c.c1 - c.c0) / 2.0;
  c.f = (c.f + c.e0 - c.c1) / 2.0;
  c.g = (c.g + c.f - c.e1) / 2.0;
  const double m = (c.h + c.p0 + c.c1 + c.g) / 2.0;
  const double h = q * b.t + m;
  c.h = h;
  c.j = std::min((c.j + 8.0 * b.x * std::fabs(q - m)) / 2.0, b.x / 2.0);
  // The low-band estimate and the scaled input are blended by j, which rises with |q - m| but is
  // capped at x / 2. The result is clipped to ±1 before it enters the p0..p2 history.
  const double y = std::clamp(h * c.j + q * (1.0 - c.j), -1.0, 1.0);
  c.p2 = c.p1;
  c.p1 = c.p0;
  c.p0 = y;
  // The split is complementary: low is 0.777 x h and high is what remains of u, so low + high
  // equals u exactly before the detectors act.
  const double low = 0.777 * h;
  const double high = u - low;
  // The fire detector watches the high band and the stone detector the low band, each against its
  // own threshold.
  detect(c.fire_level, std::fabs(high), b.tf, b.af, b.rf);
  detect(c.stone_level, std::fabs(low), b.ts, b.as, b.rs);
  return {low, high};
}

// Step 8: the louder side of each detector pair is pulled down, then clamped.
void link_pair(double& left, double& right, double attack) noexcept {
  // The second test sees left after its pull. So only the higher gain, the less compressed side,
  // is drawn toward the other: with a = 0.01, left 0.9 and right 0.5, left becomes 0.891 and right
  // stays.
  if (left > right) left = left - attack * left;
  if (right > left) right = right - attack * right;
}

void process_multi(MultiModel& m, std::span<float> samples) noexcept {
  // Less than one frame: the coefficients are not even built.
  if (samples.size() < 2) return;
  // Coefficients are built once per call, so a setting change takes effect from the next block.
  const MultiBlock b = multi_block(m);
  auto& [l, r] = m.channels;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const Bands bl = multi_channel(l, b, m.dual_input, samples[2 * i]);
    const Bands br = multi_channel(r, b, m.dual_input, samples[2 * i + 1]);
    link_pair(l.fire_level, r.fire_level, b.af);
    link_pair(l.stone_level, r.stone_level, b.as);
    for (MultiChannel* c : {&l, &r}) {
      // Clamped after linking, so each level, and what the meter reports, stays within 0..1.
      c->fire_level = std::clamp(c->fire_level, 0.0, 1.0);
      c->stone_level = std::clamp(c->stone_level, 0.0, 1.0);
    }
    // Each band gets its detector-free share plus its detector gain times w and the band gain.
    // With the defaults (gain 0.5, ratio 1) this reduces to high x fire_level + low x stone_level,
    // times the output gain.
    auto out = [&](const MultiChannel& c, const Bands& bands) {
      return (bands.high * (b.df + c.fire_level * b.w * b.pf) + bands.low * (b.ds + c.stone_level * b.w * b.ps)) *
             m.dual_output;
    };
    samples[2 * i] = static_cast<float>(out(l, bl));
    samples[2 * i + 1] = static_cast<float>(out(r, br));
  }
}

// Only the channel memories return to their defaults: both detector gains go to 1 and everything
// else to 0. No coefficient needs recomputing, because process_multi builds them from sample_rate
// on each call.
void reset_multi(MultiModel& m, float sr) noexcept {
  m.sample_rate = sr;
  m.channels = {};
}

// ---- vintage ----

constexpr double kGoldenFraction = 0.3819660112501051;  // 1 - 1/phi
constexpr double kGoldenRatioInverse = 0.6180339887498949;
constexpr double kTwoOverPhi = 1.2360679774997898;

void process_vintage(VintageModel& v, std::span<float> samples) noexcept {
  // An empty or single-value block still zeroes the reduction meter, so it holds no stale reading.
  if (samples.size() < 2) {
    v.reduction_reading_db = 0.0f;
    return;
  }
  const double k = static_cast<double>(v.sample_rate) / 44100.0;
  const double speed = v.vintage_speed;
  // Per-frame rise and fall steps of the intensity, divided by k so they take the same time at any
  // rate. A speed of 1 at 44100 Hz gives 0.009 up and 0.000404 down.
  const double up = (speed + 0.5) * 0.006 / k;
  const double down = (speed + 0.01) * 0.0004 / k;
  // The trims are in dB, so the default +3 dB input gives about 1.413.
  const double g_in = std::pow(10.0, static_cast<double>(v.vintage_input) / 20.0);
  const double g_out = std::pow(10.0, static_cast<double>(v.vintage_output) / 20.0);
  double j_max = 0.0;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    std::array<double, 2> u = {samples[2 * i] * g_in, samples[2 * i + 1] * g_in};
    const double level = std::max(std::fabs(u[0]), std::fabs(u[1]));
    // The intensity steps up when the frame's stereo peak is above it and down when it is below,
    // each clamped to 0..1. The down test sees the raised value, so a rise that overshoots the
    // peak is taken back by one down step in the same frame.
    double c = v.intensity < level ? v.intensity + up : v.intensity;
    if (v.intensity < level || c > 1.0) v.intensity = std::min(c, 1.0);
    c = v.intensity > level ? v.intensity - down : v.intensity;
    if (v.intensity > level || c < 0.0) v.intensity = std::max(c, 0.0);
    const double jj = std::min(v.intensity, 1.0);
    j_max = std::max(j_max, jj);
    // w weights the previous frame's curve value against this frame's, up to 0.382 at full
    // intensity.
    const double w = jj * kGoldenFraction;
    // t follows the intensity up to 1/phi ≈ 0.618 and then falls as 2/phi - intensity: 0.8 gives
    // 0.436, and 1 gives 0.236.
    const double t = std::max(v.intensity > kGoldenRatioInverse ? kTwoOverPhi - v.intensity : v.intensity, 0.0);
    for (int ch = 0; ch < 2; ++ch) {
      // Clipping to ±pi/2 keeps 1 - cos(|u|) rising from 0 to 1. The dry part shrinks as 1 - jj,
      // while the curve part, carrying the input's sign, scales with t.
      const double uc = std::clamp(u[ch], -kHalfPi, kHalfPi);
      const double r = 1.0 - std::cos(std::fabs(uc));
      const double sign = uc > 0.0 ? 1.0 : -1.0;
      const double prev = v.previous_curve[ch];
      const double y = (uc * (1.0 - jj) + sign * (r * (1.0 - w) + prev * w) * t) * g_out;
      samples[2 * i + ch] = static_cast<float>(y);
      // Stored after use, so the next frame blends against this frame's curve value.
      v.previous_curve[ch] = static_cast<float>(r);
    }
  }
  // Reports the block's largest intensity as dB of 1 - intensity, so 0.5 reads about -6.02 dB;
  // below 0.001 it reads 0.
  v.reduction_reading_db = j_max > 0.001 ? static_cast<float>(20.0 * std::log10(1.0 - j_max)) : 0.0f;
}

void reset_vintage(VintageModel& v, float sr) noexcept {
  v.sample_rate = sr;
  v.intensity = 0.0;
  v.previous_curve = {};
  v.reduction_reading_db = 0.0f;
}

// ---- digital ----

void digital_coefficients(DigitalModel& d) noexcept {
  // A non-positive or NaN rate leaves both coefficients as they were.
  if (!(d.sample_rate > 0.0f)) return;
  const double sr = d.sample_rate;
  // Each coefficient is exp(-1 / frames in the time), so 1 ms at 48000 Hz gives exp(-1/48) ≈
  // 0.979. A time of 0 ms gives exp(-inf) = 0, and the reduction then jumps straight to its
  // target.
  d.attack_coef = static_cast<float>(std::exp(-1.0 / (static_cast<double>(d.attack_ms) * 0.001 * sr)));
  d.release_coef = static_cast<float>(std::exp(-1.0 / (sr * static_cast<double>(d.release_ms) * 0.001)));
}

// Below the knee the level passes, above it the excess over the threshold is divided by the ratio,
// and within ±knee/2 a quadratic joins the two. With the defaults (-15 dB, 4:1, 5 dB knee), -15 dB
// in gives -15.47. At -12.5 dB in, both the quadratic and the line give -14.375, so there is no
// step, and -5 dB in gives -12.5.
float static_curve_db(const DigitalModel& d, float level_db) noexcept {
  const float o = level_db - d.threshold_db;
  if (d.knee_db > 0.0f && std::fabs(o) < d.knee_db / 2.0f) {
    const float k = o + d.knee_db / 2.0f;
    return level_db + (1.0f / d.ratio - 1.0f) * k * k / (2.0f * d.knee_db);
  }
  if (level_db < d.threshold_db + d.knee_db / 2.0f) return level_db;
  return d.threshold_db + o / d.ratio;
}

void process_digital(DigitalModel& d, std::span<float> samples) noexcept {
  // The make-up target is refreshed each block and stepped once per frame below.
  d.makeup_gain.set_target(std::pow(10.0f, d.makeup_db / 20.0f));
  // frames is 0 for an empty or single-value block, so nothing runs and an odd trailing value is
  // never touched.
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    float& l = samples[2 * i];
    float& r = samples[2 * i + 1];
    // Both channels get one gain, taken from the louder of the two. Silence is taken as -100 dB,
    // so log10 never sees 0.
    const float level = std::max(std::fabs(l), std::fabs(r));
    const float level_db = level > 0.0f ? 20.0f * std::log10(level) : -100.0f;
    const float target = static_curve_db(d, level_db) - level_db;
    // target is the reduction the curve asks for. When it asks for more reduction than now, the
    // attack coefficient applies; otherwise the release coefficient does.
    const float coef = target < d.reduction_db ? d.attack_coef : d.release_coef;
    d.reduction_db = d.reduction_db * coef + target * (1.0f - coef);
    const float gain = std::pow(10.0f, d.reduction_db / 20.0f);
    d.makeup_gain.next();
    const float g = gain * d.makeup_gain.current;
    l *= g;
    r *= g;
  }
  // The meter shows the reduction at the block's last frame.
  d.reduction_reading_db = d.reduction_db;
  d.makeup_gain.snap = false;
}

void reset_digital(DigitalModel& d, float sr) noexcept {
  d.sample_rate = sr;
  // Re-timing restarts the make-up at its target with a ramp length for the new rate, clears the
  // running reduction, and recomputes both coefficients.
  d.makeup_gain.snap_to_target(smoothed_param::standard_ramp_len(sr));
  d.reduction_db = 0.0f;
  d.reduction_reading_db = 0.0f;
  digital_coefficients(d);
}

// Used when the model is chosen. Unlike the other two models, digital keeps rate-dependent
// coefficients between calls, so they are computed here for the present rate.
DigitalModel digital_defaults(float sr) noexcept {
  DigitalModel d;
  d.sample_rate = sr;
  d.makeup_gain = smoothed_param::SmoothedParam(1.0f, smoothed_param::standard_ramp_len(sr));
  if (sr > 0.0f) {
    digital_coefficients(d);
  } else {
    d.attack_coef = d.release_coef = 0.0f;
  }
  return d;
}

// Every alternative carries its own sample_rate, so a model switch can carry the rate across
// through this read.
float sample_rate_of(const Compressor& comp) noexcept {
  return std::visit([](const auto& m) { return m.sample_rate; }, comp.model);
}

// ---- parameter words ----

// One row of a model's word table: the field a word sets and its clamp.
template <class Model, class Field>
struct Word {
  std::string_view name;
  Field Model::*field;
  float lo, hi;
};

// The clamp runs in float, and the result is stored into the double field.
constexpr Word<MultiModel, double> kMultiWords[] = {
    {"fire_threshold", &MultiModel::fire_threshold, 0, 1},   {"fire_attack", &MultiModel::fire_attack, 0, 1},
    {"fire_release", &MultiModel::fire_release, 0, 1},       {"fire_gain", &MultiModel::fire_gain, 0, 1},
    {"stone_threshold", &MultiModel::stone_threshold, 0, 1}, {"stone_attack", &MultiModel::stone_attack, 0, 1},
    {"stone_release", &MultiModel::stone_release, 0, 1},     {"stone_gain", &MultiModel::stone_gain, 0, 1},
    {"dual_crossover", &MultiModel::dual_crossover, 0, 1},   {"dual_ratio", &MultiModel::dual_ratio, 0, 1},
};
constexpr Word<VintageModel, float> kVintageWords[] = {
    {"vintage_input", &VintageModel::vintage_input, -12, 12},
    {"vintage_speed", &VintageModel::vintage_speed, 0, 1},
    {"vintage_output", &VintageModel::vintage_output, -12, 12},
};
constexpr Word<DigitalModel, float> kDigitalWords[] = {
    {"digital_threshold", &DigitalModel::threshold_db, -60, 0},
    {"digital_ratio", &DigitalModel::ratio, 1, 1000},
    {"digital_makeup", &DigitalModel::makeup_db, -12, 24},
    {"digital_knee", &DigitalModel::knee_db, 0, 20},
};
// Words whose value is converted or has side effects, set by hand below.
constexpr std::string_view kConvertedWords[] = {"dual_input_db", "dual_output_db", "digital_attack",
                                                "digital_release"};

template <class Row, std::size_t N>
const Row* find_word(const Row (&rows)[N], std::string_view word) noexcept {
  // Linear search: the first row whose name matches exactly wins, and no match gives nullptr.
  for (const Row& row : rows) {
    if (row.name == word) return &row;
  }
  return nullptr;
}

// Sets the field a table row names, clamped to the row's range; false when no
// row has the word.
template <class Model, class Field, std::size_t N>
bool set_from_table(const Word<Model, Field> (&rows)[N], Model& m, std::string_view word, float value) noexcept {
  const auto* row = find_word(rows, word);
  if (row) m.*(row->field) = std::clamp(value, row->lo, row->hi);
  return row != nullptr;
}

// Table words come first. The two dB words are clamped to ±24 dB and stored as linear gain, so +6
// dB becomes about 1.995.
bool set_multi(MultiModel& m, std::string_view word, float value) noexcept {
  if (set_from_table(kMultiWords, m, word, value)) return true;
  if (word == "dual_input_db" || word == "dual_output_db") {
    const double g = std::pow(10.0, static_cast<double>(std::clamp(value, -24.0f, 24.0f)) / 20.0);
    (word == "dual_input_db" ? m.dual_input : m.dual_output) = g;
    return true;
  }
  return false;
}

bool set_digital(DigitalModel& d, std::string_view word, float value) noexcept {
  if (set_from_table(kDigitalWords, d, word, value)) return true;
  if (word == "digital_attack") {
    digital_comp_set_attack(d, value);
    return true;
  }
  if (word == "digital_release") {
    digital_comp_set_release(d, value);
    return true;
  }
  return false;
}

// True for a word of any model, whether or not that model is running.
bool is_model_word(std::string_view word) noexcept {
  return find_word(kMultiWords, word) || find_word(kVintageWords, word) || find_word(kDigitalWords, word) ||
         std::find(std::begin(kConvertedWords), std::end(kConvertedWords), word) != std::end(kConvertedWords);
}

}  // namespace

Compressor::Compressor() noexcept : model(MultiModel{}) {}

CompressorModel compressor_model(const Compressor& comp) noexcept {
  // Relies on the variant's alternatives being in the same order as the enum values 0, 1 and 2.
  return static_cast<CompressorModel>(comp.model.index());
}

bool compressor_set_model(Compressor& comp, std::string_view name) noexcept {
  // The rate is read before the variant is replaced, because a fresh record starts at 48000 Hz.
  const float sr = sample_rate_of(comp);
  if (name == "multi") {
    MultiModel m;
    m.sample_rate = sr;
    comp.model = m;
  } else if (name == "vintage") {
    VintageModel v;
    v.sample_rate = sr;
    comp.model = v;
  } else if (name == "digital") {
    comp.model = digital_defaults(sr);
  } else {
    return false;
  }
  return true;
}

void compressor_reset(Compressor& comp, float sr) noexcept {
  std::visit(
      [sr](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, MultiModel>) reset_multi(m, sr);
        if constexpr (std::is_same_v<M, VintageModel>) reset_vintage(m, sr);
        if constexpr (std::is_same_v<M, DigitalModel>) reset_digital(m, sr);
      },
      comp.model);
}

void compressor_process(Compressor& comp, std::span<float> samples) noexcept {
  std::visit(
      [samples](auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, MultiModel>) process_multi(m, samples);
        if constexpr (std::is_same_v<M, VintageModel>) process_vintage(m, samples);
        if constexpr (std::is_same_v<M, DigitalModel>) process_digital(m, samples);
      },
      comp.model);
}

bool compressor_set_param(Compressor& comp, std::string_view word, float value) noexcept {
  // The value is never read for the type words.
  if (word == "type_multi") return compressor_set_model(comp, "multi");
  if (word == "type_vintage") return compressor_set_model(comp, "vintage");
  if (word == "type_digital") return compressor_set_model(comp, "digital");
  // Words that no model knows are rejected. A word of another model returns true but changes
  // nothing, since only the running alternative's get_if succeeds.
  if (!is_model_word(word)) return false;
  // A NaN value counts as accepted and changes nothing.
  if (std::isnan(value)) return true;
  if (auto* m = std::get_if<MultiModel>(&comp.model)) set_multi(*m, word, value);
  if (auto* v = std::get_if<VintageModel>(&comp.model)) set_from_table(kVintageWords, *v, word, value);
  if (auto* d = std::get_if<DigitalModel>(&comp.model)) set_digital(*d, word, value);
  return true;
}

void digital_comp_set_attack(DigitalModel& d, float ms) noexcept {
  // 0 ms is allowed and makes the attack instant.
  d.attack_ms = std::clamp(ms, 0.0f, 200.0f);
  digital_coefficients(d);
}

void digital_comp_set_release(DigitalModel& d, float ms) noexcept {
  d.release_ms = std::clamp(ms, 0.0f, 2000.0f);
  digital_coefficients(d);
}

CompressorMeter compressor_meter(const Compressor& comp) noexcept {
  // Fields the running model doesn't fill stay zero: the detector gains for vintage and digital,
  // and reduction_db for multi.
  CompressorMeter out{compressor_model(comp)};
  if (const auto* m = std::get_if<MultiModel>(&comp.model)) {
    out.detector_gains = {static_cast<float>(m->channels[0].fire_level), static_cast<float>(m->channels[1].fire_level),
                          static_cast<float>(m->channels[0].stone_level),
                          static_cast<float>(m->channels[1].stone_level)};
  } else if (const auto* v = std::get_if<VintageModel>(&comp.model)) {
    out.reduction_db = v->reduction_reading_db;
  } else if (const auto* d = std::get_if<DigitalModel>(&comp.model)) {
    out.reduction_db = d->reduction_reading_db;
  }
  return out;
}

}  // namespace quiravo::fx::compressor
