/*
 * Logs that App Nap and Edit-menu injections are absent on this desktop; neither function changes
 * any state.
 */
#include "shell/app_nap.h"

#include "common/log.h"

namespace quiravo::shell::app_nap {

void disable_app_nap() {
  log::info("quiravo::app_nap", "[App Nap] not present on this desktop; nothing to disable (no-op)");
}

void disable_edit_menu_injections() {
  log::info("quiravo::app_menu", "[app-menu] Edit-menu injections: none on this desktop (no-op)");
}

}  // namespace quiravo::shell::app_nap
