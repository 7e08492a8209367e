#include "common/thread_pool.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "common/log.h"
#include "common/named_thread.h"

namespace quiravo {

namespace {
constexpr std::string_view kPoolTarget = "quiravo::common::thread_pool";
}

std::string detail::current_exception_text() {
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void ThreadPool::log_task_failure(const std::string& pool, const std::string& what) {
  log::error(kPoolTarget, "task on {} failed: {}", pool, what);
}

ThreadPool::ThreadPool(Options options) : options_(std::move(options)) {
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < options_.min_threads; ++i) start_worker_locked();
}

ThreadPool::~ThreadPool() { shutdown(); }

void ThreadPool::start_worker_locked() {
  std::size_t id = next_id_++;
  workers_.emplace(id, spawn_named(options_.name, [this, id] { worker_loop(id); }));
}

bool ThreadPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
    // Start a worker when the waiting tasks outnumber the free workers.
    if (queue_.size() > idle_ && workers_.size() < std::max<std::size_t>(options_.max_threads, 1))
      start_worker_locked();
  }
  work_cv_.notify_one();
  join_finished();
  return true;
}

void ThreadPool::worker_loop(std::size_t id) {
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    bool has_work;
    if (workers_.size() > options_.min_threads) {
      has_work = work_cv_.wait_for(lock, options_.idle_timeout, [&] { return !queue_.empty() || stopping_; });
    } else {
      work_cv_.wait(lock, [&] { return !queue_.empty() || stopping_; });
      has_work = true;
    }
    --idle_;
    if (queue_.empty()) {
      if (stopping_) return;  // shutdown joins us
      if (!has_work && workers_.size() > options_.min_threads) {
        // This thread is left for whoever comes next; the ones that left
        // before it are joined here, so a quiet pool holds no pile of them.
        std::vector<std::thread> earlier;
        earlier.swap(finished_);
        auto it = workers_.find(id);
        finished_.push_back(std::move(it->second));
        workers_.erase(it);
        lock.unlock();
        for (std::thread& t : earlier) t.join();
        return;
      }
      continue;
    }
    std::function<void()> task = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    try {
      task();
    } catch (...) {
      log_task_failure(options_.name, detail::current_exception_text());
    }
    task = nullptr;  // destroy captures outside the lock
    lock.lock();
  }
}

void ThreadPool::join_finished() {
  std::vector<std::thread> done;
  {
    std::lock_guard lock(mutex_);
    done.swap(finished_);
  }
  for (std::thread& t : done) t.join();
}

void ThreadPool::shutdown() {
  std::map<std::size_t, std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // With no worker left the queued tasks still have to run.
    if (!queue_.empty() && workers_.empty()) start_worker_locked();
  }
  work_cv_.notify_all();
  // Workers keep draining the queue until it is empty; take them only then.
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (workers_.empty()) break;
      workers.swap(workers_);
    }
    for (auto& [id, t] : workers)
      if (t.joinable()) t.join();
    workers.clear();
  }
  join_finished();
}

std::size_t ThreadPool::thread_count() const {
  std::lock_guard lock(mutex_);
  return workers_.size();
}

namespace {
std::size_t processors() {
  unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 4 : n;
}
}  // namespace

Runtime::Runtime(std::size_t async_threads, std::size_t blocking_max)
    : async_(ThreadPool::Options{"async-worker", async_threads ? async_threads : processors(),
                                 async_threads ? async_threads : processors(), std::chrono::milliseconds(10'000)}),
      blocking_(ThreadPool::Options{"blocking-worker", 0, blocking_max, std::chrono::milliseconds(10'000)}) {}

void Runtime::shutdown() {
  async_.shutdown();
  blocking_.shutdown();
}

namespace {
std::once_flag g_runtime_made;
std::atomic<Runtime*> g_runtime{nullptr};
}  // namespace

Runtime& runtime() {
  std::call_once(g_runtime_made, [] { g_runtime.store(new Runtime(), std::memory_order_release); });
  return *g_runtime.load(std::memory_order_acquire);
}

void shutdown_runtime() {
  // A program that never used the runtime has no workers to end: it is not
  // made here just to be shut down.
  if (Runtime* made = g_runtime.load(std::memory_order_acquire)) made->shutdown();
}

}  // namespace quiravo
