// Runs the headless driver over an input text (with a library root, over that
// library) and answers its output lines, each parsed.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ipc_driver.h"

namespace quiravo::testing {

inline std::vector<nlohmann::json> driver_lines(const std::string& input,
                                                const std::optional<std::filesystem::path>& library_root = std::nullopt) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(dev::run_ipc_driver(in, out, library_root), 0);
  std::vector<nlohmann::json> lines;
  std::istringstream reader(out.str());
  for (std::string line; std::getline(reader, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace quiravo::testing
