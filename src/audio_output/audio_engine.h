// The per-block audio host: what the output stream's render callback runs for
// every device buffer. It lets the voice engine render the block under the
// voice manager's write lock, then (that lock released) applies the stream
// gains and routes, runs the instrument chain and the master section under the
// FxShared lock, feeds the recording taps, fades, soft-clips and writes the
// device buffer.
//
// Threads: audio_data_callback runs on the render thread of the open stream
// only; CallbackState belongs to that thread. It allocates nothing (the scratch
// arrays are sized when the stream opens and grow only for a longer block than
// any before), does no I/O and waits only on the two locks. The process-wide
// values below are single atomic words any thread may read.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_output/audio_diagnostics.h"
#include "audio_output/fx_host.h"
#include "common/mpsc_ring.h"
#include "quiravo-fx/src/dc_blocker.h"
#include "voice_manager/stem_tap.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::audio_output {

using voice_manager::StemTap;

// The channel on which the recorder hands the render callback its master tap:
// a tap installs it, an empty message removes it. Many senders, one receiver
// (the render thread of whichever stream is open).
using TapChannel = MpscRing<std::optional<StemTap>>;
std::shared_ptr<TapChannel> new_tap_channel();

// ---- Process-wide values the host writes every block.
inline std::atomic<std::uint64_t> audio_callback_count{0};
inline std::atomic<bool> first_callback_seen{false};
inline std::atomic<std::uint64_t> active_voice_count{0};
// While diagnostics are on: the longest block and the longest wait for the
// voice manager's lock, in microseconds, since a reader last swapped them with
// 0 (benchmarks).
inline std::atomic<std::uint64_t> longest_block_us{0};
inline std::atomic<std::uint64_t> longest_vm_wait_us{0};
// Peaks of streams 0..3 and of the output, as bit patterns of non-negative
// floats (an unsigned maximum of the patterns is the maximum of the values);
// the meter command swaps them with 0.
inline std::array<std::atomic<std::uint32_t>, 5> stream_peaks{};
inline std::atomic<bool> output_clipped{false};
// The quit path sets the request (and never clears it); the host answers with
// the done flag once the output is silent.
inline std::atomic<bool> quit_fade_requested{false};
inline std::atomic<bool> quit_fade_done{false};

// The quit path: clears the done flag, requests the quit fade and checks every
// millisecond, for at most 80 ms, whether the host has fallen silent. The
// request is never withdrawn: the output stays silent until the process ends.
// Any thread but the render thread.
bool quit_fade_guard();

// The shell's hold on the quit handshake: dropping it, when the shell clears
// its resources at exit, runs quit_fade_guard once more (a no-op wait when
// the run-event handler's run already silenced the output).
class QuitFadeGuard {
 public:
  QuitFadeGuard() = default;
  QuitFadeGuard(const QuitFadeGuard&) = delete;
  QuitFadeGuard& operator=(const QuitFadeGuard&) = delete;
  ~QuitFadeGuard() { quit_fade_guard(); }
};

// The render callback's scratch state for one open stream.
struct StreamBuffers {
  // For a stream at `rate` (48000 when 0) whose blocks hold `block_frames`.
  StreamBuffers(std::uint32_t rate, std::size_t block_frames);

  std::array<std::vector<float>, kStreamCount> streams;
  std::vector<float> fx_bus;
  std::vector<float> master_bus;
  // 1 where the master bus held a non-finite sample this block: the device gets
  // silence there, not the high-pass's answer to it.
  std::vector<std::uint8_t> master_silenced;
  std::vector<float> volume_ramp;
  std::array<fx::dc_blocker::DcBlocker, kStreamCount> stream_hpf;
  fx::dc_blocker::DcBlocker master_hpf;
  float fade_gain = 0.0f;
  std::uint32_t fade_in_pos = 0;
  std::uint32_t fade_in_len = 1;
  float quit_step = 1.0f;

  // Grows (never shrinks) every array for a block of `frames`. Allocates only
  // for a block longer than any before.
  void reserve_frames(std::size_t frames);
};

// The diagnostics' memory of the stream's previous block.
struct DiagState {
  std::chrono::steady_clock::time_point stream_start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> prev_block_start;
  std::uint64_t seen_note_starts = 0;
  std::uint64_t seen_note_stops = 0;
  std::uint32_t rate = 48000;
  std::int64_t render_tid = 0;  // the render thread's kernel id, once seen
};

// Everything the render callback of one stream owns.
struct CallbackState {
  CallbackState(voice_manager::SharedVoiceManager voices, FxShared fx, std::shared_ptr<TapChannel> taps,
                std::uint32_t rate, std::size_t block_frames);

  StreamBuffers buffers;
  voice_manager::SharedVoiceManager voices;
  FxShared fx;
  std::shared_ptr<TapChannel> tap_channel;
  std::optional<StemTap> master_tap;  // a new stream starts without one
  // The block's clones of the recorder's stem taps, sent outside both locks.
  std::array<std::optional<StemTap>, 3> stem_taps;
  DiagState diag;
};

// Fills `output` (interleaved by `channels`, at least 1) with one block.
// Render thread.
void audio_data_callback(std::span<float> output, std::size_t channels, CallbackState& state) noexcept;

// Writes the lines the render thread has noted since the last call (the first
// block's size, the effects chains going idle and waking, every thousandth
// block): the render thread itself formats and writes none. Any thread but the
// render thread; the audio supervisor calls it on each turn.
void log_render_notes();

// The effects half of the block (everything after the voice render): streams
// 0..3 of `state.buffers` hold the block's 2n samples each; `stem_taps` holds
// the block's clones. Split out so the routing can be driven without voices.
// Render thread.
void host_effects_block(std::span<float> output, std::size_t channels, std::size_t frames,
                        CallbackState& state) noexcept;

// The output's soft clip: non-finite to 0, unchanged up to 0.89, then a tanh
// knee towards 0.99, clamped to [-1, 1].
float soft_clip(float x) noexcept;

// Reads a peak stored in stream_peaks.
float peak_value(std::uint32_t bits) noexcept;

}  // namespace quiravo::audio_output
