// Running a program under test with exit_thread_probe preloaded: the
// environment assignments, for a shell command line, that make it list the
// threads still running at the program's exit into `out`.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace quiravo::testing {

inline std::string exit_thread_probe_environment(const std::filesystem::path& out) {
  std::string env = "QUIRAVO_TEST_EXIT_THREADS='" + out.string() + "' LD_PRELOAD='" QUIRAVO_EXIT_THREAD_PROBE "' ";
#if defined(__SANITIZE_ADDRESS__)
  // The probe loads ahead of the sanitizer's runtime, which would refuse to
  // start behind another library.
  const char* given = std::getenv("ASAN_OPTIONS");
  env += "ASAN_OPTIONS='" + std::string(given != nullptr && *given != '\0' ? std::string(given) + ":" : "") +
         "verify_asan_link_order=0' ";
#endif
  return env;
}

}  // namespace quiravo::testing
