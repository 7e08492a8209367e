// `quiravo-dev ipc` as a child process, fed and read line by line, and ended as
// a script ends it: its input closed, its exit awaited and checked. Its
// standard error is kept in a file (a memory file unless the test names one;
// written without ever blocking the child) so that a failure can show it, and
// so that a sanitizer's report, which LeakSanitizer prints only as the process
// exits, fails the test.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/own_home.h"
#include "support/sanitizer_report.h"
#include "support/scratch.h"

namespace quiravo::testing {

// How the driver is started; the defaults start `quiravo-dev ipc` as the test
// itself runs, with its standard error in a memory file.
// One line of the driver's input: the command `name` with `args`.
inline std::string call(const char* name, const nlohmann::json& args) {
  return nlohmann::json({{"cmd", name}, {"args", args}}).dump();
}

struct DriverOptions {
  // Given after `ipc`, such as {"--library", root}.
  std::vector<std::string> arguments = {};
  // Changes to the test's environment: "NAME=value" sets NAME, a bare "NAME"
  // removes it. The home folders of own_home() that it leaves out lie in a
  // fresh folder of the child's own, never the runner's.
  std::vector<std::string> environment = {};
  // The child's working folder; empty: the test's.
  std::filesystem::path folder = {};
  // The one processor the child may run on (see first_processor()); none: any.
  std::optional<int> processor = {};
  // The file the child's standard error goes to, for a test that reads it
  // (errors() reads it too); empty: a memory file.
  std::filesystem::path log = {};
};

// The lowest processor the test may run on.
inline int first_processor() {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 0;
  int first = 0;
  while (first < CPU_SETSIZE - 1 && !CPU_ISSET(first, &allowed)) ++first;
  return first;
}

// The driver program as a child; lines on its standard output that are not
// JSON are left out of the answers and kept aside. Each object ends its child
// before it goes (finish(), unless the test ended it already).
class DriverChild {
 public:
  // A sanitizer build on busy cores takes many seconds to quit: its threads
  // are joined at a crawl, then LeakSanitizer walks the heap.
  static constexpr std::chrono::milliseconds kExitLimit{60000};
  // A sanitizer build beside other builds on two cores has been seen to boot
  // the core in twenty seconds; this leaves room for far worse.
  static constexpr std::chrono::milliseconds kStartLimit{120000};

  explicit DriverChild(const DriverOptions& options = {}) {
    std::vector<std::string> args{QUIRAVO_DEV_PROGRAM, "ipc"};
    args.insert(args.end(), options.arguments.begin(), options.arguments.end());
    std::vector<std::string> env = environment_with(with_own_home(options.environment, home_.path()));
    // Everything the child needs is made before the fork: the test program
    // has threads, so the child may only call what is safe after a fork.
    std::vector<char*> argv = exec_pointers(args);
    std::vector<char*> envp = exec_pointers(env);
    const std::string folder = options.folder.string();
    cpu_set_t one;
    CPU_ZERO(&one);
    if (options.processor) CPU_SET(*options.processor, &one);
    int to[2];
    int from[2];
    errors_ = options.log.empty()
                  ? ::memfd_create("quiravo-dev standard error", MFD_CLOEXEC)
                  : ::open(options.log.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (errors_ < 0 || ::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      if (options.processor && ::sched_setaffinity(0, sizeof one, &one) != 0) ::_exit(126);
      if (!folder.empty() && ::chdir(folder.c_str()) != 0) ::_exit(126);
      ::dup2(to[0], 0);
      ::dup2(from[1], 1);
      ::dup2(errors_, 2);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(to[0]);
    ::close(from[1]);
    in_ = to[1];
    out_ = from[0];
  }
  ~DriverChild() {
    finish();
    ::close(out_);
    ::close(errors_);
  }
  DriverChild(const DriverChild&) = delete;
  DriverChild& operator=(const DriverChild&) = delete;

  void send(const std::string& line) {
    const std::string text = line + "\n";
    ASSERT_EQ(write_input(text), static_cast<ssize_t>(text.size()))
        << "the driver takes no more input (" << std::strerror(errno) << ")\n"
        << tail(errors());
  }
  // The next JSON line, waiting at most `limit`.
  std::optional<nlohmann::json> next(std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (std::size_t nl; (nl = buffer_.find('\n')) != std::string::npos;) {
        const std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        if (line.starts_with("{")) return nlohmann::json::parse(line);
        other_lines_.push_back(line);
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // The next answer, events left out, waiting at most `limit` in all.
  std::optional<nlohmann::json> answer(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto line = next(std::max(left, std::chrono::milliseconds(0)));
      if (!line || !line->contains("event")) return line;
    }
  }
  // Whether the driver has finished starting, waiting at most `limit`. It
  // reads no call before its core has booted, so the answer to a cheap first
  // call (a read of the effects' routes) tells; a test that bounds how long a
  // call may take starts its clock after this. Events before the answer are
  // left out.
  bool started(std::chrono::milliseconds limit = kStartLimit) {
    send(R"({"cmd": "fx_get_routes"})");
    const auto line = answer(limit);
    return line && line->contains("ok");
  }
  // The child's process id while it runs; -1 once it has been ended.
  pid_t pid() const { return pid_; }
  // The lines read so far that were no JSON.
  const std::vector<std::string>& other_lines() const { return other_lines_; }
  // What the driver has written to its standard error so far.
  std::string errors() const {
    std::string text;
    char chunk[65536];
    // The child shares the file's offset: reading at an offset of our own
    // leaves it where the child writes next.
    for (ssize_t n; (n = ::pread(errors_, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
      text.append(chunk, static_cast<std::size_t>(n));
    }
    return text;
  }
  // Ends the run as a script does: closes the input and waits up to `limit`
  // for the driver to exit; one still running then is killed. Fails the test
  // unless the driver exited by itself with status 0 and left no sanitizer
  // report. Answers whether it did so.
  bool finish(std::chrono::milliseconds limit = kExitLimit) {
    if (pid_ <= 0) return clean_;
    close_input();
    int status = kLost;
    const bool exited = wait_exit(status, limit);
    if (!exited) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    const std::string text = errors();
    const std::string report = sanitizer_report(text);
    clean_ = exited && WIFEXITED(status) && WEXITSTATUS(status) == 0 && report.empty();
    if (!exited) {
      ADD_FAILURE() << "quiravo-dev ipc did not exit within " << limit.count() << " ms of its input's end; killed\n"
                    << tail(text);
    } else if (!report.empty()) {
      ADD_FAILURE() << "quiravo-dev ipc left a sanitizer report:\n" << report;
    } else if (!clean_) {
      ADD_FAILURE() << "quiravo-dev ipc " << ending(status) << "\n" << tail(text);
    }
    return clean_;
  }
  // Ends the driver by SIGKILL, as a crash would: for tests about what a killed
  // driver leaves. A sanitizer report printed before the kill still fails.
  void kill_hard() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close_input();
    const std::string report = sanitizer_report(errors());
    EXPECT_TRUE(report.empty()) << "quiravo-dev ipc left a sanitizer report before it was killed:\n" << report;
  }

 private:
  static std::string tail(const std::string& text) {
    constexpr std::size_t kShown = 4000;
    return text.size() > kShown ? "..." + text.substr(text.size() - kShown) : text;
  }
  static std::string ending(int status) {
    if (status == kLost) return "could not be waited for";
    if (WIFSIGNALED(status)) return "was ended by signal " + std::to_string(WTERMSIG(status));
    return "exited with status " + std::to_string(WEXITSTATUS(status));
  }
  // A write to a driver that has ended fails with EPIPE instead of ending the
  // test program by SIGPIPE, so the test can still say how the driver ended.
  ssize_t write_input(const std::string& text) {
    sigset_t pipe_signal;
    sigset_t old;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    const ssize_t n = ::write(in_, text.data(), text.size());
    const int error = errno;
    if (n < 0 && error == EPIPE) {
      const timespec none{0, 0};
      ::sigtimedwait(&pipe_signal, nullptr, &none);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    errno = error;
    return n;
  }
  // Waits up to `limit` for the child to exit. Its output is read meanwhile:
  // a driver blocked on a full pipe would never get there.
  bool wait_exit(int& status, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    bool reading = true;
    for (;;) {
      const pid_t waited = ::waitpid(pid_, &status, WNOHANG);
      if (waited != 0) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      pollfd p{out_, POLLIN, 0};
      if (reading && ::poll(&p, 1, 10) > 0) {
        char chunk[4096];
        const ssize_t n = ::read(out_, chunk, sizeof chunk);
        if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
        reading = n > 0;
      } else if (!reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The status of a child that could not be waited for.
  static constexpr int kLost = -1;

  // The home folders the test left out lie here; removed after the child.
  TempDir home_;
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int errors_ = -1;
  bool clean_ = false;
  std::string buffer_;
  std::vector<std::string> other_lines_;
};

}  // namespace quiravo::testing
