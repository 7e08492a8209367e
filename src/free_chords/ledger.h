// The press ledger of free play: the presses in force with the notes each of
// them holds, the synth leftovers and the outbox of voice actions. Ending a
// press stops only the notes no other press still holds, so two pads that
// share a note can be let go in any order. Every operation runs under the
// free-play state's lock.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "free_chords/playback.h"

namespace quiravo::free_chords {

struct LedgerEntry {
  std::vector<std::uint8_t> notes;  // in start order; repeats possible
  std::uint32_t press_id = 0;
  bool melody = false;
  bool held = true;  // until free_press_end
  bool mono = false;
  bool chord_change = false;
};

struct PressLedger {
  std::vector<LedgerEntry> entries;            // insertion order, one per press id
  std::vector<std::uint8_t> synth_leftovers;   // no repeats
  std::vector<FreeVoiceAction> actions;        // the outbox; empty whenever the lock is free

  // Appends `entry` (held). An entry with the same id is replaced, and its
  // notes that neither the new press nor another entry holds are stopped:
  // nothing would hold them any more.
  void insert_press(LedgerEntry entry);

  // Removes the presses (unknown ids skipped) and appends at most one stop of
  // the released notes that no remaining press holds: a chord-change stop, or
  // a plain stop (with `synth`, chord-group notes also become leftovers).
  void release_presses(std::span<const std::uint32_t> ids, bool synth, bool chord_change);

  LedgerEntry* find(std::uint32_t press_id);
  bool holds(std::uint8_t note) const;  // by any entry
};

// Whether `notes` contains `note`.
bool contains(std::span<const std::uint8_t> notes, std::uint8_t note);

}  // namespace quiravo::free_chords
