// The engine's packed note and event words. A note is four bytes (octave, cmd,
// button, velocity, least significant first); an event is a 64-bit word whose
// bit 0 tells a note (0) from an auto-spread zone (1). The packing is the
// engine's interface to the driver, so it is spelled out bit for bit here.
#pragma once

#include <cstdint>

namespace quiravo::trackpad_viz {

// Range buttons of the page's chord pad: bass, low, mid, high.
enum class Button : std::uint8_t { S = 0, L = 1, D = 2, R = 3 };
// What the page does with the note besides playing it.
enum class Cmd : std::uint8_t { none = 0, above = 1, below = 2 };

// Velocity classes run from 1 (strongest) to 4 (softest).
using NoteBytes = std::uint32_t;
using TrackpadNoteEvent = std::uint64_t;

constexpr NoteBytes make_note(Button button, bool octave_up, Cmd cmd, std::uint8_t velocity) {
  return NoteBytes{octave_up ? 1u : 0u} | NoteBytes{static_cast<std::uint8_t>(cmd)} << 8 |
         NoteBytes{static_cast<std::uint8_t>(button)} << 16 | NoteBytes{velocity} << 24;
}
constexpr std::uint8_t note_octave(NoteBytes n) { return static_cast<std::uint8_t>(n); }
constexpr std::uint8_t note_cmd(NoteBytes n) { return static_cast<std::uint8_t>(n >> 8); }
constexpr std::uint8_t note_button(NoteBytes n) { return static_cast<std::uint8_t>(n >> 16); }
constexpr std::uint8_t note_velocity(NoteBytes n) { return static_cast<std::uint8_t>(n >> 24); }
// Two notes are the same pitch for the page when octave, cmd and button agree;
// the velocity does not take part.
constexpr bool same_pitch(NoteBytes a, NoteBytes b) { return ((a ^ b) & 0x00FF'FFFFu) == 0; }

// A column or string index names a button and an octave; anything the index
// does not decide (cmd, velocity) is the caller's.
constexpr NoteBytes index_note(int index, Cmd cmd, std::uint8_t velocity) {
  constexpr Button kButtons[] = {Button::S, Button::L, Button::D, Button::R, Button::L, Button::D, Button::R};
  const int i = index < 0 ? 0 : index > 6 ? 6 : index;
  return make_note(kButtons[i], i >= 4, cmd, velocity);
}

constexpr bool is_spread_event(TrackpadNoteEvent e) { return (e & 1u) != 0; }

constexpr TrackpadNoteEvent note_event(NoteBytes n) { return TrackpadNoteEvent{n} << 8; }
constexpr NoteBytes event_note(TrackpadNoteEvent e) { return static_cast<NoteBytes>(e >> 8); }

constexpr TrackpadNoteEvent spread_event(bool down, std::uint8_t zone, std::uint8_t velocity,
                                         std::uint32_t contact_id) {
  return TrackpadNoteEvent{1} | TrackpadNoteEvent{down ? 1u : 0u} << 8 | TrackpadNoteEvent{zone} << 16 |
         TrackpadNoteEvent{velocity} << 24 | TrackpadNoteEvent{contact_id} << 32;
}
constexpr bool spread_down(TrackpadNoteEvent e) { return ((e >> 8) & 1u) != 0; }
constexpr std::uint8_t spread_zone(TrackpadNoteEvent e) { return static_cast<std::uint8_t>(e >> 16); }
constexpr std::uint8_t spread_velocity(TrackpadNoteEvent e) { return static_cast<std::uint8_t>(e >> 24); }
constexpr std::uint32_t spread_contact(TrackpadNoteEvent e) { return static_cast<std::uint32_t>(e >> 32); }

}  // namespace quiravo::trackpad_viz
