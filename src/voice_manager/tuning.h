// Tuning systems: the cents by which a note departs from twelve-tone equal
// temperament under a historical temperament, a just or Pythagorean intonation
// on a chosen tonic, or an equal division of the octave; and the tuning
// variation, the small random detune that instruments with a tuning range get
// on each note. Plain functions and per-instrument state; any thread (the
// state lives in the voice manager, under its lock).
#pragma once

#include <cstdint>

namespace quiravo::voice_manager {

enum class TuningSystem : std::uint8_t {
  TwelveTet = 0,
  Just5 = 1,
  Just7 = 2,
  Pythagorean = 3,
  MeantoneQuarter = 4,
  Werckmeister3 = 5,
  Kirnberger3 = 6,
  Vallotti = 7,
  Young2 = 8,
  Edo19 = 9,
  Edo31 = 10,
  Edo53 = 11,
  JustAdaptive = 12,
  MeantoneQuarterFixed = 13,
};

// A system id as the tuning command gives it: 1..13 as they are, anything else TwelveTet.
TuningSystem tuning_system_from_id(std::uint8_t id);

// Cents of `note` from equal temperament under `system`, for the tonic pitch
// class `anchor` (ignored by the temperaments fixed on C).
float tuning_offset(TuningSystem system, std::uint8_t note, std::uint8_t anchor);

struct TuningVariationState {
  std::uint64_t x = 1;  // xorshift state
  float smoothed_velocity = 0.0f;
  float last_offset = 0.0f;
  std::uint8_t calm = 0;
  bool has_last_note = false;
  std::uint8_t last_note = 0;
  bool velocity_initialised = false;
};

// A fresh state for the instrument index `instrument` (its wire id, or its custom index).
TuningVariationState tuning_variation_state(std::uint64_t instrument);

struct TuningVariationInput {
  std::uint8_t layer = 0;
  std::uint8_t velocity = 0;
  std::uint8_t note = 0;
  bool chord_detune_active = false;
  float range = 0.0f;           // cents
  float sample_tune = 0.0f;     // the sample's clamped tuning offset, cents
  float max_correction = 0.0f;  // cents
  float chord_detune = 0.0f;    // cents
};

// The next detune in cents; note start multiplies the voice's rate by 2^(cents/1200).
float tuning_variation_step(TuningVariationState& state, const TuningVariationInput& in);

}  // namespace quiravo::voice_manager
