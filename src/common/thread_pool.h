// ThreadPool: worker threads that run queued tasks, serving as the application's
// asynchronous runtime. A pool keeps `min_threads` workers, starts more (up to
// `max_threads`) while tasks wait and no worker is free, and lets the extra ones
// go after `idle_timeout` without work. Tasks run in the order they were queued
// (several at once when there are several workers).
// An exception that escapes a task is caught on the worker, logged as an error
// (target "quiravo::common::thread_pool"), and the worker goes on; a spawned
// task's handle reports it as an Error.
// Shutting down (also by the destructor) refuses new tasks, lets the queued ones
// run, and joins every worker. A worker that leaves while idle cannot join
// itself: the next worker to leave, the next post or the shutdown joins it, so
// at most one thread of a pool waits to be joined. Never post to a pool from the
// audio thread (it locks and may allocate).
//
// Runtime: the process's two pools: `async()`, one worker per processor, for
// short tasks; `blocking()`, up to 128 workers started on demand, for tasks that
// wait on files, child processes or the network.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/result.h"

namespace quiravo {

namespace detail {
template <class T>
struct UnwrapResult {
  using type = T;
};
template <class T>
struct UnwrapResult<Result<T>> {
  using type = T;
};

template <class T>
struct TaskState {
  std::mutex mutex;
  std::condition_variable done_cv;
  std::optional<Result<T>> result;

  void finish(Result<T> r) {
    {
      std::lock_guard lock(mutex);
      result.emplace(std::move(r));
    }
    done_cv.notify_all();
  }
};

// Text of the exception being handled, for logs and errors.
std::string current_exception_text();
}  // namespace detail

// The eventual outcome of a spawned task: its value, or an Error when it threw,
// returned an Error, or could not run. Movable; get() may be called once.
template <class T>
class TaskHandle {
 public:
  TaskHandle() = default;
  explicit TaskHandle(std::shared_ptr<detail::TaskState<T>> s) : s_(std::move(s)) {}

  bool valid() const { return s_ != nullptr; }
  bool ready() const {
    std::lock_guard lock(s_->mutex);
    return s_->result.has_value();
  }
  // True when the task finished within the timeout.
  template <class Rep, class Period>
  bool wait_for(std::chrono::duration<Rep, Period> timeout) const {
    std::unique_lock lock(s_->mutex);
    return s_->done_cv.wait_for(lock, timeout, [&] { return s_->result.has_value(); });
  }
  void wait() const {
    std::unique_lock lock(s_->mutex);
    s_->done_cv.wait(lock, [&] { return s_->result.has_value(); });
  }
  // Waits for the task and takes its outcome.
  Result<T> get() {
    wait();
    // Keep the state alive until its mutex is released.
    std::shared_ptr<detail::TaskState<T>> state = std::move(s_);
    std::lock_guard lock(state->mutex);
    return std::move(*state->result);
  }

 private:
  std::shared_ptr<detail::TaskState<T>> s_;
};

class ThreadPool {
 public:
  struct Options {
    std::string name = "pool";  // thread name of the workers
    std::size_t min_threads = 0;
    std::size_t max_threads = 1;
    std::chrono::milliseconds idle_timeout{10'000};
  };

  explicit ThreadPool(Options options);
  ~ThreadPool();
  ThreadPool(const ThreadPool&) = delete;
  ThreadPool& operator=(const ThreadPool&) = delete;

  // Queues a task whose outcome nobody waits for. False after shutdown.
  bool post(std::function<void()> task);

  // Queues `f` and returns a handle to its outcome. A task returning Result<U>
  // gives a TaskHandle<U> whose Error is the task's own.
  template <class F>
  auto spawn(F&& f) {
    using R = std::invoke_result_t<std::decay_t<F>&>;
    using V = typename detail::UnwrapResult<R>::type;
    auto state = std::make_shared<detail::TaskState<V>>();
    bool queued = post([state, fn = std::forward<F>(f), name = options_.name]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          fn();
          state->finish(Result<void>());
        } else {
          state->finish(Result<V>(fn()));
        }
      } catch (...) {
        std::string what = detail::current_exception_text();
        log_task_failure(name, what);
        state->finish(Error("task on " + name + " failed: " + what));
      }
    });
    if (!queued) state->finish(Error("thread pool " + options_.name + " is shut down"));
    return TaskHandle<V>(std::move(state));
  }

  // Refuses new tasks, runs the queued ones, joins the workers. Idempotent.
  // Not from one of this pool's workers (it would wait for itself).
  void shutdown();

  std::size_t thread_count() const;
  const std::string& name() const { return options_.name; }

 private:
  void worker_loop(std::size_t id);
  void start_worker_locked();
  void join_finished();
  static void log_task_failure(const std::string& pool, const std::string& what);

  const Options options_;
  mutable std::mutex mutex_;
  std::condition_variable work_cv_;
  std::deque<std::function<void()>> queue_;
  std::map<std::size_t, std::thread> workers_;
  std::vector<std::thread> finished_;  // workers that left while idle, joined later
  std::size_t idle_ = 0;
  std::size_t next_id_ = 0;
  bool stopping_ = false;
};

class Runtime {
 public:
  // async_threads 0: one per processor.
  explicit Runtime(std::size_t async_threads = 0, std::size_t blocking_max = 128);
  ThreadPool& async() { return async_; }
  ThreadPool& blocking() { return blocking_; }
  // Both pools' shutdown: the asynchronous pool first, so that what its last
  // tasks hand to the blocking pool still runs there. Not from a worker.
  void shutdown();

 private:
  ThreadPool async_;
  ThreadPool blocking_;
};

// The process-wide runtime, made on first use. It is never destroyed, so that
// a late caller (a static's destructor, a detached thread) finds a pool that
// refuses its task rather than a freed one.
Runtime& runtime();

// The end of the process's runtime: when it was made, runs what its pools
// hold and joins every worker; later tasks are refused (a task runner then
// runs them on the caller's thread). Each program calls it once its core has
// gone, before its logger stops and before it returns from main: no worker
// may outlive the program. Idempotent; not from a worker of the runtime.
void shutdown_runtime();

}  // namespace quiravo
