// Named threads: the system name is the first 15 bytes on a character boundary,
// the full name is logged, and an escaping exception is logged instead of
// ending the process.
#include "common/named_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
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

}  // namespace
}  // namespace quiravo
