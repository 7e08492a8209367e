// The program: arguments, choice of folders, and the exit status.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "output.h"
#include "run_options.h"

namespace relprobe {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoFolders = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitWorkerFailed = 70;  // a worker (or the analysis) ended abnormally

extern const char* const kUsageText;

// The program ends before any work: the status and the text for one stream.
struct EarlyExit {
  int status = kExitOk;
  bool to_stdout = false;
  std::string text;
};

// Arguments without the program name, taken in order; the first bad one ends it.
std::variant<RunOptions, EarlyExit> parse_arguments(const std::vector<std::string>& args);

// The whole program; the audio root is looked for relative to the working
// directory. Returns the exit status.
int run_program(const std::vector<std::string>& args, Output& output);

}  // namespace relprobe
