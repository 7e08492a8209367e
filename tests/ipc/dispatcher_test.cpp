// dispatch_command: exact name matching, argument errors that change nothing,
// shared objects by type, ignored extra keys, task commands answering from
// another thread, and exactly one answer per call.
#include "shell/app_boot.h"
#include "common/log.h"
#include "commands/app_state.h"
#include "command_table.h"
#include "shell/main_window.h"
#include "support/pack_writer.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

namespace quiravo::commands {
namespace {

// Shared between the test and the reply closure: `count` shows how many times the route fired, and
// `reply` keeps the last answer.
struct Answer {
  int count = 0;
  ipc::Reply reply;
};

class Dispatch : public ::testing::Test {
 protected:
  // Each test boots a fresh core, so shared state such as watchdog counts, vouch records and
  // pending packs starts empty.
  std::unique_ptr<shell::CoreApp> core = shell::boot_core();

  // Runs one call and answers what the page would see (a not-found name the
  // way the shell rejects it).
  ipc::Reply call(const std::string& name, std::string_view payload) {
    auto answer = std::make_shared<Answer>();
    ipc::Invocation inv(name, payload, ipc::ReplyRoute([answer](ipc::Reply r) {
                          answer->count++;
                          answer->reply = std::move(r);
                        }));
    // A false return means the name was not found and nothing was answered. The test then fails
    // the invocation itself with the shell's text, so `inv` must still be usable after being
    // handed over.
    if (!dispatch_command(std::move(inv), core->context)) {
      EXPECT_EQ(answer->count, 0) << "an unknown name must not be answered by the dispatcher";
      inv.fail("Command " + name + " not found");
    }
    // Task commands answer from another thread, so the count is read only after the task pool is
    // idle.
    core->tasks.wait_idle();
    EXPECT_EQ(answer->count, 1) << name;
    return answer->reply;
  }
};

TEST_F(Dispatch, NamesMatchExactly) {
  // Case, leading or trailing spaces, one letter short or long, and the empty name are all
  // rejected. The text echoes the name exactly as sent.
  for (std::string name : {"Set_tone", "set_tone ", " set_tone", "set_ton", "set_tonee", "", "SET_TONE"}) {
    const auto reply = call(name, R"({"tone": 1})");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, "Command " + name + " not found");
  }
  EXPECT_NE(find_command("set_tone"), nullptr);
  EXPECT_EQ(find_command("set_tone")->name, "set_tone");
  std::string copy = "frontend_log";  // not a literal: compared by content
  EXPECT_EQ(find_command(copy)->name, "frontend_log");
}

TEST_F(Dispatch, ArgumentErrorsReachThePageWrapped) {
  struct Case {
    const char* name;
    const char* payload;
    const char* text;
  };
  // Errors take the form "invalid args `<key>` for command `<name>`: <reason>", with the key as
  // spelled in the payload (`sendLogs`). A float is refused even when whole: 1e3 is reported as
  // 1000.0. Ranges follow the type: 70000 is above 65535 for u16, 256 is above 255 for u8, and -1
  // is below 0. Enum variants are matched case-sensitively.
  const Case cases[] = {
      {"set_tone", "{}", "invalid args `tone` for command `set_tone`: command set_tone missing required key tone"},
      {"set_tone", R"({"tone": 3.5})", "invalid args `tone` for command `set_tone`: invalid type: floating point `3.5`, expected u16"},
      {"set_tone", R"({"tone": 1e3})", "invalid args `tone` for command `set_tone`: invalid type: floating point `1000.0`, expected u16"},
      {"set_tone", R"({"tone": 70000})", "invalid args `tone` for command `set_tone`: invalid value: integer `70000`, expected u16"},
      {"set_tone", R"({"tone": null})", "invalid args `tone` for command `set_tone`: invalid type: null, expected u16"},
      {"warm_fret_layers", R"({"tone": 1, "slot": 5})", "invalid args `slot` for command `warm_fret_layers`: invalid type: integer `5`, expected a string"},
      {"fx_set_bypass", R"({"module": "reverb", "bypassed": true})", "invalid args `module` for command `fx_set_bypass`: invalid type: string \"reverb\", expected u64"},
      {"fx_set_param", R"({"module": 7, "param": "mix", "value": 1})", "invalid args `module` for command `fx_set_param`: invalid type: integer `7`, expected a string"},
      {"midi_note_on", R"({"channel": 0, "note": 60, "velocity": 256})", "invalid args `velocity` for command `midi_note_on`: invalid value: integer `256`, expected u8"},
      {"midi_note_on", R"({"channel": -1, "note": 60, "velocity": 1})", "invalid args `channel` for command `midi_note_on`: invalid value: integer `-1`, expected u8"},
      {"bug_report_send", R"({"reference": "QV-AAAAAA", "message": "m"})", "invalid args `sendLogs` for command `bug_report_send`: command bug_report_send missing required key sendLogs"},
      {"free_press", R"({"id": 1, "group": "Chord"})", "invalid args `group` for command `free_press`: unknown variant `Chord`, expected `chord` or `melody`"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok) << c.name << " " << c.payload;
    EXPECT_EQ(reply.text, c.text);
  }
}

TEST_F(Dispatch, ValidArgumentsReachTheOperation) {
  // Commands whose subsystem has not landed read their arguments first, so a
  // valid call gets past the argument stage to the not-available answer.
  struct Case {
    const char* name;
    const char* payload;
  };
  const Case cases[] = {
      {"set_midi_input_port", R"({"port": null})"},
      {"refresh_midi_input", "{}"},
  };
  for (const auto& c : cases) {
    const auto reply = call(c.name, c.payload);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.text, std::string("command ") + c.name + " is not available yet") << c.payload;
  }
  // A landed command's own answer: the labels shape and every optional null were read.
  const auto stop = call("stop_audio_recording",
                         R"({"bpm": null, "labels": {}, "midiBytes": null, "looping": true, "chords": [], "trimToMs": null})");
  EXPECT_FALSE(stop.ok);
  EXPECT_EQ(stop.text, "no active audio recording");
}

TEST_F(Dispatch, SharedObjectsComeByTypeNeverFromThePayload) {
  // The test reads the same typed object from the state registry that the commands update.
  auto& watchdog = core->states.get<shell::main_window::UiWatchdogState>();
  EXPECT_EQ(watchdog.heartbeats.load(), 0u);
  EXPECT_TRUE(watchdog.page_visible.load());

  // The extra `state` key is ignored. After two heartbeats the count is 2, not 99, so the payload
  // never reaches the shared object.
  auto reply = call("ui_heartbeat", R"({"visible": false, "state": {"heartbeats": 99}})");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, "null");
  call("ui_heartbeat", R"({"visible": true})");
  EXPECT_EQ(watchdog.heartbeats.load(), 2u);
  // A visibility call changes `page_visible` but does not count as a heartbeat.
  call("ui_visibility", R"({"visible": false})");
  EXPECT_EQ(watchdog.heartbeats.load(), 2u);
  EXPECT_FALSE(watchdog.page_visible.load());
}

TEST_F(Dispatch, AFailingLaterArgumentChangesNothing) {
  auto& vouch = core->states.get<StuckNoteVouchState>();
  // `groups` is missing, so the call fails and `last()` stays empty. All arguments are read before
  // any state is stored.
  auto reply = call("stuck_note_vouch", R"({"queryId": 4, "notes": [60, 64]})");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.text,
            "invalid args `groups` for command `stuck_note_vouch`: command stuck_note_vouch missing required key groups");
  EXPECT_FALSE(vouch.last().has_value());

  // Notes are paired with groups position by position and stop at the shorter list: 60→0 and 64→1
  // are kept, and 67 is dropped.
  reply = call("stuck_note_vouch", R"({"queryId": 4, "notes": [60, 64, 67], "groups": [0, 1]})");
  EXPECT_TRUE(reply.ok);
  auto stored = vouch.last();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->query_id, 4u);
  EXPECT_EQ(stored->held, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{60, 0}, {64, 1}}));
}

TEST_F(Dispatch, PendingOpenPacksAreHandedOverOnce) {
  auto& state = core->states.get<AppState>();
  state.push_pending_open_pack("/a/one.quiravo");
  state.push_pending_open_pack("/b/two \"q\".quiravo");
  // The paths come back as a JSON array in push order, with the inner quotes escaped. Taking them
  // empties the queue, so a second call answers [].
  auto reply = call("take_pending_open_packs", "{}");
  EXPECT_TRUE(reply.ok);
  EXPECT_EQ(reply.text, R"(["/a/one.quiravo","/b/two \"q\".quiravo"])");
  EXPECT_EQ(call("take_pending_open_packs", "{}").text, "[]");
}

TEST_F(Dispatch, BytesPayloadFailsAtTheFirstArgument) {
  auto answer = std::make_shared<Answer>();
  // A bytes payload cannot supply named keys, so a command with arguments fails at its first key,
  // `channel`. The count is checked without waiting, so this answer arrives before
  // `dispatch_command` returns.
  auto inv = ipc::Invocation::with_bytes("midi_note_off", {1, 2}, ipc::ReplyRoute([answer](ipc::Reply r) {
                                           answer->count++;
                                           answer->reply = std::move(r);
                                         }));
  ASSERT_TRUE(dispatch_command(std::move(inv), core->context));
  EXPECT_EQ(answer->count, 1);
  EXPECT_EQ(answer->reply.text,
            "invalid args `channel` for command `midi_note_off`: command midi_note_off expected a value for key "
            "channel but the IPC call used a bytes payload");
  // A command without arguments never fails at the argument stage.
  auto none = ipc::Invocation::with_bytes("take_pending_open_packs", {1}, ipc::ReplyRoute([answer](ipc::Reply r) {
                                            answer->count++;
                                            answer->reply = std::move(r);
                                          }));
  ASSERT_TRUE(dispatch_command(std::move(none), core->context));
  EXPECT_TRUE(answer->reply.ok);
}

TEST_F(Dispatch, TaskCommandsAnswerFromAnotherThread) {
  // The route records the thread that answered. The 10-second wait makes a lost answer fail the
  // test instead of hanging it.
  std::promise<std::thread::id> answered_on;
  auto future = answered_on.get_future();
  ipc::Invocation inv("frontend_error_log", R"({"lines": ["x"], "session": null})",
                      ipc::ReplyRoute([&answered_on](ipc::Reply) { answered_on.set_value(std::this_thread::get_id()); }));
  ASSERT_TRUE(dispatch_command(std::move(inv), core->context));
  ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(future.get() != std::this_thread::get_id());
  // The test waits for the task to finish before the core is torn down.
  core->tasks.wait_idle();
}

TEST(ReplyRouteTest, AnswersExactlyOnceEvenWhenDropped) {
  int count = 0;
  std::string last;
  {
    // The first answer wins: `succeed` fires the route, and the later `fail` is dropped.
    ipc::Invocation inv("x", "{}", ipc::ReplyRoute([&](ipc::Reply r) { count++; last = r.text; }));
    inv.succeed("1");
    inv.fail("ignored");
  }
  EXPECT_EQ(count, 1);
  EXPECT_EQ(last, "1");
  {
    // Destroying an invocation that was never answered fires the route once, with a fixed error
    // text.
    ipc::Invocation dropped("x", "{}", ipc::ReplyRoute([&](ipc::Reply r) { count++; last = r.text; }));
  }
  EXPECT_EQ(count, 2);
  EXPECT_EQ(last, "command was dropped without an answer");
}

TEST(FrontendLog, LogsThePageMessageUnchangedAtInfo) {
  testing::RecordingLogger logger(log::Level::Info);
  const auto previous = log::max_level();
  // The global level is raised to Info so that info records reach the logger. The old level is
  // restored before the asserts below, so an early return cannot leave it changed.
  log::set_max_level(log::Level::Info);
  auto core = shell::boot_core();
  auto run = [&](std::string_view payload) {
    ipc::Reply reply;
    ipc::Invocation inv("frontend_log", payload, ipc::ReplyRoute([&](ipc::Reply r) { reply = std::move(r); }));
    EXPECT_TRUE(dispatch_command(std::move(inv), core->context));
    return reply;
  };
  // Braces are logged verbatim rather than read as a format, and an empty message is still logged.
  // The call with `msg: 5` fails at the argument stage and logs nothing.
  EXPECT_EQ(run(R"({"msg": "[free] pad {0} pressed"})").text, "null");
  EXPECT_EQ(run(R"({"msg": ""})").text, "null");
  EXPECT_FALSE(run(R"({"msg": 5})").ok);
  // The logger's own level now filters Info even though the global level allows it, so the call
  // still succeeds but adds no record. That leaves exactly two records.
  logger.set_max_level(log::Level::Warn);  // info filtered out: nothing is written
  EXPECT_TRUE(run(R"({"msg": "quiet"})").ok);
  log::set_max_level(previous);

  const auto records = logger.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Info);
  EXPECT_EQ(records[0].target, "quiravo::commands::system");
  EXPECT_EQ(records[0].message, "[free] pad {0} pressed");
  EXPECT_EQ(records[1].message, "");
}

}  // namespace
}  // namespace quiravo::commands
