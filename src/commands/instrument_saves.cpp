/*
 * Writes each file's saves one at a time, in the order they were queued. A call to queue either
 * appends its job to the file's existing lane or, if it created the lane, starts a blocking task
 * whose drain runs that job and every job appended meanwhile. A lane exists exactly while a drain
 * runs for its file. Each job's deadline is fixed when it is queued, from the lock wait current
 * then.
 */
#include "commands/instrument_saves.h"

#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

namespace quiravo::commands {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A file's entry exists while one of its saves runs; it holds those waiting behind it.
struct InstrumentSaves::Lanes {
  struct Job {
    Save save;
    ipc::Answer<void> answer;
    Clock::time_point deadline;
  };

  std::mutex mutex;
  std::map<fs::path, std::deque<Job>> waiting;
  std::atomic<Clock::duration> lock_wait;

  static Result<void> run(Job& job, const fs::path& file) {
    // A job that waited behind slow saves may get no time at all: with a 500 ms wait, asked for at
    // t and started at t+700 ms, it gets max(0, -200) = 0 ms.
    const auto left = std::max(Clock::duration::zero(), job.deadline - Clock::now());
    try {
      return job.save(file, std::chrono::duration_cast<std::chrono::milliseconds>(left));
    } catch (const std::exception& e) {
      return Error(std::string("save into ") + file.string() + " failed: " + e.what());
    }
  }

  // Runs the file's saves until none is left, then lets the file go.
  void drain(const fs::path& file, Job first) {
    std::optional<Job> job(std::move(first));
    while (job) {
      // The save and its answer run outside the mutex, so a long write never blocks queueing into
      // other files.
      job->answer(run(*job, file));
      std::lock_guard lock(mutex);
      auto lane = waiting.find(file);
      // The lookup cannot miss, since only this drain erases the lane. Erasing under the mutex
      // means a later queue call starts a new drain instead of appending to a lane nobody drains.
      if (lane->second.empty()) {
        waiting.erase(lane);
        job.reset();
      } else {
        job.emplace(std::move(lane->second.front()));
        lane->second.pop_front();
      }
    }
  }
};

InstrumentSaves::InstrumentSaves(std::chrono::milliseconds lock_wait) : lanes_(std::make_shared<Lanes>()) {
  set_lock_wait(lock_wait);
}

void InstrumentSaves::set_lock_wait(std::chrono::milliseconds lock_wait) { lanes_->lock_wait.store(lock_wait); }

void InstrumentSaves::queue(ipc::TaskRunner& runner, const fs::path& file, Save save, ipc::Answer<void> answer) {
  Lanes::Job job{std::move(save), std::move(answer), Clock::now() + lanes_->lock_wait.load()};
  {
    std::lock_guard lock(lanes_->mutex);
    // When try_emplace creates the entry, no drain runs for this file, so this caller starts one.
    const auto [lane, first] = lanes_->waiting.try_emplace(file);
    if (!first) {
      lane->second.push_back(std::move(job));
      return;
    }
  }
  // Shared, as a task must be copyable; the lanes outlive every save.
  auto start = std::make_shared<Lanes::Job>(std::move(job));
  runner.spawn_blocking([lanes = lanes_, file, start] { lanes->drain(file, std::move(*start)); });
}

void InstrumentSaves::save_or_answer(ipc::TaskRunner& runner, Result<std::optional<fs::path>> file, Save save,
                                     ipc::Answer<void> answer) {
  if (!file) return answer(std::move(file).error());
  if (!*file) return answer(ok());
  queue(runner, **file, std::move(save), std::move(answer));
}

}  // namespace quiravo::commands
