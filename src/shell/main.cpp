// The quiravo program: starts the logger, then the application, which runs the
// desktop shell's event loop until the application quits.
#include "shell/app_run.h"
#include "common/log.h"
#include "paths_log/core_log_file.h"

#include <chrono>

int main(int argc, char** argv) {
  quiravo::paths_log::core_log_file::install_logger();
  quiravo::log::info("quiravo", "QUIRAVO starting...");
  const int code = quiravo::shell::run_application(argc, argv);
  quiravo::paths_log::core_log_file::shutdown_logger(std::chrono::seconds(2));
  return code;
}
