// Where task commands run: on the asynchronous runtime's workers, concurrently
// with each other and with the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

namespace quiravo {
class ThreadPool;
}

namespace quiravo::ipc {

class TaskRunner {
 public:
  virtual ~TaskRunner() = default;
  // Any thread. The task owns everything it needs.
  virtual void spawn(std::function<void()> task) = 0;
  // The same, for a task that waits on files or other programs: it runs among
  // the runtime's blocking workers, so a wait never keeps a task command from
  // a worker.
  virtual void spawn_blocking(std::function<void()> task) = 0;
};

// Posts tasks to the process runtime's pools, and lets its owner wait
// until every task it posted has returned (at shutdown, and in tests).
class RuntimeTaskRunner final : public TaskRunner {
 public:
  ~RuntimeTaskRunner() override { wait_idle(); }
  void spawn(std::function<void()> task) override;
  void spawn_blocking(std::function<void()> task) override;
  // Blocks until every spawned task has returned.
  void wait_idle();

 private:
  void spawn_on(ThreadPool& pool, std::function<void()> task);
  void finished();

  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t running_ = 0;
};

}  // namespace quiravo::ipc
