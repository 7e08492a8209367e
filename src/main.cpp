// The quiravo program. For now it starts the logger, resolves the path roots and
// exits; the window, the audio engine and the rest join the start-up here.
#include "app_paths.h"
#include "common/debug_quote.h"
#include "common/log.h"
#include "core_log_file.h"

#include <chrono>

namespace {

constexpr std::string_view kTarget = "quiravo";

void log_roots() {
  namespace paths = quiravo::app_paths;
  const auto show = [](const paths::OptPath& root) { return root ? quiravo::debug_quote(*root) : std::string("none"); };
  quiravo::log::info(kTarget, "[boot] writable root: {}", show(paths::writable_root()));
  quiravo::log::info(kTarget, "[boot] resources folder: {}", show(paths::resource_root()));
}

}  // namespace

int main() {
  quiravo::core_log_file::install_logger();
  quiravo::log::info(kTarget, "QUIRAVO starting...");

  quiravo::app_paths::resolve_roots();
  log_roots();

  quiravo::core_log_file::shutdown_logger(std::chrono::seconds(2));
  return 0;
}
