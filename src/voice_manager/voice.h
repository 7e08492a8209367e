// Voice: one slot of the voice manager's voice list: a sampled voice (modes 0
// and 1), a synth voice (modes 2 and 3) or an idle slot (mode 4). Every slot has
// every field; the mode tells which part is live. Written under the voice
// manager's lock: by note start and release on command threads, advanced by
// the block render on the audio thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "file_access/loaded_sample.h"
#include "catalogue/tone_id.h"
#include "synth/synth_engine.h"
#include "voice_manager/voice_eq.h"

namespace quiravo::voice_manager {

using Clock = std::chrono::steady_clock;

inline constexpr std::uint64_t kModeSample = 0;
inline constexpr std::uint64_t kModeSampleCut = 1;
inline constexpr std::uint64_t kModeSynth = 2;
inline constexpr std::uint64_t kModeSynthUnison = 3;
inline constexpr std::uint64_t kModeIdle = 4;

inline constexpr std::uint64_t kLoopFilterOn = 0;
inline constexpr std::uint64_t kLoopFilterDarkening = 1;
inline constexpr std::uint64_t kLoopFilterOff = 2;

inline constexpr std::uint8_t kDetachedNote = 255;

// A linear ramp counted in output frames.
struct Ramp {
  std::uint32_t active = 0;
  float remaining = 0.0f;
  float total = 0.0f;

  void start(float frames) {
    active = 1;
    remaining = total = frames;
  }
  bool running() const { return active != 0; }
  bool done() const { return active != 0 && remaining <= 0.0f; }
};

// The voice's recent mono output, for release tails.
struct TailRing {
  std::vector<float> data;  // empty: no ring
  std::uint32_t write = 0;
  std::uint32_t filled = 0;

  bool present() const { return !data.empty(); }
  void push(float v) {
    data[write] = v;
    if (++write >= data.size()) write = 0;
    if (filled < data.size()) ++filled;
  }
  // Oldest first.
  std::vector<float> history() const;
};

struct Voice {
  std::uint64_t mode = kModeIdle;

  // Sampled voices.
  double cut_position = 0.0;  // mode 1: source frame where a 2 ms fade-out starts
  bool shelf_on = false;
  ShelfFilter shelf;
  std::uint64_t loop_filter_mode = kLoopFilterOn;
  bool darken_on = false;
  float darken_cutoff = 0.0f;
  DarkenCascade cascade;
  DarkenCascade prev_cascade;
  bool prev_filter_in_use = false;
  EqBank eq;
  EqBank prev_eq;
  LoopEqSettings eq_settings;
  float loop_gain = 1.0f;
  float loop_gain_decay = 1.0f;
  float loop_gain_decay_inverse = 1.0f;
  float tail_gain = 1.0f;
  float lpf_base_hz = 0.0f;
  float note_hz = 0.0f;
  std::uint32_t frames_since_wrap = 0;

  // Synth voices.
  synth::SynthVoice synth;

  TailRing tail_ring;
  std::uint8_t tail_reverb = 0;

  file_access::SharedSample sample;
  double position = 0.0;        // source frames
  double start_position = 0.0;  // where the voice started reading, source frames
  float rate = 1.0f;            // source frames per output frame
  float gain = 1.0f;
  float balance = 0.0f;  // -1..1

  Ramp fade;
  Ramp attack;
  Ramp gain_ramp;

  bool loop_released = false;
  bool looped_once = false;
  std::uint32_t loop_count = 0;

  Clock::time_point started_at{};

  catalogue::ToneId tone;
  std::uint8_t note = kDetachedNote;
  std::uint8_t velocity = 0;
  std::uint8_t group = 0;
  std::uint8_t stream = 0;

  bool rendered = false;
  bool released = false;
  bool one_shot = false;
  bool auto_bass = false;
  bool companion_seen = false;
  // The instrument asks its chord notes to end together; copied from its
  // record at note start so the render never looks records up.
  bool shared_ending = false;

  bool is_idle() const { return mode == kModeIdle; }
  bool is_sample() const { return mode == kModeSample || mode == kModeSampleCut; }
  bool is_synth() const { return mode == kModeSynth || mode == kModeSynthUnison; }
};

// The stream a group's voices play into: groups 0, 1, 2 and 4 use stream 0,
// every other group its own number (the render treats anything above 2 as 2).
constexpr std::uint8_t stream_for_group(std::uint8_t group) {
  return (group <= 2 || group == 4) ? 0 : group;
}

}  // namespace quiravo::voice_manager
