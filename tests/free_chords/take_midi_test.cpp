// The take as a Standard MIDI File: the exact bytes of a one-note take, the
// closing stop of a note still held, velocity-0 starts, delta times, the key
// signature from the page's key text and the variable-length quantities.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "free_chords/take_midi.h"

namespace quiravo::free_chords {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kHeader{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x80};
const Bytes kPrelude{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20, 0x00, 0xFF, 0x58, 0x04, 0x04,
                     0x02, 0x18, 0x08, 0x00, 0xFF, 0x59, 0x02, 0x00, 0x00, 0x00, 0xC0, 0x00};

// The file's track events after the tempo, metre, key and program events,
// checking the header, the chunk length and (for key C) the prelude.
Bytes note_events(const Bytes& file) {
  // Events start at offset 46: 14 header bytes, then 8 bytes of chunk name and length, then the 24
  // prelude bytes.
  EXPECT_GE(file.size(), kHeader.size() + 8 + kPrelude.size());
  EXPECT_EQ(Bytes(file.begin(), file.begin() + 14), kHeader);
  EXPECT_EQ(Bytes(file.begin() + 14, file.begin() + 18), (Bytes{'M', 'T', 'r', 'k'}));
  // The track length is a big-endian 32-bit count in bytes 18 to 21. It must equal everything
  // after the 22-byte preamble.
  const std::size_t length = (std::size_t{file[18]} << 24) | (std::size_t{file[19]} << 16) |
                             (std::size_t{file[20]} << 8) | file[21];
  EXPECT_EQ(length, file.size() - 22);
  EXPECT_EQ(Bytes(file.begin() + 22, file.begin() + 46), kPrelude);
  return Bytes(file.begin() + 46, file.end());
}

// Bytes are rendered as uppercase two-digit pairs separated by spaces, so a failed comparison
// prints the two files side by side in readable form.
std::string hex(const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    static const char* digits = "0123456789ABCDEF";
    if (!out.empty()) out += ' ';
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

TEST(TakeMidi, AOneNoteTakeIsWrittenByteForByte) {
  const std::vector<TakeEvent> take{{0.0, 60, 90, true}, {1000.0, 60, 0, false}};
  const Bytes file = take_midi_file(take, 2000.0, "C");
  Bytes expected = kHeader;
  // The chunk length 38 is the 24 prelude bytes plus the 14 event bytes added next. One tick is
  // 3.90625 ms, so 1000 ms is 256 ticks, which is 2×128+0 and is written as 82 00.
  expected.insert(expected.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 38});
  expected.insert(expected.end(), kPrelude.begin(), kPrelude.end());
  expected.insert(expected.end(), {0x00, 0x90, 0x3C, 0x5A,         // start at 0
                                   0x82, 0x00, 0x80, 0x3C, 0x00,   // stop at 256 ticks
                                   0x82, 0x00, 0xFF, 0x2F, 0x00}); // end at 512 ticks
  EXPECT_EQ(hex(file), hex(expected));
}

TEST(TakeMidi, NoteEventsFollowTheTakeInTime) {
  struct Case {
    const char* what;
    std::vector<TakeEvent> take;
    double length_ms;
    std::string events;
  };
  // Worked deltas: 100 ms is 25.6 ticks, rounded to 26 (1A). The next stop comes at 256 ticks, so
  // its delta is 230, which is 128+102 and is written 81 66. In the held-order case, 10 ms rounds
  // to 3 ticks and 2000 ms leaves 509, which is 3×128+125, written 83 7D. The stop of 67, which
  // was never started, is still written.
  const Case cases[] = {
      {"a note held at the stop ends at the take length, just before the end of track",
       {{0.0, 60, 90, true}}, 2000.0, "00 90 3C 5A 84 00 80 3C 00 00 FF 2F 00"},
      {"a velocity-0 start is written as such and is not closed",
       {{0.0, 60, 90, true}, {100.0, 64, 0, true}, {1000.0, 60, 0, false}}, 2000.0,
       "00 90 3C 5A 1A 90 40 00 81 66 80 3C 00 82 00 FF 2F 00"},
      {"200 ticks take two bytes", {{781.25, 62, 70, true}, {781.25, 62, 0, false}}, 781.25,
       "81 48 90 3E 46 00 80 3E 00 00 FF 2F 00"},
      {"a held note is closed in the order it started, after the stops of the end",
       {{0.0, 64, 80, true}, {10.0, 60, 80, true}, {2000.0, 67, 0, false}}, 2000.0,
       "00 90 40 50 03 90 3C 50 83 7D 80 43 00 00 80 40 00 00 80 3C 00 00 FF 2F 00"},
      {"a stop after the take's end gives the end of track a delta of 0",
       {{0.0, 60, 90, true}, {3000.0, 60, 0, false}}, 2000.0, "00 90 3C 5A 86 00 80 3C 00 00 FF 2F 00"},
      {"an empty take holds only the end of track", {}, 500.0, "81 00 FF 2F 00"},
  };
  // Every case uses key C, so note_events can check the prelude byte for byte.
  for (const Case& c : cases) {
    EXPECT_EQ(hex(note_events(take_midi_file(c.take, c.length_ms, "C"))), c.events) << c.what;
  }
}

TEST(TakeMidi, TheKeyTextGivesTheKeySignature) {
  struct Case {
    const char* key;
    KeySignature signature;
  };
  // Enharmonic spellings land on the sharp side: Gbm gives F♯m's three sharps, and Dbm gives four.
  // Both ♯/♭ and #/b are read, spaces around Cb are accepted and cm counts as minor. Am followed
  // by a trailing space comes out as major, and H, empty text and a bare m all give no sharps or
  // flats.
  const Case cases[] = {
      {"F♯m", {3, 1}}, {"B♭", {-2, 0}}, {"Gbm", {3, 1}},  {"Dbm", {4, 1}}, {"H", {0, 0}},
      {"Am ", {0, 0}}, {"Am", {0, 1}},  {"Ebm", {-6, 1}}, {"C#", {7, 0}}, {" Cb ", {-7, 0}},
      {"E♭m", {-6, 1}}, {"cm", {0, 1}}, {"", {0, 0}},     {"m", {0, 1}},
  };
  for (const Case& c : cases) EXPECT_EQ(key_signature_for(c.key), c.signature) << c.key;

  const Bytes file = take_midi_file({}, 0.0, "F♯m");
  // The key event sits at offset 37: the 22-byte preamble plus its 15-byte position inside the
  // prelude. B♭'s two flats show as FE, which is −2 as a signed byte.
  EXPECT_EQ(hex(Bytes(file.begin() + 37, file.begin() + 43)), "00 FF 59 02 03 01");
  const Bytes flats = take_midi_file({}, 0.0, "B♭");
  EXPECT_EQ(hex(Bytes(flats.begin() + 37, flats.begin() + 43)), "00 FF 59 02 FE 00");
}

TEST(TakeMidi, VariableLengthQuantitiesAndTicks) {
  const std::pair<std::uint32_t, std::string> quantities[] = {
      {0, "00"},          {127, "7F"},       {128, "81 00"},          {200, "81 48"},
      {0x3FFF, "FF 7F"},  {0x4000, "81 80 00"}, {0x0FFFFFFF, "FF FF FF 7F"}, {0xFFFFFFFF, "8F FF FF FF 7F"},
  };
  for (const auto& [value, bytes] : quantities) {
    // Writing after an existing 0xAA byte shows that write_vlq appends to the buffer. Values split
    // into 7-bit groups, with the high bit set on every byte but the last, so 200 = 1×128+72 gives
    // 81 48.
    Bytes out{0xAA};
    write_vlq(value, out);
    EXPECT_EQ(hex(Bytes(out.begin() + 1, out.end())), bytes) << value;
    EXPECT_EQ(out[0], 0xAA) << "appends";
  }
  // Milliseconds are divided by 3.90625 and rounded with halves going up. So 1.953125 ms (half a
  // tick) gives 1, 1.95 gives 0, 5.859375 (1.5 ticks) gives 2 and a negative time gives 0.
  const std::pair<double, std::int64_t> ticks[] = {
      {0.0, 0}, {1.953125, 1}, {1.95, 0}, {3.90625, 1}, {5.859375, 2}, {781.25, 200}, {-50.0, 0},
  };
  for (const auto& [ms, expected] : ticks) EXPECT_EQ(take_ticks(ms), expected) << ms;
}

TEST(TakeMidi, OnlyAStartAboveVelocityZeroMakesATakeWorthAFile) {
  // Stops and velocity-0 starts do not count, but a start at velocity 1 is enough.
  EXPECT_FALSE(take_has_sounding_start({}));
  const std::vector<TakeEvent> silent{{0.0, 60, 0, true}, {5.0, 60, 0, false}};
  EXPECT_FALSE(take_has_sounding_start(silent));
  const std::vector<TakeEvent> sounding{{0.0, 60, 0, false}, {5.0, 61, 1, true}};
  EXPECT_TRUE(take_has_sounding_start(sounding));
}

}  // namespace
}  // namespace quiravo::free_chords
