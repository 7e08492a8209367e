#include "free_chords/free_midi_out.h"

namespace quiravo::free_chords {

LockedFreeMidiOut& free_midi_out() {
  static LockedFreeMidiOut out;
  return out;
}

void flush_midi_out_notes(FreeMidiOut& out) {
  if (out.sink) {
    for (const std::uint8_t note : out.held) {
      out.sink(static_cast<std::uint32_t>(0x80u + (out.channel & 0x0Fu)) + static_cast<std::uint32_t>(note) * 256u);
    }
  }
  out.held.clear();
}

}  // namespace quiravo::free_chords
