// The threads of this process by the name the system holds for each, so a
// test can show that a worker it started has ended (and not merely gone quiet),
// and how often a worker woke.
#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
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

// How often the threads of this process named `name` have gone to sleep
// (their voluntary context switches, summed); none while no thread bears it.
inline std::optional<unsigned long long> sleeps_of_threads_named(std::string_view name) {
  std::optional<unsigned long long> total;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string field; std::getline(status, field);) {
      if (field.starts_with("voluntary_ctxt_switches:")) total = total.value_or(0) + std::stoull(field.substr(24));
    }
  }
  return total;
}

}  // namespace quiravo::testing
