// SynthFxChain: the effects one synth layer's summed voices pass through, in
// this order: input trim, distortion (before or after the other effects), a
// modulation effect ("chorus1" on the shared `Chorus`, "chorus2", "flanger"
// and "phaser" on our own graphs, 5 ms crossfade between modes), the tape
// `Delay`, a two-channel Freeverb, the morph trim, the `ParametricEq`, the `Ott`,
// the tape stage, the loudness trim, a non-finite guard and the meters.
//
// Building (`synth_fx_new`) allocates megabytes of lines and must not run on the
// audio thread; the units live behind one heap pointer, so a built chain moves
// and swaps cheaply. `update_synth_fx_chain` may allocate (the applied EQ band
// list) and runs with the voice manager's write lock held on a command thread.
// The control update, processing and idle reset allocate nothing, take no lock
// and run on the audio thread (or on a private render such as the loudness
// trim). A default-constructed chain has no units and passes sound through.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "quiravo-fx/src/chorus.h"
#include "quiravo-fx/src/delay.h"
#include "quiravo-fx/src/eq_parametric.h"
#include "quiravo-fx/src/mastering2.h"
#include "quiravo-fx/src/ott.h"
#include "synth/audio_graph.h"
#include "synth/fx_units.h"
#include "synth/oversample.h"
#include "synth/synth_modfx.h"
#include "synth/synth_params.h"
#include "synth/synth_units.h"

namespace quiravo::synth {

// One reverb channel of the chain: Freeverb with a DC blocker before it and a
// tilt tone after it.
struct SynthReverbChannel {
  FreeverbChannel reverb;
  float size = 0.5f;  // the reverb_size last applied
  float tone = 0.0f;  // -1 (dark) .. +1 (bright)
  float tone_state = 0.0f;
  float tone_coeff = 0.08f;
  float dc_coeff = 0.99869186f;
  float dc_x1 = 0.0f;
  float dc_y1 = 0.0f;
};

// The graphs of one modulation mode, left and right, with how the mode's output
// is scaled and crossfaded in.
struct ModFxSlot {
  std::unique_ptr<ModFxGraph> left, right;
  float output_gain = 1.0f;
  float dry_weight = 1.0f;   // share of the input heard while the mode fades in
  float feedforward = 0.0f;  // adds y - x (the phaser's 2y - x)
};

// Everything with buffers, held on the heap.
struct SynthFxUnits {
  std::vector<float> graph_scratch;  // the previous mode's output during a mode crossfade
  fx::delay::Delay delay;
  SynthReverbChannel reverb_left, reverb_right;
  fx::eq_parametric::ParametricEq eq;
  std::vector<float> work;  // each stage's dry copy
  std::vector<SynthEqBand> applied_bands;
  fx::chorus::Chorus chorus;
  // Pre-effects left, right, post-effects left, right.
  std::array<DistortionUnit, 4> distortion;
  fx::mastering::MasteringStage tape;
  fx::ott::Ott ott;
  std::array<ModFxSlot, 3> slots;  // "chorus2", "flanger", "phaser"
  graph::SharedCell modfx_phase, modfx_depth;

  explicit SynthFxUnits(float sample_rate);
};

// The smoothed values of the chain; each moves once per frame when its stage runs.
struct SynthFxSmoothed {
  SmoothedValue pre_mix, post_mix, pre_on, post_on;
  SmoothedValue modfx_mix, delay_base_mix, reverb_base_mix, delay_mix, reverb_mix;
  SmoothedValue eq_on, ott_on, tape_on;
  SmoothedValue tape_trim, input_trim, delay_trim, reverb_trim, eq_trim, ott_trim, morph_trim, loudness_trim;
  SmoothedValue pre_drive, pre_tone, post_drive, post_tone;
};

// The modulation wheel, channel pressure and the effects envelope, routed to
// the drive and the three effect mixes.
struct SynthFxModulation {
  SmoothedValue wheel, pressure;
  float wheel_to_drive = 0.0f, wheel_to_modfx = 0.0f, wheel_to_delay = 0.0f, wheel_to_reverb = 0.0f;
  float env_to_drive = 0.0f, env_to_modfx = 0.0f, env_to_delay = 0.0f, env_to_reverb = 0.0f;
  float press_to_drive = 0.0f;
  float attack = 0.001f, decay = 0.3f, sustain = 0.5f, release = 0.15f;  // seconds, level
  float sample_rate = 48000.0f;
  float controller_coeff = 1.0f;  // 25 ms
  SynthEnvelope env;
  bool active = false;  // any route non-zero: the render then calls the control update every block
  bool curve_log = false;
  bool gate = false;
};

// Offsets the control update last added to the drive and the three mixes.
struct SynthFxOffsets {
  float drive = 0.0f, modfx = 0.0f, delay = 0.0f, reverb = 0.0f;
  friend bool operator==(const SynthFxOffsets&, const SynthFxOffsets&) = default;
};

// The echo's duck on a chord change: while the counter runs the `Delay`
// feedback is 0.7079458 (-3 dB) times the patch's raw feedback. The voice
// engine arms it and may cap it (after all notes off) until the next synth note.
struct SynthDelayDuck {
  float raw_feedback = 0.0f;  // the patch's delay_feedback
  float raw_time = 0.0f;      // the patch's delay_time (seconds)
  std::uint32_t counter = 0;  // samples
  bool cap = false;
  std::uint32_t cap_samples = 0;
};

inline constexpr float kDelayDuckGain = 0.7079458f;

struct SynthFxChain {
  std::unique_ptr<SynthFxUnits> units;
  SynthFxSmoothed smoothed;
  SynthFxModulation mod;
  SynthFxOffsets offsets;
  SynthDelayDuck duck;
  double last_xover_lo = 350.0, last_xover_hi = 1000.0;
  // Three OTT downward gains, three upward gains, block peak, peak hold.
  std::array<float, 8> meters{};
  // The mode crossfade's position (1: none running), worked out from the frames
  // it has run so that it ends on its last frame instead of one late from
  // summed rounding.
  float modfx_xfade = 1.0f;
  std::uint32_t modfx_xfade_frames = 0;
  float modfx_xfade_len = 240.0f;  // 5 ms of frames
  float modfx_phase = 0.0f;  // 0..16384
  float modfx_rate = 0.0f;   // Hz
  float raw_drive = 0.0f, raw_modfx_mix = 0.0f, raw_delay_mix = 0.0f, raw_reverb_mix = 0.0f;
  float slow_coeff = 1.0f;       // 200 ms: the distortion mixes after a placement switch
  float smoothing_coeff = 1.0f;  // 5 ms
  std::uint32_t placement_counter = 0;
  float sample_rate = 48000.0f;
  bool post_placement = false;
  bool meter_publish = false;
  bool reverb_active = false;
  bool ott_active = false;
  bool idle = true;
  ModFxMode modfx_mode = ModFxMode::Chorus1;
  ModFxMode prev_modfx_mode = ModFxMode::Chorus1;
};

// The process-wide meter block of the first synth layer: written between two
// increments of the sequence counter (odd while a writer is inside), the peak
// hold (entry 7) raised afterwards by an atomic maximum.
struct SynthMeterBlock {
  std::atomic<std::uint32_t> sequence{0};
  std::array<std::atomic<float>, 8> values{};
};
SynthMeterBlock& synth_meter_block();

// One block's meter values, retried while a block is being published. Any thread.
std::array<float, 8> read_synth_meters();
// The same within `tries` reads, for a caller that must not wait; after
// that the last values read as they are (zeros when every read found a block
// being written).
std::array<float, 8> read_synth_meters(int tries);

// Writes zeros into the published block and the chain's own meters. Audio thread.
void publish_zero_meters(SynthFxChain& chain);

// Builds a chain for a rate with the default patch applied and snapped.
// Allocates; not on the audio thread.
SynthFxChain synth_fx_new(float sample_rate);

// Applies a patch (the caller holds whatever guards the chain; may allocate).
void update_synth_fx_chain(SynthFxChain& chain, const SynthParams& p);

// Every smoothed value and ramp takes its target at once.
void synth_fx_snap_params(SynthFxChain& chain);

// Once per block before processing: the wheel, pressure and the effects
// envelope's gate. Returns at once when no route is set. Audio thread.
void synth_fx_update_controls(SynthFxChain& chain, std::uint64_t frames, std::uint8_t mod_wheel,
                              std::uint8_t pressure, bool gate);

// Processes an interleaved stereo block in place (an odd last value passes).
// Audio thread.
void synth_fx_process(SynthFxChain& chain, std::span<float> interleaved);

// The layer fell silent: the first call after a processed block clears the
// delay, reverb and OTT state. Audio thread.
void synth_fx_reset(SynthFxChain& chain);

// Whether the echo sounds (the delay base mix or delay mix, current or target,
// above 0.001): a chord change ducks only a sounding echo.
bool synth_fx_delay_sounding(const SynthFxChain& chain);

// The `Delay`'s feedback as it runs now (the duck's level), and setting it.
float synth_fx_delay_feedback(const SynthFxChain& chain);
void synth_fx_set_delay_feedback(SynthFxChain& chain, float feedback);

}  // namespace quiravo::synth
