// The stuck-note watchdog on a real voice manager with hand-placed voices and
// a stepped clock: which voices count as stuck, the query and its answer, the
// release of unvouched notes, and free play vouching for its held chords and
// the looper's notes still due.
#include "shell/stuck_note_watchdog.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "free_chords/voices.h"
#include "support/free_play_fakes.h"
#include "support/scratch.h"

namespace quiravo::shell::stuck_note_watchdog {
namespace {

using namespace std::chrono_literals;
using voice_manager::Clock;
using voice_manager::Voice;

// Builds a silent 4000-frame sample at 48000 Hz. A loop is set only when start or end is nonzero,
// so (0, 0) gives a sample with no loop, while (0, 3000) still gives a loop that starts at frame
// 0.
file_access::SharedSample sample_with_loop(std::uint32_t start, std::uint32_t end) {
  auto sample = std::make_shared<file_access::LoadedSample>();
  sample->left = file_access::SampleBuffer::from_f32(std::vector<float>(4000, 0.0f));
  sample->sample_rate = 48000;
  if (start != 0 || end != 0) sample->loop = std::make_pair(start, end);
  return sample;
}

// The baseline candidate: a sample voice that loops frames 100 to 3000 and is neither released nor
// fading. Each case in the first test changes one thing from this voice and checks whether it
// still counts.
Voice looping_voice(std::uint8_t note, std::uint8_t group, Clock::time_point started) {
  Voice v;
  v.mode = voice_manager::kModeSample;
  v.sample = sample_with_loop(100, 3000);
  v.note = note;
  v.group = group;
  v.started_at = started;
  // The "solfege" case changes only this tone's kind, and that change alone is enough to stop the
  // voice from counting.
  v.tone = catalogue::ToneId::none();
  return v;
}

// A synth voice with its gate on and its amp envelope in Sustain. The cases that turn the gate off
// or move the envelope to Release expect it to stop counting.
Voice synth_voice(std::uint8_t note, std::uint8_t group, Clock::time_point started) {
  Voice v;
  v.mode = voice_manager::kModeSynth;
  v.synth.active = 1;
  v.synth.amp_env.stage = synth::EnvStage::Sustain;
  v.note = note;
  v.group = group;
  v.started_at = started;
  return v;
}

TEST(StuckNoteCandidates, OnlyOldVoicesThatCanSoundForEver) {
  // An hour past the clock's zero, so every time the cases derive from it, such as now - 8999ms,
  // stays after that zero.
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  const Clock::time_point now = t0 + 9s;
  struct Case {
    std::string what;
    std::function<void(Voice&)> change;
    bool candidate;
  };
  // The expectations put the age boundary between 8.999 s and 9 s. A voice whose start lies after
  // now has a negative age and is never a candidate.
  const std::vector<Case> cases = {
      {"looping sample, 9 s", [](Voice&) {}, true},
      {"cut sample mode", [](Voice& v) { v.mode = voice_manager::kModeSampleCut; }, true},
      {"8.999 s", [&](Voice& v) { v.started_at = now - 8999ms; }, false},
      {"started after now", [&](Voice& v) { v.started_at = now + 1s; }, false},
      {"idle", [](Voice& v) { v.mode = voice_manager::kModeIdle; }, false},
      {"released", [](Voice& v) { v.released = true; }, false},
      {"left alone by note_off", [](Voice& v) { v.one_shot = true; }, false},
      {"solfege", [](Voice& v) { v.tone.kind = catalogue::ToneKind::Solfege; }, false},
      {"no loop", [](Voice& v) { v.sample = sample_with_loop(0, 0); }, false},
      {"loop from 0", [](Voice& v) { v.sample = sample_with_loop(0, 3000); }, false},
      {"fading", [](Voice& v) { v.fade.start(480.0f); }, false},
      {"loop let go", [](Voice& v) { v.loop_released = true; }, false},
      {"gated synth", [&](Voice& v) { v = synth_voice(60, 0, t0); }, true},
      {"unison synth in decay", [&](Voice& v) {
         // Decay still comes before the release, so a unison voice in Decay counts just as a
         // sustaining one does.
         v = synth_voice(60, 0, t0);
         v.mode = voice_manager::kModeSynthUnison;
         v.synth.amp_env.stage = synth::EnvStage::Decay;
       }, true},
      {"synth in release", [&](Voice& v) {
         v = synth_voice(60, 0, t0);
         v.synth.amp_env.stage = synth::EnvStage::Release;
       }, false},
      {"synth gate off", [&](Voice& v) {
         v = synth_voice(60, 0, t0);
         v.synth.active = 0;
       }, false},
  };
  // Every case starts from a fresh looping voice, so no change carries over into the next case.
  // The synth cases replace the whole voice.
  for (const Case& c : cases) {
    Voice v = looping_voice(60, 0, t0);
    c.change(v);
    EXPECT_EQ(may_be_stuck(v, now), c.candidate) << c.what;
  }
}

// Slots 0 and 2 share note 64 and group 0, with ages 9 s and 11 s at t0 + 11 s, and they merge
// into one entry of 11000. Slot 3 has the same note but group 4, so it gets its own entry (10500).
// Entries follow the order in which a pair is first met in the slots.
TEST(StuckNoteCandidates, OneEntryPerNoteAndGroupWithTheLargestAgeAndTheQueryText) {
  auto manager = voice_manager::new_voice_manager();
  const Clock::time_point t0 = Clock::time_point{} + 1h;
  {
    auto vm = manager->write();
    vm->voices[0] = looping_voice(64, 0, t0 + 2s);
    vm->voices[1] = looping_voice(60, 0, t0 + 1s);
    vm->voices[2] = looping_voice(64, 0, t0);
    vm->voices[3] = looping_voice(64, 4, t0 + 500ms);
  }
  auto vm = manager->read();
  const auto candidates = find_stuck_candidates(*vm, t0 + 11s);
  // A StuckCandidate is written here as {ageMs, note, group}, as the query text below shows.
  EXPECT_EQ(candidates, (std::vector<StuckCandidate>{{11000, 64, 0}, {10000, 60, 0}, {10500, 64, 4}}));
  // The query lists note, group and ageMs for each candidate, in candidate order, under the
  // queryId it is given.
  EXPECT_EQ(stuck_note_query_json(7, candidates),
            R"({"queryId":7,"voices":[{"note":64,"group":0,"ageMs":11000},{"note":60,"group":0,"ageMs":10000},)"
            R"({"note":64,"group":4,"ageMs":10500}]})");
  // The octave is note / 12 - 1 and a sharp is written with "s". For example, 127 gives 127 / 12 -
  // 1 = 9 and 127 % 12 = 7, which is G9.
  EXPECT_EQ(note_label(60), "C4");
  EXPECT_EQ(note_label(1), "Cs-1");
  EXPECT_EQ(note_label(127), "G9");
}

// A watchdog on a real voice manager whose clock the watchdog's sleeps move.
class StuckNoteRounds : public ::testing::Test {
 protected:
  // The voice manager reads the fixture's now, and the watchdog's sleep adds to it. Each round
  // therefore moves time by exactly what the watchdog sleeps, and no test waits in real time.
  StuckNoteRounds() {
    manager->write()->now = [this] { return now; };
    WatchdogParts parts;
    parts.voices = manager;
    parts.vouch = &vouch;
    // try_lock succeeds only when the lock is free. The check fails if the watchdog asks free play
    // while it still holds the voice manager.
    parts.held_by_free_play = [this] {
      // Asked with no voice manager lock held by the watchdog.
      EXPECT_TRUE(manager->lock().try_lock());
      manager->lock().unlock();
      return held_by_free_play ? held_by_free_play() : std::vector<NotePair>{};
    };
    // The page answers inside the emit itself. Any vouch is therefore stored before the watchdog's
    // grace sleep begins.
    parts.emit_query = [this](std::string payload) {
      queries.push_back({now, nlohmann::ordered_json::parse(payload)});
      if (page_answer) page_answer(queries.back().second);
    };
    parts.sleep = [this](std::chrono::milliseconds d) { now += d; };
    watchdog = std::make_unique<StuckNoteWatchdog>(std::move(parts));
  }

  void place(std::size_t slot, Voice voice) { manager->write()->voices[slot] = std::move(voice); }
  // note_off fades a sampled voice and puts a synth voice into its release.
  bool released(std::size_t slot) {
    const Voice& v = manager->read()->voices[slot];
    return v.is_sample() ? v.fade.running() : v.synth.amp_env.releasing_or_done();
  }
  // Rounds may overshoot end. The round that asks at 9 s also sleeps the grace second, so it
  // returns at 10 s.
  void run_until(Clock::time_point end) {
    while (now < end) watchdog->round();
  }

  const Clock::time_point t0 = Clock::time_point{} + 1h;
  Clock::time_point now = t0;
  voice_manager::SharedVoiceManager manager = voice_manager::new_voice_manager();
  commands::StuckNoteVouchState vouch;
  std::function<std::vector<NotePair>()> held_by_free_play;
  std::function<void(const nlohmann::ordered_json&)> page_answer;
  std::vector<std::pair<Clock::time_point, nlohmann::ordered_json>> queries;
  std::unique_ptr<StuckNoteWatchdog> watchdog;
  testing::RecordingLogger logger;
};

TEST_F(StuckNoteRounds, ALostReleaseIsEndedASecondAfterTheFirstQuery) {
  place(0, looping_voice(60, 0, t0));
  place(1, looping_voice(60, 0, t0 + 3s));  // same note and group: released with it
  place(2, looping_voice(62, 0, t0 + 5s));  // too young at the query
  // Before 9 s no voice is old enough, so nothing is asked.
  run_until(t0 + 8s);
  EXPECT_TRUE(queries.empty());
  run_until(t0 + 9s);  // the scan at 9.0 s asks; the release follows the grace second
  ASSERT_EQ(queries.size(), 1u);
  EXPECT_EQ(queries[0].first, t0 + 9s);
  EXPECT_EQ(now, t0 + 10s);
  // Query ids start at 1. The age reported is slot 0's, the older of the two voices on note 60,
  // group 0.
  EXPECT_EQ(queries[0].second.dump(), R"({"queryId":1,"voices":[{"note":60,"group":0,"ageMs":9000}]})");
  EXPECT_TRUE(released(0));
  EXPECT_TRUE(released(1));
  EXPECT_FALSE(released(2));
  // The log gives the age at the query, 9.0 s, not the age at the release a second later.
  EXPECT_EQ(logger.count("[STUCK NOTE KILLED] C4 (group 0 | looping, alive 9.0s at query | no physically-held key vouched)"),
            1u);
}

// Queries come at 9.0, 10.5, 12.0, 13.5, 15.0, 16.5, 18.0 and 19.5 s, which is eight before 20 s.
TEST_F(StuckNoteRounds, NotesThePageVouchesForSoundOnWithAQueryAboutEveryOneAndAHalfSeconds) {
  place(0, looping_voice(60, 0, t0));
  place(1, looping_voice(67, 0, t0));
  page_answer = [this](const nlohmann::ordered_json& query) {
    // The answer echoes the id of the query just asked, so it matches, and both notes are vouched
    // for.
    vouch.store({query["queryId"].get<std::uint64_t>(), {{60, 0}, {67, 0}}});
  };
  run_until(t0 + 20s);
  EXPECT_FALSE(released(0));
  EXPECT_FALSE(released(1));
  ASSERT_EQ(queries.size(), 8u);  // 9.0, 10.5, ... 19.5 s
  for (std::size_t i = 0; i < queries.size(); ++i) {
    EXPECT_EQ(queries[i].first, t0 + 9s + i * 1500ms);
    EXPECT_EQ(queries[i].second["queryId"], i + 1);
  }
}

TEST_F(StuckNoteRounds, AnAnswerToAnOlderQueryOrForOtherNotesVouchesNothing) {
  struct Case {
    std::string what;
    std::function<commands::StuckNoteVouch(std::uint64_t id)> answer;
  };
  const std::vector<Case> cases = {
      {"older query", [](std::uint64_t id) { return commands::StuckNoteVouch{id - 1, {{60, 0}}}; }},
      {"other group", [](std::uint64_t id) { return commands::StuckNoteVouch{id, {{60, 1}}}; }},
      {"other note", [](std::uint64_t id) { return commands::StuckNoteVouch{id, {{61, 0}}}; }},
  };
  for (const Case& c : cases) {
    // Placed 9 s before the current clock, which earlier cases have moved on. This also replaces
    // the voice that the previous case released.
    place(0, looping_voice(60, 0, now - 9s));
    page_answer = [&](const nlohmann::ordered_json& query) { vouch.store(c.answer(query["queryId"].get<std::uint64_t>())); };
    // One round is enough: it asks, the answer fails to vouch, and the release follows the grace
    // second.
    watchdog->round();
    EXPECT_TRUE(released(0)) << c.what;
  }
}

TEST_F(StuckNoteRounds, AVoiceThatEndedDuringTheGraceSecondIsPassedOver) {
  place(0, looping_voice(60, 0, t0));
  // During the grace second the loop is let go, so when the watchdog looks again the voice no
  // longer counts and is neither released nor logged.
  page_answer = [this](const nlohmann::ordered_json&) { manager->write()->voices[0].loop_released = true; };
  run_until(t0 + 10500ms);
  EXPECT_EQ(queries.size(), 1u);
  EXPECT_FALSE(released(0));
  EXPECT_EQ(logger.count("[STUCK NOTE KILLED]"), 0u);
}

// Free play's own vouching, through a real free-play state: the page never
// answers.
TEST_F(StuckNoteRounds, AChordHeldInFreePlaySoundsOnAndOneWhosePressLeftIsReleased) {
  free_chords::LockedFreeMidiOut midi;
  free_chords::FreeVoiceOptions options;
  // start_timer gives no thread, so free play runs no timers of its own during the test.
  options.start_timer = [](std::function<void()>) { return std::optional<std::thread>(); };
  options.midi_out = &midi;
  free_chords::FreeVoiceState free_play(std::make_shared<testing::RecordingPlayback>(), options);
  {
    std::lock_guard lock(free_play.mutex);
    // Two presses are held in the ledger: a chord of 60, 64 and 67, and a single 48.
    free_play.ledger.entries.push_back(free_chords::LedgerEntry{{60, 64, 67}, 1, false, true});
    free_play.ledger.entries.push_back(free_chords::LedgerEntry{{48}, 2, false, true});
  }
  // Free play vouches from its ledger. The page never answers in this test.
  held_by_free_play = [&free_play] { return free_chords::notes_still_held(free_play); };
  place(0, looping_voice(60, 0, t0));
  place(1, looping_voice(64, 0, t0));
  place(2, synth_voice(67, 0, t0));
  place(3, looping_voice(48, 0, t0));
  // Note 60 in group 4 is not held by a press, so it is released even though 60 is held in group
  // 0.
  place(4, looping_voice(60, 4, t0));  // the looper's group: not held by a press

  run_until(t0 + 12s);
  // The first query at 9 s leads to the release at 10 s, well before 12 s.
  EXPECT_TRUE(released(4));
  for (std::size_t slot : {0, 1, 2, 3}) EXPECT_FALSE(released(slot)) << slot;

  // The bass press leaves the ledger but its release never reaches the voice.
  {
    std::lock_guard lock(free_play.mutex);
    // Only the 48 press is removed, so the chord stays vouched for and 48 loses its vouch.
    free_play.ledger.entries.pop_back();
  }
  run_until(t0 + 30s);
  EXPECT_TRUE(released(3));
  for (std::size_t slot : {0, 1, 2}) EXPECT_FALSE(released(slot)) << slot;
  // The held voices stay old, so queries keep coming through the whole 30 s.
  EXPECT_GT(queries.size(), 10u);
}

}  // namespace
}  // namespace quiravo::shell::stuck_note_watchdog
