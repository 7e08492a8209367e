// The quiravo program: starts the logger, then the application, which runs the
// desktop shell's event loop until the application quits.
#include "app_run.h"
#include "common/log.h"
#include "core_log_file.h"

#include <chrono>

int main(int argc, char** argv) {
  quiravo::core_log_file::install_logger();
  quiravo::log::info("quiravo", "QUIRAVO starting...");
  const int code = quiravo::run_application(argc, argv);
  quiravo::core_log_file::shutdown_logger(std::chrono::seconds(2));
  return code;
}
