/*
 * Finds the analysis tools near the running program and runs them on one folder, logging the
 * result. find_helper_tool gets the executable path from app_paths and passes it to
 * find_helper_tool_beside. That function tries a fixed list of candidates in order and returns the
 * first one that passes is_runnable_file. run_helper_tool builds the argument list and passes it,
 * with the stopper, to run_child_process.
 */
#include "catalogue/helper_tools.h"

#include <sys/stat.h>

#include "paths_log/app_paths.h"
#include "common/child_process.h"
#include "common/log.h"
#include "common/unicode.h"

namespace quiravo::catalogue {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kHelperToolsTarget = "quiravo::sample_loader::analysis";

// stat follows links. Anything stat fails on is rejected, as is a file of size zero or one with no
// execute bit for owner, group or others.
bool is_runnable_file(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_size > 0 && (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

}  // namespace

std::optional<fs::path> find_helper_tool_beside(const fs::path& executable, std::string_view name) {
  if (!executable.has_parent_path()) return std::nullopt;
  const fs::path dir = executable.parent_path();
  std::vector<fs::path> candidates{dir / name};
  // Skipped when the folder is a root such as "/", whose parent is itself, so no sibling folders
  // are tried.
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    candidates.push_back(dir.parent_path() / "release" / name);
    candidates.push_back(dir.parent_path() / "debug" / name);
  }
  for (const fs::path& candidate : candidates) {
    if (is_runnable_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<fs::path> find_helper_tool(std::string_view name) {
  const auto exe = paths_log::app_paths::executable_path();
  if (!exe) return std::nullopt;
  return find_helper_tool_beside(*exe, name);
}

bool run_helper_tool(const fs::path& tool, const fs::path& folder, std::string_view name, std::string_view label,
                     const std::vector<std::string>& extra, ChildStopper* stopper) {
  // The lossy text is used only in log lines; the tool receives the native bytes of the path.
  const std::string shown = unicode::from_utf8_lossy(folder.native());
  std::vector<std::string> args{"--user-folder", folder.native()};
  args.insert(args.end(), extra.begin(), extra.end());
  auto ran = run_child_process(tool, args, stopper);
  // A run ended by a stop is no failure of the tool's to report.
  if (stopper != nullptr && stopper->stopped()) return false;
  if (!ran) {
    log::warn(kHelperToolsTarget, "[user-inst] could not spawn {} for {}: {}", name, shown, ran.error().message);
    return false;
  }
  // A spawned tool that does not report success is logged with its exit text and its captured
  // standard error.
  if (!ran->success()) {
    log::warn(kHelperToolsTarget, "[user-inst] {} failed for {} (exit {}): {}", name, shown, exit_code_text(ran->exit_code),
              unicode::from_utf8_lossy(ran->err));
    return false;
  }
  log::info(kHelperToolsTarget, "[user-inst] {} analyzed for {}", label, shown);
  return true;
}

}  // namespace quiravo::catalogue
