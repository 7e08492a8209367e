/*
 * Opens and watches the output stream. start makes the first open and sets the timers; turn runs
 * every loop pass: it waits up to 250 ms for the error signal, then treats any change in
 * audio_callback_count as progress. It reopens after a failed open once the backoff has passed,
 * 300 ms after a first signal, or after a stall. reopen drops the old stream before opening the
 * new one, and announces only on success. AudioSupervisorThread runs start, then turn until stop_
 * is set, and hands the first result to wait_first_report under mutex_.
 */
#include "audio_output/audio_supervisor.h"

#include "audio_output/audio_engine.h"

#include <algorithm>

#include "common/log.h"
#include "common/named_thread.h"

namespace quiravo::audio_output {

namespace {

constexpr std::string_view kAudioSupervisorTarget = "quiravo::audio_supervisor";
constexpr std::uint64_t kBackoffMs[] = {500, 1000, 2000, 5000};
constexpr std::uint64_t kSignalDelayMs = 300;
constexpr std::uint64_t kStallMs = 1500;
constexpr std::uint64_t kTurnMs = 250;

// Callers pass n of at least 1: 1 gives 500, 2 gives 1000, 3 gives 2000, and 4 or more give 5000
// ms. An n of 0 would wrap to UINT32_MAX and also give 5000.
std::uint64_t backoff(std::uint32_t n) { return kBackoffMs[std::min<std::uint32_t>(n - 1, 3)]; }

// Gives 0 rather than wrapping when `then` is later than `now`.
std::uint64_t since(std::uint64_t now, std::uint64_t then) { return now > then ? now - then : 0; }

std::string device_text(const std::optional<std::string>& device) {
  return device ? "Some(\"" + *device + "\")" : "None";
}

}  // namespace

std::uint64_t SteadySupervisorClock::now_ms() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}

bool SteadySupervisorClock::wait_signal(SupervisorSignal& signal, std::uint64_t ms) {
  return signal.wait_for(std::chrono::milliseconds(ms));
}

AudioSupervisor::AudioSupervisor(platform::AudioBackend& backend, OpenHandles handles, RestartNotifier notifier,
                                 SupervisorClock& clock)
    : backend_(backend), handles_(std::move(handles)), notifier_(std::move(notifier)), clock_(clock) {
  if (!handles_.signal) handles_.signal = std::make_shared<SupervisorSignal>();
}

Result<std::uint32_t> AudioSupervisor::start() {
  // The count is read before the open, so the new stream's first callbacks show up as progress on
  // the next turn.
  seen_count_ = audio_callback_count.load(std::memory_order_relaxed);
  auto opened_output = open_output_stream(backend_, handles_);
  const std::uint64_t now = clock_.now_ms();
  last_progress_ = now;
  stall_reopens_ = 0;
  signalled_ = false;
  if (!opened_output) {
    failures_ = 1;
    retry_at_ = now + kBackoffMs[0];
    down_ = true;
    return Error(opened_output.error().full_text());
  }
  const std::uint32_t rate = opened_output->sample_rate;
  stream_ = std::move(opened_output).value();
  failures_ = 0;
  down_ = false;
  return rate;
}

void AudioSupervisor::turn() {
  log_render_notes();
  // Only the first signal since the last open records a time, so more signals cannot push the 300
  // ms reopen further out.
  if (clock_.wait_signal(*handles_.signal, kTurnMs) && !signalled_) {
    first_signal_at_ = clock_.now_ms();
    signalled_ = true;
  }
  const std::uint64_t now = clock_.now_ms();
  const std::uint64_t count = audio_callback_count.load(std::memory_order_relaxed);
  if (count != seen_count_) {
    seen_count_ = count;
    last_progress_ = now;
    stall_reopens_ = 0;
  }
  if (down_) {
    if (now >= retry_at_) reopen(now);
    return;
  }
  // Each stall reopen that brings no callbacks lengthens both waits: after one, a stall needs 500
  // + 1500 = 2000 ms. Progress resets stall_reopens_ to 0.
  const std::uint64_t extra = stall_reopens_ == 0 ? 0 : backoff(stall_reopens_);
  if (signalled_ && since(now, first_signal_at_) >= extra + kSignalDelayMs) {
    reopen(now);
  } else if (since(now, last_progress_) >= extra + kStallMs) {
    reopen(now);
  }
}

void AudioSupervisor::reopen(std::uint64_t) {
  // Saturating, so backoff never sees a wrapped 0.
  if (stall_reopens_ != UINT32_MAX) ++stall_reopens_;
  stream_.reset();  // stops the old stream before the new one opens
  auto opened_output = open_output_stream(backend_, handles_);
  const std::uint64_t now = clock_.now_ms();
  signalled_ = false;
  if (!opened_output) {
    log::warn(kAudioSupervisorTarget, "Audio engine reopen failed: {}", opened_output.error().full_text());
    last_progress_ = now;
    if (failures_ != UINT32_MAX) ++failures_;
    // start's failure set failures_ to 1 with 500 ms, so the first failed reopen makes it 2 and
    // waits 1000 ms, then 2000, then 5000 ms each time.
    retry_at_ = now + backoff(failures_);
    down_ = true;
    return;
  }
  opened(std::move(opened_output).value(), now);
  announce();
}

void AudioSupervisor::opened(OpenedOutput output, std::uint64_t now) {
  stream_ = std::move(output);
  last_progress_ = now;
  failures_ = 0;
  down_ = false;
}

void AudioSupervisor::announce() const {
  if (!stream_) return;
  log::info(kAudioSupervisorTarget, "Audio engine restarted at {} Hz (device: {})", stream_->sample_rate,
            device_text(stream_->device_name));
  if (notifier_) notifier_(EngineRestartInfo{stream_->device_name, stream_->sample_rate});
}

AudioSupervisorThread::AudioSupervisorThread(std::shared_ptr<platform::AudioBackend> backend, OpenHandles handles,
                                             RestartNotifier notifier)
    : backend_(std::move(backend)), handles_(std::move(handles)), notifier_(std::move(notifier)) {
  if (!handles_.signal) handles_.signal = std::make_shared<SupervisorSignal>();
  try {
    thread_ = spawn_named("audio-supervisor", [this] { run(); });
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex_);
    // Filling report_ here makes wait_first_report return the spawn error at once instead of
    // waiting out its limit.
    report_ = Result<std::uint32_t>(Error(std::string("Could not spawn the audio supervisor thread: ") + e.what()));
  }
}

AudioSupervisorThread::~AudioSupervisorThread() {
  stop_.store(true);
  if (thread_.joinable()) thread_.join();
}

void AudioSupervisorThread::run() {
  SteadySupervisorClock clock;
  AudioSupervisor supervisor(*backend_, handles_, notifier_, clock);
  Result<std::uint32_t> first = supervisor.start();
  bool announce = false;
  {
    std::lock_guard lock(mutex_);
    // True only when start-up timed out before this report and the open succeeded. The announce
    // runs after the lock is released, so the notifier never runs with mutex_ held.
    announce = abandoned_ && first.ok();
    report_ = std::move(first);
  }
  reported_cv_.notify_all();
  if (announce) supervisor.announce();
  while (!stop_.load(std::memory_order_relaxed)) supervisor.turn();
}

Result<std::uint32_t> AudioSupervisorThread::wait_first_report(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The predicate also covers a report stored before the wait began, and any spurious wakeup.
  if (!reported_cv_.wait_for(lock, limit, [&] { return report_.has_value(); })) {
    abandoned_ = true;
    return Error("the audio device did not open within " + std::to_string(limit.count()) + " ms");
  }
  return *report_;
}

std::optional<std::uint32_t> log_first_report(const Result<std::uint32_t>& report) {
  if (report) {
    log::info("quiravo", "Audio engine started at {} Hz", *report);
    return *report;
  }
  log::error("quiravo", "Failed to start audio engine: {}", report.error().message);
  return std::nullopt;
}

}  // namespace quiravo::audio_output
