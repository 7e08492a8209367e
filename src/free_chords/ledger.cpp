/*
 * Presses and the notes each holds are tracked. Whether a note stops is decided against every
 * remaining entry, so a note shared by presses stops only when the last of them ends. Operations
 * only append actions to the `actions` outbox; the caller drains and plays them.
 */
#include "free_chords/ledger.h"

#include <algorithm>

namespace quiravo::free_chords {

bool contains(std::span<const std::uint8_t> notes, std::uint8_t note) {
  return std::find(notes.begin(), notes.end(), note) != notes.end();
}

// The pointer points into `entries` and is invalidated by any later insert or release.
LedgerEntry* PressLedger::find(std::uint32_t press_id) {
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const LedgerEntry& e) { return e.press_id == press_id; });
  return it == entries.end() ? nullptr : &*it;
}

bool PressLedger::holds(std::uint8_t note) const {
  return std::any_of(entries.begin(), entries.end(), [&](const LedgerEntry& e) { return contains(e.notes, note); });
}

// Old entries with the same id are removed before the new one is appended, keeping at most one
// entry per id.
void PressLedger::insert_press(LedgerEntry entry) {
  std::vector<std::uint8_t> orphaned;
  std::erase_if(entries, [&](const LedgerEntry& old) {
    if (old.press_id != entry.press_id) return false;
    orphaned.insert(orphaned.end(), old.notes.begin(), old.notes.end());
    return true;
  });
  std::vector<std::uint8_t> stop;
  for (const std::uint8_t note : orphaned) {
    // A note is skipped if it is already listed, held by the new press, or held by another entry.
    // `holds` runs after the old entry is removed and before the new one is added. Example: old
    // press 7 holds {60,64}, new press 7 holds {60,67} and press 9 holds 64, so nothing stops.
    if (contains(stop, note) || contains(entry.notes, note) || holds(note)) continue;
    stop.push_back(note);
  }
  if (!stop.empty()) actions.push_back(StopNotes{std::move(stop)});
  // Every inserted entry is marked held, whatever the caller set.
  entry.held = true;
  entries.push_back(std::move(entry));
}

void PressLedger::release_presses(std::span<const std::uint32_t> ids, bool synth, bool chord_change) {
  std::vector<std::uint8_t> released;
  std::vector<std::uint8_t> chord_notes;
  for (const std::uint32_t id : ids) {
    const auto it = std::find_if(entries.begin(), entries.end(), [&](const LedgerEntry& e) { return e.press_id == id; });
    if (it == entries.end()) continue;
    released.insert(released.end(), it->notes.begin(), it->notes.end());
    // Only non-melody entries contribute notes that may become synth leftovers.
    if (!it->melody) chord_notes.insert(chord_notes.end(), it->notes.begin(), it->notes.end());
    entries.erase(it);
  }
  std::vector<std::uint8_t> result;
  // `holds` is checked after every listed id is gone. Two presses released in one call that share
  // a note therefore do stop it, once.
  for (const std::uint8_t note : released) {
    if (contains(result, note) || holds(note)) continue;
    result.push_back(note);
  }
  if (result.empty()) return;
  // A chord-change stop records no synth leftovers.
  if (chord_change) {
    actions.push_back(ChordChangeStop{std::move(result)});
    return;
  }
  if (synth) {
    for (const std::uint8_t note : result) {
      // Leftovers stay free of repeats across calls.
      if (contains(chord_notes, note) && !contains(synth_leftovers, note)) synth_leftovers.push_back(note);
    }
  }
  actions.push_back(StopNotes{std::move(result)});
}

}  // namespace quiravo::free_chords
