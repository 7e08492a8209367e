// The press ledger: a release stops only the notes no remaining press holds,
// once each in first-occurrence order, as a chord-change stop or a plain stop
// (with the synth, chord-group notes become leftovers); unknown ids do
// nothing; a press that reuses an id stops the old notes only it held.
#include <gtest/gtest.h>

#include "free_chords/ledger.h"
#include "support/free_play_fakes.h"

namespace quiravo::free_chords {
namespace {

using testing::describe;

LedgerEntry press(std::uint32_t id, std::vector<std::uint8_t> notes, bool melody = false) {
  LedgerEntry e;
  e.press_id = id;
  e.notes = std::move(notes);
  e.melody = melody;
  return e;
}

std::vector<std::string> outbox(PressLedger& ledger) {
  std::vector<std::string> out;
  for (const auto& a : std::exchange(ledger.actions, {})) out.push_back(describe(a));
  return out;
}

TEST(PressLedger, ReleasesStopOnlyNotesNoOtherPressHolds) {
  struct Case {
    const char* what;
    std::vector<LedgerEntry> entries;
    std::vector<std::uint32_t> ids;
    bool synth;
    bool chord_change;
    std::vector<std::string> actions;
    std::vector<std::uint8_t> leftovers;
  };
  const Case cases[] = {
      {"shared notes stay", {press(1, {60, 64, 67}), press(2, {64, 67, 71})}, {1}, false, false, {"Stop 60"}, {}},
      {"the last holder stops them", {press(2, {64, 67, 71})}, {2}, false, false, {"Stop 64 67 71"}, {}},
      {"one stop, each note once", {press(1, {60, 62}), press(2, {60, 60})}, {1, 2}, false, false, {"Stop 60 62"}, {}},
      {"unknown ids", {press(1, {60})}, {7, 8}, false, false, {}, {}},
      {"synth chord notes become leftovers", {press(1, {48, 52}), press(2, {72}, true)}, {1, 2}, true, false,
       {"Stop 48 52 72"}, {48, 52}},
      {"a melody press leaves none", {press(2, {72}, true)}, {2}, true, false, {"Stop 72"}, {}},
      {"a chord change never leaves leftovers", {press(1, {48, 52})}, {1}, true, true, {"ChordChangeStop 48 52"}, {}},
  };
  for (const Case& c : cases) {
    PressLedger ledger;
    ledger.entries = c.entries;
    ledger.release_presses(c.ids, c.synth, c.chord_change);
    EXPECT_EQ(outbox(ledger), c.actions) << c.what;
    EXPECT_EQ(ledger.synth_leftovers, c.leftovers) << c.what;
    for (const std::uint32_t id : c.ids) EXPECT_EQ(ledger.find(id), nullptr) << c.what;
  }
}

TEST(PressLedger, AReusedIdStopsTheNotesOnlyTheOldPressHeld) {
  PressLedger ledger;
  ledger.insert_press(press(1, {60, 64, 67}));
  ledger.insert_press(press(2, {67}));
  EXPECT_TRUE(outbox(ledger).empty());
  ledger.insert_press(press(1, {64, 72}));
  // 64 is the new press's, 67 the other press's: only 60 is left to nobody.
  EXPECT_EQ(outbox(ledger), std::vector<std::string>{"Stop 60"});
  ASSERT_EQ(ledger.entries.size(), 2u);
  EXPECT_EQ(ledger.entries.back().press_id, 1u);
  EXPECT_EQ(ledger.entries.back().notes, (std::vector<std::uint8_t>{64, 72}));
  EXPECT_TRUE(ledger.entries.back().held);
}

}  // namespace
}  // namespace quiravo::free_chords
