// Splitting bytes into complete MIDI messages before a send: channel, system
// and SysEx messages, several in a row, and every kind of incomplete input,
// which must send nothing.
#include <gtest/gtest.h>

#include "platform/midi_platform.h"

namespace quiravo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Empty input is a success with no messages; C0 and D0 take one data byte, F1 one, F2 two, F6 and
// F8 none, and a SysEx runs up to and including its F7.
TEST(MidiMessages, CompleteMessagesSplit) {
  struct Case {
    Bytes bytes;
    std::vector<Bytes> messages;
  };
  const Case cases[] = {
      {{}, {}},
      {{0x90, 0x3C, 0x64}, {{0x90, 0x3C, 0x64}}},
      {{0xC5, 0x10, 0xD0, 0x7F}, {{0xC5, 0x10}, {0xD0, 0x7F}}},
      {{0xF0, 0x00, 0x21, 0x10, 0xF7, 0xB0, 0x7B, 0x00}, {{0xF0, 0x00, 0x21, 0x10, 0xF7}, {0xB0, 0x7B, 0x00}}},
      {{0xF8, 0xF2, 0x01, 0x02, 0xF1, 0x33, 0xF6}, {{0xF8}, {0xF2, 0x01, 0x02}, {0xF1, 0x33}, {0xF6}}},
      {{0xE0, 0x00, 0x40}, {{0xE0, 0x00, 0x40}}},
  };
  for (const Case& c : cases) {
    const auto split = split_midi_messages(c.bytes);
    ASSERT_TRUE(split) << split.error().message;
    std::vector<Bytes> got;
    // Each split message is copied into its own byte vector so that the results can be compared by
    // value.
    for (const auto m : *split) got.emplace_back(m.begin(), m.end());
    EXPECT_EQ(got, c.messages);
  }
}

// Unlike the input assembler, which drops a broken message and carries on, this refuses the whole
// buffer: a status byte inside a message, or inside a SysEx, is an error, and the message names
// the first problem it finds.
TEST(MidiMessages, IncompleteInputIsRefused) {
  struct Case {
    Bytes bytes;
    const char* error;
  };
  const Case cases[] = {
      {{0x3C, 0x64}, "MIDI data byte 0x3C without a status byte"},
      {{0x90, 0x3C}, "MIDI message 0x90 is missing data bytes"},
      {{0x90, 0x3C, 0x90, 0x3C, 0x64}, "MIDI message 0x90 is missing data bytes"},
      {{0xF0, 0x01, 0x02}, "SysEx without its closing F7"},
      {{0xF0, 0x01, 0x90, 0xF7}, "SysEx without its closing F7"},
      {{0xF7}, "undefined MIDI status 0xF7"},
      {{0xF4}, "undefined MIDI status 0xF4"},
      {{0x90, 0x3C, 0x64, 0x40}, "MIDI data byte 0x40 without a status byte"},  // no running status
  };
  for (const Case& c : cases) {
    const auto split = split_midi_messages(c.bytes);
    ASSERT_FALSE(split);
    EXPECT_EQ(split.error().message, c.error);
  }
}

}  // namespace
}  // namespace quiravo::platform
