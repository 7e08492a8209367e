// Runs the headless driver over an input text and answers its output lines,
// each parsed.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "ipc_driver.h"

namespace quiravo::testing {

inline std::vector<nlohmann::json> driver_lines(const std::string& input) {
  std::istringstream in(input);
  std::ostringstream out;
  EXPECT_EQ(dev::run_ipc_driver(in, out), 0);
  std::vector<nlohmann::json> lines;
  std::istringstream reader(out.str());
  for (std::string line; std::getline(reader, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

}  // namespace quiravo::testing
