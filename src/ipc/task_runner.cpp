#include "ipc/task_runner.h"

#include "common/log.h"
#include "common/thread_pool.h"

#include <exception>
#include <memory>

namespace quiravo::ipc {

void RuntimeTaskRunner::spawn(std::function<void()> task) { spawn_on(runtime().async(), std::move(task)); }

void RuntimeTaskRunner::spawn_blocking(std::function<void()> task) { spawn_on(runtime().blocking(), std::move(task)); }

void RuntimeTaskRunner::spawn_on(ThreadPool& pool, std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  // Shared so that the task is still here to run inline if the pool refuses it.
  auto shared = std::make_shared<std::function<void()>>(std::move(task));
  auto body = [this, shared]() {
    try {
      (*shared)();
    } catch (const std::exception& e) {
      log::error("quiravo::ipc", "task command failed: {}", e.what());
    } catch (...) {
      log::error("quiravo::ipc", "task command failed");
    }
    finished();
  };
  if (!pool.post(body)) {
    // The runtime is shutting down: answer the call here rather than lose it.
    body();
  }
}

void RuntimeTaskRunner::finished() {
  std::lock_guard lock(mutex_);
  if (--running_ == 0) idle_.notify_all();
}

void RuntimeTaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quiravo::ipc
