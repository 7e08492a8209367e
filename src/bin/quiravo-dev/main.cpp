// quiravo-dev: developer entry points into the core without a window.
#include "common/thread_pool.h"
#include "paths_log/app_paths.h"
#include "paths_log/core_log_file.h"
#include "recording/recording_recovery.h"
#include "decode_command.h"
#include "ipc_driver.h"
#include "render_command.h"
#include "vfs_command.h"
#include "library_command.h"
#include "platform/touchpad.h"
#include "trackpad/trackpad_input.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace {

int run_command(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "ipc") {
    // The same logger and path roots as the application; log lines go to
    // standard error and app.log, answers to standard output.
    quiravo::paths_log::core_log_file::install_logger();
    quiravo::paths_log::app_paths::resolve_roots();
    // As the application's start-up does, passes an earlier run left behind
    // are recovered; here before the first call, so a script sees the result.
    quiravo::recording::recover_abandoned_recordings(quiravo::paths_log::app_paths::user_recordings_dir());
    // Standard output carries the answers one JSON line each, so the trackpad's
    // "[trackpad]" diagnostics go to standard error here.
    quiravo::trackpad::TrackpadInputOptions trackpad;
    trackpad.print = [](std::string_view line) { std::cerr << line << '\n'; };
    quiravo::trackpad::use_touchpad_source(quiravo::platform::make_evdev_touchpad_source(), std::move(trackpad));
    std::optional<std::filesystem::path> library_root;
    if (argc >= 4 && std::string_view(argv[2]) == "--library") library_root = argv[3];
    // Standard input is read in blocks as they arrive, so each line is answered
    // as soon as it is whole, not when a block is full.
    return quiravo::dev::run_ipc_driver(quiravo::LineReader::from_descriptor(STDIN_FILENO), std::cout, library_root);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "render") {
    // Log lines to standard error and app.log as for ipc; answers and events
    // to standard output.
    quiravo::paths_log::core_log_file::install_logger();
    quiravo::paths_log::app_paths::resolve_roots();
    return quiravo::dev::run_render_command(std::vector<std::string>(argv + 2, argv + argc), std::cin, std::cout,
                                            std::cerr);
  }
  if (argc >= 2 && std::string_view(argv[1]) == "decode")
    return quiravo::dev::run_decode_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  if (argc >= 2 && std::string_view(argv[1]) == "vfs")
    return quiravo::dev::run_vfs_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  if (argc >= 2 && std::string_view(argv[1]) == "library")
    return quiravo::dev::run_library_command(std::vector<std::string>(argv + 2, argv + argc), std::cout, std::cerr);
  std::fprintf(stderr,
               "usage: quiravo-dev ipc [--library ROOT]\n"
               "  boots the core as the application does (with ROOT, the sample library over it:\n"
               "  every call lists, plays, saves into and installs packs into ROOT, not the home's\n"
               "  own library; a ROOT in the shipped library is played, and the calls find their\n"
               "  library as the application does),\n"
               "  reads one call a line from standard input, {\"cmd\": \"...\", \"args\": {...}},\n"
               "  and prints each answer as one JSON line, {\"ok\": value} or {\"err\": \"text\"}\n");
  std::fputs(quiravo::dev::kRenderUsage, stderr);
  std::fputs(quiravo::dev::kDecodeUsage, stderr);
  std::fputs("       quiravo-dev vfs ls|cat|stat PATH\n"
             "  lists, reads or locates a path through the virtual file system (pack members as files)\n",
             stderr);
  std::fputs(quiravo::dev::kLibraryUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const int code = run_command(argc, argv);
  // The command's core has gone, and with it everything it queued: the
  // runtime's workers are idle and end here, before the logger they may still
  // write to, so that none outlives the program.
  quiravo::shutdown_runtime();
  quiravo::paths_log::core_log_file::shutdown_logger(std::chrono::seconds(2));
  return code;
}
