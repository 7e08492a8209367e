// One output frame of one sampled voice: cubic read, loop wrap with its
// crossfade and per-cycle shaping, shelf, gains and fades, cut position,
// balance, end of sample and the voice's output history. Audio thread, inside
// the block render; allocates nothing.
#pragma once

#include <cstddef>
#include <span>

#include "file_access/loaded_sample.h"
#include "voice_manager/voice.h"

namespace quiravo::voice_manager {

struct SampleFrame {
  bool live = false;  // false: the voice ended in this frame (silence)
  float left = 0.0f;
  float right = 0.0f;
};

// 4-point Catmull-Rom read of one channel at source frame x; 0 past the last frame.
float read_cubic(const file_access::SampleBuffer& channel, double x);

// `rate` is the output sample rate.
SampleFrame render_sample_frame(Voice& voice, float rate);

// `frames` frames of the voice added into an interleaved stereo buffer (the
// voice's stream); the same arithmetic as render_sample_frame frame by frame,
// with everything that is fixed for the block worked out once.
void render_sample_block(Voice& voice, float rate, std::size_t frames, float* interleaved);

// Two voices' blocks at once, `a` before `b` in the sums, when each is one
// steady stretch of a mono voice with no loop filter and the brightness shelf
// or the release-tail ring: their reads, and their shelves' recursions, run
// side by side instead of one after the other. The bits of
// render_sample_block on a, then on b. False, with nothing rendered, for any
// other pair.
bool render_sample_pair(Voice& a, Voice& b, float rate, std::size_t frames, float* interleaved_a,
                        float* interleaved_b);

// Up to four voices' blocks at once, each added after the voice before it
// (the bits of render_sample_block on each in turn), for as many of them,
// from the first on, as render_sample_pair would take. Three or four run a
// voice to a vector lane, their reads and shelves in one loop. Returns how
// many of the first voices it rendered; 0, with nothing rendered, when fewer
// than two qualify. `interleaved[k]` is voice k's stream.
std::size_t render_sample_group(std::span<Voice* const> voices, float rate, std::size_t frames,
                                std::span<float* const> interleaved);

// The instructions render_sample_group's lanes run on: SSE2, which every
// x86-64 processor has, or AVX (the default where the processor has it).
// Both give the same bits; tests set each in turn. Setting a width the
// processor lacks leaves the setting as it was.
enum class LaneWidth { Sse2, Avx };
bool lane_width_available(LaneWidth width);
void set_lane_width(LaneWidth width);
LaneWidth lane_width();

// Whether a sampled voice has finished: the block render retires it.
bool sample_voice_finished(const Voice& voice);

}  // namespace quiravo::voice_manager
