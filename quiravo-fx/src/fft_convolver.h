// Uniformly partitioned FFT convolution of a stereo pair, with a frame-by-frame
// ring interface whose latency is exactly one partition (B frames).
//
// The convolver has two halves. The engine (response spectra, frequency-domain
// delay line, overlap, the transform) is built by fft_convolver_build_engine on
// a command thread, away from the effects host's lock, because planning and
// allocating are slow; it is then swapped in under the lock, and the engine it
// replaces leaves the lock with the caller, who frees it after unlocking. The
// stream (input and output rings and their positions) is allocated when the
// convolver is built and never resized, so pushing frames and processing blocks
// on the audio thread allocate nothing.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "quiravo-fx/src/real_fft.h"

namespace quiravo::fx::fft_convolver {

// One channel of an engine. Spectra are kept as separate real and imaginary
// planes, partition after partition, B + 1 bins each, so the multiply-add over
// the bins runs on plain float arrays.
struct ChannelEngine {
  std::vector<float> ir_re, ir_im;    // response partitions, scaled by 1/(2B)
  std::vector<float> fdl_re, fdl_im;  // transforms of past input blocks
  std::vector<float> overlap;         // B: second halves of the last inverse
  // Terms of the next block's sum that need no new input: partition j's
  // product with the delay line's block j - 1 blocks old, for j >= 1. Stored
  // by tiles of kTermTile bins: tile t's row for partition j (kTermTile real
  // parts, then kTermTile imaginary parts) is row t * P + j, so the sum that
  // completes a block reads all rows of a tile, and all tiles, as one stream.
  std::vector<float> terms;
};

inline constexpr std::size_t kTermTile = 16;

struct ConvolverEngine {
  std::size_t block = 0;       // B; 0 while empty
  std::size_t partitions = 0;  // P; 0 while no response is set
  std::size_t fdl_pos = 0;     // slot of the newest block in the delay line
  std::size_t terms_ready = 1;  // terms 1 .. terms_ready - 1 are computed
  std::array<ChannelEngine, 2> channels;
  std::unique_ptr<real_fft::RealFft> fft;  // 2B points

  bool empty() const noexcept { return partitions == 0; }
};

struct FftConvolver {
  ConvolverEngine engine;
  std::size_t block = 0;        // the stream's partition size, fixed at construction
  std::vector<float> in_ring;   // B interleaved frames being collected
  std::vector<float> out_ring;  // 2B interleaved output frames
  std::size_t fill = 0;
  std::size_t read_pos = 0;
  std::size_t write_pos = 0;
  float sample_rate = 48000.0f;

  // An empty convolver for partitions of `block` frames (block >= 1): rings
  // allocated and zeroed, no engine. Command thread.
  FftConvolver(std::size_t block, float sample_rate);
};

// Builds the engine of a response: n = min(left, right) taps in ceil(n / block)
// partitions. Both spans empty (or one empty) give an empty engine. Allocates
// and plans; any thread but the audio thread. Fails only when the transform
// cannot be planned.
Result<ConvolverEngine> fft_convolver_build_engine(std::span<const float> left, std::span<const float> right,
                                                   std::size_t block);

// Swaps `engine` in (its block must equal the stream's, or it is empty); the
// replaced engine comes back in `engine` for the caller to free off the lock.
// The stream is not touched. Under the effects lock; no allocation.
void fft_convolver_swap_engine(FftConvolver& conv, ConvolverEngine& engine) noexcept;

// Moves the engine out, leaving the convolver empty (the stream untouched).
// Under the effects lock; the returned engine is freed by the caller off it.
ConvolverEngine fft_convolver_take_engine(FftConvolver& conv) noexcept;

// Convolves B interleaved frames in place through the engine; any other length,
// or an empty engine, zeroes the block. Audio thread.
void fft_convolver_process_block(ConvolverEngine& engine, std::span<float> frames) noexcept;

// Pushes input frames and reads as many output frames, each exactly B pushes
// after its input. While a block is being collected, each push computes its
// share of the products that do not depend on that block, so the push that
// completes it does only the transforms and the sums (the same sums, in the
// same order, as computing everything at once). `in` and `out` are interleaved and equally long; they may be
// the same span. Audio thread.
void fft_convolver_push(FftConvolver& conv, std::span<const float> in, std::span<float> out) noexcept;

// Fades the output that is computed but not read yet linearly towards zero, so
// that a response change lets the old tail fade instead of cutting it.
void fft_convolver_fade_pending(FftConvolver& conv) noexcept;

// Clears the running state (delay line, overlap, rings, positions) but keeps the
// response: a rate change or a recovery from a non-finite block. Never re-plans.
void fft_convolver_clear_state(FftConvolver& conv) noexcept;

}  // namespace quiravo::fx::fft_convolver
