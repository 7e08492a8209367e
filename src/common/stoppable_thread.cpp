/*
 * Implements the stop signal, the single stoppable thread and the group of short jobs. StopSignal
 * keeps one flag under a mutex and wakes sleepers through a condition variable. StoppableThread
 * shares that signal with its body through a shared_ptr, so the body's reference stays valid when
 * the owner object is moved. TaskThreads records each job with its own done flag, joins finished
 * jobs at the next start, and join_all closes the group before joining the rest.
 */
#include "common/stoppable_thread.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "common/named_thread.h"

namespace quiravo {

void StopSignal::request() {
  {
    std::lock_guard lock(mutex_);
    requested_ = true;
  }
  // The flag is set under the lock so that a waiter cannot test it and then sleep through this
  // notify.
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
    // Assigning over a joinable std::thread calls std::terminate, so the current thread is stopped
    // and joined first.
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

bool TaskThreads::start(std::string name, std::function<void()> body) {
  // Finished jobs' bodies have returned: their joins are short, and made
  // after the lock is let go (the joiner outlives the lock), thrown or not.
  std::vector<Job> finished;
  struct JoinFinished {
    std::vector<Job>& jobs;
    ~JoinFinished() {
      for (Job& job : jobs) job.thread.join();
    }
  } joiner{finished};
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  // Running jobs stay at the front in start order: [A done, B running, C done] becomes [B | A, C],
  // and A and C move to `finished`.
  const auto split = std::stable_partition(jobs_.begin(), jobs_.end(), [](const Job& job) { return !job.done->load(); });
  std::move(split, jobs_.end(), std::back_inserter(finished));
  jobs_.erase(split, jobs_.end());
  jobs_.reserve(jobs_.size() + 1);  // no throw between the spawn and the push
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread thread = spawn_named(std::move(name), [done, body = std::move(body)] {
    struct MarkDone {
      std::atomic<bool>& done;
      // The flag is set in a destructor, so a body that throws still counts as done.
      ~MarkDone() { done.store(true); }
    } mark{*done};
    body();
  });
  jobs_.push_back(Job{std::move(thread), std::move(done)});
  return true;
}

void TaskThreads::join_all() {
  std::vector<Job> jobs;
  {
    std::lock_guard lock(mutex_);
    // Closing under the lock means no later start can add a job. The joins happen outside the
    // lock, so a job that calls start is refused rather than deadlocked.
    closed_ = true;
    jobs = std::move(jobs_);
    jobs_.clear();
  }
  for (Job& job : jobs) job.thread.join();
}

std::size_t TaskThreads::unjoined() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

}  // namespace quiravo
