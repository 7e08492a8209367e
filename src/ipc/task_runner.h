// Where task commands run: off the main thread, concurrently with each other.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quiravo::ipc {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Any thread. The task owns everything it needs; it must not throw.
  virtual void spawn(std::function<void()> task) = 0;
};

// Runs each task on a thread of its own and lets the owner wait until all have
// finished. Stands in until the shared thread pool is wired in; task commands are
// rare (page error batches, installs), so a thread per task costs nothing.
class ThreadTaskRunner final : public TaskRunner {
 public:
  ~ThreadTaskRunner() override { wait_idle(); }
  void spawn(std::function<void()> task) override;
  // Blocks until every spawned task has returned.
  void wait_idle();

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace quiravo::ipc
