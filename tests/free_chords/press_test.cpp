// Resolving a press: the octave-up limit at 108 with and without the high
// register; note presses above 127 play 127, silent presses nothing.
#include <gtest/gtest.h>

#include "free_chords/voices.h"

namespace quiravo::free_chords {
namespace {

TEST(Press, OctaveUpNeverPasses108) {
  std::vector<std::uint8_t> plain = {90, 96, 97, 100, 105, 108};
  std::vector<std::uint8_t> high = plain;
  octave_up(plain, false);
  octave_up(high, true);
  EXPECT_EQ(plain, (std::vector<std::uint8_t>{102, 108, 108, 108, 108, 108}));
  EXPECT_EQ(high, (std::vector<std::uint8_t>{102, 108, 97, 100, 105, 108}));
}

TEST(Press, NoteAndSilentSources) {
  ipc::PressSource note;
  note.kind = ipc::PressSource::Kind::Note;
  note.note = 255;
  const auto loud = resolve_press(note, std::vector<std::uint8_t>{0});
  EXPECT_EQ(loud.notes, std::vector<std::uint8_t>{127});
  EXPECT_EQ(loud.velocities, std::vector<std::uint8_t>{1});
  const auto silent = resolve_press(ipc::PressSource{}, std::vector<std::uint8_t>{100});
  EXPECT_TRUE(silent.notes.empty());
  EXPECT_TRUE(silent.velocities.empty());
}

}  // namespace
}  // namespace quiravo::free_chords
