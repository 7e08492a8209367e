/*
 * Overdrives an interleaved stereo block in place. Each piece is first high-passed and then copied
 * twice into the preallocated work buffers, where the copies are low-passed. The main path is then
 * tanh-driven, mixed with those clean copies, shelved, level-compensated and high-passed again.
 * The drive g comes from centaur_gain through a smoother that is stepped once per frame.
 * centaur_process sets the smoother's target and splits long blocks so that no piece outgrows the
 * work buffers. centaur_set_sample_rate snaps the smoother, clears every filter pair and designs
 * the fixed filters, so it runs before processing at a new rate.
 */
#include "quiravo-fx/src/centaur.h"

#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::centaur {

namespace {

constexpr double kDcHz = 1.5;
constexpr double kCleanLowHz = 106.0;
constexpr double kCleanMidHz = 495.0;
constexpr double kAlphaDiv = 1.4142;  // Q 0.7071
constexpr double kCeiling = 0.35;

void design_pair(Pair& pair, const biquad::Coefficients& c) noexcept {
  // Both sections or neither: a pair keeps its old design when any value is bad.
  if (biquad::assign_if_finite(pair[0], c)) biquad::assign_if_finite(pair[1], c);
}

void clear_pair(Pair& p) noexcept {
  p[0].clear();
  p[1].clear();
}

void filter_pair(Pair& p, std::span<float> block) noexcept { biquad::process_stereo(p[0], p[1], block); }

// The driven term is bounded by ±0.35. Its drive factor 20g + 1 runs from 3 at g = 0.1 to 21 at g
// = 1, while the clean blend's weight 0.5(1 - g) falls from 0.45 to 0.
double drive_sample(double x, double low, double mid, double g) noexcept {
  return kCeiling * std::tanh((20.0 * g + 1.0) * x / kCeiling) + (low + mid) * 0.5 * (1.0 - g);
}

// Needs an even block.size() no larger than either work buffer; centaur_process guarantees both.
void process_piece(Centaur& c, std::span<float> block) noexcept {
  const std::size_t n = block.size();
  const std::size_t frames = n / 2;
  filter_pair(c.input_highpass, block);
  std::span<float> low(c.clean_low_buffer.data(), n);
  std::span<float> mid(c.clean_mid_buffer.data(), n);
  std::copy(block.begin(), block.end(), low.begin());
  filter_pair(c.clean_low, low);
  std::copy(block.begin(), block.end(), mid.begin());
  filter_pair(c.clean_mid, mid);

  // The drive's state at the block's start, to replay the ramp for the level
  // compensation below.
  const smoothed_param::SmoothedParam at_start = c.centaur_gain_smooth;
  const bool ramping = at_start.ramping();
  for (std::size_t i = 0; i < frames; ++i) {
    c.centaur_gain_smooth.next();
    const double g = c.centaur_gain_smooth.current;
    for (std::size_t ch = 0; ch < 2; ++ch) {
      const std::size_t k = 2 * i + ch;
      block[k] = static_cast<float>(drive_sample(block[k], low[k], mid[k], g));
    }
  }
  filter_pair(c.presence_shelf, block);
  // Compensation comes after the shelf. While ramping, a copy of the smoother taken at the block's
  // start is stepped again so that each frame is scaled for the same g its drive used.
  if (ramping) {
    smoothed_param::SmoothedParam replay = at_start;
    for (std::size_t i = 0; i < frames; ++i) {
      replay.next();
      const double f = centaur_compensation(replay.current);
      block[2 * i] = static_cast<float>(block[2 * i] * f);
      block[2 * i + 1] = static_cast<float>(block[2 * i + 1] * f);
    }
  } else {
    // When not ramping, g stays at at_start.current through the block, so one factor serves every
    // sample.
    const double f = centaur_compensation(at_start.current);
    for (float& x : block) x = static_cast<float>(x * f);
  }
  filter_pair(c.output_highpass, block);
}

}  // namespace

Centaur::Centaur()
    : centaur_gain_smooth(0.1f, smoothed_param::standard_ramp_len(kDefaultSampleRate)),
      clean_low_buffer(2 * kMaxBlockFrames, 0.0f),
      clean_mid_buffer(2 * kMaxBlockFrames, 0.0f) {
  centaur_set_sample_rate(*this, kDefaultSampleRate);
}

double centaur_compensation(double g) noexcept {
  const double gn = (g - 0.1) / 0.9;
  return (0.4 - 0.1 * gn) * std::pow(10.0, (-3.5 * gn - 2.0) / 20.0);
}

void fx_chain_design_fixed_filters(Centaur& c) noexcept {
  const double sr = c.chain_sample_rate;
  // With a rate that fails valid_rate, the four pairs keep their previous designs. Otherwise each
  // cutoff is capped at max_design_freq.
  if (biquad::valid_rate(sr)) {
    const double fmax = biquad::max_design_freq(sr);
    design_pair(c.input_highpass, biquad::highpass_by_alpha(sr, std::min(kDcHz, fmax), kAlphaDiv));
    design_pair(c.output_highpass, biquad::highpass_by_alpha(sr, std::min(kDcHz, fmax), kAlphaDiv));
    design_pair(c.clean_low, biquad::lowpass_by_alpha(sr, std::min(kCleanLowHz, fmax), kAlphaDiv));
    design_pair(c.clean_mid, biquad::lowpass_by_alpha(sr, std::min(kCleanMidHz, fmax), kAlphaDiv));
  }
  // The shelf is designed outside the rate check, for both of its sections.
  for (auto& s : c.presence_shelf) biquad::biquad_design_high_shelf(s, sr, 408.0, 5.4, 0.7071);
}

void centaur_set_sample_rate(Centaur& c, float sr) noexcept {
  c.chain_sample_rate = sr;
  c.centaur_gain_smooth.set_target(c.centaur_gain);
  // The target is set before snapping, so the smoother starts at the current control with no
  // glide.
  c.centaur_gain_smooth.snap_to_target(smoothed_param::standard_ramp_len(sr));
  // States are cleared here because the design step leaves them untouched.
  for (Pair* p : {&c.input_highpass, &c.clean_low, &c.clean_mid, &c.presence_shelf, &c.output_highpass}) {
    clear_pair(*p);
  }
  fx_chain_design_fixed_filters(c);
}

void centaur_process(Centaur& c, std::span<float> samples) noexcept {
  c.centaur_gain_smooth.set_target(c.centaur_gain);
  // An odd trailing sample is left untouched, and pieces stay frame-aligned. Example: with piece =
  // 1024 and even = 2500, the pieces are 1024, 1024 and 452.
  const std::size_t even = samples.size() & ~std::size_t{1};
  const std::size_t piece = std::min(c.clean_low_buffer.size(), c.clean_mid_buffer.size()) & ~std::size_t{1};
  // With an empty work buffer nothing is processed and the block passes unchanged.
  if (piece == 0) return;
  for (std::size_t at = 0; at < even; at += piece) {
    process_piece(c, samples.subspan(at, std::min(piece, even - at)));
  }
}

bool centaur_set_param(Centaur& c, std::string_view word, float value) noexcept {
  if (word != "gain") return false;
  // NaN leaves the gain as it was but still reports the word as handled; an infinity clamps to 0.1
  // or 1.
  if (!std::isnan(value)) c.centaur_gain = std::clamp(value, 0.1f, 1.0f);
  return true;
}

}  // namespace quiravo::fx::centaur
