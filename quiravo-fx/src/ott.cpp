/*
 * Implements the three-band compressor. Each control block is split by seven state-variable
 * sections into low, mid and high buffers, each band is compressed by its own detector, and the
 * bands are mixed through gain ramps into ott_soft_clip. ott_process walks the stream in blocks of
 * at most kOttControlFrames. While a crossover glide runs, blocks shrink so the glides step every
 * 16 frames and the sections are redesigned. ott_set_sample_rate sets xover_snap, so crossover
 * changes made before the next ott_process call jump instead of gliding.
 */
#include "quiravo-fx/src/ott.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::ott {

namespace {

// Damping of each section; k = sqrt 2 gives a Butterworth Q of about 0.707.
constexpr double kSqrt2 = 1.4142135623730951;
constexpr float kSineDb = 3.0103f;  // a sine's peak over its mean power
constexpr float kFloorDb = -100.0f;
// Peaks at or below this level hold the envelope up. The lift fades in over the 10 dB above it.
constexpr float kGateDb = -70.0f;

struct BandDefaults {
  float release_ms, comp_threshold, comp_ratio, lift_range, makeup;
};
// Rows in band order: low, mid, high.
constexpr std::array<BandDefaults, 3> kBandDefaults = {{{31.0f, -33.8f, 1000.0f, -40.8f, 3.2734067f},
                                                         {31.0f, -30.3f, 100.0f, -41.8f, 1.9275249f},
                                                         {15.0f, -35.5f, 100.0f, -40.8f, 3.2734067f}}};

// One-pole coefficient exp(-1 / (t * sr)). For 31 ms at 48000 Hz, t * sr is 1488 and the
// coefficient is about 0.99933. The 10 microsecond floor keeps a zero or negative time from
// dividing by zero.
float coeff_for_ms(float ms, float sr) noexcept {
  return std::exp(-1.0f / (std::max(ms * 0.001f, 0.00001f) * sr));
}

void set_band_coeffs(OttBand& b, float sr) noexcept {
  b.attack_coeff = coeff_for_ms(b.attack_ms, sr);
  // The peak-amplitude smoother reuses the attack time. Transient, lift-release and peak-release
  // times are fixed at 0.2, 1 and 100 ms.
  b.peak_amp_coeff = b.attack_coeff;
  b.release_coeff = coeff_for_ms(b.release_ms * b.release_scale, sr);
  b.transient_coeff = coeff_for_ms(0.2f, sr);
  b.lift_release_coeff = coeff_for_ms(1.0f, sr);
  b.peak_release_coeff = coeff_for_ms(100.0f, sr);
}

void clear_band(OttBand& b) noexcept {
  b.fast_power = b.env_power = b.transient_power = b.peak_amp = b.lift_db = 0.0f;
  b.comp_meter = b.lift_meter = 0.0f;
  b.peak_db = kFloorDb;
}

template <class F>
void for_band_params(Ott& o, F f) noexcept {
  for (OttBand& b : o.bands) f(b);
}

struct SvfOut {
  double lp, hp, ap;
};

// One trapezoidal step on channel c; left and right share coefficients but keep separate states.
// Returns low-pass, high-pass and u - 2k*bp, which is the all-pass output for this k.
SvfOut svf_step(SvfSection& s, std::size_t c, double u) noexcept {
  const double t = u - s.ic2[c];
  const double bp = s.g1 * s.ic1[c] + s.g2 * t;
  const double lp = s.ic2[c] + s.g2 * s.ic1[c] + s.g3 * t;
  s.ic1[c] = 2.0 * bp - s.ic1[c];
  s.ic2[c] = 2.0 * lp - s.ic2[c];
  return {lp, u - kSqrt2 * bp - lp, u - 2.0 * kSqrt2 * bp};
}

void design_sections(Ott& o, double current, std::size_t first, std::size_t last) noexcept {
  if (!std::isfinite(current)) return;
  const double sr = o.sample_rate;
  // Prewarped g = tan(pi f / sr). The 0.45 sr cap keeps tan finite. 2500 Hz at 48000 Hz gives g
  // about 0.165.
  const double f = std::clamp(current, 1.0, std::max(0.45 * sr, 1.0));
  const double g = std::tan(kPi * f / sr);
  const double g1 = 1.0 / (1.0 + g * (g + kSqrt2));
  // Sections 0 to 2 follow the low-mid glide, 3 to 6 the mid-high glide. A non-finite frequency
  // leaves them unchanged.
  for (std::size_t i = first; i <= last; ++i) {
    o.xover[i].g1 = g1;
    o.xover[i].g2 = g * g1;
    o.xover[i].g3 = g * g * g1;
  }
}

void split(Ott& o, std::span<const float> block) noexcept {
  const std::size_t frames = block.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    for (std::size_t c = 0; c < 2; ++c) {
      const double x = block[2 * i + c];
      const SvfOut s0 = svf_step(o.xover[0], c, x);
      const SvfOut s1 = svf_step(o.xover[1], c, s0.lp);
      // Low is two cascaded low-passes at low_mid, then an all-pass at mid_high. That all-pass
      // gives low the same mid-high phase shift the upper bands pick up at their split.
      const double low = svf_step(o.xover[6], c, s1.lp).ap;
      // The rest is two high-passes at low_mid. It is then split at mid_high into mid (two
      // low-passes) and high (two high-passes).
      const double rest = svf_step(o.xover[2], c, s0.hp).hp;
      const SvfOut s3 = svf_step(o.xover[3], c, rest);
      const double mid = svf_step(o.xover[4], c, s3.lp).lp;
      const double high = svf_step(o.xover[5], c, s3.hp).hp;
      o.band_buf[0][2 * i + c] = static_cast<float>(low);
      o.band_buf[1][2 * i + c] = static_cast<float>(mid);
      o.band_buf[2][2 * i + c] = static_cast<float>(high);
    }
  }
}

float db20(float x) noexcept { return 20.0f * std::log10(x); }
// A floor of 1e-10 reads as -96.99 dB. Adding kSineDb makes a sine's mean power read as its peak
// level.
float power_db(float p) noexcept { return 10.0f * std::log10(std::max(p, 1e-10f)) + kSineDb; }
// Fraction of the excess removed per dB. Ratio 4 gives 0.75, ratio 1000 gives 0.999, infinity
// gives 1, and 1 or below gives 0.
float slope(float ratio) noexcept { return std::isfinite(ratio) ? 1.0f - 1.0f / std::max(ratio, 1.0f) : 1.0f; }

// With depth 0, drive and makeup both become 1 and both gain terms vanish, so the band passes at
// unity.
void compress_band(OttBand& b, std::span<float> buf) noexcept {
  const std::size_t frames = buf.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    b.depth.next();
    b.comp_depth.next();
    b.lift_depth.next();
    b.band_drive.next();
    b.band_makeup.next();
    const float d = b.depth.current;
    const float drive = 1.0f + d * (b.band_drive.current - 1.0f);
    const float yl = drive * buf[2 * i], yr = drive * buf[2 * i + 1];
    const float p = std::max(std::fabs(yl), std::fabs(yr));
    float peak = p == 0.0f ? kFloorDb : std::max(db20(p), kFloorDb);
    // The peak rises at once and falls with the 100 ms smoothing.
    if (peak <= b.peak_db) peak = b.peak_db * b.peak_release_coeff + peak * (1.0f - b.peak_release_coeff);
    b.peak_db = peak;
    const float w = std::max(yl * yl, yr * yr);
    // Fast power follows the louder channel's square, smoothed with the attack coefficient.
    b.fast_power = b.attack_coeff * b.fast_power + w * (1.0f - b.attack_coeff);
    float f = b.fast_power;
    if (b.transient_detect) {
      b.transient_power = b.transient_coeff * b.transient_power + w * (1.0f - b.transient_coeff);
      b.peak_amp = b.peak_amp_coeff * b.peak_amp + std::pow(10.0f, peak / 20.0f) * (1.0f - b.peak_amp_coeff);
      const float slow = power_db(b.env_power), fast = power_db(f);
      const float above = b.peak_amp == 0.0f ? peak + 100.0f : peak - db20(b.peak_amp);
      // A transient is a peak 10 dB over the smoothed peak amplitude, or a peak over the slow
      // level while slow exceeds fast by 6 dB. Either lifts the detector input to half the
      // transient power.
      if (above > 10.0f || (peak > slow + 0.5f && slow - fast > 6.0f)) f = std::max(f, 0.5f * b.transient_power);
    }
    // The envelope jumps up to the detector at once and decays with the release coefficient.
    float e = f > b.env_power ? f : b.env_power * b.release_coeff + f * (1.0f - b.release_coeff);
    // Near silence the envelope is held at least at the power that reads as lift_range. The level
    // term of the lift is then 0, so silence is not raised.
    if (peak <= kGateDb) e = std::max(e, std::pow(10.0f, (b.lift_range - kSineDb) / 10.0f));
    b.env_power = e;
    const float level = power_db(e);
    // Gate weight: 0 at a -70 dB peak, 1 at -60 dB and above.
    const float gate = std::clamp((peak + 70.0f) / 10.0f, 0.0f, 1.0f);
    const float ls = slope(b.lift_ratio);
    // Example: lift_range -40.8, level -50, peak -45 and lift_ratio 4 give min(0.75 * 9.2, 0.75 *
    // 22.2), a 6.9 dB lift.
    float u = std::min(gate * ls * std::max(b.lift_range - level, 0.0f),
                       gate * ls * std::max(b.lift_range - (peak - 18.0f), 0.0f));
    // The lift rises at once and falls with the 1 ms coefficient.
    if (u < b.lift_db) u = b.lift_db * b.lift_release_coeff + u * (1.0f - b.lift_release_coeff);
    b.lift_db = u;
    const float down =
        std::min(d * b.comp_depth.current * slope(b.comp_ratio) * std::max(level - b.comp_threshold, 0.0f), 40.0f);
    const float lift = std::min(d * b.lift_depth.current * u, 36.0f);
    b.comp_meter = -down;
    b.lift_meter = lift;
    // The buffer holds undriven samples, so the drive is applied here together with the makeup and
    // the net dB change.
    const float gain = drive * (1.0f + d * (b.band_makeup.current - 1.0f)) * std::pow(10.0f, (lift - down) / 20.0f);
    buf[2 * i] *= gain;
    buf[2 * i + 1] *= gain;
  }
}

bool glide_active(const Ott& o) noexcept { return o.low_mid.steps_left > 0 || o.mid_high.steps_left > 0; }

bool step_glide(Glide& g) noexcept {
  if (g.steps_left == 0) return false;
  g.steps_left -= 1;
  // Geometric steps; the last step lands exactly on the target, with no rounding left over.
  g.current = g.steps_left == 0 ? g.target : g.current * g.ratio;
  return true;
}

void ramp_glide(Ott& o, Glide& g, double r) noexcept {
  if (r == g.target) return;
  if (o.xover_snap) {
    g.target = g.current = r;
    g.ratio = 1.0;
    g.steps_left = 0;
    return;
  }
  // At 48000 Hz, n = 300 steps of 16 frames, which is 100 ms. A glide from 88 to 176 Hz then
  // multiplies by 2^(1/300) per step.
  const std::uint32_t n =
      std::max(saturating_round<std::uint32_t>(static_cast<double>(o.sample_rate) * 0.1 / 16.0), std::uint32_t{1});
  g.target = r;
  // A glide restarts from where it currently is. A target equal to the current position stops it.
  if (g.current != r) {
    g.ratio = std::pow(r / g.current, 1.0 / n);
    g.steps_left = n;
  } else {
    g.ratio = 1.0;
    g.steps_left = 0;
  }
}

// Precondition: at most kOttControlFrames frames, the size of band_buf. All frames are split
// first, then each band is compressed, then the bands are mixed.
void process_control_block(Ott& o, std::span<float> block) noexcept {
  const std::size_t frames = block.size() / 2;
  split(o, block);
  for (std::size_t b = 0; b < 3; ++b) compress_band(o.bands[b], std::span(o.band_buf[b]).first(2 * frames));
  for (std::size_t i = 0; i < frames; ++i) {
    o.lo_gain.next();
    o.mid_gain.next();
    o.hi_gain.next();
    for (std::size_t c = 0; c < 2; ++c) {
      const std::size_t k = 2 * i + c;
      const float y = o.lo_gain.current * o.band_buf[0][k] + o.mid_gain.current * o.band_buf[1][k] +
                      o.hi_gain.current * o.band_buf[2][k];
      block[k] = ott_soft_clip(y);
    }
  }
}

// A depth of every band, 0..1; NaN changes nothing.
void set_band_depth(Ott& o, smoothed_param::SmoothedParam OttBand::*which, float v) noexcept {
  if (std::isnan(v)) return;
  for (OttBand& b : o.bands) (b.*which).set_target(std::clamp(v, 0.0f, 1.0f));
}

void set_output_gain(smoothed_param::SmoothedParam& gain, float db) noexcept {
  gain.set_target(std::pow(10.0f, std::clamp(db, -24.0f, 24.0f) / 20.0f));
}

float clamp_finite(float v, float lo, float hi, float fallback) noexcept {
  return std::isnan(v) ? fallback : std::clamp(v, lo, hi);
}

}  // namespace

Ott::Ott(float rate) noexcept : sample_rate(rate) {
  const std::uint32_t ramp = smoothed_param::standard_ramp_len(rate);
  lo_gain = mid_gain = hi_gain = smoothed_param::SmoothedParam(1.0f, ramp);
  for (std::size_t i = 0; i < bands.size(); ++i) {
    OttBand& b = bands[i];
    b.release_ms = kBandDefaults[i].release_ms;
    b.comp_threshold = kBandDefaults[i].comp_threshold;
    b.comp_ratio = kBandDefaults[i].comp_ratio;
    b.lift_range = kBandDefaults[i].lift_range;
    b.band_drive = smoothed_param::SmoothedParam(1.5135612f, ramp);
    b.band_makeup = smoothed_param::SmoothedParam(kBandDefaults[i].makeup, ramp);
    b.comp_depth = b.lift_depth = b.depth = smoothed_param::SmoothedParam(1.0f, ramp);
    set_band_coeffs(b, rate);
  }
  ott_design_crossovers(*this);
}

void ott_set_depth(Ott& o, float v) noexcept { set_band_depth(o, &OttBand::depth, v); }
void ott_set_comp_depth(Ott& o, float v) noexcept { set_band_depth(o, &OttBand::comp_depth, v); }
void ott_set_lift_depth(Ott& o, float v) noexcept { set_band_depth(o, &OttBand::lift_depth, v); }
void ott_set_lo_gain(Ott& o, float db) noexcept { set_output_gain(o.lo_gain, db); }
void ott_set_mid_gain(Ott& o, float db) noexcept { set_output_gain(o.mid_gain, db); }
void ott_set_hi_gain(Ott& o, float db) noexcept { set_output_gain(o.hi_gain, db); }

void ott_set_low_mid_freq(Ott& o, double hz) noexcept {
  if (std::isnan(hz)) return;
  o.low_mid_freq = std::clamp(hz, 40.0, 2000.0);
  // Keeps mid_high at least 1.2 times low_mid. With low_mid set to 1000 and mid_high at 1100,
  // mid_high becomes 1200.
  if (o.mid_high_freq < 1.2 * o.low_mid_freq) o.mid_high_freq = std::clamp(1.2 * o.low_mid_freq, 500.0, 10000.0);
  ott_ramp_crossovers(o);
}

void ott_set_mid_high_freq(Ott& o, double hz) noexcept {
  if (std::isnan(hz)) return;
  o.mid_high_freq = std::clamp(hz, 500.0, 10000.0);
  // With mid_high set to 500, low_mid is lowered to at most 416.67.
  if (o.low_mid_freq > o.mid_high_freq / 1.2) o.low_mid_freq = std::clamp(o.mid_high_freq / 1.2, 40.0, 2000.0);
  ott_ramp_crossovers(o);
}

void ott_ramp_crossovers(Ott& o) noexcept {
  ramp_glide(o, o.low_mid, o.low_mid_freq);
  ramp_glide(o, o.mid_high, o.mid_high_freq);
  // In snap mode the glides have already jumped, so the sections are designed now; otherwise
  // ott_process steps them.
  if (o.xover_snap) ott_design_crossovers(o);
}

void ott_design_crossovers(Ott& o) noexcept {
  const double sr = o.sample_rate;
  // NaN fails sr > 0, so a NaN, zero or negative rate leaves the sections as they are.
  if (!(sr > 0.0) || !std::isfinite(sr)) return;
  design_sections(o, o.low_mid.current, 0, 2);
  design_sections(o, o.mid_high.current, 3, 6);
}

void ott_clear_state(Ott& o) noexcept {
  for (SvfSection& s : o.xover) s.ic1 = s.ic2 = {0.0, 0.0};
  for (OttBand& b : o.bands) clear_band(b);
}

void ott_set_sample_rate(Ott& o, float sample_rate) noexcept {
  o.sample_rate = sample_rate;
  ott_clear_state(o);
  const std::uint32_t ramp = smoothed_param::standard_ramp_len(sample_rate);
  for (OttBand& b : o.bands) {
    set_band_coeffs(b, sample_rate);
    for (smoothed_param::SmoothedParam* p : {&b.band_drive, &b.band_makeup, &b.comp_depth, &b.lift_depth, &b.depth}) {
      p->snap_to_target(ramp);
    }
  }
  for (smoothed_param::SmoothedParam* p : {&o.lo_gain, &o.mid_gain, &o.hi_gain}) p->snap_to_target(ramp);
  for (Glide* g : {&o.low_mid, &o.mid_high}) {
    g->current = g->target;
    g->ratio = 1.0;
    g->steps_left = 0;
  }
  // The next glide after the rate change starts a fresh 16-frame step.
  o.control_countdown = 16;
  o.xover_snap = true;
  ott_design_crossovers(o);
}

float ott_soft_clip(float x) noexcept {
  const float a = std::fabs(x);
  if (!(a > 1.0f)) return x;
  // Continuous at 1 with slope 1 there. x = 1.5 gives about 1.216. NaN returns unchanged because
  // the comparison fails.
  return std::copysign(1.25f - 0.25f * std::exp(-4.0f * (a - 1.0f)), x);
}

void ott_process(Ott& o, std::span<float> samples) noexcept {
  // Cleared on every call, so crossover changes after the first processed block glide.
  o.xover_snap = false;
  const std::size_t frames = samples.size() / 2;
  std::size_t i = 0;
  while (i < frames) {
    const bool gliding = glide_active(o);
    std::size_t n = std::min(kOttControlFrames, frames - i);
    // While gliding, the block ends where the countdown does. Every 16 frames the glides step
    // once.
    if (gliding) n = std::min<std::size_t>(n, o.control_countdown);
    process_control_block(o, samples.subspan(2 * i, 2 * n));
    i += n;
    if (!gliding) continue;
    o.control_countdown -= n;
    if (o.control_countdown > 0) continue;
    o.control_countdown = 16;
    const bool a = step_glide(o.low_mid);
    const bool b = step_glide(o.mid_high);
    // Redesigns only when a glide actually moved.
    if (a || b) ott_design_crossovers(o);
  }
  // An odd trailing sample is only soft-clipped, not split or compressed.
  if (samples.size() % 2 == 1) samples.back() = ott_soft_clip(samples.back());
}

bool ott_set_param(Ott& o, std::string_view word, float v) noexcept {
  if (word == "depth") ott_set_depth(o, v);
  else if (word == "comp_depth") ott_set_comp_depth(o, v);
  else if (word == "lift_depth") ott_set_lift_depth(o, v);
  else if (word == "lo_gain") ott_set_lo_gain(o, v);
  else if (word == "mid_gain") ott_set_mid_gain(o, v);
  else if (word == "hi_gain") ott_set_hi_gain(o, v);
  else if (word == "comp_ratio") for_band_params(o, [&](OttBand& b) { if (!std::isnan(v)) b.comp_ratio = std::max(v, 1.0f); });
  else if (word == "lift_ratio") for_band_params(o, [&](OttBand& b) { if (!std::isnan(v)) b.lift_ratio = std::max(v, 1.0f); });
  else if (word == "comp_threshold") for_band_params(o, [&](OttBand& b) { b.comp_threshold = clamp_finite(v, -80.0f, 0.0f, b.comp_threshold); });
  else if (word == "lift_range") for_band_params(o, [&](OttBand& b) { b.lift_range = clamp_finite(v, -80.0f, 0.0f, b.lift_range); });
  else if (word == "low_mid_freq") ott_set_low_mid_freq(o, v);
  else if (word == "mid_high_freq") ott_set_mid_high_freq(o, v);
  else return false;
  // Band-wide words apply to all three bands at once. A NaN that a setter skips still counts as a
  // known word.
  return true;
}

}  // namespace quiravo::fx::ott
