#include "worker_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <fmt/format.h>
#include <thread>

#include "analyse_folder.h"
#include "discovery.h"
#include "text.h"
#include "trim_merge.h"

namespace relprobe {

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
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<unsigned>(online) : 4u;
}

void run_worker(WorkQueue& queue, const RunOptions& options, const std::filesystem::path& bound, Output& output) {
  while (auto folder = queue.pop()) {
    if (!lies_within(*folder, bound)) {
      output.err(fmt::format("  ERROR: {} does not lie within {} (left unchanged)\n", path_text(*folder), path_text(bound)));
    } else if (options.trims_only) {
      merge_trims_in_folder(*folder, options.dry_run, output);
    } else {
      analyse_folder(*folder, options.force, options.dry_run, output);
    }
  }
}

bool run_workers(std::vector<std::filesystem::path> folders, const RunOptions& options,
                 const std::filesystem::path& bound, unsigned workers, Output& output) {
  WorkQueue queue(std::move(folders));
  std::atomic<bool> all_ok{true};
  std::vector<std::thread> threads;
  threads.reserve(workers);
  for (unsigned i = 0; i < std::max(workers, 1u); ++i) {
    threads.emplace_back([&] {
      // Nothing may escape a thread body: a failing worker ends, and reports it.
      try {
        run_worker(queue, options, bound, output);
      } catch (const std::exception& e) {
        all_ok = false;
        output.err(fmt::format("  ERROR: worker stopped: {}\n", e.what()));
      } catch (...) {
        all_ok = false;
        output.err("  ERROR: worker stopped\n");
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return all_ok;
}

}  // namespace relprobe
