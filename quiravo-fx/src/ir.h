// Stage 4 of the instrument chain: the cabinet impulse response, applied with no
// dry mix. Up to 48000 Hz it convolves directly, without latency; above, where
// the responses grow with the rate, it runs an FFT convolver with 256-frame
// partitions and is exactly 256 frames late. Without a response it passes the
// signal unchanged.
//
// Owned by the effects host under its lock. A loaded response is prepared on the
// command thread without the lock (copies, histories, the FFT engine) and
// swapped in under it; the parts it replaces come back for freeing after
// unlocking. Re-timing for a new rate rebuilds the path under the lock while the
// stream is stopped. Processing allocates nothing.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "common/result.h"
#include "quiravo-fx/src/fft_convolver.h"

namespace quiravo::fx::cabinet_ir {

inline constexpr std::size_t kCabinetBlock = 256;
inline constexpr float kDirectPathMaxRate = 48000.0f;

// The swappable part: the response and the path built for one rate. Also what
// an install, re-time or unload hands back for freeing off the lock.
struct CabinetPath {
  std::vector<float> ir_l, ir_r;  // the loaded response, both n long
  // Direct path: the taps, and per channel a linear history of the last n - 1
  // inputs followed by room for one piece of a block.
  std::vector<float> taps_l, taps_r;
  std::vector<float> hist_l, hist_r;
  fft_convolver::ConvolverEngine engine;  // FFT path
  float sample_rate = 48000.0f;           // the rate the path was built for
};

struct CabinetIr {
  CabinetPath path;
  fft_convolver::FftConvolver conv{kCabinetBlock, 48000.0f};
  float sample_rate = 48000.0f;
};

// Builds the path for a response at `sample_rate`: both channels cut to the
// shorter length. Command thread, without the lock.
Result<CabinetPath> cabinet_ir_prepare(std::vector<float> left, std::vector<float> right, float sample_rate);

// Installs a prepared response under the lock when it was built for the unit's
// present rate; a response built across a re-time is refused (false) because it
// was resampled for the old rate. Either way `prepared` then holds what must be
// freed off the lock. The running state is cleared.
bool cabinet_ir_install(CabinetIr& cab, CabinetPath& prepared) noexcept;

// Removes the response; the unit passes the signal unchanged afterwards.
CabinetPath cabinet_ir_unload(CabinetIr& cab) noexcept;

// Re-timing: stores the rate and rebuilds the path for it from the loaded
// response (allocating: the stream is stopped while the host re-times). The
// replaced path comes back for freeing after unlocking.
Result<CabinetPath> cabinet_ir_reinit(CabinetIr& cab, float sample_rate);

// The chain's recovery: histories and rings cleared, nothing rebuilt.
void cabinet_ir_clear_state(CabinetIr& cab) noexcept;

// Processes an interleaved stereo block in place. Audio thread. The direct
// path runs an AVX2 build of its loops where the processor has AVX2; both
// builds give the same bits.
void cabinet_ir_process(CabinetIr& cab, std::span<float> samples) noexcept;

// For tests and benchmarks: whether the direct path may use its AVX2 build
// (still only where the processor has it). Any thread.
void set_cabinet_avx2(bool on);

}  // namespace quiravo::fx::cabinet_ir
