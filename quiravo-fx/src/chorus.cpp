/*
 * Runs a stereo chorus through a network of delay lines clocked at a reduced internal rate. Each
 * frame adds its input, weighted by the derez rate, into input_sum. Whenever tick_counter passes
 * 1, run_network pushes the averaged input through three cross-mixed groups of three lines per
 * side, feeds results across sides and stores a soft-clipped output in a three-value history.
 * Output frames between runs are interpolated from that history. begin_block fixes the rate and
 * gain targets once per block, and across glides each from the previous block's value frame by
 * frame. The constructor allocates the lines; reset only zero-fills them.
 */
#include "quiravo-fx/src/chorus.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::chorus {

namespace {

constexpr double kOutputScale = 1.4962356560944348;
// ring_index clamps every index it returns into 0..kLastIndex.
constexpr std::int32_t kLastIndex = 32769;
constexpr std::int32_t kIndexLimit = 32768;

// Line numbers by role and the tap phase each is read at.
enum Line : std::size_t { A0 = 0, B0 = 3, C0 = 6, D0 = 9, E0 = 12, F0 = 15 };
// Groups A, B and C read phases 0-8 in order, while D, E and F read (2 + 3k) mod 9, so the right
// side's taps fall in a different order.
constexpr std::array<int, 18> kPhase = {0, 1, 2, 3, 4, 5, 6, 7, 8,   // A, B, C
                                        2, 5, 8, 1, 4, 7, 0, 3, 6};  // D, E, F

// The wet share of the mix for a dry/wet control: 1 - (1 - v)^2.
double wet_share(double dry_wet) noexcept { return 1.0 - (1.0 - dry_wet) * (1.0 - dry_wet); }

// whole_period is true when derez is at most 0.5; tscale turns tick_counter into the history
// interpolation position.
struct BlockState {
  bool whole_period;
  double tscale;
  double lfo_step;  // speed^5 / 10: the speed holds for the block
};

// write_index wraps to 0 after reaching line_len, so the ring uses positions 0..line_len, which is
// line_len + 1 in all.
void write(ChorusLine& line, double v, std::int32_t line_len) noexcept {
  line.buf[static_cast<std::size_t>(line.write_index)] = v;
  line.write_index = line.write_index >= line_len ? 0 : line.write_index + 1;
}

// Wraps with a single subtraction of line_len + 1. Example: line_len = 100 and p = 105.3 give 4.3,
// which truncates to 4.
std::int32_t ring_index(double p, std::int32_t line_len) noexcept {
  const double wrapped = p <= static_cast<double>(line_len) ? p : p - static_cast<double>(line_len + 1);
  const std::int32_t i = saturating_cast<std::int32_t>(wrapped);
  return i > kIndexLimit ? kLastIndex : std::max(i, 0);
}

// Linear interpolation between neighbouring slots. Because write_index is an integer, the fraction
// is the offset's own; an offset of 2.25 gives 0.75 buf[i0] + 0.25 buf[i1].
double tap(const ChorusLine& line, double offset, std::int32_t line_len) noexcept {
  const double p = offset + static_cast<double>(line.write_index);
  const std::int32_t i0 = ring_index(p, line_len);
  const std::int32_t i1 = ring_index(p + 1.0, line_len);
  const double phi = offset - std::floor(offset);
  return (1.0 - phi) * line.buf[static_cast<std::size_t>(i0)] + phi * line.buf[static_cast<std::size_t>(i1)];
}

// Writes three values into a group of lines, then reads the group back at the
// lines' tap offsets.
std::array<double, 3> write_and_read(Chorus& c, std::size_t first, const std::array<double, 3>& v,
                                     const std::array<double, 9>& offsets) noexcept {
  std::array<double, 3> out{};
  // All three lines are written before any is read.
  for (std::size_t k = 0; k < 3; ++k) write(c.lines[first + k], v[k], c.line_len);
  for (std::size_t k = 0; k < 3; ++k) {
    out[k] = tap(c.lines[first + k], offsets[static_cast<std::size_t>(kPhase[first + k])], c.line_len);
  }
  return out;
}

// Each output is its own input minus twice the other two; for example (1, 0, 0) becomes (1, -2,
// -2).
std::array<double, 3> mix3(const std::array<double, 3>& x) noexcept {
  return {x[0] - 2.0 * (x[1] + x[2]), x[1] - 2.0 * (x[0] + x[2]), x[2] - 2.0 * (x[0] + x[1])};
}

// A sample past ±0.99 is replaced by ±0.79 plus 0.2 of the previous output, and the flag makes the
// next sample's stored history ease back. Example: with last = 0.9, x = 1.5 becomes 0.97.
double soft_clip(SoftClip& s, double x) noexcept {
  if (s.positive) {
    s.last = x < s.last ? x * 0.2 + 0.79 : s.last * 0.79 + 0.2;
    s.positive = false;
  }
  if (x > 0.99) {
    s.positive = true;
    x = s.last * 0.2 + 0.79;
  }
  if (s.negative) {
    s.last = x > s.last ? x * 0.2 - 0.79 : s.last * 0.79 - 0.2;
    s.negative = false;
  }
  if (x < -0.99) {
    s.negative = true;
    x = s.last * 0.2 - 0.79;
  }
  s.last = x;
  return x;
}

void modulate(Chorus& c, double lfo_step) noexcept {
  c.lfo_phase += lfo_step * c.lfo_rate_factor;
  if (c.lfo_phase > kTwoPi) {
    c.lfo_phase -= kTwoPi;
    // The rate factor is re-picked once per LFO cycle. rando = 1 gives 0.505 and rando = 0 gives
    // 1, so rando can only slow the LFO.
    c.lfo_rate_factor = 1.0 - 0.5 * 0.99 * c.rando * c.rando * c.rando;
  }
  // A one-pole step of 1% per run toward depth² / 2, so a depth of 1 settles at 0.5.
  c.depth_smoothed = c.depth_smoothed * 0.99 + c.depth * c.depth * 0.5 * 0.01;
  const std::int32_t target = kChorusMinLen + saturating_cast<std::int32_t>(std::trunc(c.buffer * c.buffer * c.buffer *
                                                                                      kChorusLenSpan));
  // line_len moves one step per network run toward the target, so a change of buffer never jumps
  // the line length.
  if (c.line_len < target) ++c.line_len;
  else if (c.line_len > target) --c.line_len;
}

void run_network(Chorus& c, const BlockState& bs) noexcept {
  // Outside a whole period, subtracting 1 keeps the counter's fractional remainder.
  c.tick_counter = bs.whole_period ? 0.0 : c.tick_counter - 1.0;
  StereoD run_input{};
  for (int s = 0; s < 2; ++s) {
    // Averages this run's accumulated input with the previous run's.
    run_input[s] = (c.input_sum[s] + c.input_sum_last_run[s]) / 2.0;
    c.input_sum_last_run[s] = c.input_sum[s];
  }
  modulate(c, bs.lfo_step);
  // The nine taps sit at phases pi/9 apart: one sine and cosine, then a fixed
  // rotation by pi/9 per tap, instead of nine sines.
  constexpr double step_sin = 0.34202014332566873304;  // sin(pi/9)
  constexpr double step_cos = 0.93969262078590838405;  // cos(pi/9)
  double sin_k = std::sin(c.lfo_phase);
  double cos_k = std::cos(c.lfo_phase);
  std::array<double, 9> offsets{};
  for (std::size_t k = 0; k < 9; ++k) {
    // Offsets span 0..2·depth_smoothed·line_len. Because depth_smoothed stays at or below 0.5,
    // they stay within line_len.
    offsets[k] = c.depth_smoothed * (sin_k + 1.0) * c.line_len;
    const double next_sin = sin_k * step_cos + cos_k * step_sin;
    cos_k = cos_k * step_cos - sin_k * step_sin;
    sin_k = next_sin;
  }
  // The sine of the clamped half-input bounds what enters the lines to ±1.
  const double xl = std::sin(std::clamp(run_input[0] / 2.0, -kHalfPi, kHalfPi));
  const double xr = std::sin(std::clamp(run_input[1] / 2.0, -kHalfPi, kHalfPi));
  const double rg = c.regen / 16.0;
  // Feedback is scaled by regen / 16 and clamped to ±π before being added.
  auto fed = [&](double x, std::size_t k) { return x + std::clamp(rg * c.feedback[k], -kPi, kPi); };
  const auto a = write_and_read(c, A0, {fed(xl, 0), fed(xl, 1), fed(xl, 2)}, offsets);
  const auto d = write_and_read(c, D0, {fed(xr, 3), fed(xr, 4), fed(xr, 5)}, offsets);
  const auto b = write_and_read(c, B0, mix3(a), offsets);
  const auto e = write_and_read(c, E0, mix3(d), offsets);
  const auto cc = write_and_read(c, C0, mix3(b), offsets);
  const auto f = write_and_read(c, F0, mix3(e), offsets);

  // x comes from the right-hand groups and feeds the left lines A through feedback[0..2]; y comes
  // from the left-hand groups and feeds D.
  const double x = d[2] - 2.0 * (e[2] + f[2]);
  const double y = cc[0] - 2.0 * (a[0] + b[0]);
  // Blends 3/4 of the new value with 1/4 of the previous magnitude; the result feeds the first
  // line of each input group.
  const double xp = (3.0 * x + std::fabs(c.fed_back_magnitude[0])) / 4.0;
  const double yp = (3.0 * y + std::fabs(c.fed_back_magnitude[1])) / 4.0;
  c.fed_back_magnitude = {xp, yp};
  c.feedback = {xp, x, x, yp, y, y};

  const double left = soft_clip(c.clip[0], std::clamp((cc[0] + cc[1] + cc[2]) / 32.0, -4.0, 4.0));
  const double right = soft_clip(c.clip[1], std::clamp((f[0] + f[1] + f[2]) / 32.0, -4.0, 4.0));
  // Shifts the history and drops the oldest value.
  c.history[2] = c.history[1];
  c.history[1] = c.history[0];
  c.history[0] = {std::asin(0.7 * left), std::asin(0.7 * right)};
  c.input_sum = {0.0, 0.0};
}

BlockState begin_block(Chorus& c) noexcept {
  // Example at 48000 Hz with derez = 0.25: os ≈ 1.088 and two_d = 0.5, so rate ≈ 0.459, n = 2,
  // coef = 1/3 and tscale = 2/3.
  const double os = static_cast<double>(c.sample_rate) / 44100.0;
  const double two_d = 2.0 * c.derez;
  const bool whole = two_d <= 1.0;
  const double rate = std::clamp((whole ? two_d : 2.0 - two_d) / os, 0.0005, 1.0);
  c.derez_rate = {c.derez_rate.current, rate};
  double coef = 0.0;
  if (whole) {
    const double n = std::trunc(1.0 / rate);
    coef = 1.0 / (n + 1.0);
  } else {
    const double b = rate * std::pow(os, 0.5 - 0.0375 * (os - 1.0)) / 4.0;
    coef = std::pow(b, 1.0 / b);
  }
  c.output_gain = {c.output_gain.current, c.output};
  c.wet_gain = {c.wet_gain.current, wet_share(c.dry_wet)};
  // The LFO step is speed^5 × 0.1, so a speed of 0.5 gives 0.003125.
  return {whole, 1.0 - coef, std::pow(c.speed, 5) * 0.1};
}

// A built or reset unit's gains glide from 1 to the controls over its first block.
void glide_from_rest(Chorus& c) noexcept {
  c.output_gain = {1.0, c.output};
  c.wet_gain = {1.0, wet_share(c.dry_wet)};
}

double interpolate(const Chorus& c, int side, double t) noexcept {
  const double h0 = c.history[0][side], h1 = c.history[1][side], h2 = c.history[2][side];
  // At t = 0 this gives h2 + h1, and at t = 1 it gives h1 + h0.
  return h1 + (1.0 - t) * ((1.0 - t) * h2 + t * h1) + t * ((1.0 - t) * h1 + t * h0);
}

// r = 1 gives the glide's previous value and r = 0 gives its current one.
double across(const Glide& g, double r) noexcept { return r * g.previous + (1.0 - r) * g.current; }

}  // namespace

Chorus::Chorus(float rate) : sample_rate(rate) {
  for (ChorusLine& line : lines) line.buf.assign(kChorusLineStorage, 0.0);
  glide_from_rest(*this);
}

void chorus_reset(Chorus& c, float sample_rate) noexcept {
  c.sample_rate = sample_rate;
  for (ChorusLine& line : c.lines) {
    std::fill(line.buf.begin(), line.buf.end(), 0.0);
    line.write_index = 1;
  }
  // The lines are zero-filled without reallocating, and the ChorusState part returns to its
  // defaults.
  static_cast<ChorusState&>(c) = ChorusState{};
  glide_from_rest(c);
}

void chorus_process(Chorus& c, std::span<float> samples) noexcept {
  if (samples.size() < 2) return;
  const BlockState bs = begin_block(c);
  const std::size_t n = samples.size() / 2;
  const double denom = static_cast<double>(std::max<std::size_t>(n, 1));
  for (std::size_t i = 0; i < n; ++i) {
    // r reaches 0 on the last frame, so every glide ends exactly on its target. For n = 4, r runs
    // 0.75, 0.5, 0.25, 0.
    const double r = static_cast<double>(n - 1 - i) / denom;
    const double dz = across(c.derez_rate, r);
    const StereoD in = {samples[2 * i], samples[2 * i + 1]};
    for (int s = 0; s < 2; ++s) {
      c.input_sum[s] += (c.previous_input[s] + in[s]) * dz;
      c.previous_input[s] = in[s];
    }
    c.tick_counter += dz;
    // The network runs only on frames where the counter has passed 1.
    if (c.tick_counter > 1.0) run_network(c, bs);
    const double t = bs.tscale * c.tick_counter;
    const double g = across(c.output_gain, r);
    const double w = across(c.wet_gain, r);
    for (int s = 0; s < 2; ++s) {
      // Adding the previous term makes each output a sum of two consecutive interpolated values.
      const double y = -0.25 * interpolate(c, s, t);
      double o = y + c.previous_output_term[s];
      c.previous_output_term[s] = y;
      if (g != 1.0) o *= g;
      o *= kOutputScale;
      // The dry share 1 - w takes the unprocessed input sample.
      if (w != 1.0) o = o * w + in[s] * (1.0 - w);
      samples[2 * i + static_cast<std::size_t>(s)] = static_cast<float>(o);
    }
  }
}

bool chorus_set_param(Chorus& c, std::string_view word, float value) noexcept {
  double* plain = nullptr;
  if (word == "speed") plain = &c.speed;
  else if (word == "rando") plain = &c.rando;
  else if (word == "depth") plain = &c.depth;
  else if (word == "derez") plain = &c.derez;
  else if (word == "buffer") plain = &c.buffer;
  else if (word != "regen" && word != "output" && word != "dry_wet") return false;
  if (std::isnan(value)) return true;
  const double v = std::clamp(static_cast<double>(value), 0.0, 1.0);
  if (plain) {
    *plain = v;
  } else if (word == "regen") {
    // regen is capped at 0.5, so a value of 0.8 becomes 0.5.
    c.regen = std::clamp(std::min(static_cast<double>(value), 0.5), 0.0, 1.0);
  } else {
    if (word == "output") c.output = v;
    else c.dry_wet = v;
    // Both glides restart from their current values toward the new targets. The plain words take
    // effect at their next use, with no glide.
    c.wet_gain = {c.wet_gain.current, wet_share(c.dry_wet)};
    c.output_gain = {c.output_gain.current, c.output};
  }
  return true;
}

}  // namespace quiravo::fx::chorus
