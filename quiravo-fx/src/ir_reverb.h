// The convolution engine of the reverb slot: a stereo impulse response applied
// without latency. The response is split into three zones whose delays add up
// exactly: the first 64 taps as a direct FIR, taps 64..2047 in a convolver with
// 64-frame partitions (64 frames late, the zone's own offset) and the rest in one
// with 2048-frame partitions (2048 frames late).
//
// A response is built into a PreparedIr on a command thread without the effects
// lock (cutting, fading, planning, transforming) and installed under the lock by
// swapping. Every install, unload and type switch hands the replaced parts back
// in a PreparedIr that the command thread frees after unlocking, so nothing is
// allocated or freed under the lock. Generation numbers settle races: a build
// older than the installed response is dropped, and unloading or re-timing for a
// new rate advances the generation so that a build still running is stale.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/result.h"
#include "quiravo-fx/src/fft_convolver.h"

namespace quiravo::fx::ir_reverb {

// One channel of a loaded response at the engine rate, shared and immutable; a
// null handle is an empty channel. Dropping the last reference frees it, which
// the command thread does after unlocking.
using IrChannel = std::shared_ptr<const std::vector<float>>;

inline std::size_t ir_channel_length(const IrChannel& ch) noexcept { return ch ? ch->size() : 0; }

// The pair a loader makes: one shared vector when both channels are equal sample
// for sample. Command thread.
std::pair<IrChannel, IrChannel> make_ir_channel_pair(std::vector<float> left, std::vector<float> right);

inline constexpr std::size_t kHeadTaps = 64;
inline constexpr std::size_t kShortBlock = 64;
inline constexpr std::size_t kLongBlock = 2048;

// A built response, or, after an install, unload or type switch, the parts it
// replaced: free it off the effects lock.
struct PreparedIr {
  std::vector<float> ir_l, ir_r;  // the cut and faded response
  std::array<float, kHeadTaps> head_l{}, head_r{};  // head[63 - i] = ir[i]
  fft_convolver::ConvolverEngine short_engine, long_engine;
  IrChannel src_l, src_r;
  std::uint64_t generation = 0;
  float size = 1.0f;
};

struct IrReverb {
  std::vector<float> ir_l, ir_r;
  std::array<float, kHeadTaps> head_l{}, head_r{};
  std::array<float, 2 * kHeadTaps> head_hist_l{}, head_hist_r{};
  std::size_t head_pos = 0;
  fft_convolver::FftConvolver conv_short;
  fft_convolver::FftConvolver conv_long;
  IrChannel src_l, src_r;
  std::uint64_t installed_gen = 0;
  std::uint64_t gen_counter = 0;
  float size = 1.0f;  // length fraction in use, 0.01..1
  float sample_rate = 48000.0f;
  // Outputs of the two convolvers for one piece of a block.
  std::vector<float> short_out, long_out;

  // An empty (silent) engine; allocates its rings and work buffers.
  explicit IrReverb(float sample_rate = 48000.0f);
};

// What a size change hands from under the lock to the build without it.
struct IrResizeRequest {
  IrChannel src_l, src_r;
  std::uint64_t generation = 0;
  float size = 1.0f;
  float sample_rate = 48000.0f;
};

// What a response load reads under the lock before building without it.
struct IrLoadTicket {
  std::uint64_t generation = 0;
  float size = 1.0f;
  float sample_rate = 48000.0f;
};

// Builds a response: size clamped to 0.01..1, n = min(L, max(nearest(size x L),
// 32)) taps, faded linearly to zero below size 0.999, split into the three
// zones. Command thread, without the lock. Fails only when a transform cannot be
// planned.
Result<PreparedIr> ir_reverb_prepare_ir(IrChannel left, IrChannel right, std::uint64_t generation, float size,
                                        float sample_rate);

// The build of a size change, with its own references on the channels.
Result<PreparedIr> ir_reverb_prepare_from_request(const IrResizeRequest& request);

// Installs `prepared` unless it is older than the installed response; afterwards
// `prepared` holds the replaced parts (or the dropped build). The streams and
// head histories stay: a previous response's computed tail fades out; an empty
// response clears them. Under the lock.
void ir_reverb_install_ir(IrReverb& reverb, PreparedIr& prepared) noexcept;

// Takes the next generation for a response load. Under the lock.
IrLoadTicket ir_reverb_begin_load(IrReverb& reverb) noexcept;

// Advances the generation and marks it installed: every build still running
// becomes stale.
void ir_reverb_advance_generation(IrReverb& reverb) noexcept;

// Removes the response (generation advanced, heads zeroed, running state
// cleared): the wet signal is silent afterwards. The channels, response and
// engines come back for the caller to free off the lock. Under the lock.
PreparedIr ir_reverb_unload(IrReverb& reverb) noexcept;

// Re-timing and recovery: the rate is stored, delay lines, overlaps, head
// histories and rings cleared; the response stays and nothing is re-planned.
void ir_reverb_reset(IrReverb& reverb, float sample_rate) noexcept;

// Turns an interleaved stereo block into the wet signal in place; silence while
// no response is loaded. Audio thread; longer blocks than kMaxBlockFrames run in
// pieces.
void ir_reverb_process(IrReverb& reverb, std::span<float> samples) noexcept;

}  // namespace quiravo::fx::ir_reverb
