// `quiravo-dev ipc` reading its standard input as a script client feeds it
// through a pipe: each line is answered while the input stays open, and a line
// longer than a call may be is refused with its size while the next line is
// still answered.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include "common/call_limits.h"
#include "support/driver_child.h"

namespace quiravo::dev {
namespace {

TEST(InputLines, AnsweredAsTheyArriveAndOverLongOnesRefused) {
  testing::DriverChild driver;
  constexpr auto kLimit = std::chrono::seconds(120);  // a busy two-core machine boots the core slowly
  const std::string heartbeat = R"({"cmd": "ui_heartbeat", "args": {"visible": true}})";
  const nlohmann::json answered = {{"ok", nullptr}};

  // The input stays open: the answer comes for the line alone.
  driver.send(heartbeat);
  EXPECT_EQ(driver.next(kLimit), answered);

  const std::size_t bytes = 3 * call_limits::kMaxCallBytes;
  const std::string head = R"({"cmd": "ui_heartbeat", "args": {"visible": true, "pad": ")";
  driver.send(head + std::string(bytes - head.size() - 3, 'x') + "\"}}");
  driver.send(heartbeat);
  EXPECT_EQ(driver.next(kLimit),
            nlohmann::json({{"err", "malformed request: " + call_limits::too_large_text(bytes)}}));
  EXPECT_EQ(driver.next(kLimit), answered);
}

}  // namespace
}  // namespace quiravo::dev
