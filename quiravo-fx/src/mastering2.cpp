/*
 * Runs the limiter slot's two mastering algorithms, chosen by the alternative held in the stage's
 * variant. Tapehack2 scales by drive and blends a cascade of box averages against the raw signal
 * by how fast it moves. It then soft-saturates with a polynomial, averages again and clamps to ±1,
 * reporting clips. Mastering2 subtracts a filtered side signal, splits each channel into four
 * bands with biquads, reweights them, clamps to a ceiling and smooths with a slew stage. Parameter
 * words reach the active algorithm through mastering_set_param. A type switch replaces the state;
 * a rate change clears it and redesigns the filters.
 */
#include "quiravo-fx/src/mastering2.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::mastering {

namespace {

constexpr double kSaturatorLimit = 2.305929007734908;
constexpr double kTapeOutput = 0.9239;
constexpr double kCeiling = 0.9549;
constexpr double kSplitAlphaDiv = 1.4142;

template <std::size_t N>
double push_mean(std::array<double, N>& ring, std::uint64_t counter, double u) noexcept {
  // Writes u into slot counter % N and returns the mean of all N slots; with N 4 and slots 1, 2,
  // 3, 6 the result is 3.
  ring[counter % N] = u;
  double sum = 0.0;
  for (double v : ring) sum += v;
  return sum / static_cast<double>(N);
}

// The cascade of box averages for c = clamp(floor(2a), 2, 32), longest first.
double run_cascade(AverageRings& r, int c, std::uint64_t counter, double u) noexcept {
  // Each average feeds the next shorter one: c 4 (from 88200 Hz) runs the 4-slot then the 2-slot
  // average, and c 2 runs only the 2-slot one.
  if (c >= 32) u = push_mean(r.r32, counter, u);
  if (c >= 16) u = push_mean(r.r16, counter, u);
  if (c >= 8) u = push_mean(r.r8, counter, u);
  if (c >= 4) u = push_mean(r.r4, counter, u);
  return push_mean(r.r2, counter, u);
}

double saturate(double v) noexcept {
  const double v2 = v * v;
  const double v3 = v2 * v, v5 = v3 * v2, v7 = v5 * v2, v9 = v7 * v2, v11 = v9 * v2;
  // An odd polynomial, so the curve is symmetric about 0; its input is clamped to ±kSaturatorLimit
  // before each call.
  return v - v3 / 6.0 + v5 / 69.0 - v7 / 2530.08 + v9 / 224985.6 - v11 / 9979200.0;
}

// Maps a 0..1 control to 0.75..1.25 with 1 at 0.5: 0 gives 0.75, 1 gives 1.25 and 0.75 gives
// 1.0625.
double curve(double q) noexcept { return (q - 0.5) * std::fabs(q - 0.5) + 1.0; }

Mastering2State new_mastering2(float rate) noexcept {
  Mastering2State s;
  s.sample_rate = rate;
  // rate_ratio is the rate over 44100 Hz; the drive smoother starts at 1.
  s.rate_ratio = static_cast<double>(rate) / 44100.0;
  s.m2_drive_smooth = smoothed_param::SmoothedParam(1.0f, smoothed_param::standard_ramp_len(rate));
  mastering2_design_filters(s);
  return s;
}

void restart_tape_ramps(MasteringStage& m, float rate) noexcept {
  const std::uint32_t ramp = smoothed_param::standard_ramp_len(rate);
  // Both ramps restart from these defaults, so drive and output reset on construction and on every
  // type switch.
  m.drive = 0.1f;
  m.output = 1.0f;
  m.drive_smooth = smoothed_param::SmoothedParam(0.1f, ramp);
  m.output_smooth = smoothed_param::SmoothedParam(1.0f, ramp);
}

bool set_mastering2_word(Mastering2State& s, std::string_view word, float v) noexcept {
  // NaN leaves every word unchanged but still counts as handled; other values are clamped to 0..1,
  // except m2_drive, which is clamped to 0..2.
  const bool nan = std::isnan(v);
  const float unit = nan ? 0.0f : std::clamp(v, 0.0f, 1.0f);
  if (word == "glue") {
    if (!nan) s.glue = unit;
  } else if (word == "girth") {
    if (!nan) s.girth = unit;
  } else if (word == "scope") {
    if (!nan) s.scope = unit;
  } else if (word == "skronk") {
    if (nan) return true;
    s.skronk = unit;
    // skronk moves the low split corner, so the filters are redesigned at once.
    mastering2_design_filters(s);
  } else if (word == "sidepass") {
    if (!nan) s.sidepass = unit;
  } else if (word == "m2_drive") {
    if (!nan) s.m2_drive = std::min(std::max(v, 0.0f), 2.0f);
  } else {
    return false;
  }
  return true;
}

bool is_mastering2_word(std::string_view w) noexcept {
  return w == "glue" || w == "girth" || w == "scope" || w == "skronk" || w == "sidepass" || w == "m2_drive";
}

}  // namespace

MasteringStage::MasteringStage(float rate) noexcept : sample_rate(rate) { restart_tape_ramps(*this, rate); }

MasteringKind mastering_kind(const MasteringStage& m) noexcept {
  return std::holds_alternative<Mastering2State>(m.state) ? MasteringKind::Mastering2 : MasteringKind::Tapehack2;
}

bool mastering_set_type(MasteringStage& m, std::string_view name) noexcept {
  // Unknown names change nothing and return false.
  if (name != "tapehack2" && name != "mastering2") return false;
  const auto* live = std::get_if<Mastering2State>(&m.state);
  // While a Mastering2 state is live, mastering_set_sample_rate stores the rate only in that
  // state, so the stage's own field may be out of date then.
  const float r = live != nullptr ? live->sample_rate : m.sample_rate;
  if (name == "tapehack2") {
    // Switching, even to the type already in use, replaces the state with a fresh one.
    m.state = Tapehack2State{};
  } else {
    m.state = new_mastering2(r);
  }
  m.sample_rate = r;
  restart_tape_ramps(m, r);
  return true;
}

void mastering_set_drive(MasteringStage& m, float v) noexcept {
  // NaN is ignored; other values are clamped to 0..1 and become the smoother's new target.
  if (std::isnan(v)) return;
  m.drive = std::clamp(v, 0.0f, 1.0f);
  m.drive_smooth.set_target(m.drive);
}

void mastering_set_output(MasteringStage& m, float v) noexcept {
  if (std::isnan(v)) return;
  m.output = std::clamp(v, 0.0f, 1.0f);
  m.output_smooth.set_target(m.output);
}

void mastering_set_sample_rate(MasteringStage& m, float sr) noexcept {
  const std::uint32_t ramp = smoothed_param::standard_ramp_len(sr);
  // A live Mastering2 state keeps its settings: filter states and side and slew memories are
  // cleared, the drive ramp snaps to its target and the filters are redesigned for the new rate.
  if (auto* s = std::get_if<Mastering2State>(&m.state)) {
    s->sample_rate = sr;
    s->rate_ratio = static_cast<double>(sr) / 44100.0;
    s->m2_drive_smooth.set_target(s->m2_drive);
    s->m2_drive_smooth.snap_to_target(ramp);
    for (auto* bank : {&s->high_split, &s->low_split, &s->sub_split}) {
      for (biquad::Biquad& b : *bank) b.clear();
    }
    s->side_lp1 = {0.0, 0.0};
    s->side_lp2 = 0.0;
    s->slew = {0.0, 0.0};
    s->prev_out = {0.0, 0.0};
    s->side_toggle = false;
    mastering2_design_filters(*s);
    return;
  }
  // For Tapehack2, the ramps snap to their targets and the state is replaced, which clears the
  // averaging rings and the frame counter.
  m.sample_rate = sr;
  m.drive_smooth.snap_to_target(ramp);
  m.output_smooth.snap_to_target(ramp);
  m.state = Tapehack2State{};
}

void mastering2_design_filters(Mastering2State& s) noexcept {
  const double r = s.sample_rate;
  // A rate of 0 or a non-finite rate keeps the previous coefficients.
  if (!std::isfinite(r) || r == 0.0) return;
  // Corners are capped at 0.45 x rate, at least 1 Hz. The low split runs from 350 Hz at skronk 0
  // to 120 Hz at skronk 1, and 0.5 gives 235 Hz.
  const double fmax = std::max(0.45 * r, 1.0);
  const double low = std::min(fmax, std::max(120.0 + 230.0 * (1.0 - static_cast<double>(s.skronk)), 20.0));
  const biquad::Coefficients hi = biquad::highpass_by_alpha(r, std::min(fmax, 4000.0), kSplitAlphaDiv);
  const biquad::Coefficients lo = biquad::lowpass_by_alpha(r, low, kSplitAlphaDiv);
  const biquad::Coefficients sub = biquad::lowpass_by_alpha(r, std::min(fmax, 60.0), kSplitAlphaDiv);
  for (std::size_t c = 0; c < 2; ++c) {
    biquad::assign_if_finite(s.high_split[c], hi);
    biquad::assign_if_finite(s.low_split[c], lo);
    biquad::assign_if_finite(s.sub_split[c], sub);
  }
}

void tapehack2_process(MasteringStage& m, std::span<float> samples) noexcept {
  auto* st = std::get_if<Tapehack2State>(&m.state);
  if (st == nullptr) return;
  // a and c are derived for each block from the stage rate: c is 2 at 48000 Hz and 4 at 96000 Hz.
  const double a = static_cast<double>(m.sample_rate) / 44100.0;
  const int c = static_cast<int>(std::clamp(std::floor(2.0 * a), 2.0, 32.0));
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    // The counter cycles through 0..31, and every ring length divides 32, so each ring is written
    // slot by slot in order.
    if (st->frame_counter > 31) st->frame_counter = 0;
    m.drive_smooth.next();
    m.output_smooth.next();
    const double dr = m.drive_smooth.current, o = m.output_smooth.current;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      Tapehack2Channel& t = st->channels[ch];
      double v = dr * 10.0 * samples[2 * i + ch];
      const double d = run_cascade(t.pre, c, st->frame_counter, v);
      // big_a grows with how far the input moved from the previous averaged value, capped at 2: at
      // a 1, a jump of 5 gives 2 x 0.6 = 1.2, so big_b is -0.2.
      const double big_a = 2.0 * std::min(a * 0.12 * std::fabs(t.prev_avg - v), 1.0);
      const double big_b = 1.0 - big_a;
      t.prev_avg = d;
      v = d * big_a + v * big_b;
      // Clipping is flagged both when the saturator input exceeds its limit and when the final
      // value exceeds ±1; mastering_process collects the flag and clears it.
      if (std::fabs(v) > kSaturatorLimit) st->clipped = true;
      v = std::clamp(v, -kSaturatorLimit, kSaturatorLimit);
      const double s = saturate(v);
      const double p = run_cascade(t.post, c, st->frame_counter, s);
      const double g = big_b * s + big_a * p;
      if (std::fabs(g) > 1.0) st->clipped = true;
      // Output peaks are at most 0.9239 times the output ramp's current value.
      samples[2 * i + ch] = static_cast<float>(o * kTapeOutput * std::clamp(g, -1.0, 1.0));
    }
    st->frame_counter += 1;
  }
}

void mastering2_process(MasteringStage& m, std::span<float> samples) noexcept {
  auto* s = std::get_if<Mastering2State>(&m.state);
  if (s == nullptr) return;
  const double rho = s->rate_ratio;
  const double c_scope = curve(s->scope), c_girth = curve(s->girth);
  // Above unity, the scope and girth weights are raised to a power that depends on the rate: at
  // 44100 Hz, scope 1 gives 1.25^4, about 2.44.
  const double scope = c_scope > 1.0 ? std::pow(c_scope, std::sqrt(rho) + 3.0) : c_scope;
  const double girth = c_girth > 1.0 ? std::pow(c_girth, std::sqrt(rho) + 2.0) : c_girth;
  const double skronk = curve(s->skronk);
  // The sub band is never weighted below 1, even when girth is.
  const double sub_weight = std::max(girth, 1.0);
  s->m2_drive_smooth.set_target(s->m2_drive);
  const double sidepass = s->sidepass;
  // k is the one-pole coefficient of the side low-pass: 0.1 at sidepass 1 and 44100 Hz, and 0 at
  // sidepass 0, which freezes both side filters.
  const double k = 0.1 / rho * sidepass * sidepass * sidepass;
  const double h = 1.0 - static_cast<double>(s->glue);
  // glue 0 gives mix 0, which skips the slew stage; glue 0.5 gives h 0.5, mix 0.75 and a slew step
  // of 0.4165 per sample at 44100 Hz.
  const double mix = 1.0 - h * h;
  const double step = (0.333 * h + 0.25) / rho;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    s->m2_drive_smooth.next();
    const double m2 = s->m2_drive_smooth.current;
    // The input gain runs from 0.5 at m2_drive 0 to 2.5 at 2.
    const double gain = m2 + 0.5;
    const double l = gain * samples[2 * i], r = gain * samples[2 * i + 1];
    const double side = l - r;
    // The two first-stage memories take turns frame by frame, each seeing every other frame, and
    // both feed one shared second stage.
    double& s1 = s->side_lp1[s->side_toggle ? 0 : 1];
    s1 = k * side + (1.0 - k) * s1;
    s->side_lp2 = k * s1 + (1.0 - k) * s->side_lp2;
    s->side_toggle = !s->side_toggle;
    const double w = std::sin(s->side_lp2);
    // The sum is kept and the filtered side, through sin, is taken from the side: left and right
    // are rebuilt as (sum ± (side - w)) / 2.
    const std::array<double, 2> x = {((l + r) + (side - w)) / 2.0, ((l + r) - (side - w)) / 2.0};
    // out_factor is 1.25 at m2_drive 0, 1 at 0.5 and 0 at 1.5.
    const double out_factor = 1.0 - (m2 - 0.5) * std::fabs(m2 - 0.5);
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // The four bands are differences of filter outputs, so hi + (rest - lo) + (lo - sub) + sub
      // equals x[ch] up to rounding when every weight is 1.
      const double hi = static_cast<float>(s->high_split[ch].step(static_cast<float>(x[ch])));
      const double rest = x[ch] - hi;
      const double lo = static_cast<float>(s->low_split[ch].step(static_cast<float>(rest)));
      const double sub = static_cast<float>(s->sub_split[ch].step(static_cast<float>(lo)));
      double y = out_factor * (scope * hi + skronk * (rest - lo) + girth * (lo - sub) + sub_weight * sub);
      // The value is clamped to ±kCeiling before the averaging, so the average and the slew, which
      // only move toward it, stay within that ceiling.
      y = std::clamp(y, -kCeiling, kCeiling);
      // Each output is first averaged with the previous clamped sample of its channel.
      const double avg = (y + s->prev_out[ch]) / 2.0;
      s->prev_out[ch] = y;
      double out = avg;
      if (mix > 0.001) {
        double sl = s->slew[ch];
        // The slew limit shrinks as the slewed value moves away from 0: cos(sl^2) at sl 0.9 is
        // about 0.69.
        const double limit = step * std::cos(sl * sl);
        if (std::fabs(avg - sl) > limit) {
          sl += limit * (avg > sl ? 1.0 : -1.0);
        } else {
          sl = avg;
        }
        s->slew[ch] = sl;
        out = (1.0 - mix) * avg + mix * sl;
      }
      samples[2 * i + ch] = static_cast<float>(out);
    }
  }
}

bool mastering_process(MasteringStage& m, std::span<float> samples) noexcept {
  // Only Tapehack2 reports clipping; the flag gathers over the block and is cleared once read.
  if (auto* st = std::get_if<Tapehack2State>(&m.state)) {
    tapehack2_process(m, samples);
    const bool clipped = st->clipped;
    st->clipped = false;
    return clipped;
  }
  mastering2_process(m, samples);
  return false;
}

bool mastering_set_param(MasteringStage& m, std::string_view word, float value) noexcept {
  if (word == "type_tapehack2") return mastering_set_type(m, "tapehack2");
  if (word == "type_mastering2") return mastering_set_type(m, "mastering2");
  if (word == "drive" || word == "output") {
    // drive and output belong to Tapehack2; while Mastering2 is active they are accepted and
    // ignored.
    if (mastering_kind(m) != MasteringKind::Tapehack2) return true;
    if (word == "drive") mastering_set_drive(m, value);
    else mastering_set_output(m, value);
    return true;
  }
  if (!is_mastering2_word(word)) return false;
  // Mastering2 words are accepted under Tapehack2 too, but change nothing.
  if (auto* s = std::get_if<Mastering2State>(&m.state)) set_mastering2_word(*s, word, value);
  return true;
}

}  // namespace quiravo::fx::mastering
