// The external analysis tools: relprobe (release points, built with this
// application) and loopprobe (a loop finder that is not part of it). Both are
// looked for beside the running program and started on one instrument folder at
// a time with an argument vector, never through a shell.
// Any thread but the audio thread; run_helper_tool blocks until the tool ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/child_process.h"

namespace quiravo::catalogue {

// The tool beside the running program: its folder, then (in a development
// tree) the parent folder's "release" and "debug" folders. A candidate counts
// when it is a regular file (links followed), not empty, with an execute bit.
std::optional<std::filesystem::path> find_helper_tool(std::string_view name);
// The same lookup for a given program path.
std::optional<std::filesystem::path> find_helper_tool_beside(const std::filesystem::path& executable,
                                                             std::string_view name);

// Starts `tool` with "--user-folder", the folder and `extra`, standard input
// empty, both outputs captured, and waits without a time limit. Logs the outcome
// ("[user-inst] ..."); true when it exited with status 0. Under a stopped
// `stopper` the tool is ended (or never started) and the run fails quietly.
bool run_helper_tool(const std::filesystem::path& tool, const std::filesystem::path& folder, std::string_view name,
                     std::string_view label, const std::vector<std::string>& extra = {},
                     ChildStopper* stopper = nullptr);

}  // namespace quiravo::catalogue
