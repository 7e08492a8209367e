// The trackpad input over a fake touchpad layer and a fake sysfs tree: which
// touchpad a start opens and grabs, what it answers when it cannot, frames to
// page events while the mode is on, a touchpad that goes away mid-play, the
// stop, the end of the sink's owner, and the mode names.
#include "trackpad/trackpad_input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "evemu_writer.h"
#include "frame_script.h"
#include "platform/touchpad_fake.h"
#include "support/eventually.h"
#include "support/scratch.h"
#include "support/thread_names.h"

namespace quiravo::trackpad::testing {
namespace {

using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// A finger resting on the pad long enough to play, then lifted.
EvemuWriter finger_script(PadShape pad = {}) {
  // The finger rests from 0 to 100 ms with only a one-unit move, which is enough for one note down
  // and one note up in piano mode.
  EvemuWriter w(pad);
  w.down(0, 0, 10, 250, 500).syn(0);
  w.move(0.004, 0, 250, 501).syn(0.004);
  w.lift(0.100, 0).syn(0.100);
  return w;
}

// The rig wires a fake touchpad layer over a scratch sysfs and dev tree into a real TrackpadInput.
// It also collects what the input prints and what it sends to the page.
class Rig {
 public:
  // With `device_thread`, a start spawns the input's own device thread (a fake
  // touchpad's reads never wait: only for a rig without one); else the test
  // steps it.
  explicit Rig(std::chrono::milliseconds retry = std::chrono::hours(1), bool device_thread = false) {
    // The fake source reads its sysfs entries under `sys` and names its nodes under `dev`, both
    // inside the scratch directory.
    auto source = std::make_unique<platform::FakeTouchpadSource>(dir_ / "sys", dir_ / "dev");
    // A raw pointer is kept before ownership moves into the input. It stays valid only while
    // `input_` lives.
    source_ = source.get();
    TrackpadInputOptions options;
    options.spawn_device_thread = device_thread;
    options.retry_interval = retry;
    // Printing can come from a device thread, so the printed lines are guarded by the rig's mutex.
    options.print = [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      printed_.emplace_back(line);
    };
    input_ = std::make_unique<TrackpadInput>(std::move(source), std::move(options));
  }

  // A touchpad at event<n> described by the writer's recording; its node.
  std::string add_pad(unsigned n, const EvemuWriter& writer, platform::FakeNode node = {}) {
    // The same recording feeds both the sysfs entry the scan reads and the node that is opened, so
    // the choice and the decoder agree on the device.
    node.recording = writer.recording();
    platform::write_fake_sysfs_entry(dir_ / "sys", n, node.recording);
    const std::string path = (dir_ / "dev" / ("event" + std::to_string(n))).string();
    source_->set_node(path, std::move(node));
    return path;
  }
  // Replacing a node changes only later opens; a device that is already open keeps its earlier
  // behaviour.
  void change_pad(const std::string& path, platform::FakeNode node) { source_->set_node(path, std::move(node)); }

  UiEventSink sink() {
    // Each page event is kept as its text form, under the lock, since it may arrive from the
    // device thread.
    return [this](const trackpad_viz::TrackpadUiEvent& e) {
      std::lock_guard lock(mutex_);
      events_.push_back(trackpad_viz::testing::format_ui_event(e));
    };
  }
  bool start(EngineMode mode = EngineMode::piano) { return outcome(mode).grabbed; }
  StartOutcome outcome(EngineMode mode = EngineMode::piano) { return input_->start(mode, sink()); }
  // Without a spawned device thread, each round is one step of that thread's work, run on the
  // test's thread.
  void rounds(int n) {
    for (int i = 0; i < n; ++i) input_->device_round();
  }

  // A copy is returned so the caller can read it without holding the lock.
  std::vector<std::string> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::size_t printed(std::string_view needle) {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count_if(printed_.begin(), printed_.end(), [&](const std::string& l) {
      return l.find(needle) != std::string::npos;
    }));
  }

  TrackpadInput& input() { return *input_; }
  platform::FakeTouchpadSource& source() { return *source_; }

 private:
  TempDir dir_;
  platform::FakeTouchpadSource* source_ = nullptr;
  std::mutex mutex_;
  std::vector<std::string> printed_;
  std::vector<std::string> events_;
  // Members are destroyed in reverse order, so the input, with its source and any device thread,
  // goes before the mutex and lists its callbacks use and before the scratch directory.
  std::unique_ptr<TrackpadInput> input_;
};

std::size_t count_with(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
}

// The node has only an open error and no recording; `add_pad` fills in the recording.
platform::FakeNode opens_with(int error) {
  platform::FakeNode node;
  node.open_error = error;
  return node;
}
platform::FakeNode grabs_with(int error) {
  platform::FakeNode node;
  node.grab_error = error;
  return node;
}
// `end_error` is the error the node's reads fail with once its recording has played out. The
// mid-play test relies on this to make the touchpad vanish.
platform::FakeNode ends_with(int error) {
  platform::FakeNode node;
  node.end_error = error;
  return node;
}

// Bus "0018" and "0011" count as built in, while "0003" and "0005" are external, per
// `built_in_for_bus`.
PadShape on_bus(const char* bus) {
  PadShape pad;
  pad.bus = bus;
  return pad;
}

TEST(TrackpadInput, StartGrabsTheExternalTouchpadAndItsFingersPlay) {
  Rig rig;
  // Two pads are added, and the default start prefers the external one, so the built-in node is
  // never opened.
  const std::string built_in = rig.add_pad(1, finger_script(on_bus("0018")));
  const std::string external = rig.add_pad(2, finger_script(on_bus("0003")));
  EXPECT_TRUE(rig.start());
  EXPECT_TRUE(rig.source().grabbed(external));
  EXPECT_EQ(rig.source().opens(built_in), 0);
  EXPECT_TRUE(rig.input().active());
  // This line is printed once, at the first start.
  EXPECT_EQ(rig.printed("[trackpad] first enable"), 1u);
  EXPECT_EQ(rig.printed("start_trackpad_mode returning grabbed=true"), 1u);

  rig.rounds(40);
  const std::vector<std::string> events = rig.events();
  EXPECT_EQ(count_with(events, "note down 10 "), 1u) << ::testing::PrintToString(events);
  EXPECT_EQ(count_with(events, "note up 10 "), 1u) << ::testing::PrintToString(events);
}

TEST(TrackpadInput, NoEventBeforeTheFirstStartNorAfterAStop) {
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script());
  // Stepping the device rounds with the mode never started must not open anything.
  rig.rounds(20);
  EXPECT_EQ(rig.source().opens(pad), 0) << "nothing is opened before a start";

  ASSERT_TRUE(rig.start());
  // The stop must undo all of the start: the grab, the open device and the engine.
  rig.input().stop();
  EXPECT_FALSE(rig.input().active());
  EXPECT_FALSE(rig.input().grabbed());
  EXPECT_FALSE(rig.source().grabbed(pad));
  EXPECT_EQ(rig.input().engine_mode(), std::nullopt) << "the engine is dropped";
  EXPECT_FALSE(rig.input().device_open());
  EXPECT_EQ(rig.source().open_devices(pad), 0) << "the touchpad is closed";
  EXPECT_EQ(rig.printed("[trackpad] stop_trackpad_mode"), 1u);
  rig.rounds(40);
  EXPECT_EQ(rig.events(), std::vector<std::string>{});
}

TEST(TrackpadInput, ATouchpadThatGoesAwayMidPlayLiftsItsFingersAndCloses) {
  RecordingLogger logger;
  Rig rig;
  EvemuWriter w;
  w.down(0, 0, 10, 250, 500).syn(0);
  w.move(0.004, 0, 250, 501).syn(0.004);
  // The recording ends with the finger still down. The next read then fails with ENODEV, and the
  // input must release the held note itself.
  w.move(0.030, 0, 250, 500).syn(0.030);  // still down when the device goes
  const std::string pad = rig.add_pad(1, w, ends_with(ENODEV));
  ASSERT_TRUE(rig.start());
  rig.rounds(20);

  const std::vector<std::string> events = rig.events();
  ASSERT_EQ(count_with(events, "note down 10 "), 1u) << ::testing::PrintToString(events);
  ASSERT_EQ(count_with(events, "note up 10 "), 1u) << ::testing::PrintToString(events);
  EXPECT_NE(events.back().find("note up 10 "), std::string::npos) << "the release comes last";
  EXPECT_FALSE(rig.input().device_open());
  EXPECT_EQ(rig.source().open_devices(pad), 0);
  // The log text comes from `strerror(ENODEV)`.
  EXPECT_EQ(logger.count("trackpad: reading " + pad + " failed: No such device"), 1u);
  EXPECT_TRUE(rig.input().active()) << "the mode stays on and waits for a touchpad";
}

TEST(TrackpadInput, AfterATouchpadWentAwayTheChoiceIsRetriedBuiltInFirst) {
  // A zero retry interval lets every round try again at once.
  Rig rig(std::chrono::milliseconds(0));
  const std::string built_in = rig.add_pad(1, EvemuWriter(on_bus("0011")));
  EvemuWriter w(on_bus("0005"));
  w.down(0, 0, 10, 250, 500).syn(0);
  // The external pad is chosen first and vanishes after its one report. The retry prefers the
  // built-in pad even though the first choice did not.
  const std::string external = rig.add_pad(2, w, ends_with(ENODEV));
  ASSERT_TRUE(rig.start());
  EXPECT_TRUE(rig.source().grabbed(external));
  // Three rounds cover the failed read, the closing of the vanished pad, and the reopen of the
  // built-in one.
  rig.rounds(3);
  EXPECT_EQ(rig.source().opens(built_in), 1);
  EXPECT_TRUE(rig.source().grabbed(built_in)) << "grabbed again while the mode is on";
  EXPECT_TRUE(rig.input().grabbed());
}

TEST(TrackpadInput, APermissionErrorAnswersFalseNamingTheNodeAndTheInputGroup) {
  RecordingLogger logger;
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script(), opens_with(EACCES));
  EXPECT_FALSE(rig.start());
  EXPECT_FALSE(rig.input().grabbed());
  EXPECT_TRUE(rig.input().active()) << "the mode is on all the same";
  std::vector<std::string> warnings;
  // Only warnings from the input's own log target count, so the check ignores lower levels and
  // other targets.
  for (const auto& r : logger.records()) {
    if (r.level == log::Level::Warn && r.target == "quiravo::trackpad_input") warnings.push_back(r.message);
  }
  ASSERT_EQ(warnings.size(), 1u) << ::testing::PrintToString(warnings);
  EXPECT_TRUE(warnings[0].starts_with("trackpad: could not open " + pad + ": Permission denied")) << warnings[0];
  // The hint names the group and says that logging in again is needed for the new group membership
  // to apply.
  EXPECT_NE(warnings[0].find("add the user to the \"input\" group and log in again"), std::string::npos) << warnings[0];
  EXPECT_EQ(rig.printed("start_trackpad_mode returning grabbed=false"), 1u);
}

// The device thread retries twice a second while the mode is on: app.log (Info
// and above) gets a failure that repeats once, not at every retry, and the
// touchpad that opens at last is logged again.
TEST(TrackpadInput, ARetryThatKeepsFailingTheSameWayIsLoggedOnce) {
  // The logger records Info and above, matching what app.log gets.
  RecordingLogger logger(log::Level::Info);
  Rig rig(std::chrono::milliseconds(0));
  const std::string pad = rig.add_pad(1, finger_script(), opens_with(EACCES));
  EXPECT_FALSE(rig.start());
  // Two rounds let the first retry's records settle. Everything logged after that counts as a
  // repeat.
  rig.rounds(2);
  const std::size_t settled = logger.records().size();
  EXPECT_GE(logger.count("trackpad: selected touchpad[0]"), 1u);
  rig.rounds(40);
  std::vector<std::string> repeated;
  for (const auto& r : logger.records()) repeated.push_back(r.message);
  // Dropping the settled records leaves only what the forty later retries logged, and that must be
  // nothing.
  repeated.erase(repeated.begin(), repeated.begin() + static_cast<std::ptrdiff_t>(settled));
  EXPECT_EQ(repeated, std::vector<std::string>{}) << "40 retries that failed as before";

  platform::FakeNode openable;
  // The node is replaced by one that opens, so the next round's retry succeeds and is logged once.
  openable.recording = finger_script().recording();
  rig.change_pad(pad, openable);
  rig.rounds(1);
  EXPECT_TRUE(rig.input().grabbed());
  EXPECT_EQ(logger.count("trackpad: touchpad reopened"), 1u);
}

TEST(TrackpadInput, ATouchpadAnotherProgramHoldsAnswersFalse) {
  RecordingLogger logger;
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script(), grabs_with(EBUSY));
  EXPECT_FALSE(rig.start());
  EXPECT_FALSE(rig.source().grabbed(pad));
  // "Device or resource busy" is the text of `strerror(EBUSY)`.
  EXPECT_EQ(logger.count("trackpad: could not grab " + pad + ": Device or resource busy"), 1u);
  EXPECT_EQ(logger.count("another program holds it"), 1u);
}

TEST(TrackpadInput, ATouchpadWithoutARangeIsRefused) {
  RecordingLogger logger;
  Rig rig;
  PadShape pad;
  // x_min equal to x_max gives ABS_MT_POSITION_X no range, so the decoder refuses the device
  // before it can play.
  pad.x_min = pad.x_max = 500;
  const std::string node = rig.add_pad(1, EvemuWriter(pad));
  EXPECT_FALSE(rig.start());
  EXPECT_FALSE(rig.input().device_open());
  EXPECT_EQ(logger.count("trackpad: refusing " + node + ": ABS_MT_POSITION_X maximum 500"), 1u);
}

// The optional reason and its detail are flattened into one string, so a mismatch prints both
// sides readably.
std::string described(const std::optional<Unavailable>& why) {
  if (!why) return "playable";
  return (why->reason == Unavailable::Reason::no_touchpad ? "no touchpad: " : "unreadable: ") + why->detail;
}

// The page leaves the mode when nothing can play and keeps it when only the
// grab failed (the frames still play), so the outcome must tell the two apart.
TEST(TrackpadInput, AStartSaysWhyNothingCanPlay) {
  struct Case {
    const char* what;
    std::optional<platform::FakeNode> pad;
    bool grabbed;
    std::optional<Unavailable> unavailable;
  };
  // The detail carries the errno text and number ("os error 13" is EACCES, 2 is ENOENT). A grab
  // that fails with EBUSY leaves `unavailable` empty, since the frames still play.
  const std::vector<Case> cases = {
      {"no touchpad", std::nullopt, false, Unavailable{Unavailable::Reason::no_touchpad, ""}},
      {"no permission", opens_with(EACCES), false, Unavailable{Unavailable::Reason::unreadable, "Permission denied (os error 13)"}},
      {"node gone", opens_with(ENOENT), false, Unavailable{Unavailable::Reason::unreadable, "No such file or directory (os error 2)"}},
      {"held elsewhere", grabs_with(EBUSY), false, std::nullopt},
      {"playable", platform::FakeNode{}, true, std::nullopt},
  };
  for (const Case& c : cases) {
    RecordingLogger logger;
    Rig rig;
    // The "no touchpad" case adds no sysfs entry, so the scan finds nothing.
    if (c.pad) rig.add_pad(1, finger_script(), *c.pad);
    const StartOutcome outcome = rig.outcome();
    EXPECT_EQ(outcome.grabbed, c.grabbed) << c.what;
    EXPECT_EQ(described(outcome.unavailable), described(c.unavailable)) << c.what;
  }
}

TEST(TrackpadInput, NoTouchpadAnswersFalse) {
  RecordingLogger logger;
  Rig rig;
  EXPECT_FALSE(rig.start());
  EXPECT_EQ(logger.count("trackpad: no touchpad found"), 1u);
  // The engine mode is set even when no touchpad opens, since the mode stays on and waits.
  EXPECT_EQ(rig.input().engine_mode(), EngineMode::piano);
}

TEST(TrackpadInput, ASecondStartReopensAndStartsOver) {
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script());
  ASSERT_TRUE(rig.start(EngineMode::guitar));
  ASSERT_TRUE(rig.start(EngineMode::fingerpick));
  // Two opens with only one device left open show the second start closed the first device before
  // reopening.
  EXPECT_EQ(rig.source().opens(pad), 2);
  EXPECT_EQ(rig.source().open_devices(pad), 1) << "the first device is closed";
  EXPECT_TRUE(rig.source().grabbed(pad));
  EXPECT_EQ(rig.input().engine_mode(), EngineMode::fingerpick);
  EXPECT_EQ(rig.printed("[trackpad] first enable"), 1u);
}

TEST(TrackpadInput, AFailedStartNeverLeavesTheEarlierGrabInPlace) {
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script());
  ASSERT_TRUE(rig.start());
  // The node keeps its recording, so only the open fails; the earlier grab must still be released.
  platform::FakeNode refusing = opens_with(EACCES);
  refusing.recording = finger_script().recording();
  rig.change_pad(pad, refusing);
  EXPECT_FALSE(rig.start());
  EXPECT_FALSE(rig.source().grabbed(pad));
  EXPECT_FALSE(rig.input().grabbed());
}

TEST(TrackpadInput, ModeNamesAreExactAndEverythingElseIsPiano) {
  // Names are matched exactly and case-sensitively. Uppercase, a trailing space, an empty name or
  // no name all fall back to piano.
  const std::vector<std::pair<std::optional<std::string>, EngineMode>> table = {
      {"piano", EngineMode::piano},           {"autospread", EngineMode::autospread},
      {"guitar", EngineMode::guitar},         {"fingerpick", EngineMode::fingerpick},
      {"Guitar", EngineMode::piano},          {std::nullopt, EngineMode::piano},
      {"", EngineMode::piano},                {"guitar ", EngineMode::piano},
  };
  for (const auto& [name, mode] : table) {
    SCOPED_TRACE(name.value_or("(none)"));
    EXPECT_EQ(engine_mode_named(name), mode);
  }
  Rig rig;
  rig.add_pad(1, finger_script());
  rig.start(engine_mode_named("Guitar"));
  EXPECT_EQ(rig.input().engine_mode(), EngineMode::piano);
}

TEST(TrackpadInput, ThePagesSubmodeSwitchActsOnlyWhileOnAndIsNotReported) {
  Rig rig;
  // With the mode off, the submode switch leaves no engine behind.
  rig.input().set_piano_submode(true);
  EXPECT_EQ(rig.input().engine_mode(), std::nullopt);
  rig.add_pad(1, finger_script());
  ASSERT_TRUE(rig.start());
  rig.input().set_piano_submode(true);
  EXPECT_EQ(rig.input().engine_mode(), EngineMode::autospread);
  rig.rounds(40);
  const std::vector<std::string> events = rig.events();
  // The switch sends nothing to the page, and the finger then plays through autospread ("spread
  // down").
  EXPECT_EQ(count_with(events, "mode"), 0u) << ::testing::PrintToString(events);
  EXPECT_EQ(count_with(events, "spread down 10 "), 1u) << ::testing::PrintToString(events);
}

TEST(TrackpadInput, TheFirstStartsSinkIsKeptThroughLaterStartsOfItsOwner) {
  Rig rig;
  rig.add_pad(1, finger_script());
  ASSERT_TRUE(rig.start());
  int later_sink_calls = 0;
  // This later start comes with no owner of its own, like the rig's first start. It still opens
  // and grabs, but its sink never receives an event.
  ASSERT_TRUE(rig.input().start(EngineMode::piano, [&](const trackpad_viz::TrackpadUiEvent&) { ++later_sink_calls; }).grabbed);
  rig.rounds(40);
  EXPECT_EQ(later_sink_calls, 0);
  EXPECT_EQ(count_with(rig.events(), "note down 10 "), 1u);
}

// A sink that counts what it is given, and what it is given after what it
// reaches has gone.
struct OwnedSink {
  // Atomics are used because the sink may be called from the device thread while the test sets
  // `owner_gone`.
  std::atomic<bool> owner_gone{false};
  std::atomic<int> events{0};
  std::atomic<int> events_after_its_end{0};
  UiEventSink sink() {
    // Each event is counted before or after the owner's end, depending on `owner_gone` at the time
    // of the call.
    return [this](const trackpad_viz::TrackpadUiEvent&) { ++(owner_gone ? events_after_its_end : events); };
  }
};

// The sink's owner (the core whose page it reaches) ends before what the sink
// reaches goes: from then on no frame reaches it, and the next start's sink is
// the one that plays, owner by owner. Another owner's end changes nothing.
TEST(TrackpadInput, TheSinkLastsUntilItsOwnerEndsAndTheNextStartPlaysToItsOwn) {
  Rig rig;
  const std::string pad = rig.add_pad(1, finger_script());
  OwnedSink first;
  OwnedSink same_owner_later;
  OwnedSink second;
  // Both are 0, but owners are told apart by address, so these are two different owners.
  const int first_core = 0;
  const int second_core = 0;
  ASSERT_TRUE(rig.input().start(EngineMode::piano, first.sink(), &first_core).grabbed);
  ASSERT_TRUE(rig.input().start(EngineMode::piano, same_owner_later.sink(), &first_core).grabbed);
  // Releasing an owner that never started anything leaves the mode, grab and device as they were.
  rig.input().release(&second_core);
  EXPECT_TRUE(rig.input().active()) << "another owner's end";
  EXPECT_TRUE(rig.source().grabbed(pad));

  // Releasing the sink's owner turns the mode off, ungrabs and closes the device, and drops the
  // engine. The test only then marks that owner gone.
  rig.input().release(&first_core);
  first.owner_gone = true;
  EXPECT_FALSE(rig.input().active());
  EXPECT_FALSE(rig.source().grabbed(pad));
  EXPECT_EQ(rig.source().open_devices(pad), 0);
  EXPECT_EQ(rig.input().engine_mode(), std::nullopt);
  EXPECT_EQ(rig.printed("[trackpad] sink's owner ended"), 1u);
  // With the mode off after the owner's end, these rounds must send nothing to any sink.
  rig.rounds(40);

  ASSERT_TRUE(rig.input().start(EngineMode::piano, second.sink(), &second_core).grabbed);
  // After the owner's end, the next start counts as a first enable again.
  EXPECT_EQ(rig.printed("[trackpad] first enable"), 2u) << "the device thread starts again";
  rig.rounds(40);
  // No rounds ran while the first owner's sink was in place, so neither it nor the later sink of
  // the same owner got any events.
  EXPECT_EQ(first.events, 0) << "no frame played before the owner ended";
  EXPECT_EQ(first.events_after_its_end, 0);
  EXPECT_EQ(same_owner_later.events, 0) << "the owner's first sink was kept";
  EXPECT_EQ(second.events, 2) << "a note down and up";
  // Releasing an owner that already ended leaves the second owner's mode running.
  rig.input().release(&first_core);
  EXPECT_TRUE(rig.input().active()) << "an owner that ended already";
}

// The device thread ends with the sink's owner, from its wait for a touchpad
// or, with the mode off, for a start, and the next start spawns it again.
TEST(TrackpadInput, TheOwnersEndJoinsTheDeviceThread) {
  using quiravo::testing::eventually;
  // Device threads are counted by name and polled with `eventually`, because a thread is started
  // and joined asynchronously.
  const auto device_threads = [](std::size_t n) {
    return eventually([n] { return quiravo::testing::threads_named("trackpad-device") == n; });
  };
  for (const bool stopped_first : {false, true}) {
    SCOPED_TRACE(stopped_first ? "mode off first" : "mode on");
    const int core = 0;
    OwnedSink sink;
    // With a spawned device thread and a one-hour retry, the thread waits rather than finishing on
    // its own.
    Rig rig(std::chrono::hours(1), true);
    EXPECT_FALSE(rig.input().start(EngineMode::piano, sink.sink(), &core).grabbed) << "no touchpad";
    EXPECT_TRUE(device_threads(1));
    // The owner's end must join the thread whether it waits for a touchpad (mode on) or for a
    // start (mode off).
    if (stopped_first) rig.input().stop();
    rig.input().release(&core);
    EXPECT_TRUE(device_threads(0));
    rig.input().start(EngineMode::piano, sink.sink(), &core);
    EXPECT_TRUE(device_threads(1));
  }
  // Each pass's rig has been destroyed by now, so no device thread may remain.
  EXPECT_TRUE(device_threads(0)) << "the input's end joins it too";
}

}  // namespace
}  // namespace quiravo::trackpad::testing
