#include "app_boot.h"

#include "app_state.h"
#include "main_window.h"

namespace quiravo {

std::unique_ptr<CoreApp> boot_core() {
  auto core = std::make_unique<CoreApp>();
  core->states.manage(std::make_shared<AppState>());
  core->states.manage(std::make_shared<StuckNoteVouchState>());
  core->states.manage(std::make_shared<main_window::UiWatchdogState>());
  return core;
}

}  // namespace quiravo
