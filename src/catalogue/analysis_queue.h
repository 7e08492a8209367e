// The analysis queue and its pool: after each run of the library pipeline the
// callers push loudness, timbre and release-and-loop jobs for the folders that
// still need them and start a short-lived pool of "analysis-pool" threads that
// drain the queue and end. Their only effects are the files they write and the
// gains they set in the registry. The queue owns its pool threads: stop() (and
// the destructor) abandons the queued jobs, ends the tools the running jobs
// started and joins every worker, so that a quit waits for at most the jobs in
// hand, never for the queue.
//
// One queue exists per process, made by start-up and kept by the sample
// library; the second audio location and the installer push onto the same one.
// The queue lock is held only to push, to look, and to take one job. A folder
// is worked on by one job at a time: a job claims its folder (and a tool run
// claims the folder it runs on) and waits while another job holds it, so two
// tools never rewrite one folder's sidecars together and a tool never replaces
// an instrument.json between our read and our write.
// Any thread but the audio thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "common/stoppable_thread.h"

namespace quiravo::catalogue {

enum class AnalysisKind : std::uint8_t { Loudness = 0, Timbre = 1, ReleaseLoops = 2 };

// Workers take the smallest priority first: this one runs ahead of every kind.
inline constexpr std::int32_t kSelectedInstrumentPriority = std::numeric_limits<std::int32_t>::min();

struct AnalysisJob {
  std::filesystem::path folder;  // absolute
  std::uint64_t seq = 0;         // push order
  std::int32_t priority = 0;     // the kind's number: loudness first, release-and-loop last
  AnalysisKind kind = AnalysisKind::Loudness;
};

class AnalysisQueue {
 public:
  AnalysisQueue(std::filesystem::path root, std::optional<std::filesystem::path> relprobe,
                std::optional<std::filesystem::path> loopprobe);
  AnalysisQueue(const AnalysisQueue&) = delete;
  AnalysisQueue& operator=(const AnalysisQueue&) = delete;
  ~AnalysisQueue();

  // The library root of start-up (registry records are relative to it) and the tools.
  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& relprobe() const { return relprobe_; }
  const std::optional<std::filesystem::path>& loopprobe() const { return loopprobe_; }

  // Ignored once stopped.
  void push(std::filesystem::path folder, AnalysisKind kind);
  // Removes the job of smallest priority, then smallest seq; none when empty
  // or stopped. The job counts as running until job_done().
  std::optional<AnalysisJob> take_next();
  void job_done();
  std::vector<AnalysisJob> pending() const;  // a copy, in no particular order
  // Gives every pending job of `folder` (equal by path components) the
  // priority `priority`; how many were changed. Taken jobs keep running.
  std::size_t raise_folder(const std::filesystem::path& folder, std::int32_t priority);

  // Blocks until the queue is empty and no taken job is still running.
  void wait_until_drained();
  // Whether the queue is empty and no taken job is still running.
  bool drained() const;

  // Drops the queued jobs, ends the running tools (their jobs then end as a
  // failed run does, keeping their triggers) and waits for every pool thread.
  // Later pushes and pools do nothing. Not from a pool thread.
  void stop();
  // Long jobs look at this between their steps and give up once it is set.
  bool stopping() const { return stopping_.load(std::memory_order_acquire); }
  // The tools the jobs run go through this, so stop() can end them.
  ChildStopper& tool_runs() { return tool_runs_; }

  // Starts one pool thread that drains the queue and ends; false when stopped.
  // Throws std::system_error when the system refuses the thread.
  bool start_worker();

  // Holds one folder for as long as it lives.
  class FolderClaim {
   public:
    FolderClaim(AnalysisQueue& queue, std::filesystem::path key);
    FolderClaim(const FolderClaim&) = delete;
    FolderClaim& operator=(const FolderClaim&) = delete;
    ~FolderClaim();

   private:
    AnalysisQueue& queue_;
    std::filesystem::path key_;
  };
  // Waits while another job holds the folder (compared after resolving links).
  FolderClaim claim_folder(const std::filesystem::path& folder);

 private:
  const std::filesystem::path root_;
  const std::optional<std::filesystem::path> relprobe_;
  const std::optional<std::filesystem::path> loopprobe_;

  mutable std::mutex mutex_;  // the queue lock
  std::condition_variable drained_;
  std::vector<AnalysisJob> jobs_;
  std::uint64_t next_seq_ = 0;
  std::size_t running_ = 0;

  std::mutex claims_mutex_;
  std::condition_variable claims_changed_;
  std::set<std::filesystem::path> claimed_;

  std::atomic<bool> stopping_ = false;
  ChildStopper tool_runs_;
  // The pool threads: those that have finished are joined when the next one
  // starts, the rest by stop().
  TaskThreads workers_;
};

// Processors minus two, at least one (one when the count is unknown).
std::size_t analysis_worker_count();

// Starts the workers when the queue holds jobs (and warns once per call when
// release-and-loop jobs are queued but neither tool was found); returns at once.
void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue);
void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue, std::size_t workers);

// The body of one pool thread: takes jobs in order until the queue is empty
// or stopped.
void analysis_worker(AnalysisQueue& queue);

}  // namespace quiravo::catalogue
