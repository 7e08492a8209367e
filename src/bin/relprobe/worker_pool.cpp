/*
 * Runs a pool of threads over a shared first-in-first-out queue of folder paths. Each worker pops
 * paths until the queue is empty and opens each folder below the run's root handle. A folder that
 * cannot be opened, or lies outside the root, is reported and skipped; any other goes to the trim
 * merge or the full analysis. run_workers owns the queue and the success flag and joins every
 * thread before returning.
 */
#include "worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <thread>

#include "analyse_folder.h"
#include "text.h"
#include "trim_merge.h"

namespace relprobe {

// The paths are moved into the deque in their given order, so folders are handed out first to
// last.
WorkQueue::WorkQueue(std::vector<std::filesystem::path> folders)
    : folders_(std::make_move_iterator(folders.begin()), std::make_move_iterator(folders.end())) {}

std::optional<std::filesystem::path> WorkQueue::pop() {
  std::lock_guard lock(mutex_);
  if (folders_.empty()) return std::nullopt;
  std::filesystem::path front = std::move(folders_.front());
  folders_.pop_front();
  return front;
}

unsigned default_worker_count() {
  // sysconf gives -1 when the count is unknown; that, or a zero, falls back to 4.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 4u;
}

namespace {

// The root as messages name it: where it lies, links resolved.
std::string bound_text(const FolderHandle& root) {
  const auto at = root.location();
  return path_text(at ? *at : root.path());
}

// The folder's path below the root's, as the queue holds it: the root joined
// with a relative path (which may hold ".."), or the root itself.
std::optional<std::filesystem::path> below_root(const std::filesystem::path& folder, const FolderHandle& root) {
  // For the root itself this gives "." rather than an empty path. An empty result means no
  // relative path exists between the two, and run_worker reports that as lying outside the root.
  std::filesystem::path relative = folder.lexically_relative(root.path());
  if (relative.empty()) return std::nullopt;
  return relative;
}

}  // namespace

void run_worker(WorkQueue& queue, const RunOptions& options, const FolderHandle& root, Output& output,
                const FolderOpened& opened) {
  while (auto path = queue.pop()) {
    const auto relative = below_root(*path, root);
    // The empty case is built as an outside refusal with no text, so it gets the same report as a
    // folder outside the root.
    auto walked = relative ? FolderHandle::open_below(root, *relative, *path)
                           : std::variant<FolderHandle, FolderRefusal>(FolderRefusal{true, {}});
    if (const auto* refused = std::get_if<FolderRefusal>(&walked)) {
      if (refused->outside) {
        output.err(fmt::format("  ERROR: {} does not lie within {} (left unchanged)\n", path_text(*path),
                               bound_text(root)));
      } else {
        output.err(fmt::format("  ERROR reading {}: {}\n", path_text(*path), refused->text));
      }
      continue;
    }
    const FolderHandle& folder = std::get<FolderHandle>(walked);
    if (opened) opened(folder);
    if (options.trims_only) {
      merge_trims_in_folder(folder, options.dry_run, output);
    } else {
      analyse_folder(folder, options.force, options.dry_run, output);
    }
  }
}

bool run_workers(std::vector<std::filesystem::path> folders, const RunOptions& options, const FolderHandle& root,
                 unsigned workers, Output& output) {
  WorkQueue queue(std::move(folders));
  std::atomic<bool> all_ok{true};
  std::vector<std::thread> threads;
  threads.reserve(workers);
  // At least one thread is started even when workers is 0, so the queue is always drained.
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    // The lambda holds queue, all_ok and the arguments by reference. The joins below keep them
    // alive until every thread has ended.
    threads.emplace_back([&] {
      // Nothing may escape a thread body: a failing worker ends, and reports it.
      try {
        run_worker(queue, options, root, output);
      } catch (const std::exception& e) {
        all_ok = false;
        output.err(fmt::format("  ERROR: worker stopped: {}\n", e.what()));
      } catch (...) {
        all_ok = false;
        output.err("  ERROR: worker stopped\n");
      }
    });
  }
  // all_ok is read only after the last join, so a failure in any thread is seen.
  for (std::thread& t : threads) t.join();
  return all_ok;
}

}  // namespace relprobe
