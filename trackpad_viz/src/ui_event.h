// What the driver hands on for the page: one record per trackpad event, and the
// texts the page knows the numbers by.
#pragma once

#include <cstdint>
#include <string_view>
#include <variant>

#include "trackpad_viz/src/engine.h"

namespace quiravo::trackpad_viz {

// "trackpad-autospread": a zone pressed or released by contact `tid`.
struct AutospreadUiEvent {
  bool down = false;
  std::int32_t tid = 0;
  std::uint8_t zone = 0;
  std::uint8_t velocity = 0;
  double timestamp = 0;  // frame time in milliseconds
  bool operator==(const AutospreadUiEvent&) const = default;
};

// "trackpad-note": a negative tid is a tap that no contact follows.
struct NoteUiEvent {
  bool down = false;
  std::int32_t tid = 0;
  std::uint8_t button = 0;  // Button index
  bool octave = false;
  std::uint8_t cmd = 0;  // Cmd index
  std::uint8_t velocity = 0;
  bool operator==(const NoteUiEvent&) const = default;
};

// "trackpad-mode": the engine changed its own mode.
struct ModeUiEvent {
  EngineMode mode = EngineMode::piano;
  bool operator==(const ModeUiEvent&) const = default;
};

// "trackpad-mute": a palm started muting.
struct MuteUiEvent {
  bool operator==(const MuteUiEvent&) const = default;
};

using TrackpadUiEvent = std::variant<AutospreadUiEvent, NoteUiEvent, ModeUiEvent, MuteUiEvent>;

// "S", "L", "D", "R"; an index beyond them gives "".
std::string_view button_text(std::uint8_t button);
// "none", "above", "below"; an index beyond them gives "".
std::string_view cmd_text(std::uint8_t cmd);
// "piano", "autospread", "guitar", "fingerpick"; any other mode gives "".
std::string_view mode_text(EngineMode mode);

}  // namespace quiravo::trackpad_viz
