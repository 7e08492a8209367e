// Named threads: the system name is the first 15 bytes on a character boundary,
// the full name is logged, and an escaping exception is logged instead of
// ending the process.
#include "common/named_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include "common/log.h"
#include "support/pack_writer.h"

namespace quiravo {
namespace {

using testing::RecordingLogger;

TEST(NamedThread, SystemNameIsTheFirstFifteenBytes) {
  EXPECT_EQ(system_thread_name("app-log-writer"), "app-log-writer");
  EXPECT_EQ(system_thread_name("exactly-15-byte"), "exactly-15-byte");
  EXPECT_EQ(system_thread_name("sixteen-bytes-xx"), "sixteen-bytes-x");
  // "é" would straddle byte 15: the name stops before it.
  EXPECT_EQ(system_thread_name("fourteen-bytesé-more"), "fourteen-bytes");
  EXPECT_EQ(system_thread_name(""), "");
}

TEST(NamedThread, ThreadRunsUnderItsNameAndLogsTheFullName) {
  RecordingLogger logger;
  std::string seen;
  std::thread t = spawn_named("quiravo-sample-decode-worker", [&] { seen = current_thread_name(); });
  t.join();
  EXPECT_EQ(seen, "quiravo-sample-");
  auto records = logger.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, log::Level::Debug);
  EXPECT_EQ(records[0].target, "quiravo::common::thread");
  EXPECT_EQ(records[0].message, "thread \"quiravo-sample-decode-worker\" started (system name \"quiravo-sample-\")");
}

TEST(NamedThread, EscapingExceptionsAreLogged) {
  RecordingLogger logger(log::Level::Warn);
  spawn_named("thrower", [] { throw std::runtime_error("disk gone"); }).join();
  spawn_named("thrower2", [] { throw 42; }).join();
  auto records = logger.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Error);
  EXPECT_EQ(records[0].message, "thread \"thrower\" stopped by an exception: disk gone");
  EXPECT_EQ(records[1].level, log::Level::Error);
  EXPECT_EQ(records[1].message, "thread \"thrower2\" stopped by an unknown exception");
}

TEST(NamedThread, LoweredPriorityStaysWithTheThreadThatLoweredIt) {
  const int before = current_thread_nice();
  int lowered = 0;
  bool refused = true;
  spawn_named("low-helper", [&] {
    refused = !lower_current_thread_priority(5);
    lowered = current_thread_nice();
  }).join();
  ASSERT_FALSE(refused);
  EXPECT_EQ(lowered, std::min(before + 5, 19));
  EXPECT_EQ(current_thread_nice(), before);
  // A later thread of the caller starts at the caller's priority, not the helper's.
  int later = -100;
  spawn_named("later", [&] { later = current_thread_nice(); }).join();
  EXPECT_EQ(later, before);
}

// Heavy preparation runs on a helper below the caller, and the caller goes on
// only once it has finished, at its own priority.
TEST(NamedThread, WorkAtLoweredPriorityRunsOnceOnALoweredNamedHelperAndIsWaitedFor) {
  const int before = current_thread_nice();
  const auto caller = std::this_thread::get_id();
  int runs = 0;
  int nice = -100;
  std::string name;
  bool elsewhere = false;
  bool finished = false;
  run_at_lowered_priority("low-build", 7, [&] {
    ++runs;
    nice = current_thread_nice();
    name = current_thread_name();
    elsewhere = std::this_thread::get_id() != caller;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    finished = true;
  });
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(finished) << "returned before the work had finished";
  EXPECT_TRUE(elsewhere);
  EXPECT_EQ(name, "low-build");
  EXPECT_EQ(nice, std::min(before + 7, 19));
  EXPECT_EQ(current_thread_nice(), before);
  int later = -100;
  spawn_named("later", [&] { later = current_thread_nice(); }).join();
  EXPECT_EQ(later, before);
}

}  // namespace
}  // namespace quiravo
