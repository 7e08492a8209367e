// The port watcher over the scripted layer, with a clock and a voice count the
// test sets: a controller plugged in while idle, and while three voices ring
// (the page told at once, the old connections still delivering, the reconnect
// once the voices stop, no second event), a drone that reaches the 15 s cap,
// a rescan with nothing changed, a change among outputs alone, and a rescan
// named in the reconnect line. Then the inbox (senders never wait), and the
// watcher on its own thread woken by a port announcement.
#include "input_fixture.h"

#include <atomic>
#include <thread>

#include "midi/midi_command.h"
#include "midi/port_lists.h"
#include "midi/port_watcher.h"
#include "platform/midi_fake.h"
#include "support/scratch.h"
#include "support/eventually.h"

namespace quiravo::testing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Logged whenever the eligible inputs change and the watcher reconnects; the number in parentheses
// is the new count of eligible inputs.
constexpr const char* kPlugged = "[MIDI-IN] port set changed \u2014 reconnecting (2 eligible ports)";

// The fixture gives the watcher the fake layer, the test's clock and a voice count the test sets,
// and starts it with "Keys" connected; each test then drives it with cycle.
class Watcher : public InputTest {
 protected:
  Watcher() {
    fake->set_sources({"Keys"});
    fake->set_destinations({"Synth"});
    // The lambda reads voices at the moment of each call, so a test can change the count between
    // cycles.
    midi::WatcherDeps deps{fake, &events, channel.handle, [this] { return voices.load(); }};
    // The watcher takes its time from this clock instead of real time, so cycle_at can jump
    // straight to any second.
    deps.clock = [this] { return now; };
    deps.slots = &slots;
    watcher = std::make_unique<midi::PortWatcher>(std::move(deps));
    watcher->start();
  }

  // Drains the channel and counts only RescanPorts messages, so each call reports what arrived
  // since the previous call.
  std::size_t rescans_sent() {
    std::size_t n = 0;
    while (auto message = channel.receiver.try_recv()) n += std::holds_alternative<midi::RescanPorts>(*message);
    return n;
  }
  // Times are measured from start_time, so seconds(15) means fifteen seconds after the fixture was
  // built; Timeout stands for a plain poll with no message.
  void cycle_at(seconds at, midi::WatcherInbox::Wake wake = midi::WatcherInbox::Wake::Timeout) {
    now = start_time + at;
    watcher->cycle(wake);
  }
  std::vector<SeenEvent> port_events() const { return sink.named("midi-ports-changed"); }

  RecordingLogger logger;
  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
  midi::MidiChannel channel = midi::make_midi_channel();
  // Atomic because the voice-count lambda reads it from inside the watcher.
  std::atomic<std::uint64_t> voices{0};
  midi::MidiClock::time_point start_time = now;
  std::unique_ptr<midi::PortWatcher> watcher;
};

TEST_F(Watcher, StartsWithEveryEligibleInputAndTellsNobody) {
  EXPECT_EQ(watcher->connections(), 1u);
  EXPECT_EQ(watcher->eligible_inputs(), (std::vector<std::string>{"Keys"}));
  EXPECT_TRUE(sink.events().empty());
  EXPECT_EQ(rescans_sent(), 0u);
  cycle_at(seconds(5));
  // Still one input open: a poll that finds the same sources does not reconnect.
  EXPECT_EQ(fake->input_opens(), 1u) << "an unchanged world is left alone";
}

TEST_F(Watcher, AControllerPluggedInWhileIdleIsConnectedAtOnce) {
  fake->set_sources({"Keys", "Pads"});
  cycle_at(seconds(0), midi::WatcherInbox::Wake::SetupChanged);
  EXPECT_EQ(watcher->connections(), 2u);
  EXPECT_EQ(logger.count(kPlugged), 1u);
  EXPECT_EQ(rescans_sent(), 1u);
  EXPECT_EQ(port_events(),
            (std::vector<SeenEvent>{{"midi-ports-changed", R"({"inputs":["Keys","Pads"],"outputs":["Synth"]})"}}));
  cycle_at(seconds(5));
  EXPECT_EQ(port_events().size(), 1u);
  EXPECT_EQ(rescans_sent(), 0u);
  // A note fed through the new source shows that its connection delivers.
  fake->feed("Pads", Bytes{0x90, 60, 100});
  EXPECT_EQ(sink.named("midi-input").size(), 1u);
}

TEST_F(Watcher, WhileVoicesRingThePageHearsAtOnceAndTheSwapWaitsForSilence) {
  voices = 3;
  fake->set_sources({"Keys", "Pads"});
  cycle_at(seconds(0), midi::WatcherInbox::Wake::SetupChanged);
  EXPECT_EQ(logger.count("[MIDI-IN] reconnect deferred \u2014 3 voice(s) ringing; will swap connections once idle "
                         "(15s cap)"),
            1u);
  EXPECT_EQ(logger.count("[MIDI-IN] port set changed while deferred \u2014 emitting now (2 eligible ports)"), 1u);
  EXPECT_EQ(port_events().size(), 1u);
  EXPECT_EQ(rescans_sent(), 0u);
  EXPECT_EQ(watcher->connections(), 1u);
  EXPECT_TRUE(watcher->deferring());
  // The old connection still plays.
  fake->feed("Keys", Bytes{0x80, 60, 0});
  EXPECT_EQ(sink.named("midi-input").size(), 1u);
  cycle_at(seconds(5));
  EXPECT_EQ(logger.count("reconnect deferred"), 1u);
  EXPECT_EQ(port_events().size(), 1u);
  voices = 0;
  // At 7 s the voices are gone, so the deferred reconnect runs, and the event already sent at 0 s
  // is not sent again.
  cycle_at(seconds(7));
  EXPECT_EQ(logger.count("[MIDI-IN] executing deferred reconnect (engine idle)"), 1u);
  EXPECT_EQ(logger.count(kPlugged), 1u);
  EXPECT_EQ(rescans_sent(), 1u);
  EXPECT_EQ(port_events().size(), 1u) << "no second event";
  EXPECT_EQ(watcher->connections(), 2u);
  EXPECT_FALSE(watcher->deferring());
}

// The cap counts from the deferral that began at 0 s: at 14 s it still waits, at 15 s it
// reconnects while two voices still ring.
TEST_F(Watcher, ADroneThatNeverEndsIsCutAtTheCap) {
  voices = 2;
  fake->set_sources({"Keys", "Pads"});
  cycle_at(seconds(0), midi::WatcherInbox::Wake::SetupChanged);
  for (const int at : {5, 10, 14}) cycle_at(seconds(at));
  EXPECT_EQ(watcher->connections(), 1u);
  EXPECT_EQ(logger.count("cap reached"), 0u);
  cycle_at(seconds(15));
  EXPECT_EQ(logger.count("[MIDI-IN] executing deferred reconnect (cap reached \u2014 engine still busy)"), 1u);
  EXPECT_EQ(watcher->connections(), 2u);
  EXPECT_EQ(rescans_sent(), 1u);
  EXPECT_EQ(port_events().size(), 1u);
}

// A rescan reopens the input even with nothing changed (two opens in all, still only one open at a
// time), and since no port changed, no event and no RescanPorts are sent.
TEST_F(Watcher, ARescanWithNothingChangedReopensTheInputsQuietly) {
  cycle_at(seconds(1), midi::WatcherInbox::Wake::Rescan);
  EXPECT_EQ(fake->input_opens(), 2u);
  EXPECT_EQ(fake->open_inputs(), 1u);
  EXPECT_EQ(logger.count("[MIDI-IN] rescan requested \u2014 listeners reconnected, port world unchanged "
                         "(1 eligible ports)"),
            1u);
  EXPECT_TRUE(port_events().empty());
  EXPECT_EQ(rescans_sent(), 0u);
}

// A change among outputs alone neither reconnects nor emits; the new output list goes out with the
// next event that a change of inputs starts.
TEST_F(Watcher, AChangeAmongOutputsAloneStartsNothing) {
  fake->set_destinations({"Synth", "Other Synth"});
  cycle_at(seconds(0), midi::WatcherInbox::Wake::SetupChanged);
  EXPECT_EQ(fake->input_opens(), 1u);
  EXPECT_TRUE(port_events().empty());
  EXPECT_EQ(rescans_sent(), 0u);
  // The next decision carries it to the page.
  fake->set_sources({"Keys", "Pads"});
  cycle_at(seconds(5));
  EXPECT_EQ(port_events(), (std::vector<SeenEvent>{{"midi-ports-changed",
                                                    R"({"inputs":["Keys","Pads"],"outputs":["Synth","Other Synth"]})"}}));
}

// The Rescan wake is held back by one ringing voice, and when the reconnect runs its log line
// names the rescan instead of a port change.
TEST_F(Watcher, ARescanAskedDuringADeferralIsNamedInTheReconnectLine) {
  voices = 1;
  fake->set_sources({"Keys", "Pads"});
  cycle_at(seconds(0), midi::WatcherInbox::Wake::Rescan);
  voices = 0;
  cycle_at(seconds(1));
  EXPECT_EQ(logger.count("[MIDI-IN] rescan requested \u2014 reconnecting (2 eligible ports)"), 1u);
  EXPECT_EQ(rescans_sent(), 1u);
  EXPECT_EQ(port_events().size(), 1u);
}

// With the layer down every listing is empty, so the open input is dropped and the event reports
// both lists as empty.
TEST_F(Watcher, WithoutAMidiServiceItRunsOnEmptyListings) {
  fake->set_unavailable(true);
  cycle_at(seconds(5));
  EXPECT_EQ(watcher->connections(), 0u);
  EXPECT_EQ(port_events(), (std::vector<SeenEvent>{{"midi-ports-changed", R"({"inputs":[],"outputs":[]})"}}));
}

// The inbox holds four rescan requests and one setup-change flag; try_ calls refuse when full
// instead of blocking. wait hands out queued rescans before the flag, gives Timeout once both are
// empty, and Closed after close.
TEST(WatcherInbox, SendersNeverWaitAndTheWatcherTakesOneMessageACycle) {
  midi::WatcherInbox inbox;
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(inbox.try_request_rescan());
  EXPECT_FALSE(inbox.try_request_rescan()) << "a fifth request is refused, not waited for";
  EXPECT_TRUE(inbox.try_notify_setup_changed());
  EXPECT_FALSE(inbox.try_notify_setup_changed());
  using Wake = midi::WatcherInbox::Wake;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(inbox.wait(milliseconds(1)), Wake::Rescan);
  EXPECT_EQ(inbox.wait(milliseconds(1)), Wake::SetupChanged);
  EXPECT_EQ(inbox.wait(milliseconds(1)), Wake::Timeout);
  inbox.close();
  EXPECT_EQ(inbox.wait(seconds(60)), Wake::Closed);
}

TEST_F(InputTest, TheWatcherThreadWakesOnAPortAnnouncement) {
  auto fake = std::make_shared<platform::FakeMidiPlatform>(std::vector<std::string>{"Synth"},
                                                           std::vector<std::string>{"Keys"});
  // start_midi_port_watcher works on the installed layer, so the fake is installed first and
  // removed again at the end.
  midi::install_midi_platform(fake);
  midi::MidiChannel channel = midi::make_midi_channel();
  midi::MidiPortWatcherThread thread = midi::start_midi_port_watcher(events, channel.handle);
  ASSERT_TRUE(thread.running());
  // The first pass has opened "Keys" once it delivers.
  quiravo::testing::eventually([&] { return fake->open_inputs() != 0; });
  fake->set_sources({"Keys", "Pads"});
  // The announcement wakes the watcher as a setup change, so the event arrives well before the
  // next timed poll.
  fake->announce();
  quiravo::testing::eventually([&] { return !sink.named("midi-ports-changed").empty(); });
  EXPECT_EQ(sink.named("midi-ports-changed").size(), 1u) << "an announcement, not the 5 s poll";
  // With the cell filled, requests reach this watcher; they return at once.
  for (int i = 0; i < 10; ++i) midi::request_midi_rescan();
  thread.stop();
  EXPECT_EQ(fake->open_inputs(), 0u) << "a stopped watcher leaves no input open";
  midi::install_midi_platform(nullptr);
}

}  // namespace
}  // namespace quiravo::testing
