// Stage 7 of the instrument chain: the reverb slot. It holds one engine (the
// convolution engine or the algorithmic one) and wraps it in a predelay, a
// three-band tail tone and a dry/wet crossfade in which the dry signal stays at
// full level up to the middle setting.
// Owned by the chain under the effects host's lock: processed on the audio
// thread; engine changes and settings come from command threads. The dry copy,
// the predelay ring and both engines are allocated when the slot is built, and a
// response that an engine change or install replaces is handed back to the
// command thread, so nothing done under the lock allocates or frees; longer
// blocks run in pieces.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/eq3.h"
#include "quiravo-fx/src/ir_reverb.h"
#include "quiravo-fx/src/reverb.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::fx::reverb_slot {

// The engine in use. The convolution engine is silent while no response is loaded.
enum class ReverbEngine : std::uint8_t { Ir, Algo };

struct ReverbSlot {
  std::vector<float> dry;
  std::vector<float> predelay_ring;
  std::size_t predelay_pos = 0;
  std::size_t predelay_frames = kDefaultPredelayFrames;
  ReverbEngine engine = ReverbEngine::Ir;
  // Both engines are kept; choosing one clears it in place (the convolution
  // engine loses its response).
  reverb::AlgoReverb algo;
  ir_reverb::IrReverb ir;
  smoothed_param::SmoothedParam wet_smooth;
  eq3::Eq3 tail;
  float wetness = 0.2f;
  float sample_rate = 48000.0f;

  ReverbSlot();  // convolution engine (silent) at 48000 Hz; allocates its buffers
};

// "ir" selects an empty convolution engine (length fraction 1), "algo" the
// algorithmic one as if built afresh for the slot's rate (cleared, regen back at
// 0), also when that engine already runs. Either way a loaded response is
// removed and handed back in `retired` (free it off the lock), and builds still
// running become stale. Other words change nothing and return false.
bool reverb_slot_set_type(ReverbSlot& slot, std::string_view name, ir_reverb::PreparedIr& retired) noexcept;

bool reverb_slot_is_algo(const ReverbSlot& slot) noexcept;

// Predelay in ms, clamped to 0..150 and rounded to frames at the slot's rate;
// the ring is cleared only when the frame count changes.
void reverb_set_predelay_ms(ReverbSlot& slot, float ms) noexcept;

// Re-timing, bypass changes and the chain's recovery: engine reset, tail
// re-timed, wetness snapped, predelay kept in milliseconds with a cleared ring.
// The loaded response stays; when the rate changes, response builds still
// running are made stale, since they were resampled for the old rate.
void reverb_slot_reset(ReverbSlot& slot, float sample_rate) noexcept;

// Size change ("ir_length"), first step under the lock: only while the
// convolution engine runs and the clamped fraction moves by at least 1e-4; takes
// a new generation and references on the loaded channels.
std::optional<ir_reverb::IrResizeRequest> reverb_slot_begin_resize(ReverbSlot& slot, float size) noexcept;

// Response load, first step under the lock: the generation, length fraction and
// rate to build with; nothing while the algorithmic engine runs.
std::optional<ir_reverb::IrLoadTicket> reverb_slot_begin_load(ReverbSlot& slot) noexcept;

// Last step of a load or size change, under the lock: installs into the
// convolution engine when it still runs and the build is not stale. Afterwards
// `prepared` holds what must be freed off the lock.
void reverb_slot_install_ir(ReverbSlot& slot, ir_reverb::PreparedIr& prepared) noexcept;

// Removes the convolution engine's response (silent wet signal) and returns it
// for freeing off the lock; nothing while the algorithmic engine runs.
ir_reverb::PreparedIr reverb_slot_unload_ir(ReverbSlot& slot) noexcept;

// Processes an interleaved stereo block in place; a block without a full frame
// passes through unchanged.
void reverb_slot_process(ReverbSlot& slot, std::span<float> samples) noexcept;

// Module "reverb": "type_ir", "type_algo", "wetness", "tail_lo",
// "tail_mid", "tail_hi" (0..1), "predelay_ms", and "regen" (0..0.5, only while
// the algorithmic engine runs). Non-finite values are ignored. A type word hands
// the removed response back in `retired`. "ir_length" crosses the lock and is
// the caller's (reverb_slot_begin_resize). Returns false for words this function
// does not handle.
bool reverb_slot_set_param(ReverbSlot& slot, std::string_view word, float value,
                           ir_reverb::PreparedIr& retired) noexcept;

}  // namespace quiravo::fx::reverb_slot
