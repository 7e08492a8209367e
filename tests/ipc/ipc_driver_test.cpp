// The headless driver: one answer line per call in call order (task answers
// included), malformed lines, and page events that take no answer.
#include "ipc_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <vector>

#include "driver_lines.h"
#include "support/pack_writer.h"

namespace quiravo::dev {
namespace {

using testing::read_file;

std::vector<nlohmann::json> run(const std::string& input) { return testing::driver_lines(input); }

TEST(IpcDriver, AnswersEachLineInOrder) {
  const auto lines = run(
      "{\"cmd\": \"set_tone\"}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": []}}\n"
      "\n"
      "{\"emit\": \"splash-ready\", \"payload\": null}\n"
      "{\"cmd\": \"nope\", \"args\": {}}\n"
      "not json\n"
      "{\"emit\": 5}\n"
      "{\"cmd\": \"ui_heartbeat\", \"args\": {\"visible\": true}}\n"
      "{\"cmd\": \"take_pending_open_packs\"}\n");
  // Blank lines and page events get no answer line; everything else one, in order.
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0]["err"], "invalid args `tone` for command `set_tone`: command set_tone missing required key tone");
  EXPECT_EQ(lines[1], nlohmann::json({{"ok", nullptr}})) << "a task, answered in its place";
  EXPECT_EQ(lines[2]["err"], "Command nope not found");
  EXPECT_TRUE(lines[3]["err"].get<std::string>().starts_with("malformed request")) << lines[3];
  EXPECT_TRUE(lines[4]["err"].get<std::string>().starts_with("malformed request")) << lines[4];
  EXPECT_EQ(lines[5], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(lines[6], nlohmann::json({{"ok", nlohmann::json::array()}}));
}

TEST(IpcDriver, BytesPayloadLine) {
  const auto lines = run("{\"cmd\": \"set_tone\", \"bytes\": [1, 2]}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["err"],
            "invalid args `tone` for command `set_tone`: command set_tone expected a value for key tone but the IPC "
            "call used a bytes payload");
}

TEST(IpcDriver, FrontendErrorLogAppendsToFrontendLog) {
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "quiravo-free" / "logs" / "frontend.log";
  std::filesystem::remove(file);

  auto lines = run(
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [], \"session\": null}}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["ok"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file)) << "an empty batch touches nothing";

  lines = run(
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [\"[free] one\", \"two\\rthree\"], "
      "\"session\": {\"ts\": \"2026-01-01T00:00:00Z\", \"userAgent\": \"UA\"}}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [\"four\"]}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [1]}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [], \"session\": {\"ts\": \"t\"}}}\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0]["ok"].is_null());
  EXPECT_TRUE(lines[1]["ok"].is_null());
  EXPECT_EQ(lines[2]["err"],
            "invalid args `lines` for command `frontend_error_log`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(lines[3]["err"],
            "invalid args `session` for command `frontend_error_log`: missing field `userAgent`");

  const std::string text = read_file(file);
  EXPECT_NE(text.find("2026-01-01T00:00:00Z === QUIRAVO v"), std::string::npos) << text;
  EXPECT_NE(text.find(" session start | UA"), std::string::npos) << text;
  EXPECT_NE(text.find("[free] one"), std::string::npos);
  EXPECT_NE(text.find("twothree"), std::string::npos) << "carriage returns are cleaned out";
  EXPECT_NE(text.find("four"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::dev
