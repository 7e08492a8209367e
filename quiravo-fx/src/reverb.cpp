/*
 * Runs the algorithmic reverb network. algo_reverb_process integrates each interleaved input
 * frame, and whenever the tick phase passes 1 it calls tick(). tick() averages the integrated
 * input, drives each channel through input_chain, runs bank A and bank B through five stages of
 * delay lines mixed by householder, swaps the wandering all-pass reads into the last stage, and
 * pushes the two bank sums into a three-entry output history. Each bank's mixed last stage then
 * goes through saturate into the other bank's first-stage feedback. Between ticks, output frames
 * are interpolated from the history.
 */
#include "quiravo-fx/src/reverb.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::reverb {

namespace {

constexpr double kGoldenInverse = 0.6180339887498949;
constexpr std::size_t kBankB = kReverbBankLines;
constexpr std::size_t kStages = 5;
constexpr std::size_t kWidth = 5;
constexpr double kInputScale = 0.00187;
constexpr double kOutputScale = 0.0016;
constexpr double kSaturationLimit = 2000.0;

// Bank line for a stage and position: bank A reads the table by rows, bank B by
// columns, stages in reverse.
std::size_t line_of(int bank, std::size_t stage, std::size_t j) noexcept {
  return bank == 0 ? kWidth * stage + j : kBankB + (kStages - 1 - stage) + kWidth * j;
}

// The all-pass sits in the last stage: bank A position 0, bank B position 4.
bool is_allpass(int bank, std::size_t stage, std::size_t j) noexcept {
  return stage == kStages - 1 && j == (bank == 0 ? 0u : kWidth - 1);
}

// With last = d the index cycles over the d + 1 slots 0..d.
std::size_t next_pos(std::size_t pos, std::size_t last) noexcept { return pos >= last ? 0 : pos + 1; }

// Call k writes slot k mod (d + 1) and reads slot k + 1, last written d calls earlier, so the
// result is the value from d ticks ago (zero until then).
double delay_step(TickLine& line, double v) noexcept {
  line.buf[line.pos] = v;
  line.pos = next_pos(line.pos, line.delay);
  return line.buf[line.pos];
}

// z is the value stored d calls ago; the line stores x - g z and returns g v + z with g =
// kGoldenInverse, which is the lattice all-pass form.
double allpass_step(TickLine& line, double x) noexcept {
  const double z = line.buf[next_pos(line.pos, line.delay)];
  const double v = x - kGoldenInverse * z;
  line.buf[line.pos] = v;
  line.pos = next_pos(line.pos, line.delay);
  return kGoldenInverse * v + z;
}

double echo_step(Echo& echo, double e) noexcept {
  echo.buf[echo.pos] = e;
  echo.pos = next_pos(echo.pos, kReverbEchoTicks);
  return echo.buf[echo.pos];
}

// Xorshift is a bijection on nonzero 32-bit values, so the nonzero seeds set at reset never reach
// zero.
std::uint32_t xorshift(std::uint32_t s) noexcept {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

struct TickConstants {
  double d_r, ac, ab, d_j, d_s;
};

// Derived from regen once per tick, with q = 1 - regen. Regen 0 gives d_r = 2.3e-4, ab = 39.552,
// d_j = 0.4045. Regen 0.5 gives d_r = 2.675e-4, ab = 45.664, d_j = 0.2795. In both cases d_s + d_j
// = 1.
TickConstants tick_constants(double regen) noexcept {
  const double q = 1.0 - regen;
  TickConstants k{};
  k.d_r = (1.0 - q * q) * 5e-5 + 2.3e-4;
  k.ac = -1e-7 * q * q * q;
  k.ab = 24.448 * regen * regen + 39.552;
  k.d_j = (1.618 - regen) / 4.0;
  k.d_s = 1.0 - k.d_j;
  return k;
}

// Three saturating stages per channel, then the long echo of their output.
double input_chain(AlgoReverb& r, int ch, double in) noexcept {
  double u = kInputScale * in;
  for (int k = 0; k < 3; ++k) {
    double& s = r.drive[static_cast<std::size_t>(3 * ch + k)];
    const double g = std::fabs(0.5 * u) + 0.5;
    const double t = s + g * std::sin(s - u);
    s = g * t;
    u = t;
  }
  // Clipping -u to ±0.25 keeps e within -4..4; the result subtracts the fresh value and adds twice
  // the one stored kReverbEchoTicks ticks earlier.
  const double e = 16.0 * std::clamp(-u, -0.25, 0.25);
  const double e_old = echo_step(ch == 0 ? r.echo_l : r.echo_r, e);
  return in - e + 2.0 * e_old;
}

// 3 x_j - 2 (sum of the others), from one sum of all lines (equal within rounding).
std::array<double, kWidth> householder(const std::array<double, kWidth>& x) noexcept {
  double sum = 0.0;
  for (const double v : x) sum += v;
  std::array<double, kWidth> y{};
  // For x = (1, 0, 0, 0, 0) the sum is 1 and y = (3, -2, -2, -2, -2).
  for (std::size_t j = 0; j < kWidth; ++j) y[j] = 3.0 * x[j] - 2.0 * (sum - x[j]);
  return y;
}

// Runs one bank through its five stages; returns the last stage's raw reads
// (the all-pass output in its own position).
std::array<double, kWidth> run_bank(AlgoReverb& r, int bank, double input, double d_r) noexcept {
  std::array<double, kWidth> x{};
  for (std::size_t j = 0; j < kWidth; ++j) {
    // Bank 0 takes feedback[0..4] and bank 1 takes feedback[5..9], each scaled by d_r.
    const double v = input + d_r * r.feedback[static_cast<std::size_t>(5 * bank) + j];
    x[j] = delay_step(r.lines[line_of(bank, 0, j)], v);
  }
  // Stages 1..4 each read the Householder mix of the previous stage; only stage 4 contains the
  // all-pass.
  for (std::size_t s = 0; s + 1 < kStages; ++s) {
    const std::array<double, kWidth> y = householder(x);
    for (std::size_t j = 0; j < kWidth; ++j) {
      TickLine& line = r.lines[line_of(bank, s + 1, j)];
      x[j] = is_allpass(bank, s + 1, j) ? allpass_step(line, y[j]) : delay_step(line, y[j]);
    }
  }
  return x;
}

// The all-pass output read through a fractional delay that wanders with a phase
// driven by the bank's noise seed.
double wander(double& phase, std::uint32_t seed, double out, double prev) noexcept {
  // A seed of 1000003 advances the phase by about 5e-8 rad per tick. While the sine is negative, c
  // < 1 and the fresh output passes unchanged; at c = 1.5 the result is half prev and half out.
  phase += static_cast<double>(seed) * 5e-14;
  if (phase > kTwoPi) phase -= kTwoPi;
  const double c = std::sin(phase) + 1.0;
  return c < 1.0 ? out : prev * (c - 1.0) + out * (2.0 - c);
}

double saturate(double v, double& s, const TickConstants& k) noexcept {
  // The cubic step is skipped at |v| ≥ 2000, but s is always rewritten as ab * sin(s / 64), so |s|
  // never exceeds ab.
  if (std::fabs(v) < kSaturationLimit) {
    v = v + 2.0 * v * v * s;
    s = s + k.ac * (v - std::sin(v));
  }
  s = k.ab * std::sin(s / 64.0);
  return v;
}

void tick(AlgoReverb& r) noexcept {
  StereoD in{};
  for (int ch = 0; ch < 2; ++ch) {
    // Averages this tick's integral with the previous tick's, which in_snapshot keeps for the next
    // call.
    in[ch] = (r.in_integral[ch] + r.in_snapshot[ch]) * 0.125;
    r.in_snapshot[ch] = r.in_integral[ch];
  }
  const TickConstants k = tick_constants(r.regen);
  const double bank_in_a = input_chain(r, 0, in[0]);
  const double bank_in_b = input_chain(r, 1, in[1]);
  std::array<double, kWidth> a = run_bank(r, 0, bank_in_a, k.d_r);
  std::array<double, kWidth> b = run_bank(r, 1, bank_in_b, k.d_r);

  // The previous read is kept so that wander can blend the last two all-pass outputs.
  r.allpass_prev_a = r.allpass_out_a;
  r.allpass_out_a = a[0];
  r.allpass_prev_b = r.allpass_out_b;
  r.allpass_out_b = b[kWidth - 1];
  a[0] = wander(r.lfo_phase_a, r.seed_a, r.allpass_out_a, r.allpass_prev_a);
  b[kWidth - 1] = wander(r.lfo_phase_b, r.seed_b, r.allpass_out_b, r.allpass_prev_b);

  double sum_a = 0.0, sum_b = 0.0;
  for (std::size_t j = 0; j < kWidth; ++j) {
    sum_a += a[j];
    sum_b += b[j];
  }
  r.out_hist[2] = r.out_hist[1];
  r.out_hist[1] = r.out_hist[0];
  r.out_hist[0] = {kOutputScale * sum_a, kOutputScale * sum_b};

  // Bank A's mix feeds bank B and the other way round.
  const std::array<double, kWidth> into_b = householder(a);
  const std::array<double, kWidth> into_a = householder(b);
  for (std::size_t i = 0; i < 2 * kWidth; ++i) {
    const double v = i < kWidth ? into_a[i] : into_b[i - kWidth];
    const double sat = saturate(v, r.sat_state[i], k);
    // A two-tap average of this tick's and the previous tick's saturated value, since d_s + d_j =
    // 1.
    r.feedback[i] = k.d_s * sat + k.d_j * r.feedback_raw[i];
    r.feedback_raw[i] = sat;
  }
  // Cleared so that the next tick integrates only the frames since this one.
  r.in_integral = {0.0, 0.0};
}

}  // namespace

AlgoReverb::AlgoReverb(float rate) : sample_rate(rate) {
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // Bank B lines reuse bank A's delay table through the modulo; each buffer gets d + 5 slots, of
    // which the ring uses d + 1.
    const std::size_t d = kReverbLineTable[k % kReverbBankLines];
    lines[k].delay = d;
    lines[k].buf.assign(d + 5, 0.0);
  }
  echo_l.buf.assign(kReverbEchoStorage, 0.0);
  echo_r.buf.assign(kReverbEchoStorage, 0.0);
}

double algo_tick_step(float sample_rate) noexcept {
  // At 48000 Hz r = 0.91875, 1/r truncates to 1 and the step is 1. At 96000 Hz 1/r ≈ 2.18, which
  // gives 0.5. Below 44100 Hz the step is capped at 1, so the result is always 1 over a whole
  // number.
  const double r = 44100.0 / static_cast<double>(sample_rate);
  if (r < 0.0005) return 0.0005;
  if (r > 1.0) return 1.0;
  return 1.0 / std::trunc(1.0 / r);
}

void algo_reverb_reset(AlgoReverb& r, float sample_rate) noexcept {
  r.sample_rate = sample_rate;
  for (TickLine& line : r.lines) {
    std::fill(line.buf.begin(), line.buf.end(), 0.0);
    line.pos = 1;
  }
  for (Echo* e : {&r.echo_l, &r.echo_r}) {
    std::fill(e->buf.begin(), e->buf.end(), 0.0);
    e->pos = 1;
  }
  // Assigns only the AlgoReverbState base, so lines, echoes, regen and the sample_rate set above
  // are left as they are.
  static_cast<AlgoReverbState&>(r) = AlgoReverbState{};
}

void algo_reverb_process(AlgoReverb& r, std::span<float> samples) noexcept {
  const double step = algo_tick_step(r.sample_rate);
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    r.tick_phase += step;
    for (int ch = 0; ch < 2; ++ch) {
      const double x = samples[2 * i + static_cast<std::size_t>(ch)];
      r.in_integral[ch] += (r.in_prev[ch] + x) * step;
      r.in_prev[ch] = x;
    }
    // Starting from tick_phase 1 with step 1, a tick fires on the first frame and then on every
    // second frame; with step 0.5 it fires on every third frame, since the phase goes 0.5, 1.0,
    // 1.5.
    if (r.tick_phase > 1.0) {
      tick(r);
      r.tick_phase = 0.0;
    }
    const double p = r.tick_phase;
    for (int ch = 0; ch < 2; ++ch) {
      const double o0 = r.out_hist[0][ch], o1 = r.out_hist[1][ch], o2 = r.out_hist[2][ch];
      // At p = 0 just after a tick this gives 0.125 (o1 + o2); the quadratic weights move the
      // result toward o0 as p grows. The result is clamped to -1..1.
      const double y = 0.125 * (o1 + (1.0 - p) * (1.0 - p) * o2 + 2.0 * p * (1.0 - p) * o1 + p * p * o0);
      samples[2 * i + static_cast<std::size_t>(ch)] = static_cast<float>(std::clamp(y, -1.0, 1.0));
    }
    // The seeds advance once per frame rather than per tick, so the phase increment in wander
    // depends on how many frames passed.
    r.seed_a = xorshift(r.seed_a);
    r.seed_b = xorshift(r.seed_b);
  }
}

}  // namespace quiravo::fx::reverb
