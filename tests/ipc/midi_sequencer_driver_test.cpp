// The headless driver against the real ALSA sequencer, as the page sees it: a
// test keyboard's note and pedal print as "midi-input" lines under its display
// name; a test synth is listed and receives `midi_note_on`; our own ports are in
// no listing and a played note never comes back as input; "Midi Through" is
// heard only once `set_midi_input_port` selects it; a keyboard unplugged and
// plugged again gives "midi-ports-changed" within a second each time (the
// sequencer's announcement, not the 5 s poll) and keeps its expression row.
// At the edges: a burst of 2,000 events arrives whole; input the sequencer
// drops on an overrun leaves no note or pedal held; a synth that quits is not
// replaced by the app that takes its client number; a port name that is not
// UTF-8 plays under the name it is listed by.
// Skipped, with the reason, where the machine has no sequencer (tests/guest
// runs them in a guest that has one).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <streambuf>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ipc_driver.h"
#include "midi/expression_slots.h"
#include "midi/port_lists.h"
#include "midi/shared_ports.h"
#include "platform/midi_platform.h"
#include "support/driver_child.h"
#include "support/eventually.h"
#include "support/seq_test_client.h"
#include "synth/expression_table.h"

namespace quiravo::testing {
namespace {

using namespace std::chrono_literals;
using Json = nlohmann::json;

const std::string kThrough = "Midi Through:Midi Through Port-0";
// The driver's start-up, generous for a software-emulated guest: a sanitizer
// build of the driver there takes 15 to 25 s on a quiet machine, and over a
// minute beside other builds (the first start also warms the guest's caches).
// A bound, not a pause: a start that comes sooner ends the wait.
constexpr std::chrono::milliseconds kStart = 180s;

// How long a wait for something that must happen may take in a software-emulated
// guest; waits that prove something does not happen stay short.
constexpr std::chrono::milliseconds kArrives = 10s;

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = kArrives) {
  return testing::eventually(done, limit);
}

// The next line that is the event `name`, skipping answers and other events.
std::optional<Json> next_event(DriverChild& driver, const std::string& name, std::chrono::milliseconds limit = kArrives) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    const auto line = driver.next(left);
    if (!line) return std::nullopt;
    if (line->value("event", "") == name) return (*line)["payload"];
  }
}

// The answer to one command; events printed before it are left out.
Json call(DriverChild& driver, const std::string& line) {
  driver.send(line);
  const auto answer = driver.answer(kStart);
  return answer ? *answer : Json("no answer to " + line);
}

// What the driver answers when the MIDI worker has not answered within the
// second the page waits for it: no verdict on the command, which the worker
// still carries out when it comes to it. A loaded emulated guest keeps the
// worker that long, above all while it still opens the outputs at start-up.
const Json kNoReply = Json({{"err", "MIDI thread did not respond"}});

struct WorkerAnswer {
  Json answer;
  int tries = 0;  // each one carried out by the worker, the unanswered ones too
};

// The answer to a command that waits for the MIDI worker, asked again while the
// worker answers too late, until `limit` passes.
WorkerAnswer worker_call(DriverChild& driver, const std::string& line, std::chrono::milliseconds limit = kStart) {
  const auto end = std::chrono::steady_clock::now() + limit;
  WorkerAnswer out;
  do {
    out.answer = call(driver, line);
    ++out.tries;
  } while (out.answer == kNoReply && std::chrono::steady_clock::now() < end);
  return out;
}

class AlsaDriver : public ::testing::Test {
 protected:
  void SetUp() override { QUIRAVO_REQUIRE_SEQUENCER(); }
};

TEST_F(AlsaDriver, ATestKeyboardsNoteAndPedalPrintAsMidiInputUnderItsName) {
  SeqTestClient keys("quiravo-test-keys", "Test Keys", kSeqReadable);
  ASSERT_TRUE(keys.ok());
  DriverChild driver;
  ASSERT_TRUE(eventually([&] { return keys.readers() > 0; }, kStart)) << "the watcher connects the keyboard at start";
  ASSERT_TRUE(keys.send({0x90, 60, 100}));
  ASSERT_TRUE(keys.send({0xB0, 64, 127}));
  const auto note = next_event(driver, "midi-input");
  const auto pedal = next_event(driver, "midi-input");
  ASSERT_TRUE(note && pedal);
  EXPECT_EQ((*note)["port"], "quiravo-test-keys:Test Keys");
  EXPECT_EQ((*note)["status"], 0x90);
  EXPECT_EQ((*note)["note"], 60);
  EXPECT_EQ((*note)["velocity"], 100);
  EXPECT_EQ((*note)["channel"], 0);
  EXPECT_EQ((*pedal)["port"], "quiravo-test-keys:Test Keys");
  EXPECT_EQ((*pedal)["status"], 0xB0);
  EXPECT_EQ((*pedal)["note"], 64);
  EXPECT_EQ((*pedal)["velocity"], 127);
}

TEST_F(AlsaDriver, ATestSynthIsListedAndPlayedWhileOurPortsStayUnlistedAndSilent) {
  SeqTestClient synth("quiravo-test-synth", "Test Synth", kSeqWritable);
  ASSERT_TRUE(synth.ok());
  DriverChild driver;
  // The worker lists the outputs once it has opened them, which can come
  // after the driver's first answers.
  Json ports;
  const auto synth_listed = [&] {
    ports = call(driver, R"({"cmd": "get_midi_ports"})");
    if (ports.contains("ok") && std::find(ports["ok"].begin(), ports["ok"].end(), "quiravo-test-synth:Test Synth") !=
                                    ports["ok"].end())
      return true;
    std::this_thread::sleep_for(50ms);
    return false;
  };
  EXPECT_TRUE(eventually(synth_listed, kStart)) << ports;
  EXPECT_EQ(call(driver, R"({"cmd": "set_midi_output_port", "args": {"port": "quiravo-test-synth:Test Synth"}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call(driver, R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 60, "velocity": 100}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(synth.next(kStart.count()), (SeqTestClient::Bytes{0x90, 0x3C, 0x64}));

  // The worker's output ports are open now; the watcher lists the inputs
  // again with them present, and a second note is played through them.
  EXPECT_EQ(call(driver, R"({"cmd": "refresh_midi_input"})"), Json({{"ok", nullptr}}));
  EXPECT_EQ(call(driver, R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 62, "velocity": 90}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(synth.next(), (SeqTestClient::Bytes{0x90, 0x3E, 0x5A}));
  const Json lists = call(driver, R"({"cmd": "midi_list_ports"})");
  ASSERT_TRUE(lists.contains("ok")) << lists;
  for (const char* side : {"inputs", "outputs"}) {
    for (const Json& name : lists["ok"][side]) {
      EXPECT_NE(name.get<std::string>().rfind("QUIRAVO:", 0), 0u) << side << " lists our own port " << name;
    }
  }
  EXPECT_NE(std::find(lists["ok"]["outputs"].begin(), lists["ok"]["outputs"].end(), "quiravo-test-synth:Test Synth"),
            lists["ok"]["outputs"].end())
      << lists;
  EXPECT_EQ(next_event(driver, "midi-input", 700ms), std::nullopt) << "a played note came back as input";
}

TEST_F(AlsaDriver, MidiThroughIsHeardOnlyOnceSelected) {
  SeqTestClient keys("quiravo-test-sentinel", "Test Keys", kSeqReadable);
  // Sends only through its own connection into the through port: not
  // subscribable, so it is no input of ours itself.
  SeqTestClient player("quiravo-test-player", "out", SND_SEQ_PORT_CAP_READ);
  ASSERT_TRUE(keys.ok() && player.ok());
  const auto through = player.find(kThrough);
  if (!through) QUIRAVO_SEQUENCER_SKIP("no \"" << kThrough << "\" port (snd-seq-dummy not loaded)");
  ASSERT_TRUE(player.play_into(through->first, through->second));
  DriverChild driver;
  // Once the first connect pass has taken the keyboard it has passed over
  // the through port.
  ASSERT_TRUE(eventually([&] { return keys.readers() > 0; }, kStart));
  EXPECT_EQ(player.readers(through->first, through->second), 0) << "nobody reads the through port yet";
  ASSERT_TRUE(player.send({0x93, 50, 60}));
  EXPECT_EQ(next_event(driver, "midi-input", 700ms), std::nullopt) << "an unselected through port is not heard";

  driver.send(R"({"cmd": "set_midi_input_port", "args": {"port": ")" + kThrough + R"("}})");
  const auto changed = next_event(driver, "midi-ports-changed");
  ASSERT_TRUE(changed);
  EXPECT_NE(std::find((*changed)["inputs"].begin(), (*changed)["inputs"].end(), kThrough), (*changed)["inputs"].end())
      << *changed;
  ASSERT_TRUE(eventually([&] { return player.readers(through->first, through->second) > 0; }));
  ASSERT_TRUE(player.send({0x93, 50, 60}));
  const auto heard = next_event(driver, "midi-input");
  ASSERT_TRUE(heard);
  EXPECT_EQ((*heard)["port"], kThrough);
  EXPECT_EQ((*heard)["status"], 0x90);
  EXPECT_EQ((*heard)["channel"], 3);
  EXPECT_EQ((*heard)["note"], 50);
}

// An output stream whose complete lines can be read while other threads write.
class LineSink : public std::streambuf {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  int_type overflow(int_type c) override {
    if (c == traits_type::eof()) return traits_type::not_eof(c);
    std::lock_guard lock(mutex_);
    if (c == '\n') {
      lines_.push_back(std::move(partial_));
      partial_.clear();
    } else {
      partial_.push_back(static_cast<char>(c));
    }
    return c;
  }

 private:
  std::mutex mutex_;
  std::string partial_;
  std::vector<std::string> lines_;
};

// The "midi-ports-changed" payloads among `lines`, from index `from` on.
std::vector<Json> ports_changed(const std::vector<std::string>& lines, std::size_t from) {
  std::vector<Json> out;
  for (std::size_t i = from; i < lines.size(); ++i) {
    const Json line = Json::parse(lines[i], nullptr, false);
    if (line.is_object() && line.value("event", "") == "midi-ports-changed") out.push_back(line["payload"]);
  }
  return out;
}

bool lists_input(const Json& payload, const std::string& name) {
  const Json& inputs = payload["inputs"];
  return std::find(inputs.begin(), inputs.end(), name) != inputs.end();
}

// The expression row that holds `bend` on `channel`, if one does.
std::optional<std::size_t> row_with_bend(std::uint8_t channel, std::uint16_t bend) {
  const auto& entries = synth::expression_table().entries;
  for (std::size_t slot = 0; slot < entries.size(); ++slot) {
    if (entries[slot][channel].bend.load() == bend) return slot;
  }
  return std::nullopt;
}

TEST_F(AlsaDriver, AKeyboardPluggedAgainIsAnnouncedWithinASecondAndKeepsItsExpressionRow) {
  const std::string name = "quiravo-test-replug:Test Keys";
  LineSink sink;
  std::ostream out(&sink);
  auto keys = std::make_unique<SeqTestClient>("quiravo-test-replug", "Test Keys", kSeqReadable);
  ASSERT_TRUE(keys->ok());
  std::optional<std::size_t> first_row;
  {
    dev::DriverSession session(out, dev::DriverBoot{std::nullopt, nullptr, {}, platform::make_alsa_midi_platform()});
    ASSERT_TRUE(session.started());
    ASSERT_TRUE(eventually([&] { return keys->readers() > 0; }, kStart));
    ASSERT_TRUE(keys->send({0xE5, 0x34, 0x24}));  // bend 0x1234 on channel 5
    // The first event after connecting can wait behind the rest of start-up on a loaded emulated machine.
    ASSERT_TRUE(eventually([&] { return row_with_bend(5, 0x1234).has_value(); }, kStart));
    first_row = row_with_bend(5, 0x1234);

    for (int round = 0; round < 2; ++round) {
      std::size_t seen = sink.lines().size();
      keys.reset();
      auto start = std::chrono::steady_clock::now();
      ASSERT_TRUE(eventually(
          [&] {
            const auto changed = ports_changed(sink.lines(), seen);
            return !changed.empty() && !lists_input(changed.back(), name);
          },
          1000ms))
          << "unplugged, round " << round;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);

      seen = sink.lines().size();
      keys = std::make_unique<SeqTestClient>("quiravo-test-replug", "Test Keys", kSeqReadable);
      ASSERT_TRUE(keys->ok());
      start = std::chrono::steady_clock::now();
      ASSERT_TRUE(eventually(
          [&] {
            const auto changed = ports_changed(sink.lines(), seen);
            return !changed.empty() && lists_input(changed.back(), name);
          },
          1000ms))
          << "plugged again, round " << round;
      EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
    }
    ASSERT_TRUE(eventually([&] { return keys->readers() > 0; }));
    ASSERT_TRUE(keys->send({0xE5, 0x55, 0x0A}));  // bend 0x0555 on channel 5
    ASSERT_TRUE(eventually([&] { return row_with_bend(5, 0x0555).has_value(); }));
    EXPECT_EQ(row_with_bend(5, 0x0555), first_row) << "the plugged-again keyboard writes the row it had";
  }
  const auto names = midi::expression_slots().names();
  ASSERT_LT(*first_row, names.size());
  EXPECT_EQ(names[*first_row], name);
  EXPECT_EQ(std::count(names.begin(), names.end(), name), 1);
  midi::midi_loop_guard_port().set(std::nullopt);
  midi::install_midi_platform(nullptr);
}

// Every "midi-input" payload from `port` until `count` of them came, or `limit` passed.
std::vector<Json> inputs_from(DriverChild& driver, const std::string& port, std::size_t count,
                              std::chrono::milliseconds limit) {
  std::vector<Json> out;
  const auto end = std::chrono::steady_clock::now() + limit;
  while (out.size() < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    const auto payload = next_event(driver, "midi-input", left);
    if (!payload) break;
    if ((*payload)["port"] == port) out.push_back(*payload);
  }
  return out;
}

TEST_F(AlsaDriver, ABurstOfTwoThousandEventsArrivesWhole) {
  SeqTestClient keys("quiravo-test-burst", "Test Keys", kSeqReadable);
  ASSERT_TRUE(keys.ok());
  DriverChild driver;
  ASSERT_TRUE(eventually([&] { return keys.readers() > 0; }, kStart));
  // More than a DAW's All Notes Off sweep: note-ons and note-offs over every
  // note, sent back to back while the driver's lines are read.
  std::vector<SeqTestClient::Bytes> burst;
  for (int i = 0; i < 2000; ++i) {
    const auto note = static_cast<std::uint8_t>((i / 2) % 128);
    burst.push_back(i % 2 == 0 ? SeqTestClient::Bytes{0x90, note, static_cast<std::uint8_t>(1 + i % 127)}
                               : SeqTestClient::Bytes{0x80, note, 0});
  }
  int refused = 0;
  std::thread sender([&] {
    for (const auto& event : burst) refused += keys.send(event) ? 0 : 1;
  });
  const auto heard = inputs_from(driver, keys.display_name(), burst.size(), 60s);
  sender.join();
  EXPECT_EQ(refused, 0);
  ASSERT_EQ(heard.size(), burst.size());
  for (std::size_t i = 0; i < burst.size(); ++i) {
    ASSERT_EQ(heard[i]["status"], burst[i][0] & 0xF0) << "event " << i;
    ASSERT_EQ(heard[i]["note"], burst[i][1]) << "event " << i;
  }
}

TEST_F(AlsaDriver, InputLostToAnOverrunLeavesNoNoteOrPedalHeld) {
  SeqTestClient keys("quiravo-test-overrun", "Test Keys", kSeqReadable);
  ASSERT_TRUE(keys.ok());
  DriverChild driver;
  ASSERT_TRUE(eventually([&] { return keys.readers() > 0; }, kStart));
  ASSERT_TRUE(keys.send({0x92, 60, 100}));
  ASSERT_TRUE(keys.send({0xB2, 64, 127}));
  ASSERT_TRUE(keys.send({0x92, 64, 90}));
  ASSERT_TRUE(keys.send({0x82, 64, 0}));
  ASSERT_EQ(inputs_from(driver, keys.display_name(), 4, kArrives).size(), 4u) << "the notes and the pedal went down";
  // A SysEx larger than any input pool of the sequencer can hold: the kernel
  // counts an overrun and empties the client's input queue.
  SeqTestClient::Bytes sysex{0xF0, 0x7D};
  sysex.resize(60'000, 0x11);
  sysex.back() = 0xF7;
  (void)keys.send_sysex(sysex);
  const auto released = inputs_from(driver, keys.display_name(), 2, kArrives);
  ASSERT_EQ(released.size(), 2u) << "no note-off or pedal-up after the overrun";
  std::vector<std::tuple<int, int, int>> got;
  for (const Json& e : released) got.emplace_back(e["status"].get<int>(), e["note"].get<int>(), e["velocity"].get<int>());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, (std::vector<std::tuple<int, int, int>>{{0x80, 60, 0}, {0xB0, 64, 0}}));
  for (const Json& e : released) EXPECT_EQ(e["channel"], 2) << e;
  // Input goes on after the overrun.
  ASSERT_TRUE(keys.send({0x92, 67, 80}));
  const auto after = inputs_from(driver, keys.display_name(), 1, kArrives);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0]["note"], 67);
}

TEST_F(AlsaDriver, ANoteForASynthThatQuitNeverReachesTheAppThatTakesItsClientNumber) {
  auto synth = std::make_unique<SeqTestClient>("quiravo-test-synth-a", "Synth A", kSeqWritable);
  ASSERT_TRUE(synth->ok());
  const std::string name = synth->display_name();
  const int number = synth->client();
  DriverChild driver;
  EXPECT_EQ(call(driver, R"({"cmd": "set_midi_output_port", "args": {"port": ")" + name + R"("}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call(driver, R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 60, "velocity": 100}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(synth->next(kStart.count()), (SeqTestClient::Bytes{0x90, 0x3C, 0x64}));

  synth.reset();
  SeqTestClient other("quiravo-test-other-app", "Other App", kSeqWritable);
  ASSERT_TRUE(other.ok());
  ASSERT_EQ(other.client(), number) << "the sequencer gives the next client the lowest free number";
  EXPECT_EQ(call(driver, R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 62, "velocity": 90}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(other.next(700), SeqTestClient::Bytes{}) << "a note meant for the synth that quit reached another app";
  const std::string send_line =
      R"({"cmd": "midi_send", "args": {"port": ")" + name + R"(", "data": [144, 64, 80]}})";
  // Once the departure is known, a send by name fails rather than reporting a
  // note that reached nobody; a worker that answers too late gives no verdict.
  // Tried every 100 ms: a flood of sends would overrun the other app's input
  // queue, which hides what reached it.
  Json sent;
  const auto refused = [&] {
    sent = call(driver, send_line);
    if (sent.contains("err") && sent != kNoReply) return true;
    std::this_thread::sleep_for(100ms);
    return false;
  };
  EXPECT_TRUE(eventually(refused, kStart)) << sent;
  // The worker answered the refusal after every earlier send, so whatever
  // those sends reached is there now.
  EXPECT_EQ(other.next(300), SeqTestClient::Bytes{}) << "a raw send to the synth that quit reached another app";
}

TEST_F(AlsaDriver, APortNameThatIsNotUtf8PlaysUnderTheNameItIsListedBy) {
  SeqTestClient synth("quiravo-test-\xFF\xFE-synth", "Keys \xC3", kSeqWritable);
  ASSERT_TRUE(synth.ok());
  const std::string listed = "quiravo-test-\xEF\xBF\xBD\xEF\xBF\xBD-synth:Keys \xEF\xBF\xBD";
  DriverChild driver;
  const Json lists = call(driver, R"({"cmd": "midi_list_ports"})");
  ASSERT_TRUE(lists.contains("ok")) << lists;
  const Json& outputs = lists["ok"]["outputs"];
  ASSERT_NE(std::find(outputs.begin(), outputs.end(), listed), outputs.end()) << outputs;
  const Json port = listed;
  const WorkerAnswer sent =
      worker_call(driver, R"({"cmd": "midi_send", "args": {"port": )" + port.dump() + R"(, "data": [144, 60, 100]}})");
  EXPECT_EQ(sent.answer, Json({{"ok", nullptr}}));
  // Every try reached the port, those answered too late as well.
  for (int i = 0; i < sent.tries; ++i) EXPECT_EQ(synth.next(), (SeqTestClient::Bytes{0x90, 60, 100})) << "try " << i;
  EXPECT_EQ(call(driver, R"({"cmd": "set_midi_output_port", "args": {"port": )" + port.dump() + R"(}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(call(driver, R"({"cmd": "midi_note_on", "args": {"channel": 0, "note": 61, "velocity": 90}})"),
            Json({{"ok", nullptr}}));
  EXPECT_EQ(synth.next(), (SeqTestClient::Bytes{0x90, 61, 90}));
}

}  // namespace
}  // namespace quiravo::testing
