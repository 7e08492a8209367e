// The quiravo program: starts the logger, then the application, which runs the
// desktop shell's event loop until the application quits; then ends the
// runtime's workers and the logger, so that no thread outlives the program.
#include "shell/app_run.h"
#include "common/log.h"
#include "common/thread_pool.h"
#include "paths_log/core_log_file.h"

#include <chrono>

int main(int argc, char** argv) {
  quiravo::paths_log::core_log_file::install_logger();
  quiravo::log::info("quiravo", "QUIRAVO starting...");
  const int code = quiravo::shell::run_application(argc, argv);
  // The core has gone, after the tasks it queued (a save asked for just before
  // the quit among them): the runtime's workers end before the logger.
  quiravo::shutdown_runtime();
  quiravo::paths_log::core_log_file::shutdown_logger(std::chrono::seconds(2));
  return code;
}
