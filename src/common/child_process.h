// Starting other programs without a shell. The program and an argument vector go
// straight to posix_spawn, so no text a caller passes can become a shell word, a
// redirection or a second command. Pipes and descriptors are opened close-on-exec,
// so a child started on one thread never holds the output pipe of a child started
// on another (which would keep that reader waiting for an end of file).
// Any thread but the audio thread; blocking where noted.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quiravo {

struct ChildExit {
  std::optional<int> exit_code;  // none when a signal ended the child
  std::string out;               // everything it wrote to standard output
  std::string err;               // everything it wrote to standard error
  bool success() const { return exit_code && *exit_code == 0; }
};

class ChildStopper;

// Runs `program` (a path; argv[0] is that path) with `args`, standard input from
// /dev/null, both output streams captured and drained while it runs, and waits
// for it to end, without a time limit. Blocks. The error is the system's text
// ("No such file or directory (os error 2)") when the process could not be started.
// Under a `stopper` the child is ended when the stopper is stopped, and none
// starts once it has been ("stopped").
Result<ChildExit> run_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    ChildStopper* stopper = nullptr);

// Ends the children run under it when asked, so that an owner going away can
// end the tools its threads run: stop() sends SIGTERM to each child still
// running and to any whose start was under way. The threads that started them
// still wait for them and reap them. Any thread.
class ChildStopper {
 public:
  void stop();
  bool stopped() const;

 private:
  friend Result<ChildExit> run_child_process(const std::filesystem::path&, const std::vector<std::string>&,
                                             ChildStopper*);
  // Records a started child; when already stopped, ends it at once.
  void started(pid_t pid);
  // Before the child is reaped, so no other process can be given its id meanwhile.
  void ended(pid_t pid);

  mutable std::mutex mutex_;
  bool stopped_ = false;
  std::vector<pid_t> running_;
};

// Starts `program` (looked up on PATH when it holds no "/") with `args`, with the
// caller's standard input, output and error, and returns without waiting; a
// detached thread collects its exit status. Error: the system's text.
Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args);

// "Some(1)" for an exit code, "None" for a child ended by a signal.
std::string exit_code_text(const std::optional<int>& code);

}  // namespace quiravo
