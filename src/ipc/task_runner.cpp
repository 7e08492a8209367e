#include "ipc/task_runner.h"

#include "common/log.h"

#include <exception>
#include <thread>

namespace quiravo::ipc {

void ThreadTaskRunner::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    ++running_;
  }
  auto body = [this, task = std::move(task)]() {
    try {
      task();
    } catch (const std::exception& e) {
      log::error("quiravo::ipc", "task command failed: {}", e.what());
    } catch (...) {
      log::error("quiravo::ipc", "task command failed");
    }
    std::lock_guard lock(mutex_);
    if (--running_ == 0) idle_.notify_all();
  };
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    // No thread: run it here rather than lose the call's answer.
    log::warn("quiravo::ipc", "could not start a task thread ({}); running inline", e.what());
    body();
  }
}

void ThreadTaskRunner::wait_idle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return running_ == 0; });
}

}  // namespace quiravo::ipc
