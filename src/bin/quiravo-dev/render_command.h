// `quiravo-dev render`: an offline render of what the application would play.
// It boots the core as the application does, on a scripted output device that
// the render pulls as fast as it can instead of at real-time pace, applies
// JSON-line calls from the input at their rendered times, and writes what
// reached the device as a 32-bit float stereo WAV file at the engine rate.
//
// Input lines are those of `quiravo-dev ipc`, each with an optional "at_ms"
// (a non-negative number): the call is applied once that much has been
// rendered (at once when that time has passed; a line without "at_ms" goes
// right after the one before). Calls apply in input order; a call whose time
// lies beyond the end is not applied. Answers and events go to the output as
// `quiravo-dev ipc` prints them.
//
// The same calls give the same file, sample for sample: after each call the
// render waits for its answer and for the sample loads it started, so what
// plays never depends on how fast the machine loads.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quiravo::dev {

// args: OUT.wav --seconds S [--library ROOT]. Returns the exit status: 0
// written, 1 the library or the write failed, 2 bad arguments.
int run_render_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err);

extern const char* const kRenderUsage;

// The scripted device the render plays into.
inline constexpr const char* kRenderDeviceName = "Render Output";

}  // namespace quiravo::dev
