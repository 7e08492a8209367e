// The minimum hold and the release timer, on a settable clock with the voices
// recorded: holds by pitch, a stop inside the hold parked until its due time
// and then run (and mirrored to MIDI) by the timer's wake-up, earliest first;
// a new start of a parked note cancels its stop; "immediate" and chord-change
// stops never wait; without a timer thread the next command runs what is due;
// the real timer thread runs parked stops by itself; an owner that steps
// time itself runs them with no thread.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "free_chords/min_hold.h"
#include "support/free_play_fakes.h"

namespace quiravo::free_chords {
namespace {

using testing::RecordingPlayback;
using Strings = std::vector<std::string>;

// The cases fix the interpolation ends at notes 24 and 96, where the low and high holds apply,
// with clamping beyond them. Note 60 lies halfway between those ends and gets 200 − 150/2 = 125.
// Equal low and high values give that value for any note.
TEST(MinHold, HoldFollowsThePitch) {
  struct Case {
    int note;
    std::uint32_t low, high;
    std::uint64_t hold;
  };
  const Case cases[] = {{24, 200, 50, 200}, {60, 200, 50, 125}, {96, 200, 50, 50}, {0, 200, 50, 200},
                        {127, 200, 50, 50}, {60, 80, 80, 80},   {60, 0, 1, 1},     {25, 0, 72, 1}};
  for (const auto& c : cases) EXPECT_EQ(min_hold_ms(std::uint8_t(c.note), c.low, c.high), c.hold) << c.note;
}

ipc::PressSource note_source(std::uint8_t note) {
  ipc::PressSource s;
  s.kind = ipc::PressSource::Kind::Note;
  s.note = note;
  return s;
}

class ReleaseTimer : public ::testing::Test {
 protected:
  // By default the starter returns no thread, so the timer counts as failed, and the tests run due
  // stops by hand through wake_at.
  explicit ReleaseTimer(ThreadStarter starter = [](std::function<void()>) { return std::optional<std::thread>(); })
      : state(playback, FreeVoiceOptions{clock.function(), std::move(starter), &midi}) {
    testing::record_midi_out(midi, sent);
  }

  // Without a MinHold the default hold applies. For note 60 it runs 100 ms, which is why a press
  // at 1000 becomes due at 1100.
  void press_at(std::uint64_t at, std::uint32_t id, std::uint8_t note, std::optional<MinHold> hold = std::nullopt) {
    clock.now = at;
    PressRequest r;
    r.id = id;
    r.source = note_source(note);
    r.min_hold = hold;
    free_press(state, r);
  }
  void finish_at(std::uint64_t at, std::uint32_t id) {
    clock.now = at;
    free_press_end(state, id, true, false);
  }
  // wake_at does what the timer thread would do: it takes the state lock and runs the stops due at
  // the given time.
  void wake_at(std::uint64_t at) {
    std::lock_guard lock(state.mutex);
    release_due_stops(state, at);
  }
  std::optional<std::uint64_t> timer_due() {
    std::lock_guard lock(state.mutex);
    return state.release_timer_due;
  }
  // Drains the recorded actions and keeps only those that are not starts, so each call sees only
  // what happened since the last one.
  Strings stops() {
    Strings out;
    for (auto& a : playback->take_actions()) {
      if (!a.starts_with("Start")) out.push_back(a);
    }
    return out;
  }

  std::shared_ptr<RecordingPlayback> playback = std::make_shared<RecordingPlayback>();
  testing::SettableClock clock;
  LockedFreeMidiOut midi;
  std::vector<std::uint32_t> sent;
  FreeVoiceState state;
};

TEST_F(ReleaseTimer, AStopInsideTheHoldWaitsForIt) {
  press_at(1000, 1, 60);
  finish_at(1030, 1);
  EXPECT_TRUE(stops().empty());
  EXPECT_EQ(timer_due(), 1100u);
  sent.clear();
  wake_at(1100);
  EXPECT_EQ(stops(), Strings{"Stop 60"});
  EXPECT_EQ(sent, std::vector<std::uint32_t>{pack_short_message(0x80, 60, 0)}) << "the MIDI note ends with it";
  EXPECT_EQ(timer_due(), std::nullopt);

  press_at(2000, 2, 60);
  finish_at(2100, 2);
  // A stop that comes exactly at the due time (2000 + 100) does not park, so the hold boundary is
  // inclusive.
  EXPECT_EQ(stops(), Strings{"Stop 60"}) << "at the end of its hold a stop runs at once";
}

TEST_F(ReleaseTimer, ParkedStopsRunEarliestFirst) {
  press_at(1000, 1, 60);
  press_at(1000, 2, 62, MinHold{50, 50});
  finish_at(1010, 1);
  finish_at(1010, 2);
  // Note 62's 50 ms hold makes it due at 1050, earlier than 60's 1100. The timer always reports
  // the earliest pending due time.
  EXPECT_EQ(timer_due(), 1050u);
  wake_at(1050);
  EXPECT_EQ(stops(), Strings{"Stop 62"});
  EXPECT_EQ(timer_due(), 1100u);
  wake_at(1100);
  EXPECT_EQ(stops(), Strings{"Stop 60"});

  press_at(2000, 3, 60);
  press_at(2000, 4, 62, MinHold{50, 50});
  finish_at(2010, 3);
  finish_at(2010, 4);
  wake_at(2200);
  EXPECT_EQ(stops(), Strings{"Stop 62 60"}) << "due at one wake-up: one stop, earlier due first";
}

TEST_F(ReleaseTimer, ARepressedNoteIsNotCutAndASecondStopKeepsTheFirstDueTime) {
  press_at(1000, 1, 60);
  finish_at(1030, 1);
  press_at(1050, 2, 60);
  wake_at(1100);
  EXPECT_TRUE(stops().empty()) << "the new start cancelled the parked stop";

  // Note 60 now holds until 1150; stops at 1060 and 1070 park it once, for 1150.
  std::lock_guard lock(state.mutex);
  for (const std::uint64_t at : {1060u, 1070u}) {
    // Both stops come while 60 is still inside its hold, so apply_min_hold returns no action to
    // run now.
    EXPECT_TRUE(apply_min_hold(state, {StopNotes{{60}}}, at, std::nullopt, false, {}).empty());
  }
  ASSERT_EQ(state.pending_releases.size(), 1u);
  EXPECT_EQ(state.pending_releases[0], (std::pair<std::uint8_t, std::uint64_t>{60, 1150}));
}

TEST_F(ReleaseTimer, ImmediateAndChordChangeStopsNeverWait) {
  press_at(1000, 1, 60);
  finish_at(1030, 1);
  press_at(1040, 2, 62);
  clock.now = 1050;
  // Note 62 is pressed at 1040, so its hold would run to 1140. This finish still stops it at 1050.
  free_press_finish(state, std::vector<std::uint32_t>{2}, false, true);
  EXPECT_EQ(stops(), Strings{"Stop 62"});

  // A chord change stops a chord press inside its hold and drops its parked stop.
  PressRequest chord;
  chord.id = 3;
  chord.source = note_source(60);
  chord.chord_change = true;
  // Note 64 is pressed and then ended at 1061, inside its hold. The chord-change press that
  // follows must stop it at once, after the SynthChordChange, and not park it.
  press_at(1060, 4, 64);
  clock.now = 1061;
  free_press_end(state, 4, false, false);  // sustaining
  free_press(state, chord);
  EXPECT_EQ(stops(), (Strings{"SynthChordChange", "ChordChangeStop 64"}));
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.pending_releases.empty()) << "60 was started again";
}

class ReleaseTimerThatCannotStart : public ReleaseTimer {};

TEST_F(ReleaseTimerThatCannotStart, TheNextCommandRunsWhatIsDue) {
  press_at(1000, 1, 60);
  finish_at(1030, 1);
  {
    std::lock_guard lock(state.mutex);
    // The default starter returned no thread, so the state reports the timer as failed.
    EXPECT_TRUE(state.timer_failed());
  }
  clock.now = 1200;
  // By 1200 the stop parked at 1030 is overdue, and this unrelated command runs it.
  free_press_finish_all(state, false);
  EXPECT_EQ(stops(), Strings{"Stop 60"});
  std::lock_guard lock(state.mutex);
  EXPECT_TRUE(state.pending_releases.empty());
}

TEST(ReleaseTimerSteppedByItsOwner, StartsNoThreadAndRunsStopsWhenTheOwnersClockPassesThem) {
  auto playback = std::make_shared<RecordingPlayback>();
  testing::SettableClock clock;
  LockedFreeMidiOut midi;
  int starts = 0;
  FreeVoiceOptions options{clock.function(), [&starts](std::function<void()>) {
                             ++starts;
                             return std::optional<std::thread>();
                           },
                           &midi};
  // With timer_thread off, the owner must call run_due_releases as its clock advances, and the
  // starter must never be called.
  options.timer_thread = false;
  FreeVoiceState state(playback, std::move(options));
  PressRequest press;
  press.id = 1;
  press.source = note_source(60);
  clock.now = 1000;
  free_press(state, press);
  clock.now = 1030;
  free_press_end(state, 1, true, false);
  const auto stops = [&] {
    Strings out;
    for (auto& a : playback->take_actions())
      if (!a.starts_with("Start")) out.push_back(a);
    return out;
  };
  // 1099 is one millisecond before the 1100 due time.
  clock.now = 1099;
  run_due_releases(state);
  EXPECT_TRUE(stops().empty()) << "not due before the hold has passed";
  clock.now = 1100;
  run_due_releases(state);
  EXPECT_EQ(stops(), Strings{"Stop 60"});
  EXPECT_EQ(starts, 0);
  std::lock_guard lock(state.mutex);
  EXPECT_FALSE(state.timer_running());
  EXPECT_FALSE(state.timer_failed()) << "no thread was asked for, none refused";
  EXPECT_FALSE(state.release_timer_due.has_value());
}

class ReleaseTimerThread : public ReleaseTimer {
 protected:
  // Uses the real start_thread, so parked stops run on the timer thread's own wake-up.
  ReleaseTimerThread() : ReleaseTimer(start_thread) {}
};

TEST_F(ReleaseTimerThread, RunsParkedStopsByItself) {
  // The loop runs twice to check that the thread also handles a second parked stop after finishing
  // the first. Press ids equal the note numbers.
  for (const std::uint8_t note : {60, 62}) {
    press_at(1000, note, note);
    finish_at(1010, note);
    EXPECT_TRUE(stops().empty());
    clock.now = 1200;
    {
      std::lock_guard lock(state.mutex);
      EXPECT_TRUE(state.timer_running());
    }
    // The thread sleeps at most toward the old due time, then finds the stop due.
    Strings seen;
    // The loop polls for up to 500 × 10 ms = 5 s of real time before giving up.
    for (int i = 0; i < 500 && seen.empty(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      seen = stops();
    }
    EXPECT_EQ(seen, Strings{"Stop " + std::to_string(note)});
  }
}

}  // namespace
}  // namespace quiravo::free_chords
