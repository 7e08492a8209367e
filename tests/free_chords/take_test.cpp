// Takes and their loop: the loop schedule a take gives, the take commands'
// states (armed, recording, looping), the looper's passes on a clock that
// jumps instead of sleeping, late starts, the stop order at a pass boundary,
// the exit fade, and the looper's voices on a real voice manager (group 4,
// nothing while modelled strings are current).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "catalogue/instrument_registry.h"
#include "free_chords/take.h"
#include "support/free_play_fakes.h"
#include "support/generated_source.h"
#include "voice_manager/note_start.h"

namespace quiravo::free_chords {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<TakeEvent>;
using Strings = std::vector<std::string>;

// Nanoseconds per millisecond, the unit of LoopNote times.
constexpr std::uint64_t kMs = 1'000'000;

TEST(LoopSchedule, FollowsTheTake) {
  struct Case {
    const char* what;
    Events take;
    double length_ms;
    std::vector<LoopNote> notes;
  };
  // Each LoopNote lists start and stop in nanoseconds, then note and velocity. In the equal-starts
  // case, 60 comes first even though 64 started first. 60 closes at 100 ms and 64 at the pass end,
  // and notes with equal starts keep that closing order.
  const Case cases[] = {
      {"a note held at the stop sounds to the end of the pass", {{0, 60, 90, true}}, 1000, {{0, 1000 * kMs, 60, 90}}},
      {"a note started twice is cut at the second start and restarted",
       {{0, 60, 90, true}, {200, 60, 70, true}, {500, 60, 0, false}},
       1000,
       {{0, 200 * kMs, 60, 90}, {200 * kMs, 500 * kMs, 60, 70}}},
      {"a start at or after the length is dropped, a later stop moves to the length",
       {{100, 62, 80, true}, {1000, 64, 80, true}, {1200, 62, 0, false}, {1300, 64, 0, false}},
       1000,
       {{100 * kMs, 1000 * kMs, 62, 80}}},
      {"a start at velocity 0 stops the note", {{0, 60, 90, true}, {300, 60, 0, true}}, 1000, {{0, 300 * kMs, 60, 90}}},
      {"equal starts keep the order they were emitted in",
       {{0, 64, 80, true}, {0, 60, 81, true}, {100, 60, 0, false}},
       1000,
       {{0, 100 * kMs, 60, 81}, {0, 1000 * kMs, 64, 80}}},
      {"later starts sort after earlier ones; a negative time is the start",
       {{400, 67, 50, true}, {-3, 60, 60, true}, {450, 67, 0, false}},
       1000.4,
       {{0, 1000400000, 60, 60}, {400 * kMs, 450 * kMs, 67, 50}}},
      {"stops of notes never started are ignored", {{10, 60, 0, false}}, 1000, {}},
      {"a zero-length take loops nothing", {{0, 60, 90, true}}, 0, {}},
      {"an empty take loops nothing", {}, 1000, {}},
  };
  for (const Case& c : cases) {
    const LoopSchedule schedule = build_loop_schedule(c.take, c.length_ms);
    EXPECT_EQ(schedule.notes, c.notes) << c.what;
    if (!c.notes.empty()) {
      // loop_ns is the length rounded to whole nanoseconds, so 1000.4 ms gives 1000400000.
      EXPECT_EQ(schedule.loop_ns, static_cast<std::uint64_t>(c.length_ms * 1e6 + 0.5)) << c.what;
    }
  }
  // Having no take at all schedules nothing.
  EXPECT_TRUE(build_loop_schedule(std::nullopt, 1000).notes.empty());
}

class TakeLoop : public ::testing::Test {
 protected:
  using Instant = LoopInstant;
  const Instant base = Instant{} + 1h;

  TakeLoop() { make_state(); }

  void make_state(ThreadStarter start_loop = start_loop_thread) {
    FreeVoiceOptions options;
    options.start_timer = [](std::function<void()>) { return std::optional<std::thread>(); };
    options.midi_out = &midi;
    options.loop_clock = clock;
    options.start_loop = std::move(start_loop);
    // The lambda captures this and returns whatever voices holds when it is called, so a test can
    // replace voices before calling make_state.
    options.loop_voices = [this](voice_manager::SharedVoiceManager) { return voices; };
    state = std::make_unique<FreeVoiceState>(std::make_shared<testing::RecordingPlayback>(), options);
  }

  void keep_take(Events take, double length_ms) {
    std::lock_guard lock(state->mutex);
    state->recorder.take = std::move(take);
    state->recorder.take_length_ms = length_ms;
  }
  TakeStop stop_take() { return free_take_stop(*state, nullptr); }
  bool looping() {
    std::lock_guard lock(state->mutex);
    return state->loop_handle.has_value();
  }
  // The looper's work up to 2,600 ms after the base, then a stop.
  Strings run_until_idle() {
    // Events are read only after free_loop_stop, so they include the closing fade.
    EXPECT_TRUE(clock->wait_idle());
    free_loop_stop(*state);
    EXPECT_FALSE(looping());
    return voices->events();
  }

  // The clock jumps to each deadline instead of sleeping, up to base + 2600 ms. The recorded
  // voices give each event's time in milliseconds after base, the @ values below.
  std::shared_ptr<testing::SteppingLoopClock> clock = std::make_shared<testing::SteppingLoopClock>(base, base + 2600ms);
  std::shared_ptr<testing::RecordingLoopVoices> voices = std::make_shared<testing::RecordingLoopVoices>(*clock, base);
  LockedFreeMidiOut midi;
  std::unique_ptr<FreeVoiceState> state;
};

TEST_F(TakeLoop, ASecondLongTakePlaysPassAfterPass) {
  keep_take({{0, 60, 90, true}, {500, 60, 0, false}}, 1000);
  EXPECT_EQ(stop_take(), TakeStop::Looping);
  // The first pass begins 50 ms after base and each pass adds 1000 ms. The fade carries the time
  // of the last event reached.
  EXPECT_EQ(run_until_idle(), (Strings{"start 60 90 @50", "stop 60 @550", "start 60 90 @1050", "stop 60 @1550",
                                       "start 60 90 @2050", "stop 60 @2550", "fade @2550"}));
  std::lock_guard lock(state->mutex);
  EXPECT_TRUE(state->recorder.take.has_value()) << "stopping the loop keeps the take";
}

TEST_F(TakeLoop, ANoteHeldToTheEndStopsBeforeTheNextPassStartsIt) {
  keep_take({{0, 60, 90, true}}, 1000);
  EXPECT_EQ(stop_take(), TakeStop::Looping);
  // At 1050 the held 60 is stopped before the next pass starts it again, so it never sounds twice
  // at once.
  EXPECT_EQ(run_until_idle(), (Strings{"start 60 90 @50", "stop 60 @1050", "start 60 90 @1050", "stop 60 @2050",
                                       "start 60 90 @2050", "fade @2050"}));
}

TEST_F(TakeLoop, AStartFoundMoreThan50MillisecondsLateIsSkippedButItsStopIsSent) {
  struct Case {
    std::chrono::milliseconds late;
    Strings events;
  };
  const Case cases[] = {
      {60ms, {"start 60 90 @50", "stop 60 @550", "stop 60 @1550", "start 60 90 @2050", "stop 60 @2550", "fade @2550"}},
      {50ms,
       {"start 60 90 @50", "stop 60 @550", "start 60 90 @1100", "stop 60 @1550", "start 60 90 @2050", "stop 60 @2550",
        "fade @2550"}},
  };
  for (const Case& c : cases) {
    // Clock and voices are rebuilt for each case because a state takes its clock when it is made.
    clock = std::make_shared<testing::SteppingLoopClock>(base, base + 2600ms);
    voices = std::make_shared<testing::RecordingLoopVoices>(*clock, base);
    // Only the deadline at 1050, the start of the second pass, is reported late. At 60 ms that
    // start is skipped but its stop at 1550 is still sent. At exactly 50 ms the start still plays,
    // at 1100.
    clock->late = [this, late = c.late](Instant deadline) {
      return deadline == base + 1050ms ? std::chrono::nanoseconds(late) : std::chrono::nanoseconds(0);
    };
    make_state();
    keep_take({{0, 60, 90, true}, {500, 60, 0, false}}, 1000);
    EXPECT_EQ(stop_take(), TakeStop::Looping);
    EXPECT_EQ(run_until_idle(), c.events) << c.late.count() << " ms late";
  }
}

TEST_F(TakeLoop, HeldPressesAndTheLoopersNotesStillDueAreVouchedFor) {
  using Pairs = std::vector<std::pair<std::uint8_t, std::uint8_t>>;
  // 72 sounds to the end of each pass; 76 stops halfway.
  keep_take({{0, 72, 90, true}, {0, 76, 90, true}, {500, 76, 0, false}}, 1000);
  EXPECT_EQ(stop_take(), TakeStop::Looping);
  {
    std::lock_guard lock(state->mutex);
    // The first press's notes come back paired with 0, and the looper's still-due 72 comes back
    // with 4. The ended press's 48 is not listed.
    state->ledger.entries.push_back(LedgerEntry{{60, 64, 67}, 1, false, true});
    state->ledger.entries.push_back(LedgerEntry{{48}, 2, false, false});  // its press ended
  }
  // Idle in the third pass: 76 has been stopped, 72's stop is still due.
  ASSERT_TRUE(clock->wait_idle());
  EXPECT_EQ(notes_still_held(*state), (Pairs{{60, 0}, {64, 0}, {67, 0}, {72, 4}}));
  free_loop_stop(*state);
  // Stopping the loop drops its due notes, and the kill below clears the rest.
  EXPECT_EQ(notes_still_held(*state), (Pairs{{60, 0}, {64, 0}, {67, 0}}));
  {
    std::lock_guard lock(state->mutex);
    kill_all_free_voices(*state);
  }
  EXPECT_EQ(notes_still_held(*state), Pairs{});
}

TEST(LoopNotesDue, CountsStartsAgainstStopsAndNeverGoesBelowZero) {
  LoopNotesDue due;
  // A stop with no start behind it leaves the count at zero rather than below it.
  due.stopped(60);  // the stop of a start skipped as late
  EXPECT_TRUE(due.notes().empty());
  due.started(64);
  due.started(60);
  due.started(60);
  due.stopped(60);
  // Two starts and one stop leave 60 due. Notes come back in ascending order and once each.
  EXPECT_EQ(due.notes(), (std::vector<std::uint8_t>{60, 64}));
  due.stopped(60);
  EXPECT_EQ(due.notes(), (std::vector<std::uint8_t>{64}));
  due.clear();
  EXPECT_TRUE(due.notes().empty());
}

TEST_F(TakeLoop, TheTakeCommandsMoveBetweenArmedRecordingAndLooping) {
  // free_take_start arms a take. A stop with nothing played answers Armed, disarms and makes no
  // take.
  free_take_start(*state);
  EXPECT_EQ(stop_take(), TakeStop::Armed) << "nothing was played since the take was armed";
  {
    std::lock_guard lock(state->mutex);
    EXPECT_FALSE(state->recorder.take.has_value());
    EXPECT_FALSE(state->recorder.armed);
  }
  EXPECT_EQ(stop_take(), TakeStop::NoLoop) << "no take";
  EXPECT_FALSE(looping());

  // A recording one and a half seconds long becomes the take. Takes keep the
  // looper's time.
  const Events played{{0, 64, 100, true}, {700, 64, 0, false}};
  {
    std::lock_guard lock(state->mutex);
    // The take length is measured from clock_start to the stop on the loop clock, so it is at
    // least the 1500 ms set here.
    state->recorder.clock_start = clock->now() - 1500ms;
    state->recorder.recorded = played;
  }
  EXPECT_EQ(stop_take(), TakeStop::Looping);
  {
    std::lock_guard lock(state->mutex);
    ASSERT_TRUE(state->recorder.take.has_value());
    EXPECT_EQ(state->recorder.take->size(), 2u);
    EXPECT_GE(state->recorder.take_length_ms, 1500.0);
    EXPECT_LT(state->recorder.take_length_ms, 60000.0);
    // Turning the recording into the take empties it and clears its start time.
    EXPECT_TRUE(state->recorder.recorded.empty());
    EXPECT_FALSE(state->recorder.clock_start.has_value());
  }
  EXPECT_TRUE(clock->wait_idle());
  free_loop_stop(*state);
  EXPECT_FALSE(looping());
  // Each stopped loop ends with a fade.
  EXPECT_EQ(voices->events().back().substr(0, 4), "fade");

  EXPECT_EQ(stop_take(), TakeStop::Looping) << "the same take loops again";
  {
    std::lock_guard lock(state->mutex);
    kill_all_free_voices(*state);
    EXPECT_FALSE(state->loop_handle.has_value()) << "kill all stops the loop";
  }
  EXPECT_EQ(stop_take(), TakeStop::Looping);
  // Starting a new take while a loop runs stops the loop, drops the take and arms again.
  free_take_start(*state);
  EXPECT_FALSE(looping()) << "a new take stops the loop";
  std::lock_guard lock(state->mutex);
  EXPECT_FALSE(state->recorder.take.has_value()) << "and discards the old take";
  EXPECT_TRUE(state->recorder.armed);
  const Strings events = voices->events();
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.starts_with("fade"); }), 3)
      << "each of the three loops ended with its fade";
}

TEST_F(TakeLoop, ATakeThatCannotLoopAnswersNoLoop) {
  // A zero length or an empty take answers NoLoop, and so does a loop starter that returns no
  // thread; in that last case no loop handle is left.
  keep_take({{0, 60, 90, true}}, 0);
  EXPECT_EQ(stop_take(), TakeStop::NoLoop) << "zero length";
  keep_take({}, 1000);
  EXPECT_EQ(stop_take(), TakeStop::NoLoop) << "empty";
  make_state([](std::function<void()>) { return std::optional<std::thread>(); });
  keep_take({{0, 60, 90, true}}, 1000);
  EXPECT_EQ(stop_take(), TakeStop::NoLoop) << "no thread";
  EXPECT_FALSE(looping());
}

// The looper's voices on a voice manager over a generated instrument.
class LoopVoicesOnTheEngine : public ::testing::Test {
 protected:
  const catalogue::ToneId kTone = catalogue::tone_from_id(300);
  // One record is registered for the tone. The voice manager then gets a generated sample source
  // and that tone as the current one, so note starts have something to play.
  void SetUp() override {
    catalogue::InstrumentRecord record;
    record.folder = "Generated";
    catalogue::RecordMap records;
    records[kTone] = record;
    catalogue::replace_registry(records);
    auto vm = manager->write();
    vm->sample_source = std::make_shared<voice_manager::fixtures::GeneratedSource>();
    vm->current_tone = kTone;
  }
  // Clearing the registry keeps this record from reaching other tests.
  void TearDown() override { catalogue::replace_registry({}); }

  // Group and whether it fades, of each sounding voice of `note`.
  std::vector<std::pair<int, bool>> sounding(std::uint8_t note) {
    std::vector<std::pair<int, bool>> out;
    for (const auto& v : manager->read()->voices) {
      // Idle and released voices are skipped, and the pairs are sorted by group.
      if (!v.is_idle() && v.note == note && !v.released) out.emplace_back(v.group, v.fade.running());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  voice_manager::SharedVoiceManager manager = std::make_shared<voice_manager::LockedVoiceManager>();
  std::shared_ptr<LoopVoices> loop = voice_manager_loop_voices(manager);
};

TEST_F(LoopVoicesOnTheEngine, TheLooperPlaysInItsOwnGroupAndFadesOnlyThat) {
  // The player's own note sounds in group 0.
  voice_manager::note_on_internal(*manager->write(), kTone, 60, 100, 0);  // the player's own note
  loop->start(60, 90);
  loop->start(64, 90);
  // 60 now sounds twice: the player's voice in group 0 and the looper's in group 4.
  EXPECT_EQ(sounding(60), (std::vector<std::pair<int, bool>>{{0, false}, {4, false}}));
  EXPECT_EQ(sounding(64), (std::vector<std::pair<int, bool>>{{4, false}}));
  loop->stop(64);
  // Any voice of 64 still counted after the stop must be fading.
  for (const auto& [group, fading] : sounding(64)) EXPECT_TRUE(fading) << "group " << group << " released";
  loop->fade();
  // The fade reaches only group 4 and leaves the player's 60 as it was.
  EXPECT_EQ(sounding(60), (std::vector<std::pair<int, bool>>{{0, false}, {4, true}}));

  manager->write()->current_tone = catalogue::ToneId{catalogue::ToneKind::ModelledStrings, 0};
  // With modelled strings as the current tone, the looper's start makes no voice.
  loop->start(67, 90);
  EXPECT_TRUE(sounding(67).empty()) << "nothing starts while modelled strings are current";
}

}  // namespace
}  // namespace quiravo::free_chords
