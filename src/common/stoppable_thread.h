// Background threads that can be asked to end and are then joined. The owner
// requests the stop; the thread checks it between steps and sleeps on it
// rather than sleeping plainly, so a stop ends its wait at once. A thread that
// reads what its owner owns is joined before that goes: StoppableThread joins
// in stop() and in its destructor.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace quiravo {

// A stop request. Any thread.
class StopSignal {
 public:
  void request();
  bool requested() const;
  // Sleeps for `duration` or until the stop is requested; true when it was.
  bool wait_for(std::chrono::milliseconds duration);

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool requested_ = false;
};

// A named thread running `body` with its own stop signal. The owner's thread.
class StoppableThread {
 public:
  StoppableThread() = default;
  // Throws std::system_error when the system refuses the thread.
  StoppableThread(std::string name, std::function<void(StopSignal&)> body);
  StoppableThread(StoppableThread&& other) noexcept = default;
  StoppableThread& operator=(StoppableThread&& other) noexcept;
  ~StoppableThread() { stop(); }

  bool running() const { return thread_.joinable(); }
  // Requests the stop and waits for the body to return; nothing when not running.
  void stop();

 private:
  std::shared_ptr<StopSignal> signal_;
  std::thread thread_;
};

}  // namespace quiravo
