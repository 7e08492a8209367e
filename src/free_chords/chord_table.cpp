/*
 * Chord voicings are decoded from a built-in table stored XOR-scrambled. The token's fields become
 * a flat index, and the index area's 4-byte entry for it gives the record's offset and length. The
 * record holds a header of per-pad note counts, then the notes, then one spelling code per note,
 * and is unscrambled with its own keystream. lookup_chord_voicing can lift the result for a
 * high-register instrument, and chord_view joins the pads' notes and names each one through
 * spell_note. No state is kept between calls.
 */
#include "free_chords/chord_table.h"

#include <algorithm>
#include <span>

#include "chord_table_data.h"

namespace quiravo::free_chords {

namespace {

namespace data = chord_data;

// The highest note a raised voicing may keep; anything above it folds back into 97..108 with its
// pitch class unchanged.
constexpr std::uint8_t kHighestNote = 108;

// A splitmix64 step: it advances `state` through the reference by a fixed increment and mixes the
// result, so successive calls yield successive 64-bit words.
std::uint64_t splitmix64(std::uint64_t& state) {
  state += 0x9E3779B97F4A7C15ULL;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// XORs `bytes` with the keystream of record `index` in one area.
void unscramble(std::span<std::uint8_t> bytes, std::uint64_t domain, std::uint64_t index) {
  // The index is multiplied into the seed so each record gets its own keystream, and the domain
  // keeps the index area's stream apart from the record area's for the same index.
  std::uint64_t state = domain ^ data::kTableKey ^ (index * data::kIndexMultiplier);
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Each 64-bit word covers 8 bytes, lowest byte first; since this is a plain XOR, applying it a
    // second time restores the input.
    if (i % 8 == 0) word = splitmix64(state);
    bytes[i] ^= static_cast<std::uint8_t>(word >> (8 * (i % 8)));
  }
}

// Answers none for any field out of range, a zero length, an entry reaching past the record area,
// or a header whose counts disagree with the record length.
std::optional<ChordVoicing> stored_voicing(const ChordToken& token) {
  if (token.key > 23 || token.chord > 9 || token.form > 2 || token.range > 3) return std::nullopt;
  // A mixed-radix index over 24 keys, 10 chord slots, 3 forms and 4 ranges (960 entries): key 1,
  // chord 2, form 0, range 3 gives ((1*10+2)*3+0)*4+3 = 147.
  const std::size_t index = ((std::size_t{token.key} * 10 + token.chord) * 3 + token.form) * 4 + token.range;
  std::array<std::uint8_t, 4> entry;
  std::copy_n(data::kIndexArea + 4 * index, 4, entry.begin());
  unscramble(entry, data::kIndexDomain, index);
  // Entry bytes 0 and 1 are the offset, little-endian. Byte 2 is the length, at most 255, so it
  // always fits the 256-byte buffer. Byte 3 is not read.
  const std::size_t offset = entry[0] | (std::size_t{entry[1]} << 8);
  const std::size_t length = entry[2];
  // The bound is the record area as built, whatever size it has.
  if (length == 0 || offset + length > data::kRecordAreaSize) return std::nullopt;
  std::array<std::uint8_t, 256> record;
  std::copy_n(data::kRecordArea + offset, length, record.begin());
  unscramble(std::span(record.data(), length), data::kRecordDomain, index);

  // The header packs a 2-bit count per pad, with bass in bits 0-1, low in 2-3, mid in 4-5 and high
  // in 6-7.
  const std::uint8_t header = record[0];
  std::array<std::size_t, 4> counts;
  std::size_t notes = 0;
  // Example: header 0x25 (binary 00100101) gives bass 1, low 1, mid 2 and high 0, which is 4
  // notes, so only length 9 (header, 4 notes, 4 codes) passes.
  for (std::size_t pad = 0; pad < 4; ++pad) notes += counts[pad] = (header >> (2 * pad)) & 3u;
  const bool valid = notes == 0 ? length == 1 : length == 1 + 2 * notes;
  if (!valid) return std::nullopt;

  ChordVoicing voicing;
  std::vector<std::uint8_t>* pads[4] = {&voicing.bass, &voicing.low, &voicing.mid, &voicing.high};
  // After the pad loop `at` has passed every note and points at the first spelling code.
  const std::uint8_t* at = record.data() + 1;
  for (std::size_t pad = 0; pad < 4; ++pad) {
    pads[pad]->assign(at, at + counts[pad]);
    at += counts[pad];
  }
  // The codes come in the same bass, low, mid, high order that voicing_notes joins, which
  // chord_view relies on.
  voicing.spelling.assign(at, at + notes);
  return voicing;
}

}  // namespace

// Notes are widened to int so a shift of 24 cannot wrap a uint8_t before folding. Any range other
// than 2 takes the two-octave shift.
void raise_for_high_register(ChordVoicing& v, std::uint8_t range) {
  std::vector<std::uint8_t>* pads[4] = {&v.bass, &v.low, &v.mid, &v.high};
  const int shift = range == 2 ? 12 : 24;
  std::vector<int> raised[4];
  for (std::size_t pad = 0; pad < 4; ++pad) {
    for (const std::uint8_t note : *pads[pad]) raised[pad].push_back(note + shift);
  }
  if (range == 2) {
    int* lowest = nullptr;
    // The search starts at pad 1 so bass is never the note lifted. With `<`, a tie keeps the first
    // note found in low, mid, high order.
    for (std::size_t pad = 1; pad < 4; ++pad) {
      for (int& note : raised[pad]) {
        if (lowest == nullptr || note < *lowest) lowest = &note;
      }
    }
    if (lowest != nullptr) *lowest += 12;
  }
  for (std::size_t pad = 0; pad < 4; ++pad) {
    for (std::size_t i = 0; i < raised[pad].size(); ++i) {
      int note = raised[pad][i];
      // Example: 110 becomes (1 % 12) + 97 = 98, 120 becomes 108 and 121 becomes 97, so each
      // folded note drops by whole octaves.
      if (note > kHighestNote) note = (note - 109) % 12 + 97;
      (*pads[pad])[i] = static_cast<std::uint8_t>(note);
    }
  }
}

// The raise uses the token's own range and only runs when a stored voicing was found.
std::optional<ChordVoicing> lookup_chord_voicing(const ChordToken& token, bool high) {
  std::optional<ChordVoicing> voicing = stored_voicing(token);
  if (voicing && high) raise_for_high_register(*voicing, token.range);
  return voicing;
}

std::vector<std::uint8_t> voicing_notes(const ChordVoicing& v) {
  std::vector<std::uint8_t> notes;
  for (const auto* pad : {&v.bass, &v.low, &v.mid, &v.high}) notes.insert(notes.end(), pad->begin(), pad->end());
  return notes;
}

// The code packs letter = (code / 5) % 7 and accidental = code % 5, from double flat (0) to double
// sharp (4). `below` is the note measured from the spelled letter's C. Example: note 60 with code
// 33 (B, sharp) gives below = 60 - 14 + 2 = 48, so "B#3".
std::string spell_note(std::uint8_t note, std::uint8_t code) {
  static constexpr const char* kLetters[7] = {"C", "D", "E", "F", "G", "A", "B"};
  static constexpr int kNatural[7] = {0, 2, 4, 5, 7, 9, 11};
  static constexpr const char* kAccidentals[5] = {"bb", "b", "", "#", "##"};
  const int letter = (code / 5) % 7;
  const int accidental = code % 5;
  const int below = note - (kNatural[letter] + accidental) + 2;
  // Floor division: spellings of the lowest notes name octave -1 or -2.
  const int octave = (below >= 0 ? below / 12 : -((11 - below) / 12)) - 1;
  return std::string(kLetters[letter]) + kAccidentals[accidental] + std::to_string(octave);
}

// Names are handed out across the joined note list pad by pad, and filling stops once `spelled`
// names are used, so a short spelling list leaves the later pads shorter.
std::optional<std::array<std::vector<std::string>, 4>> chord_view(const ChordToken& token, bool high) {
  const std::optional<ChordVoicing> voicing = lookup_chord_voicing(token, high);
  if (!voicing) return std::nullopt;
  const std::vector<std::uint8_t> notes = voicing_notes(*voicing);
  const std::size_t spelled = std::min(notes.size(), voicing->spelling.size());
  std::array<std::vector<std::string>, 4> view;
  const std::size_t counts[4] = {voicing->bass.size(), voicing->low.size(), voicing->mid.size(), voicing->high.size()};
  std::size_t next = 0;
  for (std::size_t pad = 0; pad < 4; ++pad) {
    for (std::size_t i = 0; i < counts[pad] && next < spelled; ++i, ++next) {
      view[pad].push_back(spell_note(notes[next], voicing->spelling[next]));
    }
  }
  return view;
}

}  // namespace quiravo::free_chords
