// Input that the page or a script can send and that once broke "every call is
// answered once": nesting far past the reader's limit (in an argument, in an
// ignored key, as the whole argument value, in an emitted payload), lone and
// reversed UTF-16 surrogates, NUL characters and raw NUL bytes, broken UTF-8.
// Through the shell's message reading and through the headless driver, each
// call gets exactly one answer (a success with repaired text, or an error that
// names the cause) and the next call is still answered.
#include "shell/app_boot.h"
#include "command_table.h"
#include "common/call_limits.h"
#include "common/json_write.h"
#include "platform/page_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver_lines.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

using namespace std::string_literals;
namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

std::string nest(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The error text of the 128th nested container in a text whose first container
// opens at byte 1 and whose nesting continues at `first_bracket` (1-based) with
// `outer` containers already open.
std::string too_deep_at(std::size_t first_bracket, std::size_t outer) {
  return "recursion limit exceeded at line 1 column " + std::to_string(first_bracket + (127 - outer));
}

// A call text nested `depth` deep as a whole (the outer object counts), the
// nesting placed by `where`: in the argument, in an ignored key, as the whole
// argument value, or in an emitted payload.
enum class Where { Argument, IgnoredKey, WholeArgs, EmitPayload };

struct Placed {
  std::string text;
  std::size_t first_bracket;  // 1-based column of the first nested bracket
  std::size_t outer;          // containers open before it
};

// `head` opens the call ({"id": 1, or {); the rest follows the shell's and the
// driver's common shape.
Placed place(std::string_view head, Where where, std::size_t depth) {
  std::string prefix(head);
  std::size_t outer = 2;
  switch (where) {
    case Where::Argument: prefix += R"("cmd": "frontend_log", "args": {"msg": )"; break;
    case Where::IgnoredKey: prefix += R"("cmd": "frontend_log", "args": {"msg": "m", "extra": )"; break;
    case Where::WholeArgs:
      prefix += R"("cmd": "frontend_log", "args": )";
      outer = 1;
      break;
    case Where::EmitPayload: prefix += R"("cmd": "plugin:event|emit", "args": {"event": "x", "payload": )"; break;
  }
  const std::size_t inner = depth - outer;
  std::string text = prefix + nest(inner) + (where == Where::WholeArgs ? "}" : "}}");
  return {text, prefix.size() + 1, outer};
}

// ---- The shell ----

struct Answered {
  int count = 0;
  bool ok = false;
  std::string text;
};

// What the shell does with one message (its message handler and the
// application's command hook): none when the message cannot be answered.
// Shell commands answer null once read, as the shell's own do.
std::optional<Answered> deliver(shell::CoreApp& core, std::string_view text) {
  platform::page_bridge::PageMessage message = platform::page_bridge::read_page_message(text);
  if (!message.id) {
    EXPECT_FALSE(message.error.empty()) << "an unanswerable message is logged with its reason";
    return std::nullopt;
  }
  auto answered = std::make_shared<Answered>();
  ipc::ReplyRoute route([answered](ipc::Reply r) {
    answered->count++;
    answered->ok = r.ok;
    answered->text = std::move(r.text);
  });
  if (!message.error.empty()) {
    route.send({false, message.error});
  } else if (message.command.starts_with("plugin:")) {
    (void)json::to_compact(message.args);  // what the shell hands on walks the whole value
    route.send({true, "null"});
  } else {
    // The shell hands the arguments on as text; the invocation reads them again.
    ipc::Invocation invocation(message.command, std::string_view(json::to_compact(message.args)), std::move(route));
    if (!commands::dispatch_command(std::move(invocation), core.context))
      invocation.fail(call_limits::not_found_text(message.command));
  }
  core.tasks.wait_idle();
  return *answered;
}

class ShellCalls : public ::testing::Test {
 protected:
  std::unique_ptr<shell::CoreApp> core = shell::boot_core();

  Answered answer(std::string_view text) {
    auto answered = deliver(*core, text);
    EXPECT_TRUE(answered.has_value()) << text.substr(0, 80);
    if (!answered) return {};
    EXPECT_EQ(answered->count, 1) << text.substr(0, 80);
    // The next call is answered as ever.
    auto next = deliver(*core, R"({"id": 99, "cmd": "ui_heartbeat", "args": {"visible": true}})");
    EXPECT_TRUE(next && next->count == 1 && next->ok && next->text == "null");
    return *answered;
  }
};

TEST_F(ShellCalls, NestingIsAnsweredAtEveryDepth) {
  struct Case {
    Where where;
    std::size_t depth;
    bool ok;
    std::string text;  // for errors past the limit: filled in from the placement
  } cases[] = {
      {Where::Argument, 126, false, "invalid args `msg` for command `frontend_log`: invalid type: sequence, expected a string"},
      {Where::Argument, 127, false, "invalid args `msg` for command `frontend_log`: invalid type: sequence, expected a string"},
      {Where::Argument, 128, false, ""},
      {Where::Argument, 100000, false, ""},
      {Where::IgnoredKey, 126, true, "null"},
      {Where::IgnoredKey, 127, true, "null"},
      {Where::IgnoredKey, 128, false, ""},
      {Where::IgnoredKey, 100000, false, ""},
      {Where::WholeArgs, 127, false,
       "invalid args `msg` for command `frontend_log`: command frontend_log missing required key msg"},
      {Where::WholeArgs, 128, false, ""},
      {Where::WholeArgs, 100000, false, ""},
      {Where::EmitPayload, 127, true, "null"},
      {Where::EmitPayload, 128, false, ""},
      {Where::EmitPayload, 100000, false, ""},
  };
  for (const Case& c : cases) {
    const Placed placed = place(R"({"id": 7, )", c.where, c.depth);
    const std::string expected =
        c.text.empty() ? "malformed call: " + too_deep_at(placed.first_bracket, placed.outer) : c.text;
    const Answered a = answer(placed.text);
    EXPECT_EQ(a.ok, c.ok) << static_cast<int>(c.where) << " " << c.depth;
    EXPECT_EQ(a.text, expected) << static_cast<int>(c.where) << " " << c.depth;
  }
}

TEST_F(ShellCalls, LoneSurrogatesArriveRepaired) {
  const std::string guitar = "\xF0\x9F\x8E\xB8";
  struct Case {
    const char* escaped;
    std::string repaired;
  } cases[] = {
      {R"(a\ud83cb)", "a" + kFffd + "b"},
      {R"(a\udfb8b)", "a" + kFffd + "b"},
      {R"(\udfb8\ud83c)", kFffd + kFffd},
      // A pair split by a cut at the page, with the cut note after it.
      {R"(xx\ud83c\u2026 [5 more chars])", "xx" + kFffd + "\xE2\x80\xA6 [5 more chars]"},
      {R"(\ud83c\udfb8)", guitar},
  };
  for (const Case& c : cases) {
    const std::string text = R"({"id": 3, "cmd": "frontend_log", "args": {"msg": ")"s + c.escaped + R"("}})";
    const auto message = platform::page_bridge::read_page_message(text);
    ASSERT_TRUE(message.error.empty()) << c.escaped << ": " << message.error;
    EXPECT_EQ(message.args.find("msg")->as_string(), c.repaired) << c.escaped;
    const Answered a = answer(text);
    EXPECT_TRUE(a.ok) << c.escaped << ": " << a.text;
  }
}

TEST_F(ShellCalls, EveryMessageWithAReadableIdIsAnswered) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {R"({"id": 4, "cmd": "frontend_log", "args": {"msg": "x")", "malformed call: EOF while parsing an object at line 1 column 52"},
      {R"({"id": 4, "cmd": "frontend_log", "args": {"msg": 1e999}})", "malformed call: number out of range at line 1 column 54"},
      {"{\"id\": 4, \"cmd\": \"frontend_log\", \"args\": {\"msg\": \"\xff\"}}",
       "malformed call: invalid unicode code point at line 1 column 51"},
      {"{\"id\": 4, \"cmd\": \"frontend_log\", \"args\": {\"msg\": \"a\"}}\0junk"s,
       "malformed call: unexpected NUL byte at line 1 column 55"},
      {R"({"id": 4})", "malformed call: missing field `cmd`"},
      {R"({"id": 4, "cmd": ["frontend_log"]})", "malformed call: invalid type: sequence, expected a string at line 1 column 17"},
      {R"({"id": 4, "cmd": "no_such_command"})", "Command no_such_command not found"},
      {R"({"id": 4, "cmd": "reveal_in_file_manager", "args": {"path": "/\u0000etc"}})", "not found: /\0etc"s},
      {R"({"id": 4, "cmd": "open_path_in_file_manager", "args": {"path": "/\u0000"}})", "folder not found: /\0"s},
  };
  for (const Case& c : cases) {
    const Answered a = answer(c.text);
    EXPECT_FALSE(a.ok) << c.text;
    EXPECT_EQ(a.text, c.error) << c.text;
  }
}

TEST_F(ShellCalls, MessagesWithoutAReadableIdAreLoggedNotAnswered) {
  const std::string unreadable[] = {
      "not json",
      R"([1, 2])",
      R"({"cmd": "frontend_log", "args": {}})",
      R"({"id": 1.5, "cmd": "frontend_log", "args": {"msg": "x"}})",
      R"({"id": "1", "cmd": "frontend_log", "args": {"msg": "x"}})",
      // The id after the part that could not be read.
      R"({"args": )" + nest(200) + R"(, "id": 1, "cmd": "frontend_log"})",
  };
  for (const std::string& text : unreadable) EXPECT_FALSE(deliver(*core, text).has_value()) << text;
}

// A call of `bytes` bytes: `head`, a string of x's in an ignored argument, `tail`.
std::string padded_call(const std::string& head, std::size_t bytes) {
  const std::string open = head + R"("cmd": "ui_heartbeat", "args": {"visible": true, "pad": ")";
  const std::string close = R"("}})";
  return open + std::string(bytes - open.size() - close.size(), 'x') + close;
}

// A call past the bound is answered with its size and never read; one at the
// bound is read as ever.
TEST_F(ShellCalls, CallsLargerThanABoundAreRefusedUnread) {
  const std::size_t bound = call_limits::kMaxCallBytes;
  const Answered at_bound = answer(padded_call(R"({"id": 5, )", bound));
  EXPECT_TRUE(at_bound.ok) << at_bound.text;
  EXPECT_EQ(at_bound.text, "null");
  const struct {
    std::string head;
    std::size_t bytes;
  } over[] = {
      {R"({"id": 5, )", bound + 1},
      {R"({"id": 5, )", 3 * bound},
      {R"({ "id" : 5 , )", bound + 1},
  };
  for (const auto& c : over) {
    const Answered a = answer(padded_call(c.head, c.bytes));
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, "malformed call: call of " + std::to_string(c.bytes) + " bytes is larger than the " +
                          std::to_string(bound) + " bytes a call may take");
  }
  // Its id is looked for only at its start, where the page puts it, and only
  // when the number is seen to end there.
  const std::string unanswerable[] = {
      "{",
      R"({"cmd": "x", "id": 5, )",
      R"({"id": 12345678901234567890123456789012345678901234567890123456789, )",
  };
  for (const std::string& head : unanswerable) {
    EXPECT_FALSE(deliver(*core, padded_call(head, bound + 1)).has_value()) << head;
  }
}

// ---- The driver ----

const char* const kNextCall = R"({"cmd": "ui_heartbeat", "args": {"visible": true}})";

struct DriverCase {
  std::string line;
  std::optional<nlohmann::json> answer;  // none: a page event, no answer line
};

// Feeds every line followed by a good call; each answerable line gets one
// answer in its place and every good call after it is answered.
void expect_driver_answers(const std::vector<DriverCase>& cases) {
  std::string input;
  std::size_t expected_lines = 0;
  for (const DriverCase& c : cases) {
    input += c.line + "\n" + kNextCall + "\n";
    expected_lines += c.answer ? 2 : 1;
  }
  const auto lines = testing::driver_lines(input);
  ASSERT_EQ(lines.size(), expected_lines);
  std::size_t at = 0;
  for (const DriverCase& c : cases) {
    if (c.answer) {
      EXPECT_EQ(lines[at++], *c.answer) << c.line.substr(0, 100);
    }
    EXPECT_EQ(lines[at++], nlohmann::json({{"ok", nullptr}})) << "the call after " << c.line.substr(0, 100);
  }
}

nlohmann::json err(const std::string& text) { return {{"err", text}}; }

// A line past the bound is answered with its size, skipped unread, and the
// next line is answered; a long unknown name is echoed only in part.
TEST(DriverCalls, LinesLargerThanABoundAreRefusedUnread) {
  const std::size_t bound = call_limits::kMaxCallBytes;
  const auto too_large = [&](std::size_t bytes) {
    return err("malformed request: call of " + std::to_string(bytes) + " bytes is larger than the " +
               std::to_string(bound) + " bytes a call may take");
  };
  expect_driver_answers({
      {padded_call("{", bound), nlohmann::json({{"ok", nullptr}})},
      {padded_call("{", bound + 1), too_large(bound + 1)},
      {padded_call("{", 5 * bound), too_large(5 * bound)},
      {R"({"cmd": ")" + std::string(1000, 'n') + R"("})", err("Command " + std::string(100, 'n') + "\u2026 not found")},
  });
}

TEST(DriverCalls, NestingIsAnsweredAtEveryDepth) {
  const auto malformed = [](Where where, std::size_t depth) {
    const Placed placed = place("{", where, depth);
    return DriverCase{placed.text, err("malformed request: " + too_deep_at(placed.first_bracket, placed.outer))};
  };
  const std::string wrong_kind = "invalid args `msg` for command `frontend_log`: invalid type: sequence, expected a string";
  const auto event = [](std::size_t depth) {
    return R"({"emit": "page-test", "payload": )" + nest(depth - 1) + "}";
  };
  expect_driver_answers({
      {place("{", Where::Argument, 126).text, err(wrong_kind)},
      {place("{", Where::Argument, 127).text, err(wrong_kind)},
      malformed(Where::Argument, 128),
      malformed(Where::Argument, 100000),
      {place("{", Where::IgnoredKey, 127).text, nlohmann::json({{"ok", nullptr}})},
      malformed(Where::IgnoredKey, 128),
      malformed(Where::IgnoredKey, 100000),
      {place("{", Where::WholeArgs, 127).text,
       err("invalid args `msg` for command `frontend_log`: command frontend_log missing required key msg")},
      malformed(Where::WholeArgs, 128),
      malformed(Where::WholeArgs, 100000),
      {event(127), std::nullopt},
      {event(128), err("malformed request: " + too_deep_at(34, 1))},
      {event(100000), err("malformed request: " + too_deep_at(34, 1))},
  });
}

TEST(DriverCalls, ReadingFaultsAreNamed) {
  expect_driver_answers({
      {"{\"cmd\": \"frontend_log\", \"args\": {\"msg\": \"a\"}}\0{\"cmd\": \"x\"}"s,
       err("malformed request: unexpected NUL byte at line 1 column 46")},
      {"{\"cmd\": \"frontend_log\", \"args\": {\"msg\": \"a\0b\"}}"s,
       err("malformed request: control character (\\u0000-\\u001F) found while parsing a string at line 1 column 43")},
      {R"({"cmd": "frontend_log", "args": {"msg": 1e999}})", err("malformed request: number out of range at line 1 column 45")},
      {"{\"cmd\": \"frontend_log\", \"args\": {\"msg\": \"\xc3\"}}",
       err("malformed request: invalid unicode code point at line 1 column 43")},
      {R"({"cmd": 5})", err("malformed request: `cmd`: invalid type: integer `5`, expected a string at line 1 column 9")},
      {R"({"emit": 5})", err("malformed request: `emit`: invalid type: integer `5`, expected a string at line 1 column 10")},
      {R"({"args": {}})", err("malformed request: missing field `cmd`")},
      {R"([1])", err("malformed request: expected {\"cmd\": \"...\", \"args\": {...}}, found sequence")},
      {R"("cmd")", err("malformed request: expected {\"cmd\": \"...\", \"args\": {...}}, found string \"cmd\"")},
  });
}

TEST(DriverCalls, LoneSurrogatesReachTheLogRepaired) {
  const fs::path file = fs::path(std::getenv("XDG_STATE_HOME")) / "quiravo-free" / "logs" / "frontend.log";
  fs::remove(file);
  expect_driver_answers({
      {R"({"cmd": "frontend_error_log", "args": {"lines": ["one\ud83c", "two\udfb8", "three\udfb8\ud83c", "four\ud83c\u2026 [5 more chars]"]}})",
       nlohmann::json({{"ok", nullptr}})},
  });
  const std::string text = testing::read_file(file);
  for (const std::string& line :
       {"one" + kFffd, "two" + kFffd, "three" + kFffd + kFffd, "four" + kFffd + "\xE2\x80\xA6 [5 more chars]"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
}

}  // namespace
}  // namespace quiravo::dev
