// The wrapper every stage of the effects host runs inside: smoothed input and
// output gains, peak meters before and after the stage, a long peak hold and a
// mean-square level, the running maximum output peak, manual gain capture and
// the ramp that turns a finished capture or loudness measurement into the
// stage's output gain.
// The records live in the effects host, one per stage, and are touched only under
// its lock: the wrapper on the audio thread, the capture and clip commands on
// command threads. Nothing here allocates.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/loudness_match.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::stage {

struct StageLevel {
  float sample_rate = 48000.0f;
  float peak_hold = 0.0f;
  std::uint32_t hold_counter = 0;
  std::uint32_t hold_len = 96000;
  float mean_square = 0.0f;
  float ms_coef = 0.99998957f;
};

struct GainCapture {
  double pre_energy = 0.0;
  double post_energy = 0.0;
  std::uint64_t frames = 0;
  std::uint32_t ramp_len = 1;
  std::uint32_t ramp_pos = 0;
  float ramp_start_db = 0.0f;
  float ramp_target_db = 0.0f;
  bool capturing = false;
  bool ramping = false;
};

// Everything the host keeps for one stage.
struct StageRecords {
  float in_gain_req = 1.0f;
  float out_gain_req = 1.0f;
  smoothed_param::SmoothedParam in_gain{1.0f, smoothed_param::standard_ramp_len(kDefaultSampleRate)};
  smoothed_param::SmoothedParam out_gain{1.0f, smoothed_param::standard_ramp_len(kDefaultSampleRate)};
  std::array<float, 2> peak_meter{};  // input, output (linear, decaying)
  float max_out_peak = 0.0f;
  StageLevel level;
  GainCapture gain_capture;
  loudness_match::LoudnessMatch loudness_match;
  // The wrapper never lets out_gain_req exceed this (+24 dB; 1.0 on the two last
  // master stages).
  float out_gain_cap = kStageOutGainCap;
};

// Host-wide timing the wrapper needs: the stream's rate and the result-ramp
// lengths (100 ms for a capture, 500 ms for a loudness match).
struct StageTiming {
  float sample_rate = 48000.0f;
  std::uint32_t capture_ramp_len = 4800;
  std::uint32_t match_ramp_len = 24000;
};

StageTiming stage_timing_for(float sample_rate) noexcept;

// What the first half of the wrapper hands to the second.
struct StageEntry {
  float input_peak = 0.0f;
  bool capturing = false;
};

// Steps before the unit: input gain, input peak, capture and loudness input side.
StageEntry stage_enter(StageRecords& rec, std::span<float> block) noexcept;

// Steps after the unit: capture and loudness output side, output gain target and
// ramp, output gain, output peak, level record, peak meters.
void stage_leave(StageRecords& rec, const StageTiming& timing, std::span<float> block,
                 const StageEntry& entry) noexcept;

// The whole wrapper around a unit's block process.
template <class Unit>
void run_stage(StageRecords& rec, const StageTiming& timing, std::span<float> block, Unit&& unit) noexcept {
  const StageEntry entry = stage_enter(rec, block);
  unit(block);
  stage_leave(rec, timing, block, entry);
}

// A bypassed input stage still applies its input gain and moves its input meter.
void run_bypassed_input_stage(StageRecords& rec, const StageTiming& timing, std::span<float> block) noexcept;

// Re-timing for a new stream rate: gains snap to their requests with the new ramp
// length, the K-weighting is redesigned, the stored peak cleared.
void stage_set_sample_rate(StageRecords& rec, float sr) noexcept;

// Resets the monitoring of a range of stages after a non-finite block: meters,
// level records (re-timed for sr), gains snapped to their requests (non-finite
// requests and peaks repaired to 1.0), capture and ramps cancelled, loudness
// measurement stopped.
void reset_stage_monitors(std::span<StageRecords> stages, float sr) noexcept;

// Gain capture commands. Stopping summarises the capture into a 100 ms ramp of
// the output gain; on the inflamer stage (fixed unity output) it only clears.
void start_gain_capture(StageRecords& rec) noexcept;
void cancel_gain_capture(StageRecords& rec) noexcept;
void stop_gain_capture(StageRecords& rec, std::size_t stage, const StageTiming& timing) noexcept;

// Lowers the requested output gain so the highest output peak since the last call
// lands at -1.5 dBFS when it was above -0.5 dBFS (never on the inflamer stage);
// always clears the stored peak.
void clip_compensate(StageRecords& rec, std::size_t stage) noexcept;

// Stages whose loudness may be matched automatically (not the drive, amp-model,
// cabinet, inflamer and mastering stages, and not while bypassed); starts the
// measurement and returns true when allowed.
bool start_loudness_match(StageRecords& rec, std::size_t stage, bool bypassed) noexcept;

// The inflamer stage of the master section, whose output gain is fixed.
inline constexpr std::size_t kInflamerStage = 10;

}  // namespace quiravo::fx::stage
