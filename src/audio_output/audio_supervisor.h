// The audio supervisor: the only owner of the output stream. It opens the
// stream once and reports that first outcome to start-up, then reopens it 300
// ms after the stream's error callback signals, when the render callback has
// not been called for 1.5 s (plus a growing delay for repeated stalls), or
// after a failed open (retries after 0.5, 1, 2, then every 5 s). After every
// successful open the engine runs at the stream's rate (the open re-times it,
// a new rate before the stream starts); after every successful reopen it logs and calls the restart notifier, which emits "audio-engine-restarted".
//
// Threads: the "audio-supervisor" thread runs it. The clock is injectable so
// the timing can be driven in tests without waiting.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "audio_output/output_stream.h"

namespace quiravo::audio_output {

struct EngineRestartInfo {
  std::optional<std::string> device;
  std::uint32_t sample_rate = 0;
};
using RestartNotifier = std::function<void(const EngineRestartInfo&)>;

// Time and waiting, in milliseconds since the supervisor started.
class SupervisorClock {
 public:
  virtual ~SupervisorClock() = default;
  virtual std::uint64_t now_ms() = 0;
  // Waits up to `ms` for the signal; true when one was taken.
  virtual bool wait_signal(SupervisorSignal& signal, std::uint64_t ms) = 0;
};

// steady_clock and real waiting.
class SteadySupervisorClock final : public SupervisorClock {
 public:
  std::uint64_t now_ms() override;
  bool wait_signal(SupervisorSignal& signal, std::uint64_t ms) override;

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

class AudioSupervisor {
 public:
  AudioSupervisor(platform::AudioBackend& backend, OpenHandles handles, RestartNotifier notifier,
                  SupervisorClock& clock);

  // The first open: the rate, or the error's text.
  Result<std::uint32_t> start();
  // One turn of the watch loop (at most about 250 ms).
  void turn();
  // Announces the running stream like a reopen: the first open's success
  // when start-up had stopped waiting for it.
  void announce() const;

  bool up() const { return stream_.has_value(); }
  const OpenedOutput* stream() const { return stream_ ? &*stream_ : nullptr; }
  std::shared_ptr<SupervisorSignal> signal() const { return handles_.signal; }

 private:
  void reopen(std::uint64_t now);
  void opened(OpenedOutput output, std::uint64_t now);

  platform::AudioBackend& backend_;
  OpenHandles handles_;
  RestartNotifier notifier_;
  SupervisorClock& clock_;
  std::optional<OpenedOutput> stream_;
  bool down_ = false;
  std::uint32_t failures_ = 0;
  std::uint64_t retry_at_ = 0;
  std::uint64_t last_progress_ = 0;
  std::uint64_t seen_count_ = 0;
  std::uint32_t stall_reopens_ = 0;
  bool signalled_ = false;
  std::uint64_t first_signal_at_ = 0;
};

// The supervisor on its thread, and start-up's wait for its first report.
class AudioSupervisorThread {
 public:
  // Spawns "audio-supervisor" with its own steady clock.
  AudioSupervisorThread(std::shared_ptr<platform::AudioBackend> backend, OpenHandles handles,
                        RestartNotifier notifier);
  // Stops the loop and joins (the stream is dropped with it).
  ~AudioSupervisorThread();

  // The first open's outcome, waiting at most `limit`; a timeout gives an error
  // text and makes a later first success announce itself like a reopen.
  Result<std::uint32_t> wait_first_report(std::chrono::milliseconds limit);

 private:
  void run();

  std::shared_ptr<platform::AudioBackend> backend_;
  OpenHandles handles_;
  RestartNotifier notifier_;
  std::mutex mutex_;
  std::condition_variable reported_cv_;
  std::optional<Result<std::uint32_t>> report_;
  bool abandoned_ = false;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Start-up's log lines for the first report: "Audio engine started at {} Hz"
// or "Failed to start audio engine: {}"; returns the rate when it started.
std::optional<std::uint32_t> log_first_report(const Result<std::uint32_t>& report);

}  // namespace quiravo::audio_output
