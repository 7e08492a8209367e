// `quiravo-dev ipc` reading its standard input as a script client feeds it
// through a pipe: each line is answered while the input stays open, and a line
// longer than a call may be is refused with its size while the next line is
// still answered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/call_limits.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::TempDir;

class Driver {
 public:
  explicit Driver(const fs::path& dir) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    const std::string env = "cd '" + dir.string() + "' && HOME='" + (dir / "home").string() + "' XDG_STATE_HOME='" +
                            (dir / "state").string() + "' XDG_DATA_HOME='" + (dir / "data").string() +
                            "' XDG_CONFIG_HOME='" + (dir / "config").string() + "' exec '" QUIRAVO_DEV_PROGRAM
                            "' ipc 2> log.txt";
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      ::execl("/bin/sh", "sh", "-c", env.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~Driver() {
    close_input();
    if (from_ >= 0) ::close(from_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  bool started() const { return pid_ > 0 && to_ >= 0; }

  bool send(const std::string& text) {
    for (std::size_t at = 0; at < text.size();) {
      const ssize_t put = ::write(to_, text.data() + at, text.size() - at);
      if (put <= 0) return false;
      at += static_cast<std::size_t>(put);
    }
    return true;
  }

  // The next answer line; none when none came within the time.
  std::optional<std::string> answer(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (const auto feed = pending_.find('\n'); feed != std::string::npos) {
        std::string line = pending_.substr(0, feed);
        pending_.erase(0, feed + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char block[4096];
      const ssize_t got = ::read(from_, block, sizeof block);
      if (got <= 0) return std::nullopt;
      pending_.append(block, static_cast<std::size_t>(got));
    }
  }

  void close_input() {
    if (to_ >= 0) ::close(to_);
    to_ = -1;
  }

  // The exit status; -1 when it did not end within the time.
  int wait_exit(std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::usleep(20000);
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  std::string pending_;
};

TEST(IpcInput, AnswersAsLinesArriveAndRefusesOverLongOnes) {
  ::signal(SIGPIPE, SIG_IGN);  // a driver that died fails the test, not the process
  TempDir dir;
  fs::create_directories(dir / "home");
  Driver driver(dir.path());
  ASSERT_TRUE(driver.started());
  constexpr auto kLimit = std::chrono::seconds(120);  // a busy two-core machine boots the core slowly
  const std::string heartbeat = R"({"cmd": "ui_heartbeat", "args": {"visible": true}})";

  // The input stays open: the answer comes for the line alone.
  ASSERT_TRUE(driver.send(heartbeat + "\n"));
  EXPECT_EQ(driver.answer(kLimit), R"({"ok":null})");

  const std::size_t bytes = 3 * call_limits::kMaxCallBytes;
  const std::string head = R"({"cmd": "ui_heartbeat", "args": {"visible": true, "pad": ")";
  ASSERT_TRUE(driver.send(head + std::string(bytes - head.size() - 3, 'x') + "\"}}\n" + heartbeat + "\n"));
  const std::optional<std::string> refused = driver.answer(kLimit);
  ASSERT_TRUE(refused);
  EXPECT_EQ(nlohmann::json::parse(*refused),
            nlohmann::json({{"err", "malformed request: " + call_limits::too_large_text(bytes)}}));
  EXPECT_EQ(driver.answer(kLimit), R"({"ok":null})");

  driver.close_input();
  EXPECT_EQ(driver.wait_exit(kLimit), 0);
}

}  // namespace
}  // namespace quiravo::dev
