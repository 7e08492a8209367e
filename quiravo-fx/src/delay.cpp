/*
 * Runs a stereo tape echo where each channel's head moves backwards round a circular tape. The
 * head writes input plus filtered feedback over the stretch it passes and reads the older stretch
 * just ahead. delay_process calls begin_block once per block to turn the settings into
 * coefficients, speeds and a feedback gain, then counts frames in cycle. When cycle reaches
 * cycle_end, tape_step advances both heads through step_line and fill_slots lays out the values to
 * play until the next step. The frames between play those slots through averaging stages, mixed
 * with the dry input under a gliding dry/wet amount.
 */
#include "quiravo-fx/src/delay.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::delay {

namespace {

constexpr double kGolden = 1.618033988749895;
constexpr double kPingPongReturn = 0.92;
constexpr double kFeedbackCap = 0.9;
constexpr auto kTape = static_cast<std::int64_t>(kTapeLength);
constexpr double kTapeD = static_cast<double>(kTapeLength);

struct BlockConstants {
  double base_speed;
  double wobble;
  double fb;
};

// Floor, then a modulo kept non-negative: -0.5 floors to -1 and becomes kTape - 1.
std::size_t idx(double p) noexcept {
  std::int64_t k = saturating_cast<std::int64_t>(std::floor(p)) % kTape;
  if (k < 0) k += kTape;
  return static_cast<std::size_t>(k);
}

double bandpass_step(BandPass& s, double v) noexcept {
  const double y = s.b0 * v + s.z1;
  s.z1 = s.z2 - s.a1 * y;
  s.z2 = s.b2 * v - s.a2 * y;
  return y;
}

void design_bandpass(BandPass& s, double k, double q) noexcept {
  const double n = 1.0 / (1.0 + k / q + k * k);
  s.b0 = (k / q) * n;
  s.b2 = -s.b0;
  s.a1 = 2.0 * (k * k - 1.0) * n;
  s.a2 = (1.0 - k / q + k * k) * n;
}

// Tone, resonance and flutter are written by owners directly, past the word
// setter's clamp; outside 0..1 flutter alone would throw the head across the
// tape by billions of positions a frame. NaN counts as 0.
double unit_range(float v) noexcept { return v >= 1.0f ? 1.0 : v > 0.0f ? static_cast<double>(v) : 0.0; }

BlockConstants begin_block(Delay& d) noexcept {
  const double tone = unit_range(d.tone), res = unit_range(d.resonance), flutter = unit_range(d.flutter);
  const double time = d.time, feedback = d.feedback;
  // f stays between 0.0001 and 0.4001, below one half, so tan(pi f) is finite; the default tone
  // 0.36 gives f = 0.36^3 x 0.4 + 0.0001 = 0.0187624.
  const double f = tone * tone * tone * 0.4 + 0.0001;
  const double q = res * res + 0.01;
  const double k = std::tan(kPi * f);
  for (TapeLine* line : {&d.left, &d.right}) {
    design_bandpass(line->regeneration, k, q);
    design_bandpass(line->output, k, q * kGolden);
  }
  BlockConstants bc{};
  // One tape position per step at time 0 up to 26 at time 1; the default 0.67 gives 0.67^4 x 25 +
  // 1, about 6.04.
  bc.base_speed = time * time * time * time * 25.0 + 1.0;
  bc.wobble = std::pow(flutter, 5) * bc.base_speed * (f * 0.09 + 0.025);
  // Squared feedback: 0.5 gives 0.25; outside ping-pong anything above about 0.949 is held at 0.9,
  // while in ping-pong the round trip is also scaled by kPingPongReturn in tape_step.
  bc.fb = d.ping_pong ? feedback * feedback : std::min(feedback * feedback, kFeedbackCap);
  d.dry_wet_smooth.set_target(d.dry_wet);
  return bc;
}

// A non-finite input reaches the tape as silence, so the speed, the head position
// and the wobble phase stay finite.
double tape_input(double x) noexcept { return std::isfinite(x) ? x : 0.0; }

// Moves one line's head and lays the stretch it passed with a straight line from
// the last written value toward y; returns the output section's reading at the
// new position.
double step_line(TapeLine& line, double x, double feedback_term, const BlockConstants& bc) noexcept {
  const double p0 = line.tape_pos;
  const double s = std::sin(line.sweep);
  // The phase advance grows with the input's square, so louder input sweeps the speed faster and
  // silence holds it where the sweep stopped.
  line.sweep += 0.05 * x * x;
  if (line.sweep > kTwoPi) line.sweep -= kTwoPi;
  if (!std::isfinite(line.sweep)) line.sweep = 0.0;
  const double y = bandpass_step(line.regeneration, x + feedback_term);
  const double speed = bc.base_speed + bc.wobble * (s + 1.0);
  double pos = p0 - speed;
  if (pos < 0.0) pos += kTapeD;
  // p0 - speed just below 0 rounds up to exactly the tape length when wrapped.
  if (pos >= kTapeD) pos -= kTapeD;
  line.tape_pos = pos;
  const double inc = speed > 0.0 ? (y - line.last_written) / speed : 0.0;
  std::vector<double>& tape = line.tape;
  // The cell under the old position is written even when the head stays within it (k == stop), so
  // each step lays at least that cell.
  tape[idx(p0)] = line.last_written;
  // Example: p0 = 10.3 and speed 2.5 give pos 7.8, so cells 10, 9 and 8 get last_written, +inc and
  // +2 inc, and cell 7 is left for the read below.
  const std::int64_t stop = saturating_cast<std::int64_t>(std::floor(pos));
  std::int64_t k = saturating_cast<std::int64_t>(std::floor(p0));
  // At most one full turn: the head never passes more of the tape in one step.
  for (std::int64_t guard = 0; k != stop && guard < kTape; ++guard) {
    tape[static_cast<std::size_t>(((k % kTape) + kTape) % kTape)] = line.last_written;
    line.last_written += inc;
    k = k == 0 ? kTape - 1 : k - 1;
  }
  line.last_written = y;
  // Cell idx(pos) has not been reached this step and still holds what was laid about one turn ago,
  // so the echo comes about kTapeLength / speed steps after the input.
  return bandpass_step(line.output, tape[idx(pos)]);
}

// Slot 0 repeats the previous step's output and the next slots step linearly toward z: with
// cycle_end 4 and outputs 0 then 1, the frames play 0, 0.25, 0.5, 0.75, and 1 plays first at the
// next step.
void fill_slots(TapeLine& line, double z, std::uint64_t cycle_end) noexcept {
  auto& r = line.refs;
  switch (cycle_end) {
    case 1:
      r[0] = z;
      break;
    case 2:
      r[0] = r[2];
      r[1] = (z + r[0]) / 2.0;
      r[2] = z;
      break;
    case 3:
      r[0] = r[3];
      r[1] = (2.0 * z + r[0]) / 3.0;
      r[2] = (z + 2.0 * r[0]) / 3.0;
      r[3] = z;
      break;
    default: {
      r[0] = r[4];
      const double h = (z + r[0]) / 2.0;
      r[1] = (r[0] + h) / 2.0;
      r[2] = h;
      r[3] = (z + h) / 2.0;
      r[4] = z;
      break;
    }
  }
}

void tape_step(Delay& d, double in_l, double in_r, const BlockConstants& bc) noexcept {
  TapeLine& l = d.left;
  TapeLine& r = d.right;
  const double p0 = l.tape_pos;
  double zl = 0.0, zr = 0.0;
  // The right head follows the left's position and sweep; the left tape takes the mono sum plus fb
  // times the right tape, the right tape only kPingPongReturn times the left, so an echo
  // alternates left, right, left.
  if (d.ping_pong) {
    r.tape_pos = p0;
    r.sweep = l.sweep;
    // g is read before step_line overwrites the left tape at p0.
    const double g = l.tape[idx(p0)];
    zl = step_line(l, tape_input(in_l) + tape_input(in_r), bc.fb * r.tape[idx(p0)], bc);
    zr = step_line(r, 0.0, kPingPongReturn * g, bc);
  } else {
    zl = step_line(l, tape_input(in_l), bc.fb * l.tape[idx(p0)], bc);
    zr = step_line(r, tape_input(in_r), bc.fb * r.tape[idx(r.tape_pos)], bc);
  }
  fill_slots(l, zl, d.cycle_end);
  fill_slots(r, zr, d.cycle_end);
  d.cycle = 0;
}

// Averaging stages between tape steps at high rates, newest slot first.
double smooth_between_steps(TapeLine& line, double x, std::uint64_t cycle_end) noexcept {
  // k runs from 3 + cycle_end down to 5, giving cycle_end - 1 stages (none at 1); each stage
  // averages its input with the one it got the frame before.
  for (std::uint64_t k = 4 + cycle_end - 1; k >= 5 && cycle_end > 1; --k) {
    const double in = x;
    x = (x + line.refs[k]) / 2.0;
    line.refs[k] = in;
  }
  return x;
}

float mix(double wet_signal, float input, double wet, double dry) noexcept {
  const double w = wet < 1.0 ? wet_signal * wet : wet_signal;
  const double d = dry < 1.0 ? static_cast<double>(input) * dry : static_cast<double>(input);
  return static_cast<float>(w + d);
}

}  // namespace

Delay::Delay() : dry_wet_smooth(0.2f, smoothed_param::standard_ramp_len(kDefaultSampleRate)) {
  left.tape.assign(kTapeStorage, 0.0);
  right.tape.assign(kTapeStorage, 0.0);
  delay_reset(*this, kDefaultSampleRate);
}

std::uint64_t delay_cycle_end(float sample_rate) noexcept {
  // 44.1 and 48 kHz give 1, 88.2 and 96 kHz give 2, 176.4 and 192 kHz give 4 before the clamp;
  // lower rates floor to 0 and are raised to 1.
  const auto steps = saturating_cast<std::uint64_t>(std::floor(static_cast<double>(sample_rate) / 44100.0));
  return std::clamp<std::uint64_t>(steps, 1, kMaxTapeCycle);
}

void delay_reset(Delay& d, float sample_rate) noexcept {
  d.sample_rate = sample_rate;
  d.dry_wet_smooth.set_target(d.dry_wet);
  d.dry_wet_smooth.snap_to_target(smoothed_param::standard_ramp_len(sample_rate));
  for (TapeLine* line : {&d.left, &d.right}) {
    std::fill(line->tape.begin(), line->tape.end(), 0.0);
    line->tape_pos = 0.0;
    line->sweep = 0.0;
    line->last_written = 0.0;
    line->regeneration.z1 = line->regeneration.z2 = 0.0;
    line->output.z1 = line->output.z2 = 0.0;
    line->refs = {};
  }
  d.cycle = 0;
  d.cycle_end = delay_cycle_end(sample_rate);
}

void delay_process(Delay& d, std::span<float> samples) noexcept {
  if (samples.size() < 2) return;
  const BlockConstants bc = begin_block(d);
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    float& in_l = samples[2 * i];
    float& in_r = samples[2 * i + 1];
    ++d.cycle;
    if (d.cycle >= d.cycle_end) tape_step(d, in_l, in_r, bc);
    double ol = d.left.refs[d.cycle];
    double orr = d.right.refs[d.cycle];
    ol = smooth_between_steps(d.left, ol, d.cycle_end);
    orr = smooth_between_steps(d.right, orr, d.cycle_end);
    d.dry_wet_smooth.next();
    const double w = d.dry_wet_smooth.current;
    // w 0.2 gives wet 0.4 and dry 1; w 0.8 gives wet 1 and dry 0.4.
    const double wet = std::clamp(2.0 * w, 0.0, 1.0);
    const double dry = std::clamp(2.0 - 2.0 * w, 0.0, 1.0);
    in_l = mix(ol, in_l, wet, dry);
    in_r = mix(orr, in_r, wet, dry);
  }
}

bool delay_set_param(Delay& d, std::string_view word, float value) noexcept {
  float* field = nullptr;
  if (word == "time") field = &d.time;
  else if (word == "feedback") field = &d.feedback;
  else if (word == "dry_wet") field = &d.dry_wet;
  else if (word != "ping_pong") return false;
  // NaN leaves the setting as it was but the word still counts as handled; infinities clamp to 0
  // or 1.
  if (std::isnan(value)) return true;
  if (field) *field = std::clamp(value, 0.0f, 1.0f);
  else d.ping_pong = value > 0.5f;
  return true;
}

}  // namespace quiravo::fx::delay
