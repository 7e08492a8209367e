// Background threads that can be asked to end and are then joined. The owner
// requests the stop; the thread checks it between steps and sleeps on it
// rather than sleeping plainly, so a stop ends its wait at once. A thread that
// reads what its owner owns is joined before that goes: StoppableThread joins
// in stop() and in its destructor.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

// Short jobs, each on a named thread of its own (a warm-up, a reload), that
// reach into what the owner owns: the owner waits for them before that goes.
// A finished job's thread is joined at the next start; join_all() waits for
// the rest and refuses any start after it, so nothing starts once the owner
// is stopping. Any thread; a job may start others of its group but must not
// call join_all() (it would wait for itself).
class TaskThreads {
 public:
  TaskThreads() = default;
  TaskThreads(const TaskThreads&) = delete;
  TaskThreads& operator=(const TaskThreads&) = delete;
  ~TaskThreads() { join_all(); }

  // Whether the job started: false after join_all(). Throws std::system_error
  // when the system refuses the thread.
  bool start(std::string name, std::function<void()> body);
  // Waits for every job that started; later starts are refused.
  void join_all();
  // Jobs started and not yet joined (finished or not).
  std::size_t unjoined() const;

 private:
  struct Job {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  mutable std::mutex mutex_;
  std::vector<Job> jobs_;
  bool closed_ = false;
};

}  // namespace quiravo
