#include "shell/app_boot.h"

#include "audio_output/fx_host.h"
#include "commands/app_state.h"
#include "shell/main_window.h"

namespace quiravo::shell {

std::unique_ptr<CoreApp> boot_core() {
  auto core = std::make_unique<CoreApp>();
  core->states.manage(std::make_shared<commands::AppState>());
  core->states.manage(std::make_shared<audio_output::FxShared>(audio_output::FxShared::create()));
  core->states.manage(std::make_shared<commands::StuckNoteVouchState>());
  core->states.manage(std::make_shared<main_window::UiWatchdogState>());
  return core;
}

}  // namespace quiravo::shell
