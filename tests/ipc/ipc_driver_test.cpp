// The headless driver: one answer line per call in call order (task answers
// included), event lines, malformed lines, and page events reaching listeners.
#include "ipc_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <vector>

namespace quiravo::dev {
namespace {

std::vector<nlohmann::json> run(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(run_ipc_driver(in, out), 0);
  std::vector<nlohmann::json> lines;
  std::istringstream reader(out.str());
  for (std::string line; std::getline(reader, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

TEST(IpcDriver, AnswersEachLineInOrder) {
  const auto lines = run(
      "{\"cmd\": \"set_tone\"}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": []}}\n"
      "\n"
      "{\"cmd\": \"nope\", \"args\": {}}\n"
      "not json\n"
      "{\"cmd\": \"ui_heartbeat\", \"args\": {\"visible\": true}}\n"
      "{\"cmd\": \"take_pending_open_packs\"}\n");
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0]["err"], "invalid args `tone` for command `set_tone`: command set_tone missing required key tone");
  EXPECT_TRUE(lines[1].contains("err") || lines[1].contains("ok"));  // a task: answered before the next line
  EXPECT_EQ(lines[2]["err"], "Command nope not found");
  EXPECT_TRUE(lines[3]["err"].get<std::string>().starts_with("malformed request"));
  EXPECT_TRUE(lines[4].contains("ok"));
  EXPECT_TRUE(lines[4]["ok"].is_null());
  EXPECT_EQ(lines[5]["ok"], nlohmann::json::array());
}

TEST(IpcDriver, BytesPayloadLine) {
  const auto lines = run("{\"cmd\": \"set_tone\", \"bytes\": [1, 2]}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["err"],
            "invalid args `tone` for command `set_tone`: command set_tone expected a value for key tone but the IPC "
            "call used a bytes payload");
}

}  // namespace
}  // namespace quiravo::dev
