/*
 * Starts other programs with posix_spawn and collects their output and exit status.
 * run_child_process opens two close-on-exec pipes, spawns the program with standard input from
 * /dev/null and the pipes' write ends as its standard output and error, drops its own write ends,
 * and reads both pipes until each ends before it reaps the child. Under a ChildStopper the pid is
 * listed from spawn until the child has ended, and the child is reaped only after it leaves that
 * list, so stop() can never signal a reused pid. spawn_detached leaves the reaping to a detached
 * thread.
 */
#include "common/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <exception>

#include "common/named_thread.h"
#include "common/os_error.h"

extern char** environ;

namespace quiravo {

namespace {

// Closes what it holds on every way out.
struct Fd {
  int fd = -1;
  Fd() = default;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// Destroys the action list on every return, a failed spawn included.
struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The program, each argument and the closing null pointer; the pointers point into the strings
  // passed in, so those must live until the spawn has run.
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  return argv;
}

bool make_pipe(Fd& read_end, Fd& write_end) {
  int fds[2];
  // The child still gets working streams, because dup2 in the spawn actions makes copies without
  // the close-on-exec flag.
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.fd = fds[0];
  write_end.fd = fds[1];
  return true;
}

// Reads both pipes until each reports its end, so a child that fills one
// stream's pipe never blocks while we wait on the other.
void drain(int out_fd, int err_fd, std::string& out, std::string& err) {
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&out, &err};
  int open = 2;
  char buffer[16384];
  while (open > 0) {
    // A timeout of -1 waits without limit.
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      // A pipe whose writer has closed may report POLLHUP without POLLIN; the read then returns 0
      // and that side is closed.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // poll ignores negative descriptors
        --open;
      }
    }
  }
}

// Waits for the child to end but leaves it to be reaped, so its id stays taken.
void wait_for_end(pid_t pid) {
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its pid stays reserved until ended() has run and
  // wait_for reaps it.
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return;
  }
}

std::optional<int> wait_for(pid_t pid) {
  int status = 0;
  // Nullopt both when the wait fails and when a signal ended the child.
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return std::nullopt;
}

}  // namespace

void ChildStopper::stop() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // SIGTERM only asks; a child that ignores it keeps running, and its caller keeps waiting.
  for (const pid_t pid : running_) ::kill(pid, SIGTERM);
}

bool ChildStopper::stopped() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

void ChildStopper::started(pid_t pid) {
  std::lock_guard lock(mutex_);
  running_.push_back(pid);
  // Catches a stop() that came after run_child_process checked stopped() but before the spawn.
  if (stopped_) ::kill(pid, SIGTERM);
}

void ChildStopper::ended(pid_t pid) {
  std::lock_guard lock(mutex_);
  running_.erase(std::remove(running_.begin(), running_.end(), pid), running_.end());
}

Result<ChildExit> run_child_process(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    ChildStopper* stopper) {
  // A stop after this check is caught by started().
  if (stopper != nullptr && stopper->stopped()) return Error("stopped");
  Fd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return Error(os_error_text(errno));

  FileActions files;
  posix_spawn_file_actions_addopen(&files.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&files.actions, out_write.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&files.actions, err_write.fd, STDERR_FILENO);

  const std::string path = program.string();
  std::vector<char*> argv = argv_of(path, args);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &files.actions, nullptr, argv.data(), environ);
  // posix_spawn returns its error number instead of setting errno.
  if (rc != 0) return Error(os_error_text(rc));

  // Our copies of the write ends must go, or the reads below never see the end.
  out_write.reset();
  err_write.reset();
  if (stopper != nullptr) stopper->started(pid);
  ChildExit exit;
  drain(out_read.fd, err_read.fd, exit.out, exit.err);
  if (stopper != nullptr) {
    // The order matters: wait without reaping, leave the list, then reap.
    wait_for_end(pid);
    stopper->ended(pid);
  }
  exit.exit_code = wait_for(pid);
  return exit;
}

Result<void> spawn_detached(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv = argv_of(program, args);
  pid_t pid = 0;
  // No file actions: the child inherits the caller's streams and every descriptor not marked
  // close-on-exec.
  const int rc = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (rc != 0) return Error(os_error_text(rc));
  try {
    // The thread holds only the pid, so this returns at once.
    spawn_named("child-reaper", [pid] { (void)wait_for(pid); }).detach();
  } catch (const std::exception&) {
    // Without a thread the child stays a zombie until we exit; it still ran.
  }
  return {};
}

std::string exit_code_text(const std::optional<int>& code) {
  return code ? "Some(" + std::to_string(*code) + ")" : std::string("None");
}

}  // namespace quiravo
