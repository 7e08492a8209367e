// The generated command table against the catalogue's fixed facts: 164 unique
// names, 6 task and 11 inline commands, lookup of every name, and the events.
#include "command_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

namespace quiravo::commands {
namespace {

// The three kind counts add up to 164 (7 + 11 + 146), so each command in the table has exactly one
// of these kinds. The set of task names pins down which seven run as tasks.
TEST(Catalogue, CountsAndUniqueNames) {
  const auto commands = all_commands();
  EXPECT_EQ(commands.size(), 164u);
  std::set<std::string_view> names;
  for (const auto& c : commands) names.insert(c.name);
  // Duplicates collapse in the set, so an equal size proves that no two commands share a name.
  EXPECT_EQ(names.size(), commands.size());

  auto count = [&](ipc::CommandKind kind) {
    return std::count_if(commands.begin(), commands.end(), [kind](const auto& c) { return c.kind == kind; });
  };
  EXPECT_EQ(count(ipc::CommandKind::Task), 7);
  EXPECT_EQ(count(ipc::CommandKind::Inline), 11);
  EXPECT_EQ(count(ipc::CommandKind::Handler), 146);

  std::set<std::string_view> tasks;
  for (const auto& c : commands)
    if (c.kind == ipc::CommandKind::Task) tasks.insert(c.name);
  EXPECT_EQ(tasks, (std::set<std::string_view>{"bug_report_send", "frontend_error_log", "install_quiravo_pack",
                                                "pick_audio_folder", "relink_external_samples",
                                                "set_audio_second_location", "synth_autotrim_db"}));
}

// Lookup must return the address of the table entry itself, not an equal copy. One extra letter,
// one missing letter, or a capitalised first letter must all miss. The last check keeps every name
// to lowercase letters and underscores.
TEST(Catalogue, EveryNameIsFoundAndNoNearMiss) {
  for (const auto& c : all_commands()) {
    const std::string name(c.name);
    ASSERT_EQ(find_command(name), &c) << name;
    EXPECT_EQ(find_command(name + "x"), nullptr);
    EXPECT_EQ(find_command(name.substr(0, name.size() - 1)), nullptr);
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(upper[0]));
    EXPECT_EQ(find_command(upper), nullptr);
    EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char ch) { return std::islower(ch) || ch == '_'; }))
        << name;
  }
}

// The set holds the 19 core event names with duplicates collapsed, so a size of 19 proves they are
// distinct. The page sends only one event name.
TEST(Catalogue, EventsBothWays) {
  EXPECT_EQ(core_event_names().size(), 19u);
  ASSERT_EQ(page_event_names().size(), 1u);
  EXPECT_EQ(page_event_names()[0], "splash-ready");
  EXPECT_EQ(event_name(Event::MidiInput), "midi-input");
  EXPECT_EQ(event_name(Event::AppMenu), "app-menu");
  EXPECT_EQ(event_name(Event::TrackpadUnavailable), "trackpad-unavailable");
  std::set<std::string_view> names(core_event_names().begin(), core_event_names().end());
  EXPECT_EQ(names.size(), 19u);
}

}  // namespace
}  // namespace quiravo::commands
