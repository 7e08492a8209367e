// The headless driver with a MIDI layer starts the port watcher as the setup
// hook does: a keyboard's note and controller print as "midi-input" lines with
// its name, selecting a virtual input through the dispatcher reconnects and
// prints "midi-ports-changed", and the session's end closes every input. A
// note or velocity outside MIDI's data bytes is refused and sends nothing.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "ipc_driver.h"
#include "midi/port_lists.h"
#include "midi/shared_ports.h"
#include "platform/midi_fake.h"
#include "shell/app_boot.h"
#include "support/eventually.h"

namespace quiravo::dev {
namespace {

using Bytes = std::vector<std::uint8_t>;

using quiravo::testing::eventually;

// Splits the driver's output at newlines and parses each line as JSON, so every printed line must
// be one complete JSON document; an empty or partial line makes `parse` throw and fails the test.
std::vector<nlohmann::json> lines_of(const std::string& text) {
  std::vector<nlohmann::json> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  return out;
}

TEST(MidiDriver, TheWatcherDeliversInputEventsAndFollowsTheSelection) {
  // The loop-guard port is process-wide state, so it is cleared before the session starts and
  // again at the end; that way no value from another test changes which input is taken.
  midi::midi_loop_guard_port().set(std::nullopt);
  // One output, "Synth", and two inputs. The test expects the watcher to open only "Test Keys" at
  // start (one open input), and "Midi Through" only after it is selected (two open inputs).
  auto fake = std::make_shared<platform::FakeMidiPlatform>(
      std::vector<std::string>{"Synth"}, std::vector<std::string>{"Test Keys", "Midi Through:Midi Through Port-0"});
  std::ostringstream out;
  {
    // The braces scope the session. Its destructor ends the session before the output is read,
    // which is what closes every input, as the check that follows the block confirms.
    DriverSession session(out, DriverBoot{std::nullopt, nullptr, {}, fake});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(session.core().midi_watcher.running());
    // The bytes are fed only after the watcher has opened its first input, so they go to a
    // connected port.
    ASSERT_TRUE(eventually([&] { return fake->open_inputs() == 1; }));
    // Two messages in one feed: note-on 60 with velocity 100 on channel 0 (0x90 = 144), and
    // controller 64 at 127. The timestamp 2,000,000 is expected to be printed as 2000 (2,000,000 /
    // 1000).
    fake->feed("Test Keys", Bytes{0x90, 60, 100, 0xB0, 64, 127}, 2'000'000);
    // The selection goes through the command dispatcher as a page line would, not through the
    // watcher directly.
    session.run_line(R"({"cmd": "set_midi_input_port", "args": {"port": "Midi Through:Midi Through Port-0"}})");
    EXPECT_TRUE(eventually([&] { return fake->open_inputs() == 2; })) << "the selected virtual port is connected";
  }
  EXPECT_EQ(fake->open_inputs(), 0u);
  std::vector<nlohmann::json> inputs;
  std::vector<nlohmann::json> changed;
  for (const nlohmann::json& line : lines_of(out.str())) {
    if (line.value("event", "") == "midi-input") inputs.push_back(line["payload"]);
    if (line.value("event", "") == "midi-ports-changed") changed.push_back(line["payload"]);
  }
  // The single feed of six bytes must come out as two separate "midi-input" events, one per
  // message.
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_EQ(inputs[0], nlohmann::json::parse(
                           R"({"timestamp":2000,"status":144,"note":60,"velocity":100,"port":"Test Keys","channel":0})"));
  // 0xB0 is 176. The controller number is printed under the "note" key.
  EXPECT_EQ(inputs[1]["status"], 176);
  EXPECT_EQ(inputs[1]["note"], 64);
  ASSERT_EQ(changed.size(), 1u);
  // Exactly one change is printed: the selection that reconnected. It lists both inputs and the
  // single output.
  EXPECT_EQ(changed[0], nlohmann::json::parse(
                            R"({"inputs":["Test Keys","Midi Through:Midi Through Port-0"],"outputs":["Synth"]})"));
  midi::midi_loop_guard_port().set(std::nullopt);
  // Removes the fake so that no later test in this process uses it as its MIDI platform.
  midi::install_midi_platform(nullptr);
}

TEST(MidiDriver, NotesAndVelocitiesBeyondMidiDataBytesAreRefusedAsInvalidArgs) {
  // Only an output is given here. The test sends and never listens.
  auto fake = std::make_shared<platform::FakeMidiPlatform>(std::vector<std::string>{"Synth"});
  struct Case {
    const char* line;
    const char* command;
    const char* key;
  };
  // Each case holds the line sent, the command expected in the error, and the argument key that
  // error must name. The values are 128 and 255 (above the data bytes 0..127) and a channel of -1.
  const Case refused[] = {
      {R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 60, "velocity": 128}})", "midi_note_on", "velocity"},
      {R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 128, "velocity": 100}})", "midi_note_on", "note"},
      {R"({"cmd": "midi_note_on", "args": {"channel": -1, "note": 60, "velocity": 100}})", "midi_note_on", "channel"},
      {R"({"cmd": "midi_note_off", "args": {"channel": 0, "note": 255}})", "midi_note_off", "note"},
  };
  std::ostringstream out;
  {
    DriverSession session(out, DriverBoot{std::nullopt, nullptr, {}, fake});
    ASSERT_TRUE(session.started());
    // Each refused line must answer with an error and put nothing on the wire.
    for (const Case& c : refused) session.run_line(c.line);
    // The highest data bytes still play; the worker takes its messages in
    // order, so once these arrive a refused note would have arrived before them.
    session.run_line(R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 127, "velocity": 127}})");
    session.run_line(R"({"cmd": "midi_note_off", "args": {"channel": 0, "note": 127}})");
    // Waits until two messages have arrived. Because the worker keeps order, the exact match on
    // the next line also proves that no refused note was sent earlier.
    EXPECT_TRUE(eventually([&] { return fake->sent_to("Synth").size() >= 2; }));
    // Note-on is 0x90 on channel 0. Note-off is sent as 0x80 with velocity 0, since
    // `midi_note_off` takes no velocity.
    EXPECT_EQ(fake->sent_to("Synth"), (std::vector<Bytes>{{0x90, 127, 127}, {0x80, 127, 0}}));
  }
  std::vector<nlohmann::json> answers;
  for (const nlohmann::json& line : lines_of(out.str())) {
    // Answers are the lines without an "event" key. They come in the order the lines were run, so
    // index i pairs with `refused[i]`.
    if (!line.contains("event")) answers.push_back(line);
  }
  // Four refusals followed by the two `ok` answers of the notes at 127.
  ASSERT_EQ(answers.size(), std::size(refused) + 2);
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    // Only the prefix is checked, for example "invalid args `velocity` for command `midi_note_on`:
    // "; the detail after it is free.
    const std::string prefix =
        std::string("invalid args `") + refused[i].key + "` for command `" + refused[i].command + "`: ";
    ASSERT_TRUE(answers[i].contains("err")) << refused[i].line << " answered " << answers[i];
    EXPECT_TRUE(answers[i]["err"].get<std::string>().starts_with(prefix)) << answers[i];
  }
  EXPECT_EQ(answers[std::size(refused)], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(answers[std::size(refused) + 1], nlohmann::json({{"ok", nullptr}}));
  midi::install_midi_platform(nullptr);
}

}  // namespace
}  // namespace quiravo::dev
