// The folders of a run, handed to a pool of workers. The queue is filled before
// any worker starts; each worker takes the next folder from the front until the
// queue is empty, so two workers never handle the same folder.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "folder_handle.h"
#include "output.h"
#include "run_options.h"

namespace relprobe {

class WorkQueue {
 public:
  explicit WorkQueue(std::vector<std::filesystem::path> folders);
  // Any thread; holds the lock only for the pop.
  std::optional<std::filesystem::path> pop();

 private:
  std::mutex mutex_;
  std::deque<std::filesystem::path> folders_;
};

// One processor, one worker; 4 when the system does not say.
unsigned default_worker_count();

// Called with each folder's handle once it is opened and checked, before
// anything in it is read: tests change the library there, as somebody else may
// while relprobe runs.
using FolderOpened = std::function<void(const FolderHandle& folder)>;

// Takes folders until the queue is empty and opens each one below `root` (its
// path relative to the root's path), never following a link; then the full
// analysis, or the trim merge, relative to the open folder. A folder that does
// not lie within the root, as one reached through a link or "..", is reported
// and left alone.
void run_worker(WorkQueue& queue, const RunOptions& options, const FolderHandle& root, Output& output,
                const FolderOpened& opened = {});

// Starts `workers` threads (at least one) over the folders and waits for all of
// them. False when a worker ended abnormally; the others still ran to the end.
bool run_workers(std::vector<std::filesystem::path> folders, const RunOptions& options, const FolderHandle& root,
                 unsigned workers, Output& output);

}  // namespace relprobe
