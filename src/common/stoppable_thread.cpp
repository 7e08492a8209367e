#include "common/stoppable_thread.h"

#include <utility>

#include "common/named_thread.h"

namespace quiravo {

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  changed_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard lock(mutex_);
  return requested_;
}

bool StopSignal::wait_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, duration, [this] { return requested_; });
}

StoppableThread::StoppableThread(std::string name, std::function<void(StopSignal&)> body)
    : signal_(std::make_shared<StopSignal>()) {
  thread_ = spawn_named(std::move(name), [signal = signal_, body = std::move(body)] { body(*signal); });
}

StoppableThread& StoppableThread::operator=(StoppableThread&& other) noexcept {
  if (this != &other) {
    stop();
    signal_ = std::move(other.signal_);
    thread_ = std::move(other.thread_);
  }
  return *this;
}

void StoppableThread::stop() {
  if (!thread_.joinable()) return;
  signal_->request();
  // A body that drops the last owner would otherwise wait for itself.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  thread_.join();
}

}  // namespace quiravo
