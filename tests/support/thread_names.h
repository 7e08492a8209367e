// The threads of this process by the name the system holds for each, so a
// test can show that a worker it started has ended (and not merely gone quiet).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace quiravo::testing {

// How many threads of this process bear `name` (at most 15 bytes, as Linux keeps it).
inline std::size_t threads_named(std::string_view name) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

}  // namespace quiravo::testing
