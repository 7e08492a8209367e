// The PulseAudio hold bench's shared parts: its options, the private server a
// case plays on (ended on every way out of the program, signals and crashes
// included), and the table of cases. A case is a function of the options that
// prints its figures and answers the program's exit code (0 when its goals
// were met, 1 when not, 2 when it could not run); a new case goes in a file of
// its own and one row of the table in pulse_hold.cpp.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/pulse_server.h"

namespace pulse_hold {

struct Options {
  std::string case_name = "hold";
  int seconds = 60;
  std::uint32_t frames = 256;
  bool realtime_server = true;
  // Every "--name value" pair as given, for the options of one case alone.
  std::map<std::string, std::string> values;

  std::optional<std::string> value(const std::string& name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
  }
  double number(const std::string& name, double fallback) const {
    const auto text = value(name);
    return text ? std::atof(text->c_str()) : fallback;
  }
};

// Ends a server a case started and forgets it for the signal handlers.
struct EndServer {
  void operator()(quiravo::testing::PulseServer* server) const;
};
using Server = std::unique_ptr<quiravo::testing::PulseServer, EndServer>;

// A private server with `sinks`, real-time as a desktop's where the system
// allows unless the options say no; ended when the result goes, and by a
// signal or a crash of the program too. None, said on standard error, when it
// could not start.
Server start_server(std::vector<quiravo::testing::PulseSink> sinks, const Options& options);

using CaseRun = int (*)(const Options&);

struct Case {
  const char* name;
  const char* about;
  CaseRun run;
};

// A held tone through the audio layer beside a plain libpulse client.
int run_hold(const Options& options);

}  // namespace pulse_hold
