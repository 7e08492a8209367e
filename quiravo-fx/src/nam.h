// Stage 3 of the instrument chain: the amp-model slot. The stereo block is
// folded to mono, scaled by a smoothed input gain and the model's input trim,
// run through the model, scaled by a smoothed output gain, cleared of DC by an
// 8 Hz one-pole high-pass and written to both channels. For 100 ms after a
// model change the outgoing model keeps running on the same input and fades out
// while the new one fades in. Without a model the block passes unchanged.
//
// Owned by the effects host and touched only under its lock: processed on the
// audio thread; installs, unloads and settings from command threads. Models are
// built and warmed up off the lock; a model that an install or unload releases
// is handed back to the command thread, which destroys it after unlocking. The
// work buffers are sized when the slot is built; longer blocks run in pieces.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/nam-inference/src/models/nam_model.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::nam {

using nam_inference::NamModelPtr;

struct NamSlot {
  NamModelPtr model;
  NamModelPtr old_model;
  std::uint64_t fade_pos = 4800;
  std::uint64_t fade_len = 4800;
  float input_gain_req = 1.0f;
  float output_gain_req = 1.0f;
  smoothed_param::SmoothedParam input_gain;
  smoothed_param::SmoothedParam output_gain;
  float input_trim = 1.0f;
  float old_input_trim = 1.0f;
  float old_output_level = 0.0f;
  std::vector<float> input_buffer, model_output, old_input_buffer, old_output;
  float dc_coef = 0.0f;
  float dc_prev_in = 0.0f;
  float dc_prev_out = 0.0f;
  // Sticky: a model input sample exceeded 1.0; the chain reads and clears it.
  bool input_clipped = false;
  float sample_rate = 48000.0f;

  NamSlot();  // empty slot at 48000 Hz; allocates its work buffers
};

// Models released by an install or unload, to destroy off the lock.
struct RetiredModels {
  NamModelPtr first;
  NamModelPtr second;
};

// The 8 Hz DC-blocker coefficient for a rate: clamp(1 - 2 pi 8 / sr, 0.9, 0.99999).
float nam_dc_coef(float sample_rate) noexcept;

// Installs a prewarmed model with its input trim and output level (linear):
// the active model becomes the outgoing one (faded out from its own output
// level, or from silence when there was none), the output gain jumps to the
// level, and a 100 ms crossfade starts. The outgoing model of an unfinished
// fade is released. Under the lock.
RetiredModels nam_slot_install(NamSlot& slot, NamModelPtr model, float input_trim, float output_level) noexcept;

// Releases both models at once; the slot passes its input through afterwards.
RetiredModels nam_slot_unload(NamSlot& slot) noexcept;

// Re-timing for a stream rate: DC coefficient, gains snapped with the new ramp
// length, DC state cleared, the active model prewarmed, any crossfade ended.
void nam_slot_set_sample_rate(NamSlot& slot, float sample_rate) noexcept;

// The chain's recovery: DC state cleared, both models reset, their work outputs
// zeroed.
void nam_slot_reset(NamSlot& slot) noexcept;

// Processes an interleaved stereo block in place. Audio thread.
void nam_slot_process(NamSlot& slot, std::span<float> samples) noexcept;

// Module "nam": "input_gain" (dB, -72..24) and "output_gain" (dB, -60..60),
// stored linear; non-finite values are ignored. "post_fx" is the chain's.
// Returns false for other words.
bool nam_slot_set_param(NamSlot& slot, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::nam
