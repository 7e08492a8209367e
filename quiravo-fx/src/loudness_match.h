// Measures how much a stage changes the K-weighted loudness of the signal (the
// block entering it against the same block leaving it, 400 ms after a 30 ms
// settling skip, blocks under -70 LUFS gated out of both sides) and yields the
// make-up gain in dB that would make its output as loud as its input.
// One record per stage, owned by the effects host; started by the calibration
// command and fed by the stage wrapper, both under the host's lock.
#pragma once

#include <cstdint>
#include <span>

#include "quiravo-fx/src/kweighting.h"

namespace quiravo::fx::loudness_match {

enum class PreFlag : std::uint8_t { GatedOut = 0, Counts = 1, None = 2 };

struct LoudnessMatch {
  double pre_block_energy = 0.0;
  std::uint64_t pre_block_frames = 0;
  PreFlag pre_block_flag = PreFlag::None;
  kweighting::KWeighting pre_weighting;
  kweighting::KWeighting post_weighting;
  std::uint64_t frames_seen = 0;
  std::uint64_t frames_counted = 0;
  double pre_sum = 0.0;
  double post_sum = 0.0;
  float sample_rate = 48000.0f;
  bool active = false;
};

struct Outcome {
  enum class Kind { Pending, NoResult, Result } kind;
  float db = 0.0f;  // the make-up gain, when kind is Result
};

// Re-times the record: rate stored in it and both filter sets, filters designed
// and cleared, measurement stopped with no pending block.
void kweighting_set_sample_rate(LoudnessMatch& match, float r) noexcept;

// Starts (or restarts from zero) a measurement. The caller decides whether the
// stage may be calibrated at all.
void loudness_match_start(LoudnessMatch& match) noexcept;

// Stops a measurement without a result; the sums stay as they are.
void loudness_match_reset(LoudnessMatch& match) noexcept;

// The input side, over the block entering the stage (after its input gain):
// runs only while active and when the block holds a frame.
void loudness_match_input(LoudnessMatch& match, std::span<const float> samples) noexcept;

// The output side, over the block leaving the stage (before its output gain).
Outcome loudness_match_measure(LoudnessMatch& match, std::span<const float> samples) noexcept;

}  // namespace quiravo::fx::loudness_match
