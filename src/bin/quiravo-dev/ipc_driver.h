// The headless command driver: feeds dispatch_command one call per input line,
// exactly as the page would, and prints each answer as one JSON line in call
// order, with the emitted events as lines of their own.
//
// Input lines:
//   {"cmd": "set_tone", "args": {"tone": 3}}      a command (args may be left out)
//   {"cmd": "name", "bytes": [1, 2, 3]}           a command with a raw byte body
//   {"emit": "splash-ready", "payload": null}     an event from the page
//   {"wait": "instrument-loaded"}                 waits (at most 10 s) until the
//                                                 selected instrument has loaded
// Output lines (page events and waits get none):
//   {"ok": <result>}  or  {"err": "<text>"}       one per command, in input order
//   {"event": "<name>", "payload": <payload>}      as events are emitted
// A line is read as the shell reads a page call (json::page_call_options); one
// that is neither a command nor a page event (broken JSON, nested too deep, a raw
// NUL byte, no "cmd") is answered {"err": "malformed request: <what was wrong>"}.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace quiravo::dev {

// Boots the core as the application does (the voice engine with its tail
// worker; with `library_root`, the sample library over that root and its
// workers), reads `in` to its end, waits for every task command to answer,
// and answers the exit status (0; 1 when the library cannot start).
int run_ipc_driver(std::istream& in, std::ostream& out,
                   const std::optional<std::filesystem::path>& library_root = std::nullopt);

}  // namespace quiravo::dev
