// Stage 7 of the instrument chain: the reverb slot. It holds one engine (the
// convolution engine or the algorithmic one) and wraps it in a predelay, a
// three-band tail tone and a dry/wet crossfade in which the dry signal stays at
// full level up to the middle setting.
// Owned by the chain under the effects host's lock: processed on the audio
// thread; engine changes and settings come from command threads. The dry copy,
// the predelay ring and the algorithmic engine are allocated when the slot is
// built, so nothing done under the lock allocates or frees; longer blocks run in
// pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/eq3.h"
#include "quiravo-fx/src/reverb.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::reverb_slot {

// The engine in use. Ir stands for the convolution engine, whose wet signal is
// silence until the engine that convolves a loaded response is built.
enum class ReverbEngine : std::uint8_t { Ir, Algo };

struct ReverbSlot {
  std::vector<float> dry;
  std::vector<float> predelay_ring;
  std::size_t predelay_pos = 0;
  std::size_t predelay_frames = kDefaultPredelayFrames;
  ReverbEngine engine = ReverbEngine::Ir;
  // Kept while the convolution engine runs; choosing "algo" clears it in place.
  reverb::AlgoReverb algo;
  smoothed_param::SmoothedParam wet_smooth;
  eq3::Eq3 tail;
  float wetness = 0.2f;
  float sample_rate = 48000.0f;

  ReverbSlot();  // convolution engine (silent) at 48000 Hz; allocates its buffers
};

// "ir" selects the convolution engine, "algo" the algorithmic one as if built
// afresh for the slot's rate (cleared, regen back at 0), also when it already
// runs. Other words change nothing and return false.
bool reverb_slot_set_type(ReverbSlot& slot, std::string_view name) noexcept;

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

// Module "reverb": "type_ir", "type_algo", "wetness", "tail_lo",
// "tail_mid", "tail_hi" (0..1), "predelay_ms", and "regen" (0..0.5, only while
// the algorithmic engine runs). Non-finite values are ignored. Returns false for
// words this function does not handle.
bool reverb_slot_set_param(ReverbSlot& slot, std::string_view word, float value) noexcept;

}  // namespace quiravo::fx::reverb_slot
