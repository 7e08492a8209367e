// The application menu: its exact entries, the ids forwarded to the page as
// "app-menu", hide handled natively, and unknown ids ignored.
#include "shell/app_menu.h"

#include "fake_shell.h"
#include "ipc/event_emitter.h"

#include <gtest/gtest.h>

namespace quiravo::shell::app_menu {
namespace {

// Checks the application menu and then the Edit menu; entries 3 and 7 of the application menu are
// not checked.
TEST(AppMenu, EntriesAreExact) {
  using K = platform::MenuEntry::Kind;
  using P = platform::PredefinedItem;
  const auto menus = app_menu_spec();
  ASSERT_EQ(menus.size(), 2u);
  EXPECT_EQ(menus[0].title, "QUIRAVO FREE");
  const auto& app = menus[0].entries;
  ASSERT_EQ(app.size(), 9u);
  EXPECT_EQ(app[0].kind, K::Custom);
  EXPECT_EQ(app[0].label, "Bug report\xe2\x80\xa6");
  EXPECT_EQ(app[0].id, "bug_report");
  EXPECT_EQ(app[1].predefined, P::Separator);
  EXPECT_EQ(app[2].label, "Preferences\xe2\x80\xa6");
  EXPECT_EQ(app[2].id, "preferences");
  // Hide is a custom entry with its own id, so it reaches on_app_menu_event instead of the
  // platform's hide.
  EXPECT_EQ(app[4].label, "Hide QUIRAVO FREE");
  EXPECT_EQ(app[4].id, "hide_app");
  EXPECT_EQ(app[5].predefined, P::HideOthers);
  EXPECT_EQ(app[6].predefined, P::ShowAll);
  EXPECT_EQ(app[8].predefined, P::Quit);
  EXPECT_EQ(app[8].label, "Quit QUIRAVO FREE");
  EXPECT_EQ(menus[1].title, "Edit");
  // The Edit menu is only predefined items, each with an empty label.
  const P edit[] = {P::Undo, P::Redo, P::Separator, P::Cut, P::Copy, P::Paste, P::SelectAll};
  ASSERT_EQ(menus[1].entries.size(), std::size(edit));
  for (std::size_t i = 0; i < std::size(edit); ++i) {
    EXPECT_EQ(menus[1].entries[i].predefined, edit[i]);
    EXPECT_TRUE(menus[1].entries[i].label.empty());
  }
}

// Each of the seven page ids becomes an "app-menu" event whose payload is the id as a JSON string.
TEST(AppMenu, PageItemsBecomeEventsAndHideStaysNative) {
  testing::FakeShell shell;
  ipc::EventEmitter events;
  testing::Recorder page;
  events.set_sink(&page);
  for (const char* id : {"bug_report", "preferences", "about", "check_updates", "save_preset", "load_preset", "io"})
    on_app_menu_event(id, events, shell);
  ASSERT_EQ(page.events.size(), 7u);
  EXPECT_EQ(page.events[0], (std::pair<std::string, std::string>{"app-menu", "\"bug_report\""}));
  EXPECT_EQ(page.events[1].second, "\"preferences\"");

  // hide_app calls the shell's hide and sends nothing to the page.
  on_app_menu_event("hide_app", events, shell);
  EXPECT_EQ(shell.hides.load(), 1);
  // Neither "quit" nor a differently cased id sends an event or hides, so ids match exactly.
  on_app_menu_event("quit", events, shell);
  on_app_menu_event("Bug_report", events, shell);
  EXPECT_EQ(page.events.size(), 7u);
  EXPECT_EQ(shell.hides.load(), 1);
}

}  // namespace
}  // namespace quiravo::shell::app_menu
