// The "app-log-writer" thread: the one owner of "app.log".
//
// Loggers on any thread hand it finished file lines through a bounded channel. Until
// the file is known (OpenFile), it keeps at most 500 lines; the first OpenFile writes
// the session header, then those lines, and fixes the file for the rest of the run
// (a later OpenFile is ignored). Lines are appended in batches: everything queued when
// the thread wakes, in slices of 200 entries, one open/write/close per slice. Write
// errors lose that slice only.
//
// The thread ends at a Stop message, after writing everything queued before it.
#pragma once

#include "common/channel.h"
#include "common/mpsc_ring.h"

#include <chrono>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

namespace quiravo::paths_log::log_writer {

inline constexpr std::size_t kChannelCapacity = 1024;
inline constexpr std::size_t kMaxPendingLines = 500;
inline constexpr const char* kThreadName = "app-log-writer";

struct Line {
  std::string text;  // one finished file line, without its line end
};
struct OpenFile {
  std::filesystem::path path;
  std::string header;  // the session's first line
};
struct Stop {};

using LogMessage = std::variant<Line, OpenFile, Stop>;

// The writer's inbox: any number of loggers send, the writer thread receives.
// Sending takes no lock (see MpscRing): a logger preempted mid-send holds up no other
// logger. The writer sleeps on an atomic while the inbox is empty and is woken by the
// sender that fills it. Once the writer has ended the inbox is closed.
class LogChannel {
 public:
  explicit LogChannel(std::size_t capacity = kChannelCapacity) : ring_(capacity) {}

  // Never waits: Full or Closed leave the message unsent. Any thread.
  SendStatus try_send(LogMessage message);
  // Waits for room until `deadline` (Full when it passes). Any thread.
  SendStatus send_until(LogMessage message, std::chrono::steady_clock::time_point deadline);
  // Waits for room as long as it takes. Any thread.
  SendStatus send(LogMessage message);

  // Writer thread only: the next message, waiting without limit; try_recv never waits.
  LogMessage recv();
  std::optional<LogMessage> try_recv();
  // Writer thread only, as it ends: later sends answer Closed.
  void close() { closed_.store(true, std::memory_order_release); }

 private:
  MpscRing<LogMessage> ring_;
  std::atomic<std::uint32_t> published_{0};  // bumped after every send; the writer sleeps on it
  std::atomic<bool> closed_{false};
};

// Owns the writer thread. Constructed on any thread; `stop` and the destructor on
// the thread that owns this object.
class LogWriterThread {
 public:
  explicit LogWriterThread(std::shared_ptr<LogChannel> channel);
  ~LogWriterThread();  // detaches a writer still running
  LogWriterThread(const LogWriterThread&) = delete;
  LogWriterThread& operator=(const LogWriterThread&) = delete;

  // Queues Stop behind everything sent before and waits at most `timeout` for the
  // writer to write it all and end. True when it ended in time; otherwise the writer
  // is left to finish on its own (or to die with the process).
  bool stop(std::chrono::milliseconds timeout);

  // True once the thread body has returned.
  bool finished() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  std::shared_ptr<LogChannel> channel_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quiravo::paths_log::log_writer
