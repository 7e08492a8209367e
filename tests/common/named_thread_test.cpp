// Named threads: the system name is the first 15 bytes on a character boundary,
// the full name is logged, and an escaping exception is logged instead of
// ending the process.
#include "common/named_thread.h"

#include <gtest/gtest.h>

#include <mutex>
#include <stdexcept>
#include <vector>

#include "common/log.h"

namespace quiravo {
namespace {

class CapturingLogger : public log::Logger {
 public:
  CapturingLogger() { log::set_logger(this); }
  ~CapturingLogger() override { log::set_logger(nullptr); }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(log::level_name(level)) + " " + std::string(message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(NamedThread, SystemNameIsTheFirstFifteenBytes) {
  EXPECT_EQ(system_thread_name("app-log-writer"), "app-log-writer");
  EXPECT_EQ(system_thread_name("exactly-15-byte"), "exactly-15-byte");
  EXPECT_EQ(system_thread_name("sixteen-bytes-xx"), "sixteen-bytes-x");
  // "é" would straddle byte 15: the name stops before it.
  EXPECT_EQ(system_thread_name("fourteen-bytesé-more"), "fourteen-bytes");
  EXPECT_EQ(system_thread_name(""), "");
}

TEST(NamedThread, ThreadRunsUnderItsNameAndLogsTheFullName) {
  CapturingLogger logger;
  std::string seen;
  std::thread t = spawn_named("quiravo-sample-decode-worker", [&] { seen = current_thread_name(); });
  t.join();
  EXPECT_EQ(seen, "quiravo-sample-");
  auto lines = logger.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], "DEBUG thread \"quiravo-sample-decode-worker\" started (system name \"quiravo-sample-\")");
}

TEST(NamedThread, EscapingExceptionsAreLogged) {
  CapturingLogger logger;
  spawn_named("thrower", [] { throw std::runtime_error("disk gone"); }).join();
  spawn_named("thrower2", [] { throw 42; }).join();
  auto lines = logger.lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], "ERROR thread \"thrower\" stopped by an exception: disk gone");
  EXPECT_EQ(lines[3], "ERROR thread \"thrower2\" stopped by an unknown exception");
}

}  // namespace
}  // namespace quiravo
