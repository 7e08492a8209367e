// A small text form of trackpad frames and UI events, so a test reads as a
// script of frames and the log of what the driver emitted.
//
// Frame script, one step a line ('#' starts a comment, blank lines are skipped):
//   <time> <clicks> [<id> <x> <y> <size> <vy> <touching> [| <id> ...]]
//     time in seconds; clicks "-", "d" (down), "u" (up) or "du";
//     touching "t" or "f"; numbers as C would read them, "nan" and "inf" included.
//   mode <piano|autospread|guitar|fingerpick>   switches the engine's mode.
// Event log, one event a line, each prefixed with its 1-based frame number "N: ":
//   note <down|up> <tid> <button>[+] <cmd> v<velocity>      "+" is an octave up
//   spread <down|up> <tid> z<zone> v<velocity> t=<milliseconds>
//   mode <name>
//   mute
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "trackpad_viz/src/engine.h"
#include "trackpad_viz/src/ui_event.h"

namespace quiravo::trackpad_viz::testing {

struct ScriptStep {
  std::optional<EngineMode> set_mode;  // a mode line; otherwise `frame`
  TrackpadFrame frame;
};

Result<TrackpadFrame> parse_frame_line(std::string_view line);
std::string format_frame_line(const TrackpadFrame& frame);
Result<std::vector<ScriptStep>> parse_frame_script(std::string_view text);

std::string format_ui_event(const TrackpadUiEvent& event);
Result<TrackpadUiEvent> parse_ui_event(std::string_view line);

// Runs the script through drive_frame and answers the event log.
std::vector<std::string> replay(TrackpadEngine& engine, const std::vector<ScriptStep>& steps);
// The same from a fresh engine in `mode`; a script that does not parse fails the test.
std::vector<std::string> replay_script(EngineMode mode, std::string_view script);

// Replays `script` from a fresh engine in `mode` and expects exactly the event
// log `expected` (one event a line, blank lines ignored), releases sorted.
void expect_replay(EngineMode mode, std::string_view script, std::string_view expected);

// `count` script lines "<time> <rest>", the times `step` apart from `first`:
// a finger held still, or a click held, without writing every frame out.
std::string repeat_frames(double first, double step, int count, std::string_view rest);

// The driver releases changed and vanished notes in no particular order: each
// run of consecutive "note up" lines of one frame is sorted, so logs compare
// exactly everywhere else.
std::vector<std::string> with_sorted_releases(std::vector<std::string> log);

// Splits a text into its non-empty lines, trimmed at both ends.
std::vector<std::string> lines_of(std::string_view text);

}  // namespace quiravo::trackpad_viz::testing
