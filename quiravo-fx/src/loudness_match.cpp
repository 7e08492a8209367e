/*
 * Compares the K-weighted energy of a stage's input and output blocks to compute a make-up gain.
 * loudness_match_input weights the entering block, applies the gate and leaves its energy and a
 * flag in the record. loudness_match_measure consumes that flag with the matching output block, so
 * the two calls must alternate block by block. Only blocks whose input passed the gate and that
 * start after the settling skip add to both sums, and the measurement ends once skip plus window
 * frames have been seen.
 */
#include "quiravo-fx/src/loudness_match.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::loudness_match {

namespace {

constexpr double kMinMeanSquare = 1e-12;

float block_lufs(double energy, std::uint64_t frames) noexcept {
  const double ratio = energy / static_cast<double>(frames);
  // The negated comparison also maps a NaN ratio to silence.
  if (!(ratio > kMinMeanSquare)) return kSilenceLufs;
  return static_cast<float>(10.0 * std::log10(ratio) - kLufsOffset);
}

std::uint64_t frames_for_ms(float sample_rate, float ms) noexcept {
  // For example, at 48000 Hz 30 ms gives 1440 frames and 400 ms gives 19200.
  return saturating_cast<std::uint64_t>(sample_rate * ms * 0.001f);
}

}  // namespace

void kweighting_set_sample_rate(LoudnessMatch& match, float r) noexcept {
  match.sample_rate = r;
  match.pre_weighting.sample_rate = r;
  match.post_weighting.sample_rate = r;
  kweighting::kweighting_design(match.pre_weighting, r);
  kweighting::kweighting_design(match.post_weighting, r);
  // A rate change stops any running measurement and drops a pending input block.
  match.active = false;
  match.pre_block_flag = PreFlag::None;
}

void loudness_match_start(LoudnessMatch& match) noexcept {
  match.active = true;
  // Filter states are cleared on start, so neither side carries ringing from before the
  // measurement.
  kweighting::kweighting_clear(match.pre_weighting);
  kweighting::kweighting_clear(match.post_weighting);
  match.frames_seen = 0;
  match.frames_counted = 0;
  match.pre_sum = 0.0;
  match.post_sum = 0.0;
  match.pre_block_flag = PreFlag::None;
}

void loudness_match_reset(LoudnessMatch& match) noexcept {
  match.active = false;
  match.pre_block_flag = PreFlag::None;
}

void loudness_match_input(LoudnessMatch& match, std::span<const float> samples) noexcept {
  const std::uint64_t frames = samples.size() / 2;
  if (!match.active || frames == 0) return;
  const double e = kweighting::kweighted_block_energy(match.pre_weighting, samples);
  const double m = e / static_cast<double>(frames);
  // A block counts only when its mean square exceeds 1e-12 and its loudness is above the gate; the
  // first test keeps log10 away from zero.
  const bool counts = m > kMinMeanSquare && static_cast<float>(10.0 * std::log10(m) - kLufsOffset) > kMatchGateLufs;
  match.pre_block_energy = e;
  match.pre_block_frames = frames;
  match.pre_block_flag = counts ? PreFlag::Counts : PreFlag::GatedOut;
}

Outcome loudness_match_measure(LoudnessMatch& match, std::span<const float> samples) noexcept {
  if (!match.active) return {Outcome::Kind::Pending};
  const std::uint64_t frames = samples.size() / 2;
  const double post = kweighting::kweighted_block_energy(match.post_weighting, samples);
  const std::uint64_t skip = frames_for_ms(match.sample_rate, kMatchSkipMs);
  const std::uint64_t window = frames_for_ms(match.sample_rate, kMatchWindowMs);
  const PreFlag flag = match.pre_block_flag;
  // The flag is consumed here, so an output block with no fresh input call behind it counts for
  // nothing.
  match.pre_block_flag = PreFlag::None;
  // Blocks that begin inside the skip never count, even when they reach past it; at 48000 Hz with
  // 512-frame blocks, the first counted block starts at frame 1536.
  if (flag == PreFlag::Counts && match.frames_seen >= skip) {
    match.pre_sum += match.pre_block_energy;
    match.post_sum += post;
    match.frames_counted += frames;
  }
  match.frames_seen += frames;
  if (match.frames_seen < skip + window) return {Outcome::Kind::Pending};
  match.active = false;
  // Fewer counted frames than half the window (below 9600 at 48000 Hz) or a silent output gives no
  // result.
  if (static_cast<double>(match.frames_counted) < static_cast<double>(window) / 2.0 ||
      match.post_sum <= kMinMeanSquare) {
    return {Outcome::Kind::NoResult};
  }
  const float pre_lufs = block_lufs(match.pre_sum, match.frames_counted);
  const float post_lufs = block_lufs(match.post_sum, match.frames_counted);
  // The gain is input minus output loudness: pre -20 and post -23 LUFS give +3 dB. std::clamp
  // passes NaN through, hence the check below.
  const float d = std::clamp(pre_lufs - post_lufs, -kMatchMaxDb, kMatchMaxDb);
  if (std::isnan(d)) return {Outcome::Kind::NoResult};
  return {Outcome::Kind::Result, d};
}

}  // namespace quiravo::fx::loudness_match
