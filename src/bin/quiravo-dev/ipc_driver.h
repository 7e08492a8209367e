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
// NUL byte, no "cmd", longer than a call may be) is answered
// {"err": "malformed request: <what was wrong>"}. An unknown command's name is
// echoed in its error only up to 100 characters.
#pragma once

#include "common/line_reader.h"
#include "free_chords/voices.h"

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <string>
#include <optional>

namespace quiravo::shell {
struct CoreApp;
}

namespace quiravo::platform {
class AudioBackend;
class MidiPlatform;
}

namespace quiravo::dev {

// How a session boots: the application's start-up sequence with these choices.
struct DriverBoot {
  // The sample library over this root as it is, and the library of every
  // command while the session lasts (listings, saves, pack installs go to it,
  // not to the home's own library), unless it is the shipped library: then the
  // commands find theirs as the application does. None: `find_library` decides.
  std::optional<std::filesystem::path> library_root;
  // The audio engine on this layer; none: the caller runs the engine itself.
  std::shared_ptr<platform::AudioBackend> audio;
  free_chords::FreeVoiceOptions free_voices;
  // The MIDI layer: the worker and, as the setup hook does, the port watcher
  // start over it; none: no MIDI.
  std::shared_ptr<platform::MidiPlatform> midi = nullptr;
  // Without a root: the library the application finds (the user's own, with
  // the shipped instruments seeded into it) when set, else no sample library.
  bool find_library = false;
};

// The core booted as the application boots it, printing answers and events to
// `out`. Driver thread; the audio engine and the tasks run on their own.
class DriverSession {
 public:
  explicit DriverSession(std::ostream& out, DriverBoot boot = {});
  ~DriverSession();
  DriverSession(const DriverSession&) = delete;
  DriverSession& operator=(const DriverSession&) = delete;

  // False when the start-up failed (a library worker could not start); its
  // error was printed as an answer line, and no other call may be made.
  bool started() const;
  // One input line: a command (its answer printed in call order) or a page
  // event; blank lines are skipped.
  void run_line(const std::string& line);
  // Answers a line in its place as malformed, for `why`.
  void refuse_line(const std::string& why);
  // Until every task command has answered.
  void wait_idle();
  shell::CoreApp& core();

 private:
  struct Parts;
  std::ostream& out_;
  std::unique_ptr<Parts> parts_;
};


// Boots the core as the application does (the voice engine with its tail
// worker; with `library_root`, the sample library over that root and its
// workers; the audio engine on the null output; MIDI on the ALSA sequencer,
// with the port watcher), reads `in` to its end, waits for every task command
// to answer, and answers the exit status (0; 1 when the library cannot start).
// Lines longer than call_limits::kMaxCallBytes are answered as malformed
// ("call of N bytes is larger than ..."), skipped unread, and the next line is
// read as usual.
int run_ipc_driver(const LineReader::ReadBlock& read, std::ostream& out,
                   const std::optional<std::filesystem::path>& library_root = std::nullopt);
int run_ipc_driver(std::istream& in, std::ostream& out,
                   const std::optional<std::filesystem::path>& library_root = std::nullopt);

}  // namespace quiravo::dev
