/*
 * Builds the two-submenu menu description handed to the desktop shell and routes chosen item ids.
 * An id listed in kForwarded goes to the page as an "app-menu" event whose payload is the id as a
 * JSON string. "hide_app" is handled natively. Any other id, such as the predefined items the
 * shell handles itself, is ignored here.
 */
#include "shell/app_menu.h"

#include "common/log.h"
#include "ipc/event_emitter.h"
#include "ipc/json_text.h"

#include <algorithm>
#include <iterator>

namespace quiravo::shell::app_menu {

namespace {

constexpr std::string_view kTarget = "quiravo::app_menu";
constexpr std::string_view kTitle = "QUIRAVO FREE";
// An id reaches the page only if it is listed here, whether or not app_menu_spec shows an item
// with it.
constexpr std::string_view kForwarded[] = {"io", "about", "bug_report", "preferences",
                                           "save_preset", "load_preset", "check_updates"};

// Custom entries fill the unused predefined-kind field with Separator.
platform::MenuEntry custom(std::string label, std::string id) {
  return {platform::MenuEntry::Kind::Custom, std::move(label), std::move(id), platform::PredefinedItem::Separator};
}
// Predefined entries carry no id, and their label may be left empty.
platform::MenuEntry predefined(platform::PredefinedItem kind, std::string label = {}) {
  return {platform::MenuEntry::Kind::Predefined, std::move(label), {}, kind};
}

}  // namespace

std::vector<platform::Submenu> app_menu_spec() {
  using P = platform::PredefinedItem;
  const std::string title(kTitle);
  return {
      {title,
       {custom("Bug report\u2026", "bug_report"), predefined(P::Separator), custom("Preferences\u2026", "preferences"),
        predefined(P::Separator), custom("Hide " + title, "hide_app"), predefined(P::HideOthers, "Hide Others"),
        predefined(P::ShowAll, "Show All"), predefined(P::Separator), predefined(P::Quit, "Quit " + title)}},
      {"Edit",
       {predefined(P::Undo), predefined(P::Redo), predefined(P::Separator), predefined(P::Cut), predefined(P::Copy),
        predefined(P::Paste), predefined(P::SelectAll)}},
  };
}

void on_app_menu_event(std::string_view id, ipc::EventEmitter& events, platform::DesktopShell& shell) {
  if (std::find(std::begin(kForwarded), std::end(kForwarded), id) != std::end(kForwarded)) {
    // A failed emit is only logged; the choice is lost and not retried.
    if (!events.emit("app-menu", ipc::json_string(id)))
      log::warn(kTarget, "[app-menu] emit {} failed: no page to receive it", id);
    return;
  }
  if (id == "hide_app") shell.hide_application();
}

}  // namespace quiravo::shell::app_menu
