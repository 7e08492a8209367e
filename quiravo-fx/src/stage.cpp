/*
 * Wraps one stage's processing of an interleaved stereo block. stage_enter applies the smoothed
 * input gain, takes the input peak, and feeds the capture's pre side and the loudness measurement;
 * then the unit runs. stage_leave adds the capture's post side, turns a finished loudness result
 * into a ramp, sets and applies the output gain, and updates the peaks, level and meters. All
 * state lives in one StageRecords, and the StageEntry snapshot carries the input peak and capture
 * flag from the first half to the second. Commands such as stopping a capture or clip compensation
 * only rewrite out_gain_req or start a ramp, which the next block's set_output_target follows.
 */
#include "quiravo-fx/src/stage.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/saturating.h"

namespace quiravo::fx::stage {

namespace {

constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
// A capture whose summed squares fall below this on either side is treated as silence and yields
// no ramp.
constexpr double kMinCaptureEnergy = 1e-10;
// Floor applied before taking a logarithm, so a zero or negative gain reads as -120 dB instead of
// minus infinity.
constexpr float kMinGainForDb = 1e-6f;

// Adds in 64 bits and caps at the 32-bit maximum instead of wrapping: 4294967000 + 1000 yields
// 4294967295, and a counter held there stays there.
std::uint32_t add_saturating(std::uint32_t a, std::uint64_t b) noexcept {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{a} + b, kU32Max));
}

// Applies a smoothed gain to the block: per frame while a ramp runs, as one
// multiply away from unity, not at all within the near-unity band.
void apply_gain(smoothed_param::SmoothedParam& gain, std::span<float> block) noexcept {
  // Frames are left/right pairs. The ramp branch touches only the first 2 x frames samples, while
  // the steady branch scales every sample.
  const std::size_t frames = block.size() / 2;
  if (gain.ramping()) {
    for (std::size_t i = 0; i < frames; ++i) {
      gain.next();
      block[2 * i] *= gain.current;
      block[2 * i + 1] *= gain.current;
    }
  } else if (std::fabs(gain.current - 1.0f) > kUnityBand) {
    for (float& x : block) x *= gain.current;
  }
  // Any pending snap request is cleared after each block, whichever branch ran.
  gain.snap = false;
}

float block_peak(std::span<const float> block) noexcept {
  float peak = 0.0f;
  for (float x : block) {
    const float a = std::fabs(x);
    if (a > peak) peak = a;  // NaN never compares greater
  }
  return peak;
}

double sum_squares(std::span<const float> block) noexcept {
  double s = 0.0;
  for (float x : block) s += static_cast<double>(x) * static_cast<double>(x);
  return s;
}

// For example, a gain of 0.5 gives about -6.02 dB.
float gain_to_db(float gain) noexcept { return 20.0f * std::log10(std::max(gain, kMinGainForDb)); }

void start_result_ramp(GainCapture& cap, float out_gain_req, float target_db, std::uint32_t ramp_len) noexcept {
  cap.ramp_start_db = gain_to_db(out_gain_req);
  cap.ramp_target_db = std::clamp(target_db, -kMatchMaxDb, kMatchMaxDb);
  // The length is at least one frame, so the division by ramp_len in set_output_target never has a
  // zero divisor. The ramp starts from the gain currently requested.
  cap.ramp_len = std::max(ramp_len, std::uint32_t{1});
  cap.ramp_pos = 0;
  cap.ramping = true;
}

// Step 7: a finished loudness measurement becomes a 500 ms output-gain ramp.
void take_match_result(StageRecords& rec, const StageTiming& timing, std::span<const float> block) noexcept {
  if (!rec.loudness_match.active) return;
  const loudness_match::Outcome out = loudness_match::loudness_match_measure(rec.loudness_match, block);
  // Any outcome other than a finished result leaves gains and ramps untouched.
  if (out.kind != loudness_match::Outcome::Kind::Result) return;
  const float g = std::pow(10.0f, out.db / 20.0f);
  // The dB value is made linear and then converted back, which drops results that overflow or
  // underflow. A db of 1000 makes g infinite and a db of -1000 makes it 0, and neither starts a
  // ramp.
  if (!std::isfinite(g) || g == 0.0f) return;
  // Ending the capture here means a later stop_gain_capture returns early and cannot start a
  // second ramp over this one.
  rec.gain_capture.capturing = false;
  start_result_ramp(rec.gain_capture, rec.out_gain_req, 20.0f * std::log10(g), timing.match_ramp_len);
}

// Step 8: the output gain's target, following a result ramp block by block with a
// linear glide inside each block.
void set_output_target(StageRecords& rec, std::size_t frames) noexcept {
  GainCapture& cap = rec.gain_capture;
  smoothed_param::SmoothedParam& out = rec.out_gain;
  if (cap.ramping) {
    // The position advances by this block's frames before it is read, so each block aims at the
    // ramp value for its own end. With ramp_len 24000 and 512-frame blocks, the first block
    // reaches t = 0.0213, so a ramp from 0 dB to -6 dB targets about -0.13 dB.
    cap.ramp_pos = add_saturating(cap.ramp_pos, frames);
    const float t = std::min(static_cast<float>(cap.ramp_pos) / static_cast<float>(cap.ramp_len), 1.0f);
    const float d = cap.ramp_start_db + (cap.ramp_target_db - cap.ramp_start_db) * t;
    // The block that reaches or passes ramp_len has t clamped to 1, lands exactly on the target
    // and ends the ramp.
    if (cap.ramp_pos >= cap.ramp_len) cap.ramping = false;
    // Interpolation runs in dB, so the ramp is linear in dB from block to block. The linear result
    // is capped at out_gain_cap.
    const float g = std::min(std::pow(10.0f, d / 20.0f), rec.out_gain_cap);
    // The request follows the ramp, so after the ramp ends the else branch keeps holding its final
    // gain.
    rec.out_gain_req = g;
    out.target = g;
    if (frames == 0 || out.snap || out.current == g) {
      out.current = g;
      out.step = 0.0f;
      out.steps_left = 0;
    } else {
      // Inside the block the glide is linear in gain: n equal steps span current to g. For
      // example, going from 1.0 to 0.9 over 512 frames gives a step of about -0.000195.
      const std::uint32_t n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, kU32Max));
      out.start = out.current;
      out.step = (g - out.current) / static_cast<float>(n);
      out.total_steps = n;
      out.steps_left = n;
    }
  } else {
    // Outside a ramp, the request is clamped to the cap and handed to the parameter's own
    // smoothing.
    rec.out_gain_req = std::min(rec.out_gain_req, rec.out_gain_cap);
    out.set_target(rec.out_gain_req);
  }
  out.snap = false;
}

void update_level(StageLevel& level, std::span<const float> block) noexcept {
  const std::size_t n = block.size();
  // An empty block leaves the record as it was and keeps the division by n below from seeing zero.
  if (n == 0) return;
  const float peak = block_peak(block);
  const double s = sum_squares(block);
  // A higher peak restarts the hold. Otherwise the counter grows by this block's frames, and once
  // it reaches hold_len the held value falls to this block's peak.
  if (peak > level.peak_hold) {
    level.peak_hold = peak;
    level.hold_counter = 0;
  } else {
    level.hold_counter = add_saturating(level.hold_counter, n / 2);
    if (level.hold_counter >= level.hold_len) {
      level.peak_hold = peak;
      level.hold_counter = 0;
    }
  }
  // Raising ms_coef to the power n applies the per-sample one-pole smoothing n times at once, with
  // the block's mean square as input. n counts both channels, so with ms_coef = exp(-1/(2 sr)) one
  // second of stereo (2 x sr samples) decays the old value by exp(-1).
  const double c = std::pow(static_cast<double>(level.ms_coef), static_cast<double>(n));
  level.mean_square =
      static_cast<float>(c * static_cast<double>(level.mean_square) + (1.0 - c) * s / static_cast<double>(n));
}

void decay_meter(float& meter, float peak, float e) noexcept {
  // The meter rises at once to a higher peak; otherwise it blends toward the new peak with weight
  // 1 - e.
  meter = peak > meter ? peak : meter * e + peak * (1.0f - e);
}

float meter_decay(std::size_t frames, float sample_rate) noexcept {
  // e = exp(-t / tau), with t = frames / sr seconds and tau = kPeakMeterDecayMs milliseconds, so
  // the decay per second does not depend on block length. A block as long as tau gives e of about
  // 0.37.
  return static_cast<float>(std::exp(-1000.0 * static_cast<double>(frames) /
                                     (static_cast<double>(kPeakMeterDecayMs) * static_cast<double>(sample_rate))));
}

void retime_level(StageLevel& level, float sr) noexcept {
  level.sample_rate = sr;
  level.peak_hold = 0.0f;
  level.hold_counter = 0;
  // The saturating cast keeps a huge rate from wrapping the hold length.
  level.hold_len = saturating_cast<std::uint32_t>(std::floor(kPeakHoldSeconds * sr));
  level.mean_square = 0.0f;
  level.ms_coef = static_cast<float>(std::exp(-1.0 / (2.0 * static_cast<double>(sr))));
}

void jump_to_request(smoothed_param::SmoothedParam& gain, float request) noexcept {
  gain.set_target(request);
  // The gain lands on the request at once instead of gliding from its previous value.
  gain.force_jump();
}

}  // namespace

StageTiming stage_timing_for(float sample_rate) noexcept {
  // Frame counts for 100 ms and 500 ms, floored: 44100 Hz gives 4410 and 22050.
  return {sample_rate, saturating_cast<std::uint32_t>(std::floor(0.1 * static_cast<double>(sample_rate))),
          saturating_cast<std::uint32_t>(std::floor(0.5 * static_cast<double>(sample_rate)))};
}

StageEntry stage_enter(StageRecords& rec, std::span<float> block) noexcept {
  rec.in_gain.set_target(rec.in_gain_req);
  apply_gain(rec.in_gain, block);
  // The capture flag is read once here, so stage_leave adds post energy for exactly the blocks
  // whose pre energy was added.
  StageEntry entry{block_peak(block), rec.gain_capture.capturing};
  if (entry.capturing) {
    // Both the capture energy and the loudness input are taken after the input gain.
    rec.gain_capture.pre_energy += sum_squares(block);
    rec.gain_capture.frames += block.size() / 2;
  }
  loudness_match::loudness_match_input(rec.loudness_match, block);
  return entry;
}

void stage_leave(StageRecords& rec, const StageTiming& timing, std::span<float> block,
                 const StageEntry& entry) noexcept {
  const std::size_t frames = block.size() / 2;
  // Post energy is taken before the output gain, so the capture compares the unit's output with
  // its input whatever the current output gain is.
  if (entry.capturing) rec.gain_capture.post_energy += sum_squares(block);
  // A result found in this block starts its ramp before the target is set, so the ramp's first
  // step already applies to this block.
  take_match_result(rec, timing, block);
  set_output_target(rec, frames);
  apply_gain(rec.out_gain, block);
  const float out_peak = block_peak(block);
  rec.max_out_peak = std::max(rec.max_out_peak, out_peak);
  update_level(rec.level, block);
  // One decay factor serves both meters; the input meter is fed with the peak stored by
  // stage_enter.
  const float e = meter_decay(frames, timing.sample_rate);
  decay_meter(rec.peak_meter[0], entry.input_peak, e);
  decay_meter(rec.peak_meter[1], out_peak, e);
}

void run_bypassed_input_stage(StageRecords& rec, const StageTiming& timing, std::span<float> block) noexcept {
  rec.in_gain.set_target(rec.in_gain_req);
  apply_gain(rec.in_gain, block);
  decay_meter(rec.peak_meter[0], block_peak(block), meter_decay(block.size() / 2, timing.sample_rate));
}

void stage_set_sample_rate(StageRecords& rec, float sr) noexcept {
  const std::uint32_t len = smoothed_param::standard_ramp_len(sr);
  rec.in_gain.set_target(rec.in_gain_req);
  rec.in_gain.snap_to_target(len);
  rec.out_gain.set_target(rec.out_gain_req);
  rec.out_gain.snap_to_target(len);
  loudness_match::kweighting_set_sample_rate(rec.loudness_match, sr);
  // Cleared so that the next clip_compensate sees only peaks measured after the re-timing.
  rec.max_out_peak = 0.0f;
}

void reset_stage_monitors(std::span<StageRecords> stages, float sr) noexcept {
  for (StageRecords& rec : stages) {
    rec.peak_meter = {0.0f, 0.0f};
    retime_level(rec.level, sr);
    // A non-finite stored peak becomes 1.0, not 0, so the next clip_compensate still acts: p = 1.0
    // gives h = 0.5 and lowers the output request by 1.5 dB.
    if (!std::isfinite(rec.max_out_peak)) rec.max_out_peak = 1.0f;
    if (!std::isfinite(rec.out_gain_req)) rec.out_gain_req = 1.0f;
    jump_to_request(rec.in_gain, rec.in_gain_req);
    jump_to_request(rec.out_gain, rec.out_gain_req);
    GainCapture& cap = rec.gain_capture;
    cap.capturing = false;
    cap.ramping = false;
    cap.ramp_pos = 0;
    cap.pre_energy = 0.0;
    cap.post_energy = 0.0;
    cap.frames = 0;
    loudness_match::loudness_match_reset(rec.loudness_match);
  }
}

// The energies and frame count restart from zero, so a new capture never mixes with an earlier
// one.
void start_gain_capture(StageRecords& rec) noexcept {
  rec.gain_capture.capturing = true;
  rec.gain_capture.pre_energy = 0.0;
  rec.gain_capture.post_energy = 0.0;
  rec.gain_capture.frames = 0;
}

void cancel_gain_capture(StageRecords& rec) noexcept {
  rec.gain_capture.capturing = false;
  rec.gain_capture.pre_energy = 0.0;
  rec.gain_capture.post_energy = 0.0;
  rec.gain_capture.frames = 0;
}

void stop_gain_capture(StageRecords& rec, std::size_t stage, const StageTiming& timing) noexcept {
  GainCapture& cap = rec.gain_capture;
  if (stage == kInflamerStage) {
    cancel_gain_capture(rec);
    return;
  }
  if (!cap.capturing) return;
  cap.capturing = false;
  // No frames, or near-silence on either side, ends the capture without a ramp.
  if (cap.frames == 0 || cap.pre_energy < kMinCaptureEnergy || cap.post_energy < kMinCaptureEnergy) return;
  const double frames = static_cast<double>(cap.frames);
  // This is the ratio of input RMS to output RMS; the frame counts cancel, so it equals sqrt(pre /
  // post). Pre 4.0 and post 1.0 give r = 2, a ramp toward +6.02 dB over capture_ramp_len frames.
  const double r = std::sqrt(cap.pre_energy / frames) / std::sqrt(cap.post_energy / frames);
  if (!std::isfinite(r) || !(r > 0.0)) return;
  start_result_ramp(cap, rec.out_gain_req, static_cast<float>(20.0 * std::log10(r)), timing.capture_ramp_len);
}

void clip_compensate(StageRecords& rec, std::size_t stage) noexcept {
  const float p = rec.max_out_peak;
  rec.max_out_peak = 0.0f;
  // The stored peak is cleared before this test, whatever happens. A NaN or tiny peak fails the
  // test and changes nothing.
  if (!(p > 1e-6f) || stage == kInflamerStage) return;
  // h is how far the peak exceeds -0.5 dBFS, and the new request is the current one lowered by h
  // plus 1 dB, clamped to ±24 dB. A peak of 1.122 (+1 dBFS) gives h = 1.5, so a 0 dB request
  // becomes -2.5 dB and the peak would land at -1.5 dBFS.
  const float h = 20.0f * std::log10(p) + 0.5f;
  if (!(h > 0.0f)) return;
  // A request at or below 1e-6 is taken as -24 dB.
  const float e = rec.out_gain_req > kMinGainForDb ? 20.0f * std::log10(rec.out_gain_req) : -24.0f;
  rec.out_gain_req = std::pow(10.0f, std::clamp(e - h - 1.0f, -24.0f, 24.0f) / 20.0f);
}

bool start_loudness_match(StageRecords& rec, std::size_t stage, bool bypassed) noexcept {
  // Refuses the listed stage indices and any index past the last stage, without touching the
  // measurement.
  const bool refused = stage == 2 || stage == 3 || stage == 4 || stage == 10 || stage == 11 || stage >= kStageCount;
  if (refused || bypassed) return false;
  loudness_match::loudness_match_start(rec.loudness_match);
  return true;
}

}  // namespace quiravo::fx::stage
