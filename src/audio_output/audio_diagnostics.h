// Audio diagnostics: an optional measuring aid for dropouts. When switched on
// (QUIRAVO_AUDIO_DIAGNOSTICS exactly "1", at start-up) the block host times
// every block and its two lock waits and reports the blocks that ran over
// their budget or started late, with the server's request each answers (see
// LateKind), so a late request of the server's shows apart from a late
// wake-up of ours; the voice engine reports samples cut on an audible value. Both push fixed-size events onto one lock-free queue without
// waiting; the "audio-diagnostics" thread turns them into at most 8 lines of
// each kind and one summary line per second that counts the lines left out,
// late blocks by their cause.
//
// Threads: push_audio_diag_event from the render thread (never waits, never
// allocates); the worker on its own thread; init once at start-up.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/mpsc_ring.h"

namespace quiravo::audio_output {

struct AudioDiagEvent {
  enum class Kind : std::uint8_t { Block = 0, SampleEnd = 1 };
  Kind kind = Kind::Block;
  // Block
  std::uint64_t stream_us = 0;
  std::uint64_t frames = 0;
  std::uint64_t gap_us = 0;
  std::uint64_t budget_us = 0;
  std::uint64_t total_us = 0;
  std::uint64_t vm_wait_us = 0;
  std::uint64_t render_us = 0;
  std::uint64_t fx_wait_us = 0;
  std::uint64_t fx_us = 0;
  std::uint64_t voices = 0;
  std::uint64_t note_starts = 0;
  std::uint64_t note_stops = 0;
  std::uint32_t rate = 0;
  // The server's request the block was rendered for (layers whose server
  // asks for data; `request_frames` 0 elsewhere): when the layer took it on
  // the stream's clock, the pause since the request before, and its size.
  std::uint64_t request_us = 0;
  std::uint64_t request_gap_us = 0;
  std::uint32_t request_frames = 0;
  // The block's start and the render thread (kernel id), so the worker can
  // ask the kernel how long that thread waited to run before the block.
  std::chrono::steady_clock::time_point started{};
  std::int64_t render_tid = 0;
  // Filled in by the worker: the render thread's time on the run queue
  // (runnable, not running) from the block before this one to now.
  bool run_wait_known = false;
  std::uint64_t run_wait_us = 0;
  // SampleEnd
  std::uint8_t midi = 0;
  std::uint8_t group = 0;
  bool fade_done = false;
  float discarded_l = 0.0f;
  float discarded_r = 0.0f;
};

using DiagQueue = MpscRing<AudioDiagEvent>;
inline constexpr std::size_t kDiagQueueCapacity = 1024;

// Events the queue refused; the worker swaps it with 0 once a second.
inline std::atomic<std::uint64_t> diag_dropped{0};

// Whether diagnostics are on (the queue is installed). One load; any thread.
bool audio_diagnostics_on() noexcept;
// Never waits: a full queue drops the event and counts it. Render thread.
void push_audio_diag_event(const AudioDiagEvent& event) noexcept;

// Start-up: reads QUIRAVO_AUDIO_DIAGNOSTICS; with exactly "1" installs the
// queue, logs the enabled line and starts "audio-diagnostics". Returns false
// only when the thread could not start (the caller stops the process).
bool init_audio_diagnostics();
// Whether a value of QUIRAVO_AUDIO_DIAGNOSTICS switches them on: exactly "1".
bool diagnostics_requested(const char* value) noexcept;
// The switch itself, for tests: installs `queue` (once per process).
bool install_audio_diagnostics(std::shared_ptr<DiagQueue> queue);

// Why a block started late (more than half a budget after its due time):
// - LateWakeup: ours. The render thread waited on the run queue (ready, not
//   running) for at least half of the lateness: the request was there and
//   the thread was not given a processor.
// - LateRequest: the server's. The thread was asleep, waiting for the
//   server's request, for most of the pause.
// When the kernel's run-queue figures are not known, the request tells: one
// that asked for about the whole pause at once came late from the server;
// requests in their usual pieces, or none to tell by (the null output,
// ALSA), count as our wake-up.
// None for a block that started on time (it may still have run long).
enum class LateKind : std::uint8_t { None, LateRequest, LateWakeup };
LateKind late_kind(const AudioDiagEvent& block) noexcept;
std::string_view late_kind_text(LateKind kind) noexcept;

// The rate limit of the worker, apart from its clock: feed it events and the
// time, and it logs what the worker would.
class DiagReporter {
 public:
  using Clock = std::chrono::steady_clock;
  explicit DiagReporter(Clock::time_point start) : window_start_(start) {}
  // Called after every wait, with or without an event.
  void tick(Clock::time_point now);
  void report(const AudioDiagEvent& event);

 private:
  Clock::time_point window_start_;
  std::uint32_t logged_blocks_ = 0;
  std::uint32_t logged_ends_ = 0;
  std::uint64_t extra_blocks_ = 0;
  // Of the blocks not printed: late by the server, late by us, only long.
  std::uint64_t extra_late_requests_ = 0;
  std::uint64_t extra_late_wakeups_ = 0;
  std::uint64_t extra_ends_ = 0;
};

// The render thread's run-queue time, sampled by the worker (about every
// 5 ms while a render thread is known), so a late block can be told by how
// long its thread waited to run since the block before it.
class RunWaitHistory {
 public:
  using Clock = std::chrono::steady_clock;
  void record(std::int64_t tid, Clock::time_point at, std::uint64_t wait_us);
  // The run-queue time of `tid` from the last sample at or before `since`
  // to `now_wait_us`; none without such a sample.
  std::optional<std::uint64_t> waited_since(std::int64_t tid, Clock::time_point since,
                                            std::uint64_t now_wait_us) const;

 private:
  static constexpr std::size_t kSamples = 128;  // over half a second at 5 ms
  struct Sample {
    Clock::time_point at;
    std::uint64_t wait_us = 0;
  };
  std::int64_t tid_ = 0;
  std::array<Sample, kSamples> samples_{};
  std::size_t next_ = 0;
  std::size_t count_ = 0;
};

// Body of "audio-diagnostics": drains the queue until `stop` is set.
void audio_diagnostics_worker(std::shared_ptr<DiagQueue> queue, const std::atomic<bool>& stop);

// The block's budget: max(frames x 1,000,000 / rate, 1) microseconds.
std::uint64_t block_budget_us(std::uint64_t frames, std::uint32_t rate) noexcept;

// Whole microseconds from `from` to `to`, 0 when `to` is earlier.
std::uint64_t micros_between(std::chrono::steady_clock::time_point from,
                             std::chrono::steady_clock::time_point to) noexcept;

}  // namespace quiravo::audio_output
