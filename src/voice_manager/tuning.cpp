/*
 * Computes how far a note sits from twelve-tone equal temperament under a chosen system, and the
 * small random detune that each note start draws. tuning_offset picks a twelve-entry cents table
 * and measures the note's degree from the anchor, or from C for the absolute systems. For the
 * equal divisions it rounds that value to the division's step, then subtracts the equal-tempered
 * degree. tuning_variation_step advances a per-instrument xorshift state and bounds the draw by
 * the range, the sample tune, any chord detune and the last offset of a repeated note. It then
 * records what the next call needs.
 */
#include "voice_manager/tuning.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "voice_manager/strum_realism.h"

namespace quiravo::voice_manager {
namespace {

using CentsTable = std::array<float, 12>;

// Cents above the reference pitch class for degrees 0..11; degree 0 is 0 in every table, so the
// reference note itself is never moved.
constexpr CentsTable kJust5 = {0, 111.73f, 203.91f, 315.64f, 386.31f, 498.04f,
                               590.22f, 701.96f, 813.69f, 884.36f, 996.09f, 1088.27f};
constexpr CentsTable kJust7 = {0, 111.73f, 203.91f, 315.64f, 386.31f, 498.04f,
                               582.51f, 701.96f, 813.69f, 884.36f, 968.83f, 1088.27f};
constexpr CentsTable kPythagorean = {0, 90.22f, 203.91f, 294.13f, 407.82f, 498.04f,
                                     611.73f, 701.96f, 792.18f, 905.87f, 996.09f, 1109.78f};
constexpr CentsTable kMeantoneQuarter = {0, 117.11f, 193.16f, 310.26f, 386.31f, 503.42f,
                                         579.47f, 696.58f, 813.69f, 889.74f, 1006.84f, 1082.89f};
constexpr CentsTable kWerckmeister3 = {0, 90.22f, 192.18f, 294.13f, 390.22f, 498.04f,
                                       588.27f, 696.09f, 792.18f, 888.27f, 996.09f, 1092.18f};
constexpr CentsTable kKirnberger3 = {0, 90.22f, 193.16f, 294.13f, 386.31f, 498.04f,
                                     590.22f, 696.58f, 792.18f, 889.74f, 996.09f, 1088.27f};
constexpr CentsTable kVallotti = {0, 94.13f, 196.09f, 298.04f, 392.18f, 501.96f,
                                  592.18f, 698.04f, 796.09f, 894.13f, 1000.0f, 1090.22f};
constexpr CentsTable kYoung2 = {0, 90.22f, 196.09f, 294.13f, 392.18f, 498.04f,
                                588.27f, 698.04f, 792.18f, 894.13f, 996.09f, 1090.22f};
constexpr CentsTable kMeantoneQuarterFixed = {0, 76.05f, 193.16f, 310.26f, 386.31f, 503.42f,
                                              579.47f, 696.58f, 772.63f, 889.74f, 1006.84f, 1082.89f};

// Systems without a case here (Just5, the equal divisions, JustAdaptive) read kJust5, which
// tuning_offset then rounds for the equal divisions.
const CentsTable& table_of(TuningSystem system) {
  switch (system) {
    case TuningSystem::Just7: return kJust7;
    case TuningSystem::Pythagorean: return kPythagorean;
    case TuningSystem::MeantoneQuarter: return kMeantoneQuarter;
    case TuningSystem::Werckmeister3: return kWerckmeister3;
    case TuningSystem::Kirnberger3: return kKirnberger3;
    case TuningSystem::Vallotti: return kVallotti;
    case TuningSystem::Young2: return kYoung2;
    case TuningSystem::MeantoneQuarterFixed: return kMeantoneQuarterFixed;
    default: return kJust5;
  }
}

// Absolute systems count degrees from C and ignore the anchor; the others are transposed onto the
// anchor's pitch class.
bool is_absolute(TuningSystem system) {
  switch (system) {
    case TuningSystem::Werckmeister3:
    case TuningSystem::Kirnberger3:
    case TuningSystem::Vallotti:
    case TuningSystem::Young2:
    case TuningSystem::MeantoneQuarterFixed: return true;
    default: return false;
  }
}

// Steps of an equal division, or 0 for the tables used as they are.
float edo_step(TuningSystem system) {
  // Example: Edo19 gives 1200 / 19 ≈ 63.16 cents per step.
  switch (system) {
    case TuningSystem::Edo19: return 1200.0f / 19.0f;
    case TuningSystem::Edo31: return 1200.0f / 31.0f;
    case TuningSystem::Edo53: return 1200.0f / 53.0f;
    default: return 0.0f;
  }
}

// The magnitude and the sign come from two separate draws, so every call advances the generator
// twice; the result stays within ±magnitude.
float signed_unit(Xorshift& rng, float magnitude) {
  const float u = rng.uniform();
  return magnitude * u * (rng.uniform() < 0.5f ? -1.0f : 1.0f);
}

}  // namespace

// Ids 1..13 cover every non-zero enumerator, so the cast always names one; 0 and 14..255 give
// TwelveTet.
TuningSystem tuning_system_from_id(std::uint8_t id) {
  return id >= 1 && id <= 13 ? static_cast<TuningSystem>(id) : TuningSystem::TwelveTet;
}

float tuning_offset(TuningSystem system, std::uint8_t note, std::uint8_t anchor) {
  if (system == TuningSystem::TwelveTet) return 0.0f;
  const int reference = is_absolute(system) ? 0 : anchor % 12;
  int degree = note % 12 - reference;
  // Wraps below the reference: a C played with a D anchor gives 0 - 2 + 12 = degree 10.
  if (degree < 0) degree += 12;
  float cents = table_of(system)[static_cast<std::size_t>(degree)];
  if (const float step = edo_step(system); step > 0.0f) {
    cents = std::round(cents / step) * step;
  }
  // Example: Just5 with anchor 2 and note 66 gives degree 4 and 386.31 - 400 = -13.69 cents; under
  // Edo19, 386.31 rounds to 6 steps (378.95), giving -21.05.
  return cents - 100.0f * static_cast<float>(degree);
}

TuningVariationState tuning_variation_state(std::uint64_t instrument) {
  TuningVariationState state;
  // Any product plus one could be even or zero; OR-ing 1 keeps the state non-zero, because a zero
  // xorshift state would stay zero forever.
  state.x = (instrument * kGoldenGamma + 1) | 1;
  return state;
}

float tuning_variation_step(TuningVariationState& state, const TuningVariationInput& in) {
  // The negated test also rejects NaN; the state is left untouched, so this note is not remembered
  // as the last note.
  if (!(in.range > 0.0f)) return 0.0f;
  const float velocity = in.velocity;
  // The first call seeds the smoothed velocity with its own velocity, so the first note never
  // counts as a velocity jump.
  if (!state.velocity_initialised) {
    state.smoothed_velocity = velocity;
    state.velocity_initialised = true;
  }
  Xorshift rng{state.x};
  float offset;
  // For the two notes after a large offset, draws stay within ±20% of the range.
  if (state.calm > 0) {
    --state.calm;
    offset = signed_unit(rng, 0.2f * in.range);
  } else {
    const float u1 = rng.uniform();
    // On layer 0, a velocity more than 12 above the smoothed velocity makes an upward detune 80%
    // likely instead of 50%.
    const float p = (velocity - state.smoothed_velocity > 12.0f && in.layer == 0) ? 0.8f : 0.5f;
    // Cubing the draw favours small detunes: u1 = 0.5 gives 12.5% of the range.
    const float magnitude = in.range * u1 * u1 * u1;
    offset = rng.uniform() < p ? magnitude : -magnitude;
  }
  state.x = rng.x;

  // Keeps offset plus sample tune within max_correction ± 2 cents. Example: range 15,
  // max_correction 10, sample_tune 8 gives [-15, 15] and then [-20, 4].
  const float bound = in.max_correction + 2.0f;
  auto clamp_to_bounds = [&](float v) {
    v = std::clamp(v, -in.range, in.range);
    return std::clamp(v, -bound - in.sample_tune, bound - in.sample_tune);
  };
  offset = clamp_to_bounds(offset);
  if (in.chord_detune_active) {
    // The offset first moves to within 2 cents of the chord detune, and then the range and tuning
    // bounds are applied again, so they win when the two conflict.
    offset = clamp_to_bounds(std::clamp(offset, in.chord_detune - 2.0f, in.chord_detune + 2.0f));
  }
  if (state.has_last_note && state.last_note == in.note) {
    // Applied last and not bounded again: a repeated note moves at most 2 cents from its previous
    // offset.
    offset = std::clamp(offset, state.last_offset - 2.0f, state.last_offset + 2.0f);
  }
  if (std::fabs(offset) > in.range / 2.0f) state.calm = 2;
  // Exponential smoothing: with a smoothed value of 60 and velocity 100, the new value is 60 +
  // 0.35 × 40 = 74.
  state.smoothed_velocity += 0.35f * (velocity - state.smoothed_velocity);
  state.has_last_note = true;
  state.last_note = in.note;
  state.last_offset = offset;
  return offset;
}

}  // namespace quiravo::voice_manager
