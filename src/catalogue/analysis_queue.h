// The analysis queue and its pool: after each run of the library pipeline the
// callers push loudness, timbre and release-and-loop jobs for the folders that
// still need them and start a short-lived pool of detached "analysis-pool"
// threads that drain the queue and end. Nothing waits for them; their only
// effects are the files they write and the gains they set in the registry.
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

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <vector>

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

  // The library root of start-up (registry records are relative to it) and the tools.
  const std::filesystem::path& root() const { return root_; }
  const std::optional<std::filesystem::path>& relprobe() const { return relprobe_; }
  const std::optional<std::filesystem::path>& loopprobe() const { return loopprobe_; }

  void push(std::filesystem::path folder, AnalysisKind kind);
  // Removes the job of smallest priority, then smallest seq; none when empty.
  // The job counts as running until job_done().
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
};

// Processors minus two, at least one (one when the count is unknown).
std::size_t analysis_worker_count();

// Starts the workers when the queue holds jobs (and warns once per call when
// release-and-loop jobs are queued but neither tool was found); returns at once.
void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue);
void spawn_analysis_pool(const std::shared_ptr<AnalysisQueue>& queue, std::size_t workers);

// The body of one pool thread: takes jobs in order until the queue is empty.
void analysis_worker(AnalysisQueue& queue);

}  // namespace quiravo::catalogue
