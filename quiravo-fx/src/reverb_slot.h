// Stage 7 of the instrument chain: the reverb slot. It holds one engine (the
// convolution engine or the algorithmic one) and wraps it in a predelay, a
// three-band tail tone and a dry/wet crossfade in which the dry signal stays at
// full level up to the middle setting.
// Owned by the chain under the effects host's lock: processed on the audio
// thread; engine changes (which allocate the new engine) and settings come from
// command threads. The dry copy and the predelay ring are sized when the slot is
// built; longer blocks run in pieces.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/eq3.h"
#include "quiravo-fx/src/reverb.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::reverb_slot {

// The convolution engine before any impulse response is loaded: its wet signal
// is silence. The engine that convolves a loaded response takes this place.
struct EmptyIrEngine {};

struct ReverbSlot {
  std::vector<float> dry;
  std::vector<float> predelay_ring;
  std::size_t predelay_pos = 0;
  std::size_t predelay_frames = kDefaultPredelayFrames;
  std::variant<EmptyIrEngine, reverb::AlgoReverb> engine;
  smoothed_param::SmoothedParam wet_smooth;
  eq3::Eq3 tail;
  float wetness = 0.2f;
  float sample_rate = 48000.0f;

  ReverbSlot();  // empty convolution engine at 48000 Hz; allocates its buffers
};

// "ir" installs an empty convolution engine, "algo" a fresh algorithmic one (its
// regen back at 0), even when that type already runs. Allocates; command thread.
// Other words change nothing and return false.
bool reverb_slot_set_type(ReverbSlot& slot, std::string_view name);

bool reverb_slot_is_algo(const ReverbSlot& slot) noexcept;

// Predelay in ms, clamped to 0..150 and rounded to frames at the slot's rate;
// the ring is cleared only when the frame count changes.
void reverb_set_predelay_ms(ReverbSlot& slot, float ms) noexcept;

// Re-timing, bypass changes and the chain's recovery: engine reset, tail
// re-timed, wetness snapped, predelay kept in milliseconds with a cleared ring.
void reverb_slot_reset(ReverbSlot& slot, float sample_rate) noexcept;

// Processes an interleaved stereo block in place; a block without a full frame
// passes through unchanged.
void reverb_slot_process(ReverbSlot& slot, std::span<float> samples) noexcept;

// Module "reverb": "type_ir", "type_algo" (allocate), "wetness", "tail_lo",
// "tail_mid", "tail_hi" (0..1), "predelay_ms", and "regen" (0..0.5, only while
// the algorithmic engine runs). Non-finite values are ignored. Returns false for
// words this function does not handle.
bool reverb_slot_set_param(ReverbSlot& slot, std::string_view word, float value);

}  // namespace quiravo::fx::reverb_slot
