// The structured argument types of the command catalogue, as plain C++ values.
// Readers for them live in arg_readers.cpp; owners convert them to their own types.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quiravo::ipc {

// A JSON text handed on unchanged: results that a handler builds as JSON, and
// object or array arguments that their owner reads itself (a synth patch, by
// key or by position).
struct Json {
  std::string text;
  friend bool operator==(const Json&, const Json&) = default;
};

// Accepted as {key, chord, form, range} or as [key, chord, form, range].
struct ChordToken {
  std::uint8_t key = 0;
  std::uint8_t chord = 0;
  std::uint8_t range = 0;
  std::uint8_t form = 0;
  friend bool operator==(const ChordToken&, const ChordToken&) = default;
};

// Told apart by "kind": "chord", "note" or "silent".
struct PressSource {
  enum class Kind { Chord, Note, Silent };
  Kind kind = Kind::Silent;
  ChordToken token;                          // Chord
  std::optional<bool> high;                  // Chord
  std::optional<std::vector<std::uint8_t>> pads;  // Chord: 0 bass, 1 low, 2 mid, 3 high
  std::optional<bool> octave_up;             // Chord
  std::uint8_t note = 0;                     // Note
};

// [pitch class, alteration]
struct SolfegeAlteration {
  std::uint8_t pitch_class = 0;
  std::int8_t alteration = 0;
  friend bool operator==(const SolfegeAlteration&, const SolfegeAlteration&) = default;
};

// [low, high] minimum hold in milliseconds.
using MinHold = std::array<std::uint32_t, 2>;

// {main, melody, bass, drums}, each optional; also an array of up to four.
struct StemLabels {
  std::optional<std::string> main;
  std::optional<std::string> melody;
  std::optional<std::string> bass;
  std::optional<std::string> drums;
};

// {ts, userAgent}, both required; also [ts, userAgent].
struct FrontendLogSession {
  std::string ts;
  std::string user_agent;
};

}  // namespace quiravo::ipc
