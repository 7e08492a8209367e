/*
 * Carries timing and sample-end events from the render thread to a background worker that prints a
 * rate-limited report. install_audio_diagnostics publishes one queue through a single atomic
 * pointer, which push_audio_diag_event loads on every push, and points the voice engine's
 * sample-end sink at that same push path. The worker polls the queue, and while it is empty it
 * records the render thread's run-queue time into a RunWaitHistory. A late block can then be split
 * by late_kind into our wake-up or the server's request. DiagReporter prints at most 8 lines of
 * each kind per one-second window and folds the rest into a summary. Installation happens at most
 * once, and the pointer is never reset.
 */
#include "audio_output/audio_diagnostics.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/log.h"
#include "common/named_thread.h"
#include "platform/realtime_scheduling.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::audio_output {

namespace {

constexpr std::string_view kTarget = "quiravo::audio_diagnostics";
// Per kind (blocks and sample ends) and per one-second window, lines beyond this count are only
// tallied for the summary.
constexpr std::uint32_t kLinesPerWindow = 8;

// Set once, never cleared: the render thread reads it every block.
std::atomic<DiagQueue*> g_queue{nullptr};
// Keeps the installed queue alive for the life of the process.
std::shared_ptr<DiagQueue>& installed_queue() {
  // g_queue holds only the raw pointer, so this shared_ptr is what keeps the queue alive after the
  // caller drops its own copy.
  static std::shared_ptr<DiagQueue> queue;
  return queue;
}

// Sink handed to the voice engine: it turns one sample-end report into a SampleEnd event and
// pushes it like any other, so a full queue drops and counts it too.
void push_sample_end(const voice_manager::SampleEndEvent& e) {
  AudioDiagEvent event;
  event.kind = AudioDiagEvent::Kind::SampleEnd;
  event.midi = e.midi;
  event.group = e.group;
  event.fade_done = e.fade_done;
  event.discarded_l = e.discarded_l;
  event.discarded_r = e.discarded_r;
  push_audio_diag_event(event);
}

}  // namespace

bool audio_diagnostics_on() noexcept { return g_queue.load(std::memory_order_acquire) != nullptr; }

void push_audio_diag_event(const AudioDiagEvent& event) noexcept {
  DiagQueue* queue = g_queue.load(std::memory_order_acquire);
  if (queue == nullptr) return;
  AudioDiagEvent copy = event;
  // A full queue never makes the render thread wait: the event is lost and only counted, and
  // DiagReporter::tick reports the count once a second.
  if (!queue->try_push(copy)) diag_dropped.fetch_add(1, std::memory_order_relaxed);
}

bool install_audio_diagnostics(std::shared_ptr<DiagQueue> queue) {
  DiagQueue* expected = nullptr;
  // Only the first caller swaps null for its queue; any later call returns false, leaves the sink
  // as it was and leaves its own queue unused.
  if (!g_queue.compare_exchange_strong(expected, queue.get())) return false;
  // This runs after the pointer is published, so a push may reach the queue before this reference
  // is set; the parameter still owns the queue until this move.
  installed_queue() = std::move(queue);
  voice_manager::install_audio_diag_sink(&push_sample_end);
  return true;
}

bool init_audio_diagnostics() {
  // Anything but exactly "1" leaves diagnostics off and still counts as success, including an
  // unset variable, "0", "true" or "1 " with a space.
  if (!diagnostics_requested(std::getenv("QUIRAVO_AUDIO_DIAGNOSTICS"))) return true;
  auto queue = std::make_shared<DiagQueue>(kDiagQueueCapacity);
  // Already installed, as a test may do: not an error, and neither a second worker nor a second
  // enabled line is started.
  if (!install_audio_diagnostics(queue)) return true;
  log::info(kTarget,
            "[AUDIO-DIAG] enabled: callback budget/lock timing and audible sample ends; warnings are suspects, not "
            "confirmed device underruns");
  // Static so the reference the worker holds stays valid after this function returns; nothing here
  // sets it, so the worker runs until the process ends.
  static std::atomic<bool> never_stop{false};
  try {
    // The lambda keeps its own queue reference and the thread is detached; an exception while
    // starting it is the only case that returns false.
    spawn_named("audio-diagnostics", [queue] { audio_diagnostics_worker(queue, never_stop); }).detach();
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

bool diagnostics_requested(const char* value) noexcept {
  return value != nullptr && std::string_view(value) == "1";
}

LateKind late_kind(const AudioDiagEvent& e) noexcept {
  // Late means a gap since the previous block's start above 1.5 budgets: with a 10000 us budget, a
  // 15000 us gap is on time and 15001 us is late.
  if (e.gap_us <= e.budget_us + e.budget_us / 2) return LateKind::None;
  if (e.run_wait_known) {
    const std::uint64_t late_us = e.gap_us - e.budget_us;
    // At least half the lateness spent runnable but not running is our delay. Example: budget
    // 10000, gap 30000, lateness 20000; a run wait of 10000 gives LateWakeup, 9999 gives
    // LateRequest.
    return 2 * e.run_wait_us >= late_us ? LateKind::LateWakeup : LateKind::LateRequest;
  }
  // Without run-queue figures and without a request size or rate to compare against, the lateness
  // is put down to our wake-up.
  if (e.request_frames == 0 || e.rate == 0) return LateKind::LateWakeup;
  // The request asked for the pause's worth, give or take a block: the
  // server let the pause pass without asking.
  const std::uint64_t asked_us = std::uint64_t{e.request_frames} * 1'000'000 / e.rate;
  // Example: 2048 frames at 48000 Hz asks for 42666 us; with a 10000 us budget, a request gap up
  // to 52666 us counts as the server's, a longer one as our wake-up.
  return asked_us + e.budget_us >= e.request_gap_us ? LateKind::LateRequest : LateKind::LateWakeup;
}

std::string_view late_kind_text(LateKind kind) noexcept {
  switch (kind) {
    case LateKind::LateRequest:
      return "request";
    case LateKind::LateWakeup:
      return "wakeup";
    case LateKind::None:
      break;
  }
  // None, and any value outside the three cases, reads "no".
  return "no";
}

void DiagReporter::tick(Clock::time_point now) {
  // Called on every poll; nothing is reset until a full second has passed since the window began.
  if (now - window_start_ < std::chrono::seconds(1)) return;
  // Read and zeroed in one step, so drops that happen after this point count toward the next
  // window.
  const std::uint64_t dropped = diag_dropped.exchange(0, std::memory_order_relaxed);
  // A second in which nothing was held back or dropped prints no summary.
  if (extra_blocks_ != 0 || extra_ends_ != 0 || dropped != 0) {
    // long_only is derived: held-back blocks that were classed neither as a late request nor as a
    // late wake-up.
    log::warn(kTarget,
              "[AUDIO-DIAG] additional_blocks={} (late_request={} late_wakeup={} long_only={}) "
              "additional_sample_ends={} queue_dropped={} in last second",
              extra_blocks_, extra_late_requests_, extra_late_wakeups_,
              extra_blocks_ - extra_late_requests_ - extra_late_wakeups_, extra_ends_, dropped);
  }
  // The new window starts at this tick, not at the old start plus one second, so a window
  // stretches by however late the tick came.
  window_start_ = now;
  logged_blocks_ = logged_ends_ = 0;
  extra_blocks_ = extra_ends_ = 0;
  extra_late_requests_ = extra_late_wakeups_ = 0;
}

void DiagReporter::report(const AudioDiagEvent& e) {
  if (e.kind == AudioDiagEvent::Kind::Block) {
    const LateKind late = late_kind(e);
    // Past 8 printed blocks in this window, a block only adds to the counts, with its late cause,
    // for the summary.
    if (logged_blocks_ >= kLinesPerWindow) {
      ++extra_blocks_;
      extra_late_requests_ += late == LateKind::LateRequest;
      extra_late_wakeups_ += late == LateKind::LateWakeup;
      return;
    }
    ++logged_blocks_;
    // A block is pushed for lateness, for running over budget, or both; these two flags show which
    // applied.
    const bool over_budget = e.total_us > e.budget_us;
    const bool late_gap = late != LateKind::None;
    log::warn(kTarget,
              "[AUDIO-DIAG] BLOCK stream_ms={} frames={} rate={} budget_us={} total_us={} over_budget={} gap_us={} "
              "late_gap={} vm_wait_us={} render_us={} fx_wait_us={} fx_us={} voices={} note_starts={} note_stops={} "
              "request_us={} request_gap_us={} request_frames={} run_wait_us={} late={}",
              e.stream_us / 1000, e.frames, e.rate, e.budget_us, e.total_us, over_budget, e.gap_us, late_gap,
              e.vm_wait_us, e.render_us, e.fx_wait_us, e.fx_us, e.voices, e.note_starts, e.note_stops, e.request_us,
              e.request_gap_us, e.request_frames,
              e.run_wait_known ? std::to_string(e.run_wait_us) : std::string("unknown"), late_kind_text(late));
    return;
  }
  // Sample ends have their own 8-line allowance, separate from blocks.
  if (logged_ends_ >= kLinesPerWindow) {
    ++extra_ends_;
    return;
  }
  ++logged_ends_;
  log::warn(kTarget,
            "[AUDIO-DIAG] SAMPLE_END midi={} group={} discarded_l={:.6f} discarded_r={:.6f} fade_done={} (unfaded "
            "sample-end suspect; discarded value is not actual output)",
            e.midi, e.group, e.discarded_l, e.discarded_r, e.fade_done);
}

void RunWaitHistory::record(std::int64_t tid, Clock::time_point at, std::uint64_t wait_us) {
  // A different thread id discards the old samples, because run-queue totals of two threads cannot
  // be subtracted from each other.
  if (tid != tid_) {
    tid_ = tid;
    count_ = next_ = 0;
  }
  // Ring of kSamples: next_ is the slot to overwrite and count_ stops at kSamples, so once full
  // the oldest sample is replaced.
  samples_[next_] = {at, wait_us};
  next_ = (next_ + 1) % kSamples;
  count_ = std::min(count_ + 1, kSamples);
}

std::optional<std::uint64_t> RunWaitHistory::waited_since(std::int64_t tid, Clock::time_point since,
                                                          std::uint64_t now_wait_us) const {
  if (tid != tid_) return std::nullopt;
  // Newest first: the first sample at or before `since`.
  for (std::size_t i = 1; i <= count_; ++i) {
    // i = 1 is the newest sample: with next_ 0 and count_ 128, this reads slot 127, then 126, and
    // so on down to slot 0.
    const Sample& sample = samples_[(next_ + kSamples - i) % kSamples];
    // Run-queue time is a running total, so the wait is a difference; a current total below the
    // sample gives 0 rather than wrapping around.
    if (sample.at <= since) return now_wait_us >= sample.wait_us ? now_wait_us - sample.wait_us : 0;
  }
  // No stored sample is old enough to serve as a baseline, so the block keeps run_wait_known
  // false.
  return std::nullopt;
}

namespace {

// A late block gets its render thread's run-queue time since the block before.
void add_run_wait(AudioDiagEvent& e, const RunWaitHistory& history) {
  if (e.kind != AudioDiagEvent::Kind::Block || e.render_tid == 0) return;
  // Same 1.5-budget lateness test as late_kind, so on-time blocks never query the kernel.
  if (e.gap_us <= e.budget_us + e.budget_us / 2) return;
  const auto now_wait = platform::thread_run_queue_us(e.render_tid);
  if (!now_wait) return;
  // The previous block began gap_us before this one; the wait is measured from the last sample
  // taken no later than that start.
  const auto previous_start = e.started - std::chrono::microseconds(e.gap_us);
  if (const auto waited = history.waited_since(e.render_tid, previous_start, *now_wait)) {
    e.run_wait_known = true;
    e.run_wait_us = *waited;
  }
}

}  // namespace

void audio_diagnostics_worker(std::shared_ptr<DiagQueue> queue, const std::atomic<bool>& stop) {
  using Clock = DiagReporter::Clock;
  DiagReporter reporter(Clock::now());
  RunWaitHistory history;
  // Latest nonzero render thread seen in an event; until one arrives, sample() does nothing.
  std::int64_t render_tid = 0;
  const auto sample = [&] {
    if (render_tid == 0) return;
    if (const auto wait = platform::thread_run_queue_us(render_tid)) history.record(render_tid, Clock::now(), *wait);
  };
  while (!stop.load(std::memory_order_relaxed)) {
    // The queue never blocks its producers, so the worker polls it: at most
    // 250 ms pass between two looks at the window.
    const auto deadline = Clock::now() + std::chrono::milliseconds(250);
    std::optional<AudioDiagEvent> event;
    // Polls every 5 ms, recording run-queue time whenever the queue is empty, until an event
    // arrives, 250 ms pass or stop is set.
    while (!(event = queue->try_pop()) && Clock::now() < deadline && !stop.load(std::memory_order_relaxed)) {
      sample();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Ticks before reporting, so a window that is due is summarised before the new event is
    // counted into the next one.
    reporter.tick(Clock::now());
    if (!event) continue;
    // Run wait is added before render_tid is updated, so the first event from a new thread finds
    // no matching history.
    add_run_wait(*event, history);
    if (event->render_tid != 0) render_tid = event->render_tid;
    reporter.report(*event);
  }
}

std::uint64_t block_budget_us(std::uint64_t frames, std::uint32_t rate) noexcept {
  // A zero rate gives a 1 us budget instead of a division by zero.
  if (rate == 0) return 1;
  // Example: 512 frames at 48000 Hz gives 512000000 / 48000 = 10666 us; the floor of 1 stops 0
  // frames from giving a zero budget.
  return std::max<std::uint64_t>(frames * 1'000'000 / rate, 1);
}

std::uint64_t micros_between(std::chrono::steady_clock::time_point from,
                             std::chrono::steady_clock::time_point to) noexcept {
  // A `to` at or before `from` gives 0 rather than a negative count cast to unsigned.
  if (to <= from) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(to - from).count());
}

}  // namespace quiravo::audio_output
