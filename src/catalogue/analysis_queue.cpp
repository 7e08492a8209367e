/*
 * Holds analysis jobs in a list guarded by one mutex and hands them to a pool of worker threads.
 * push appends a job with a rising seq. take_next removes the job with the lowest priority value,
 * the earliest first, and counts it as running until job_done. drained and wait_until_drained rely
 * on that count. stop sets the stopping flag, drops queued jobs, stops tool runs and joins the
 * workers; the destructor calls it. FolderClaim guards a folder key with its own mutex and
 * condition variable, so only one claimant holds a key at a time.
 */
#include "catalogue/analysis_queue.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>

#include "common/log.h"
#include "common/named_thread.h"
#include "catalogue/analysis_jobs.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAnalysisQueueTarget = "quiravo::sample_loader::analysis";

// A job's first priority is its kind's enum value, so kinds run in that order until raise_folder
// changes a job's priority.
bool runs_before(const AnalysisJob& a, const AnalysisJob& b) {
  return a.priority != b.priority ? a.priority < b.priority : a.seq < b.seq;
}

fs::path claim_key(const fs::path& folder) {
  std::error_code ec;
  // Resolving the path lets two spellings of one folder share a key. When resolving fails, the
  // lexical form is used instead.
  fs::path key = fs::weakly_canonical(folder, ec);
  return ec ? folder.lexically_normal() : key;
}

}  // namespace

AnalysisQueue::AnalysisQueue(fs::path root, std::optional<fs::path> relprobe, std::optional<fs::path> loopprobe)
    : root_(std::move(root)), relprobe_(std::move(relprobe)), loopprobe_(std::move(loopprobe)) {}

AnalysisQueue::~AnalysisQueue() { stop(); }

void AnalysisQueue::push(fs::path folder, AnalysisKind kind) {
  std::lock_guard lock(mutex_);
  // Jobs pushed after stop are ignored.
  if (stopping()) return;
  jobs_.push_back({std::move(folder), next_seq_++, static_cast<std::int32_t>(kind), kind});
}

std::optional<AnalysisJob> AnalysisQueue::take_next() {
  std::lock_guard lock(mutex_);
  // Once stopping, workers get nothing and leave their loops.
  if (jobs_.empty() || stopping()) return std::nullopt;
  auto next = std::min_element(jobs_.begin(), jobs_.end(), runs_before);
  AnalysisJob job = std::move(*next);
  jobs_.erase(next);
  // Counting the job as running under the same lock as its removal means drained never sees an
  // empty list while this job is still unfinished.
  ++running_;
  return job;
}

void AnalysisQueue::job_done() {
  std::lock_guard lock(mutex_);
  --running_;
  // Only the finish of the last running job with nothing queued wakes the waiters.
  if (jobs_.empty() && running_ == 0) drained_.notify_all();
}

std::vector<AnalysisJob> AnalysisQueue::pending() const {
  std::lock_guard lock(mutex_);
  return jobs_;
}

std::size_t AnalysisQueue::raise_folder(const fs::path& folder, std::int32_t priority) {
  std::lock_guard lock(mutex_);
  std::size_t raised = 0;
  for (AnalysisJob& job : jobs_) {
    // Jobs are matched by exact path, not by claim key. The return is 0 when no queued job has
    // that path, for example when it is already running.
    if (job.folder != folder) continue;
    job.priority = priority;
    ++raised;
  }
  return raised;
}

void AnalysisQueue::wait_until_drained() {
  std::unique_lock lock(mutex_);
  drained_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
}

bool AnalysisQueue::drained() const {
  std::lock_guard lock(mutex_);
  return jobs_.empty() && running_ == 0;
}

void AnalysisQueue::stop() {
  // The release store pairs with stopping() reads made outside the mutex.
  stopping_.store(true, std::memory_order_release);
  std::size_t abandoned = 0;
  {
    std::lock_guard lock(mutex_);
    abandoned = jobs_.size();
    jobs_.clear();
    // If jobs are still running, the last job_done wakes the waiters instead.
    if (running_ == 0) drained_.notify_all();
  }
  tool_runs_.stop();
  const std::size_t workers = workers_.unjoined();
  if (workers != 0 || abandoned != 0) {
    log::info(kAnalysisQueueTarget, "[analysis] stopping: {} queued item(s) abandoned, waiting for {} worker(s)",
              abandoned, workers);
  }
  workers_.join_all();
}

bool AnalysisQueue::start_worker() {
  if (stopping()) return false;
  // The worker captures this. stop, which the destructor calls, joins every worker before the
  // queue goes away.
  return workers_.start("analysis-pool", [this] { analysis_worker(*this); });
}

AnalysisQueue::FolderClaim::FolderClaim(AnalysisQueue& queue, fs::path key) : queue_(queue), key_(std::move(key)) {
  std::unique_lock lock(queue_.claims_mutex_);
  // Blocks until no other claim holds the same key, then takes the key.
  queue_.claims_changed_.wait(lock, [this] { return !queue_.claimed_.contains(key_); });
  queue_.claimed_.insert(key_);
}

AnalysisQueue::FolderClaim::~FolderClaim() {
  {
    std::lock_guard lock(queue_.claims_mutex_);
    queue_.claimed_.erase(key_);
  }
  // Notifying all waiters lets each of them re-check its own key.
  queue_.claims_changed_.notify_all();
}

AnalysisQueue::FolderClaim AnalysisQueue::claim_folder(const fs::path& folder) {
  return FolderClaim(*this, claim_key(folder));
}

std::size_t analysis_worker_count() {
  // The processors this process may run on (its affinity), not all the machine has.
  std::size_t processors = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // CPU_COUNT counts the processors in the process's affinity set.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) processors = static_cast<std::size_t>(CPU_COUNT(&set));
  // hardware_concurrency may also return 0, which still ends at one worker.
  if (processors == 0) processors = std::thread::hardware_concurrency();
  // For example, 8 processors give 6 workers, while 3 or fewer give 1.
  return processors > 2 ? processors - 2 : 1;
}

void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue) {
  spawn_analysis_pool(queue, analysis_worker_count());
}

void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue, std::size_t workers) {
  const std::vector<AnalysisJob> jobs = queue->pending();
  // With nothing queued, no worker is started.
  if (jobs.empty() || queue->stopping()) return;
  const bool release_jobs = std::any_of(jobs.begin(), jobs.end(),
                                        [](const AnalysisJob& j) { return j.kind == AnalysisKind::ReleaseLoops; });
  // The warning is given only when both tools are missing.
  if (release_jobs && !queue->relprobe() && !queue->loopprobe()) {
    log::warn(kAnalysisQueueTarget,
              "[analysis] neither relprobe nor loopprobe found \u2014 folders will load without auto-detected "
              "release/loop points (build relprobe with `cmake --build <build dir> --target relprobe`; it is "
              "looked for beside the quiravo program)");
  }
  log::info(kAnalysisQueueTarget, "[analysis] pool draining {} item(s) across {} worker(s)", jobs.size(), workers);
  for (std::size_t i = 0; i < workers; ++i) {
    try {
      // false means the queue is stopping, so no further worker is started.
      if (!queue->start_worker()) return;
    } catch (const std::exception& e) {
      // The jobs stay queued for a later pool (or the next start).
      log::warn(kAnalysisQueueTarget, "[analysis] could not start a pool thread: {}", e.what());
      return;
    }
  }
}

void analysis_worker(AnalysisQueue& queue) {
  while (auto job = queue.take_next()) {
    // Catching the exception here lets job_done still run. Without it, running_ would never return
    // to zero and wait_until_drained would block.
    try {
      run_analysis_job(queue, *job);
    } catch (const std::exception& e) {
      log::warn(kAnalysisQueueTarget, "[analysis] job for {} ended abnormally: {}", job->folder.native(), e.what());
    }
    queue.job_done();
  }
}

}  // namespace quiravo::catalogue
