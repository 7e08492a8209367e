// Saves into instrument.json files that the page asked for, written off the
// thread that delivers calls: another program (relprobe, a second driver) may
// hold an instrument folder's lock, and a wait for it there would hold up every
// page call behind it. One file's saves are written one at a time, in the order
// they were asked for; saves into other files and every other command go on
// meanwhile. A save waits for another program's lock at most the lock wait,
// counted from when it was asked for, so the saves queued behind a waiting one
// answer soon after it.
// Any thread. The saves run on the task runner's blocking workers, which the
// core waits for before it goes.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "catalogue/sidecar_files.h"
#include "common/result.h"
#include "ipc/answer.h"
#include "ipc/task_runner.h"

namespace quiravo::commands {

class InstrumentSaves {
 public:
  // Writes into the file, waiting for another program's lock at most the time given.
  using Save = std::function<Result<void>(const std::filesystem::path& file, std::chrono::milliseconds lock_wait)>;

  explicit InstrumentSaves(std::chrono::milliseconds lock_wait = catalogue::sidecar_files::kSaveLockWait);

  // Runs `save` after the saves asked for before into the same file and
  // answers with its result.
  void queue(ipc::TaskRunner& runner, const std::filesystem::path& file, Save save, ipc::Answer<void> answer);

  // What a command that changed something live does next: answers the failure
  // or, when no save was asked for (no file), success at once; else queues the
  // save into the file.
  void save_or_answer(ipc::TaskRunner& runner, Result<std::optional<std::filesystem::path>> file, Save save,
                      ipc::Answer<void> answer);

  // For saves asked for from now on.
  void set_lock_wait(std::chrono::milliseconds lock_wait);

 private:
  struct Lanes;
  std::shared_ptr<Lanes> lanes_;
};

}  // namespace quiravo::commands
