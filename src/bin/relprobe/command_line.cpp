/*
 * Turns the argument list into RunOptions or an EarlyExit, then runs one of two modes. run_program
 * reports an EarlyExit on the stream it names. Otherwise --user-folder takes precedence and
 * analyses a single folder on this thread. The library run finds the audio root, chooses the
 * folders, opens the folder that bounds writes and hands the work to the worker pool. Every path
 * ends in one of the kExit statuses.
 */
#include "command_line.h"

#include <exception>
#include <filesystem>
#include <fmt/format.h>

#include "analyse_folder.h"
#include "discovery.h"
#include "text.h"
#include "worker_pool.h"

namespace relprobe {
namespace {

namespace fs = std::filesystem;

// Error exits always go to stderr.
EarlyExit error_exit(int status, std::string text) { return {status, false, std::move(text)}; }

int report(const EarlyExit& exit, Output& output) {
  if (exit.to_stdout) {
    output.out(exit.text);
  } else {
    output.err(exit.text);
  }
  return exit.status;
}

int run_user_folder(const fs::path& folder, const RunOptions& options, Output& output) {
  if (!is_folder(folder)) {
    output.err(fmt::format("user folder does not exist: {}\n", path_text(folder)));
    return kExitNoFolders;
  }
  try {
    analyse_folder(folder, options.force, options.dry_run, output);
  } catch (const std::exception& e) {
    output.err(fmt::format("  ERROR: analysis stopped: {}\n", e.what()));
    return kExitWorkerFailed;
  }
  return kExitOk;
}

int run_library(const RunOptions& options, Output& output) {
  const auto root = find_audio_root();
  if (!root) {
    output.err("ERROR: could not find public/audio (run from src-native/ or project root)\n");
    return kExitNoFolders;
  }
  std::vector<fs::path> folders;
  // Writes stay within the root, or within the folder an absolute --only names
  // in its place. The root is opened once (public/audio itself may be a link),
  // and every folder below it is opened from there without following a link,
  // so none met below can lead a write out.
  fs::path bound_root = *root;
  if (options.only) {
    fs::path folder = *root / fs::path(*options.only);
    // Joining an absolute path replaces the root, so "/x" yields "/x" and that folder becomes the
    // bound. A relative value such as "synths/alien-radio" stays under the root, which remains the
    // bound.
    if (fs::path(*options.only).is_absolute()) bound_root = folder;
    if (!is_folder(folder)) {
      output.err(fmt::format("--only path not found: {}\n", path_text(folder)));
      return kExitNoFolders;
    }
    folders.push_back(std::move(folder));
  } else {
    discover_instrument_folders(*root, folders);
    if (folders.empty()) {
      output.err(fmt::format("no instrument folders found under {}\n", path_text(*root)));
      return kExitNoFolders;
    }
  }
  // The bound is opened only after the folders are chosen; if it cannot be opened nothing runs and
  // the status is 1.
  const auto bound = FolderHandle::open(bound_root);
  if (!bound) {
    output.err(fmt::format("ERROR: could not resolve {}\n", path_text(bound_root)));
    return kExitNoFolders;
  }
  output.out(fmt::format("relprobe: {} folder(s) under {}\n", folders.size(), path_text(*root)));
  // A false result from the pool maps to status 70.
  const bool ok = run_workers(std::move(folders), options, *bound, default_worker_count(), output);
  return ok ? kExitOk : kExitWorkerFailed;
}

}  // namespace

const char* const kUsageText =
    "usage: relprobe [options]\n"
    "\n"
    "--only <subpath>      process one folder under public/audio (e.g. synths/alien-radio)\n"
    "--user-folder <path>  process one folder by absolute path (for user instruments)\n"
    "--force               re-detect even if release data present\n"
    "--dry-run             print results without writing\n";

std::variant<RunOptions, EarlyExit> parse_arguments(const std::vector<std::string>& args) {
  RunOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Help ends parsing with status 0 on stdout, but only if no bad argument came before it.
    if (arg == "-h" || arg == "--help") return EarlyExit{kExitOk, true, kUsageText};
    // Given twice, the later value replaces the earlier one.
    if (arg == "--only" || arg == "--user-folder") {
      if (i + 1 >= args.size()) {
        return error_exit(kExitUsage, arg == "--only" ? "--only requires a value (e.g. synths/alien-radio)\n"
                                                      : "--user-folder requires a path\n");
      }
      (arg == "--only" ? options.only : options.user_folder) = args[++i];
    } else if (arg == "--force") {
      options.force = true;
    } else if (arg == "--dry-run") {
      options.dry_run = true;
    } else if (arg == "--trims-only") {
      options.trims_only = true;
    } else {
      // The argument is passed through lossy_utf8, so bytes that are not UTF-8 can still be
      // printed.
      return error_exit(kExitUsage, fmt::format("unknown arg: {}\n", lossy_utf8(arg)));
    }
  }
  return options;
}

int run_program(const std::vector<std::string>& args, Output& output) {
  const auto parsed = parse_arguments(args);
  if (const auto* exit = std::get_if<EarlyExit>(&parsed)) return report(*exit, output);
  const RunOptions& options = std::get<RunOptions>(parsed);
  // When both options are given, --user-folder wins and --only is never looked at.
  if (options.user_folder) return run_user_folder(fs::path(*options.user_folder), options, output);
  return run_library(options, output);
}

}  // namespace relprobe
