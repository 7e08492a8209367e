// The free-play commands through the dispatcher, with the voice engine behind
// a recording stand-in and a settable clock: what a press starts and what a
// chord change, a mono press, a finish or a reused identifier stops; pad
// selection, velocities, note and octave limits; the chord view; the MIDI-out
// channel; kill all.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <future>

#include "command_table.h"
#include "commands/app_state.h"
#include "free_chords/chord_table.h"
#include "shell/app_boot.h"
#include "support/free_play_fakes.h"
#include "command_fixture.h"
#include <fmt/format.h>

namespace quiravo::free_chords {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;
using Notes = std::vector<std::uint8_t>;

// Each note gets a leading space, so "Start" + list({60, 64}) reads "Start 60 64", the form the
// recording playback writes.
std::string list(const Notes& notes) {
  std::string out;
  for (const std::uint8_t n : notes) out += " " + std::to_string(n);
  return out;
}
// The first note of the low, mid and high parts, which is what pads 1, 2 and 3 select (pad 0
// selects the bass).
Notes upper(const ChordVoicing& v) { return {v.low[0], v.mid[0], v.high[0]}; }
// Keeps a's order and drops every note found in b: {1, 2, 3} without {2, 4} gives {1, 3}.
Notes without(const Notes& a, const Notes& b) {
  Notes out;
  for (const std::uint8_t n : a) {
    if (!contains(b, n)) out.push_back(n);
  }
  return out;
}

// C major and A minor of the key of C, range 1.
const json kC = {{"key", 0}, {"chord", 0}, {"form", 0}, {"range", 1}};
const json kAm = {{"key", 0}, {"chord", 5}, {"form", 0}, {"range", 1}};
// Expectations are derived from the same chord table the commands use, not from fixed note
// numbers.
const ChordVoicing kCVoicing = *lookup_chord_voicing({.key = 0, .chord = 0, .range = 1, .form = 0}, false);
const ChordVoicing kAmVoicing = *lookup_chord_voicing({.key = 0, .chord = 5, .range = 1, .form = 0}, false);

// Builds a bare CoreApp without boot or path roots, then manages a voice state on the recording
// playback plus an AppState. The MIDI out is recorded into `sent`.
class FreePlayCommands : public ::testing::Test {
 protected:
  FreePlayCommands() {
    // The thread starter never runs the function it is given and returns an empty optional, so the
    // state gets no thread from it.
    FreeVoiceOptions options{clock.function(), [](std::function<void()>) { return std::optional<std::thread>(); }, &midi};
    state = std::make_shared<FreeVoiceState>(playback, options);
    core->states.manage(state);
    core->states.manage(std::make_shared<commands::AppState>());
    testing::record_midi_out(midi, sent);
  }

  // Unlike the shared fixture, this does not wait for idle tasks; it only blocks on the reply
  // future.
  testing::Answer call(const std::string& name, const json& args) {
    std::promise<ipc::Reply> reply;
    auto answered = reply.get_future();
    ipc::Invocation invocation(name, args, ipc::ReplyRoute([&reply](ipc::Reply r) { reply.set_value(std::move(r)); }));
    EXPECT_TRUE(commands::dispatch_command(std::move(invocation), core->context)) << name;
    const ipc::Reply r = answered.get();
    return {r.ok, r.text};
  }

  // free_press with the page's defaults; `extra` overrides any argument.
  void press(std::uint32_t id, json source, json extra = json::object()) {
    // With empty velocities each note gets 80, as the "/ 80" in the expectations shows. update()
    // overwrites any key that `extra` also names.
    json args = {{"id", id},     {"group", "chord"}, {"source", std::move(source)}, {"velocities", json::array()},
                 {"chordChange", false}, {"mono", false}, {"synth", false}};
    args.update(extra);
    const auto answer = call("free_press", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "null");
  }
  static json chord(json token, json extra = json::object()) {
    json source = {{"kind", "chord"}, {"token", std::move(token)}};
    source.update(extra);
    return source;
  }
  static json note(int n) { return {{"kind", "note"}, {"note", n}}; }
  // end with finish false turns a held press into a sustaining one, as the chord-change test
  // relies on.
  void finish(std::uint32_t id) { EXPECT_TRUE(call("free_press_finish", {{"ids", {id}}, {"synth", false}, {"immediate", true}}).ok); }
  void end(std::uint32_t id) { EXPECT_TRUE(call("free_press_end", {{"id", id}, {"finish", false}, {"synth", false}}).ok); }

  // Drains the recorded action strings, so each check sees only what happened since the last
  // drain.
  Strings actions() { return playback->take_actions(); }

  std::shared_ptr<testing::RecordingPlayback> playback = std::make_shared<testing::RecordingPlayback>();
  testing::SettableClock clock;
  LockedFreeMidiOut midi;
  std::vector<std::uint32_t> sent;
  std::shared_ptr<FreeVoiceState> state;
  std::unique_ptr<shell::CoreApp> core = std::make_unique<shell::CoreApp>();
};

// kept_tones tells the recording playback that Am's middle note keeps sounding. The Am press
// starts all three Am notes at 100 and releases only the C note Am lacks. Its context lists the
// shared notes in Am's order and marks the change as legato.
TEST_F(FreePlayCommands, AChordChangeStartsTheNewChordAndReleasesWhatItDoesNotShare) {
  const json pads = {{"pads", {1, 2, 3}}};
  const Notes c = upper(kCVoicing), am = upper(kAmVoicing);
  ASSERT_EQ(without(am, c).size(), 1u) << "the two chords share two notes";
  playback->kept_tones = {am[1]};
  press(1, chord(kC, pads), {{"chordChange", true}, {"velocities", {90, 90, 90}}});
  playback->take_calls();
  sent.clear();
  press(2, chord(kAm, pads), {{"chordChange", true}, {"velocities", {100, 100, 100}}});
  const auto calls = playback->take_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].actions, (Strings{"Start" + list(am) + " / 100 100 100", "SynthChordChange",
                                       "ChordChangeStop" + list(without(c, am))}));
  ASSERT_TRUE(calls[0].context);
  // Removing from Am the notes C lacks leaves the notes both chords share, in Am's order.
  const Notes common = without(am, without(am, c));
  EXPECT_EQ(calls[0].context->notes, common);
  EXPECT_TRUE(calls[0].context->legato) << "the C press is held and changed the chord";
  // On the MIDI out the kept common tone rings on; the other restarts.
  Strings midi_text;
  // The low byte is the status and the next byte the note, so a note-on on the first channel reads
  // "90 <note>".
  for (const std::uint32_t m : sent) midi_text.push_back(fmt::format("{:02x} {}", m & 0xFF, (m >> 8) & 0xFF));
  EXPECT_EQ(std::count(midi_text.begin(), midi_text.end(), fmt::format("90 {}", am[1])), 0) << "kept";
  EXPECT_EQ(std::count(midi_text.begin(), midi_text.end(), fmt::format("90 {}", am[2])), 1);

  // Pressing the same chord again shares every note, so no context is sent and nothing is
  // released. The ledger entry of press 2 is replaced without a stop.
  press(3, chord(kAm, pads), {{"chordChange", true}});
  const auto again = playback->take_calls();
  ASSERT_EQ(again.size(), 1u);
  EXPECT_FALSE(again[0].context) << "the same notes again: no common-tone context";
  EXPECT_EQ(again[0].actions, (Strings{"Start" + list(am) + " / 80 80 80", "SynthChordChange"}));
  EXPECT_EQ(state->ledger.find(2), nullptr) << "the first press is gone without a stop";
}

// Finishing C stops only the C note that the held Am press does not also hold; finishing Am then
// stops all three Am notes; a second finish of the same id finds nothing.
TEST_F(FreePlayCommands, FinishingStopsOnlyNotesNoOtherPressHolds) {
  const json pads = {{"pads", {1, 2, 3}}};
  const Notes c = upper(kCVoicing), am = upper(kAmVoicing);
  press(1, chord(kC, pads));
  press(2, chord(kAm, pads));
  actions();
  finish(1);
  EXPECT_EQ(actions(), Strings{"Stop" + list(without(c, am))});
  finish(2);
  EXPECT_EQ(actions(), Strings{"Stop" + list(am)});
  finish(2);
  EXPECT_TRUE(actions().empty()) << "an unknown identifier changes nothing";
}

// A silent source starts nothing, but as a chord change it releases every note of the previous
// chord, all voicing notes because no pads were given.
TEST_F(FreePlayCommands, ASilentChordChangeReleasesThePreviousChord) {
  press(1, chord(kC), {{"chordChange", true}});
  actions();
  press(2, json{{"kind", "silent"}}, {{"chordChange", true}});
  EXPECT_EQ(actions(), (Strings{"SynthChordChange", "ChordChangeStop" + list(voicing_notes(kCVoicing))}));
}

// Pads {3, 0} give high then bass, in the order named. An empty list and the out-of-range pad 7
// start nothing. Velocities 0 and 200 become 1 and 127, and the missing third gets 80. Note 130
// becomes 127. Key 24 starts nothing.
TEST_F(FreePlayCommands, PadsVelocitiesAndNoteLimits) {
  const auto& v = kCVoicing;
  press(1, chord(kC, {{"pads", {3, 0}}}));
  press(2, chord(kC, {{"pads", json::array()}}));
  press(3, chord(kC, {{"pads", {7}}}));
  press(4, chord(kC, {{"pads", {1, 2, 3}}}), {{"velocities", {0, 200}}});
  press(5, note(130), {{"group", "melody"}});
  press(6, chord({{"key", 24}, {"chord", 0}, {"form", 0}, {"range", 0}}));
  EXPECT_EQ(actions(), (Strings{"Start" + list({v.high[0], v.bass[0]}) + " / 80 80",
                                "Start" + list(upper(v)) + " / 1 127 80", "Start 127 / 80"}));
}

TEST_F(FreePlayCommands, OctaveUpStaysAtOrBelow108) {
  // A high-register voicing with notes on both sides of 96: with "high" a note
  // that would pass 108 stays, without it the octave stops at 108.
  for (int index = 0; index < 24 * 7 * 4; ++index) {
    // Index 30 gives key 1 (30 / 28), chord 0 (30 / 4 = 7, 7 % 7 = 0) and range 2 (30 % 4).
    const auto key = std::uint8_t(index / 28), chord_slot = std::uint8_t(index / 4 % 7), range = std::uint8_t(index % 4);
    const ChordToken token{.key = key, .chord = chord_slot, .range = range, .form = 1};
    const Notes high_notes = voicing_notes(*lookup_chord_voicing(token, true));
    const Notes plain_notes = voicing_notes(*lookup_chord_voicing(token, false));
    // Only notes above 96 can pass 108 when raised by 12.
    if (std::none_of(high_notes.begin(), high_notes.end(), [](int n) { return n > 96; })) continue;
    Notes high_up, plain_up;
    for (const std::uint8_t n : high_notes) high_up.push_back(std::uint8_t(n + 12 > 108 ? n : n + 12));
    for (const std::uint8_t n : high_notes) plain_up.push_back(std::uint8_t(std::min(n + 12, 108)));
    // Voicings where keeping a note and capping it at 108 give the same list would prove nothing,
    // so the scan moves on.
    if (high_up == plain_up) continue;
    // The array form is key, chord, form, range, the same order the chord view test shows.
    const json t = {key, chord_slot, 1, range};
    press(1, chord(t, {{"octaveUp", true}, {"high", true}}));
    press(2, chord(t, {{"octaveUp", true}, {"high", false}}));
    const Strings got = actions();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_TRUE(got[0].starts_with("Start" + list(high_up) + " /")) << got[0];
    Notes plain_expected;
    // Without "high" the plain table's notes are raised and capped at 108, not the high table's.
    for (const std::uint8_t n : plain_notes) plain_expected.push_back(std::uint8_t(std::min(n + 12, 108)));
    EXPECT_TRUE(got[1].starts_with("Start" + list(plain_expected) + " /")) << got[1];
    // One differing voicing is enough; FAIL below is reached only if the whole table has none.
    return;
  }
  FAIL() << "no voicing reaches past 108 an octave up in the high register";
}

// The new mono press stops press 1 (mono, melody group) but not press 2 (not mono), so group plays
// no part in the cut.
TEST_F(FreePlayCommands, AMonoPressCutsEveryOtherMonoPress) {
  press(1, note(40), {{"group", "melody"}, {"mono", true}});
  press(2, note(45), {{"mono", false}});
  actions();
  press(3, note(50), {{"mono", true}});
  EXPECT_EQ(actions(), (Strings{"Start 50 / 80", "Stop 40"}));
  press(4, note(52));
  EXPECT_EQ(actions(), (Strings{"Start 52 / 80"})) << "a press without mono cuts nothing";
}

// Expected: the chord change stops only 43, the sustaining chord-group press; the held press 1 and
// the sustaining melody press 3 stay in the ledger.
TEST_F(FreePlayCommands, HeldPressesSurviveAChordChangeSustainingOnesDoNot) {
  press(1, note(40));                                   // held, no chord change
  press(2, note(43));                                   // sustaining
  press(3, note(47), {{"group", "melody"}});             // melody, sustaining
  end(2);
  end(3);
  actions();
  press(4, note(60), {{"chordChange", true}});
  EXPECT_EQ(actions(), (Strings{"Start 60 / 80", "SynthChordChange", "ChordChangeStop 43"}));
  EXPECT_NE(state->ledger.find(1), nullptr);
  EXPECT_NE(state->ledger.find(3), nullptr);
}

// Press 1 held low, mid and high, and press 2 holds low. Press 1 now plays mid, so only high, held
// by nothing, is stopped.
TEST_F(FreePlayCommands, AReusedIdentifierStopsTheNotesOnlyItHeld) {
  press(1, chord(kC, {{"pads", {1, 2, 3}}}));
  press(2, note(upper(kCVoicing)[0]));
  actions();
  press(1, note(upper(kCVoicing)[1]));
  EXPECT_EQ(actions(), (Strings{"Start" + list({upper(kCVoicing)[1]}) + " / 80", "Stop" + list({upper(kCVoicing)[2]})}));
}

// The clock never advances, so press 2's 500 ms minimum hold keeps its release pending. Kill all
// must clear that pending state, send a single note-off for 62, and call stop_all once.
TEST_F(FreePlayCommands, KillAllEmptiesTheStateAndSilencesEverything) {
  press(1, note(60));
  finish(1);
  press(2, note(62), {{"minHold", {500, 500}}});
  EXPECT_TRUE(call("free_press_end", {{"id", 2}, {"finish", true}, {"synth", false}}).ok);
  EXPECT_FALSE(state->pending_releases.empty());
  sent.clear();
  EXPECT_TRUE(call("free_kill_all", json::object()).ok);
  EXPECT_TRUE(state->ledger.entries.empty());
  EXPECT_TRUE(state->pending_releases.empty());
  EXPECT_TRUE(state->hold_until.empty());
  EXPECT_EQ(sent, std::vector<std::uint32_t>{pack_short_message(0x80, 62, 0)});
  EXPECT_EQ(playback->stop_all_calls.load(), 1);
}

// The object and array forms of the token give the same view: four pads, one note name each. Key
// 24 gives null, and a three-element token is refused as invalid arguments.
TEST_F(FreePlayCommands, ChordView) {
  const auto object = call("free_chord_view", {{"token", {{"key", 3}, {"chord", 9}, {"form", 1}, {"range", 2}}}});
  const auto array = call("free_chord_view", {{"token", {3, 9, 1, 2}}});
  ASSERT_TRUE(object.ok) << object.text;
  EXPECT_EQ(object.text, array.text);
  const json view = json::parse(object.text);
  ASSERT_EQ(view.size(), 4u);
  for (const auto& pad : view) EXPECT_EQ(pad.size(), 1u) << view;
  EXPECT_EQ(call("free_chord_view", {{"token", {24, 0, 0, 0}}}).text, "null");
  EXPECT_EQ(call("free_chord_view", {{"token", {0, 0, 0, 1}}, {"high", true}}).text,
            R"([["C4"],["G5"],["C6"],["E6"]])");
  const auto three = call("free_chord_view", {{"token", {0, 0, 0}}});
  EXPECT_FALSE(three.ok);
  EXPECT_TRUE(three.text.starts_with("invalid args `token` for command `free_chord_view`")) << three.text;
}

// free_midi_out is process-wide, so its sink is removed at the end; otherwise it would keep
// writing into this test's vector after it is gone.
TEST_F(FreePlayCommands, MidiOutChannel) {
  LockedFreeMidiOut& out = free_midi_out();
  std::vector<std::uint32_t> global;
  testing::record_midi_out(out, global);
  EXPECT_TRUE(call("free_set_midi_out_channel", {{"channel", 4}}).ok);
  {
    std::lock_guard lock(out.mutex);
    const std::vector<FreeVoiceAction> start = {StartNotes{{64, 60}, {}}};
    mirror_voice_actions(out.state, start, {});
  }
  global.clear();
  EXPECT_TRUE(call("free_set_midi_out_channel", {{"channel", 1}}).ok);
  // 0x83 is a note-off on the fourth channel, so channels are numbered from 1. Its notes are 0x3C
  // = 60 and 0x40 = 64. Changing channel ends the old channel's notes, lowest first.
  EXPECT_EQ(global, (std::vector<std::uint32_t>{0x3C83u, 0x4083u}));
  // 300 and -1 are refused as invalid arguments.
  for (const int bad : {300, -1}) {
    const auto answer = call("free_set_midi_out_channel", {{"channel", bad}});
    EXPECT_FALSE(answer.ok) << bad;
    EXPECT_TRUE(answer.text.starts_with("invalid args `channel`")) << answer.text;
  }
  install_midi_out_sink(out, nullptr);
}

}  // namespace
}  // namespace quiravo::free_chords
