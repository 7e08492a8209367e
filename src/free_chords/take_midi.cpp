/*
 * Turns a take into a format-0 MIDI file. track_events first closes the take: it adds a stop at
 * the take's length for each note left sounding and sorts the events by time. It then writes the
 * fixed meta events, then one note event per take event, each after its tick delta from the one
 * before, and ends the track at the take's length. take_midi_file wraps that track in the header
 * chunk and the track chunk. key_signature_for maps the page's key text to sharps or flats through
 * the two tables.
 */
#include "free_chords/take_midi.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/unicode.h"

namespace quiravo::free_chords {

namespace {

using Bytes = std::vector<std::uint8_t>;

struct KeyName {
  std::string_view name;
  std::int8_t sharps;
};

// Positive counts are sharps and negative ones flats; the names use ASCII signs, because
// key_signature_for rewrites ♭ and ♯ before the lookup.
constexpr std::array<KeyName, 15> kMajorKeys{{{"C", 0},   {"G", 1},   {"D", 2},   {"A", 3},   {"E", 4},
                                              {"B", 5},   {"F#", 6},  {"C#", 7},  {"F", -1},  {"Bb", -2},
                                              {"Eb", -3}, {"Ab", -4}, {"Db", -5}, {"Gb", -6}, {"Cb", -7}}};
// Gb and Db minor are read as their enharmonic sharp keys (F# and C# minor).
constexpr std::array<KeyName, 17> kMinorKeys{{{"A", 0},   {"E", 1},   {"B", 2},   {"F#", 3},  {"C#", 4},  {"G#", 5},
                                              {"D#", 6},  {"A#", 7},  {"D", -1},  {"G", -2},  {"C", -3},  {"F", -4},
                                              {"Bb", -5}, {"Eb", -6}, {"Ab", -7}, {"Gb", 3},  {"Db", 4}}};

std::string replace_first(std::string_view text, std::string_view from, std::string_view to) {
  // Only the first match is replaced; text without a match comes back unchanged.
  const auto at = text.find(from);
  if (at == std::string_view::npos) return std::string(text);
  std::string out(text.substr(0, at));
  out += to;
  out += text.substr(at + from.size());
  return out;
}

void put_u16(Bytes& out, std::uint16_t v) {
  // Most significant byte first, as MIDI chunk fields are.
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

void put_u32(Bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

// A tick difference as a delta time: never negative, capped at the largest
// value a variable-length quantity of four bytes holds.
std::uint32_t delta(std::int64_t ticks, std::int64_t previous) {
  // Example: an event 3 ticks before the previous one gives a delta of 0, not a wrapped huge
  // value.
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(ticks - previous, 0, 0x0FFFFFFF));
}

// The take with a closing stop at the take's end for every note still
// sounding, in time order (equal times keep their order).
std::vector<TakeEvent> closed_take(std::span<const TakeEvent> take, double take_length_ms) {
  std::vector<TakeEvent> events(take.begin(), take.end());
  std::vector<std::uint8_t> sounding;  // insertion order
  // Scans the take in its recorded order. A start above velocity 0 adds its note once; a stop or a
  // velocity-0 start removes it. Starts of 60 and 64 followed by a stop of 60 leave 64 sounding.
  for (const TakeEvent& e : take) {
    const auto it = std::find(sounding.begin(), sounding.end(), e.note);
    if (e.on && e.velocity > 0) {
      if (it == sounding.end()) sounding.push_back(e.note);
    } else if (it != sounding.end()) {
      sounding.erase(it);
    }
  }
  for (const std::uint8_t note : sounding) events.push_back(TakeEvent{take_length_ms, note, 0, false});
  // The stable sort keeps the appended closing stops after any recorded events at the take's
  // length.
  std::stable_sort(events.begin(), events.end(),
                   [](const TakeEvent& a, const TakeEvent& b) { return a.time_ms < b.time_ms; });
  return events;
}

Bytes track_events(std::span<const TakeEvent> take, double take_length_ms, std::string_view key) {
  const KeySignature signature = key_signature_for(key);
  Bytes track{0x00, 0xFF, 0x51, 0x03, 0x07, 0xA1, 0x20,         // 500,000 µs a quarter
              0x00, 0xFF, 0x58, 0x04, 0x04, 0x02, 0x18, 0x08,   // 4/4
              0x00, 0xFF, 0x59, 0x02, static_cast<std::uint8_t>(signature.sharps), signature.minor,
              0x00, 0xC0, 0x00};                                 // program 0
  std::int64_t previous = 0;
  for (const TakeEvent& e : closed_take(take, take_length_ms)) {
    // Each delta is taken from the previous event's rounded tick, so rounding never adds up over a
    // long take.
    const std::int64_t ticks = take_ticks(e.time_ms);
    write_vlq(delta(ticks, previous), track);
    if (e.on) {
      // A start keeps its recorded velocity, so a velocity-0 start goes out as a note-on with
      // velocity 0.
      track.insert(track.end(), {0x90, e.note, e.velocity});
    } else {
      track.insert(track.end(), {0x80, e.note, 0x00});
    }
    previous = ticks;
  }
  // The end of track sits at the take's length; when the last event already lies there, its delta
  // is 0.
  write_vlq(delta(take_ticks(take_length_ms), previous), track);
  track.insert(track.end(), {0xFF, 0x2F, 0x00});
  return track;
}

}  // namespace

void write_vlq(std::uint32_t value, std::vector<std::uint8_t>& out) {
  // Five groups cover 32 bits at 7 bits each.
  std::array<std::uint8_t, 5> groups{};
  std::size_t count = 0;
  // The do-while makes 0 emit a single 0x00. For 200 the groups are 0x48 and then 0x01, written as
  // 0x81 0x48.
  do {
    groups[count++] = static_cast<std::uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value != 0);
  while (count > 1) out.push_back(static_cast<std::uint8_t>(groups[--count] | 0x80));
  out.push_back(groups[0]);
}

std::int64_t take_ticks(double time_ms) {
  // At 128 ticks a quarter and 500 ms a quarter, 1000 ms gives 256 ticks and 2 ms gives
  // round(0.512), which is 1.
  const double ticks = std::round(time_ms / 500.0 * 128.0);  // std::round rounds halves away from zero
  if (!(ticks > 0.0)) return 0;                                // negative, and NaN, are the start
  // The cap keeps the cast inside the range of int64.
  return ticks >= 9.0e15 ? static_cast<std::int64_t>(9.0e15) : static_cast<std::int64_t>(ticks);
}

KeySignature key_signature_for(std::string_view key) {
  std::string name(key);
  KeySignature out;
  // A trailing "m" marks minor and is removed before the lookup: "F♯m" becomes "F♯" minor.
  if (!name.empty() && name.back() == 'm') {
    out.minor = 1;
    name.pop_back();
  }
  // The signs become ASCII, then the name is trimmed: "F♯" becomes "F#", which the minor table
  // gives 3 sharps.
  name = replace_first(replace_first(name, "♭", "b"), "♯", "#");
  const std::string_view trimmed = unicode::trim(name);
  const auto find = [&](const auto& table) {
    for (const KeyName& k : table) {
      // The scan does not stop, so the last match wins; an unmatched name keeps 0 sharps.
      if (k.name == trimmed) out.sharps = k.sharps;
    }
  };
  if (out.minor != 0) {
    find(kMinorKeys);
  } else {
    find(kMajorKeys);
  }
  return out;
}

bool take_has_sounding_start(std::span<const TakeEvent> take) {
  return std::any_of(take.begin(), take.end(), [](const TakeEvent& e) { return e.on && e.velocity > 0; });
}

std::vector<std::uint8_t> take_midi_file(std::span<const TakeEvent> take, double take_length_ms,
                                         std::string_view key) {
  const Bytes track = track_events(take, take_length_ms, key);
  Bytes file{'M', 'T', 'h', 'd'};
  put_u32(file, 6);
  put_u16(file, 0);    // format 0
  put_u16(file, 1);    // one track
  put_u16(file, 128);  // ticks per quarter
  file.insert(file.end(), {'M', 'T', 'r', 'k'});
  // The length field counts only the track bytes that follow it.
  put_u32(file, static_cast<std::uint32_t>(track.size()));
  file.insert(file.end(), track.begin(), track.end());
  return file;
}

}  // namespace quiravo::free_chords
