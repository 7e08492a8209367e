// Where task commands run: on the asynchronous runtime's workers, concurrently
// with each other and with the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quiravo::ipc {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Any thread. The task owns everything it needs.
  virtual void spawn(std::function<void()> task) = 0;
};

// Posts tasks to the process runtime's async pool, and lets its owner wait
// until every task it posted has returned (at shutdown, and in tests).
class RuntimeTaskRunner final : public TaskRunner {
 public:
  ~RuntimeTaskRunner() override { wait_idle(); }
  void spawn(std::function<void()> task) override;
  // Blocks until every spawned task has returned.
  void wait_idle();

 private:
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace quiravo::ipc
