// How the synth effects chain turns a patch's effect values into the settings
// of its units: the trims, the `Delay`'s time setting, the modulation rate, the
// OTT crossover pair, the reverb's comb feedbacks for a size and the EQ band
// list mapped onto the parametric EQ. Pure or touching only the unit given;
// any thread that owns the unit (the chain calls them under the voice
// manager's write lock).
#pragma once

#include <span>

#include "quiravo-fx/src/eq_parametric.h"
#include "synth/fx_units.h"
#include "synth/synth_params.h"

namespace quiravo::synth {

// 10^(dB / 20); exactly 1 at 0 dB, so a stage at unity can be skipped.
float synth_fx_trim_gain(float db);

// The `Delay`'s time setting (0..1) for a delay in seconds: the inverse of its
// 1 + 25 t^4 ring positions per internal sample.
float synth_fx_delay_time_setting(float delay_time, float sample_rate);

// The modulation rate in Hz of a mode for a `chorus_speed`; 0 for "chorus1".
float synth_fx_modulation_rate(ModFxMode mode, float chorus_speed);

// The OTT crossovers for a requested pair: the low one clamped to 40..2000 Hz,
// the high one to 500..10000 Hz, kept at least 1.2 times apart. `first_*` is
// the pair the first ramp heads for, `low`/`high` the pair applied last.
struct SynthCrossovers {
  double first_low = 0.0, first_high = 0.0;
  double low = 0.0, high = 0.0;
};
SynthCrossovers synth_fx_crossovers(double requested_low, double requested_high, double current_high);

// Comb feedbacks of a reverb channel for a size 0..1 (reverb time 0.4 x 11.25^size s).
void synth_fx_set_reverb_size(FreeverbChannel& channel, float size);

// Maps the patch's band list onto the EQ (one HPF, one LPF, up to 12 peaking
// bands; the rest keep their defaults) and redesigns every section.
void synth_fx_apply_eq_bands(fx::eq_parametric::ParametricEq& eq, std::span<const SynthEqBand> bands);

}  // namespace quiravo::synth
