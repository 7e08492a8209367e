// The "app-log-writer" thread: the one owner of "app.log".
//
// Loggers on any thread hand it finished file lines through a bounded channel. Until
// the file is known (OpenFile), it keeps at most 500 lines; the first OpenFile writes
// the session header, then those lines, and fixes the file for the rest of the run
// (a later OpenFile is ignored). Lines are appended in batches: everything queued when
// the thread wakes, in slices of 200 entries, one open/write/close per slice. Write
// errors lose that slice only.
//
// The thread ends when every sending end is gone (pending lines are discarded) or at
// a Stop message (everything queued before it is written first).
#pragma once

#include "common/channel.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>

namespace quiravo::log_writer {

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

// Owns the writer thread. Constructed on any thread; `stop` and the destructor on
// the thread that owns this object.
class LogWriterThread {
 public:
  explicit LogWriterThread(Receiver<LogMessage> receiver);
  ~LogWriterThread();  // detaches a writer still running; it ends with its senders
  LogWriterThread(const LogWriterThread&) = delete;
  LogWriterThread& operator=(const LogWriterThread&) = delete;

  // Queues Stop through `via` behind everything sent before and waits at most
  // `timeout` for the writer to write it all and end. True when it ended in time;
  // otherwise the writer is left to finish on its own (or die with the process).
  bool stop(Sender<LogMessage> via, std::chrono::milliseconds timeout);

  // True once the thread body has returned.
  bool finished() const;

 private:
  struct Shared {
    mutable std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
  };
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
};

}  // namespace quiravo::log_writer
