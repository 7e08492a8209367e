// Running a program under test with exit_thread_probe preloaded, and reading
// what the probe found: the threads still running at the program's exit.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scratch.h"

namespace quiravo::testing {

// The environment entries ("NAME=value") that make the program list the
// threads still running at its exit into `out`.
inline std::vector<std::string> exit_thread_probe_entries(const std::filesystem::path& out) {
  std::vector<std::string> entries{"QUIRAVO_TEST_EXIT_THREADS=" + out.string(),
                                   "LD_PRELOAD=" QUIRAVO_EXIT_THREAD_PROBE};
#if defined(__SANITIZE_ADDRESS__)
  // The probe loads ahead of the sanitizer's runtime, which would refuse to
  // start behind another library.
  const char* given = std::getenv("ASAN_OPTIONS");
  entries.push_back("ASAN_OPTIONS=" + std::string(given != nullptr && *given != '\0' ? std::string(given) + ":" : "") +
                    "verify_asan_link_order=0");
#endif
  return entries;
}

// The same entries as assignments for a shell command line.
inline std::string exit_thread_probe_environment(const std::filesystem::path& out) {
  std::string env;
  for (const std::string& entry : exit_thread_probe_entries(out)) {
    const std::size_t eq = entry.find('=');
    env += entry.substr(0, eq + 1) + "'" + entry.substr(eq + 1) + "' ";
  }
  return env;
}

// What the probe wrote into `out`.
struct ThreadsLeft {
  bool probed = false;  // the probe ran at the exit (its list may be empty)
  std::vector<std::string> names;

  // The runtime's pool workers among them: each one outlived the program.
  std::size_t runtime_workers() const {
    std::size_t count = 0;
    for (const std::string& name : names) count += name == "async-worker" || name == "blocking-worker";
    return count;
  }
  std::string listing() const {
    std::string text;
    for (const std::string& name : names) text += name + "\n";
    return text;
  }
};

inline ThreadsLeft threads_left(const std::filesystem::path& out) {
  if (!std::filesystem::exists(out)) return {};
  return {true, read_lines(out)};
}

}  // namespace quiravo::testing
