// The synth preset listing through the dispatcher, as the page calls it: the
// role argument (absent, null, out-of-range numbers), the role folders, the
// order file, factory flags per role, and seeding again after a deletion.
#include "command_fixture.h"

#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

class SynthCommands : public CommandTest {
 protected:
  fs::path folder(std::string_view role) const {
    return app_paths::presets_dir(app_paths::PresetKind::SynthPresets) / role;
  }
  // "name:factory" per entry, in answer order.
  std::vector<std::string> listing(const nlohmann::json& args) {
    const Answer answer = call("list_synth_presets", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    std::vector<std::string> out;
    if (!answer.ok) return out;
    for (const auto& entry : answer.json()) {
      EXPECT_EQ(entry.size(), 2u);
      out.push_back(entry.at("name").get<std::string>() + (entry.at("is_factory").get<bool>() ? ":factory" : ":user"));
    }
    return out;
  }
};

TEST_F(SynthCommands, RoleChoosesTheFolder) {
  const std::vector<std::string> chords = {"mellow 1:factory", "pad 1:factory", "pluck 1:factory"};
  EXPECT_EQ(listing(nlohmann::json::object()), chords);
  EXPECT_EQ(listing({{"role", nullptr}}), chords);
  EXPECT_EQ(listing({{"role", 1}}), std::vector<std::string>{"[init]:factory"});
  EXPECT_EQ(listing({{"role", 9}}), std::vector<std::string>{"[init]:factory"});
  EXPECT_TRUE(fs::exists(folder("bass") / "[init].json"));
  EXPECT_EQ(call("list_synth_presets").text, R"([{"name":"mellow 1","is_factory":true},)"
                                             R"({"name":"pad 1","is_factory":true},)"
                                             R"({"name":"pluck 1","is_factory":true}])");
}

TEST_F(SynthCommands, RoleMustBeASmallWholeNumber) {
  for (const nlohmann::json& role : {nlohmann::json(256), nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("1")}) {
    const Answer answer = call("list_synth_presets", {{"role", role}});
    EXPECT_FALSE(answer.ok) << role;
    EXPECT_EQ(answer.text.rfind("invalid args `role` for command `list_synth_presets`: ", 0), 0u) << answer.text;
  }
  EXPECT_FALSE(fs::exists(folder("chords")));
}

TEST_F(SynthCommands, OrderFileAndUserPresets) {
  ASSERT_EQ(listing({}).size(), 3u);
  write_file(folder("chords") / "_order.txt", "pad 1\n# a note\npad 1\nmy lead\n  pad 1  \ngone\n");
  write_file(folder("chords") / "my lead.json", "{}");
  write_file(folder("chords") / "pluck 2.json", "{}");
  write_file(folder("chords") / "Zed.json", "{}");
  write_file(folder("chords") / "zed.JSON", "{}");
  write_file(folder("chords") / "_hidden.json", "{}");
  write_file(folder("chords") / "notes.txt", "");
  EXPECT_EQ(listing({}), (std::vector<std::string>{"pad 1:factory", "my lead:user", "mellow 1:factory", "pluck 1:factory",
                                                   "pluck 2:factory", "Zed:user", "zed:user"}));
  // The same user name in melody is not a factory preset there.
  write_file(folder("melody") / "pluck 2.json", "{}");
  EXPECT_EQ(listing({{"role", 1}}), (std::vector<std::string>{"[init]:factory", "pluck 2:user"}));
}

TEST_F(SynthCommands, NamesListedTwiceByTheFolderAppearOnce) {
  // On a case-sensitive file system "x.json" and "x.JSON" are two files of one name.
  ASSERT_EQ(listing({{"role", 2}}).size(), 1u);
  write_file(folder("bass") / "x.json", "{}");
  write_file(folder("bass") / "x.JSON", "{}");
  EXPECT_EQ(listing({{"role", 2}}), (std::vector<std::string>{"[init]:factory", "x:user"}));
}

TEST_F(SynthCommands, DeletedFactoryPresetComesBack) {
  ASSERT_EQ(listing({}).size(), 3u);
  fs::remove(folder("chords") / "pad 1.json");
  EXPECT_EQ(listing({}), (std::vector<std::string>{"mellow 1:factory", "pad 1:factory", "pluck 1:factory"}));
  EXPECT_TRUE(fs::exists(folder("chords") / "pad 1.json"));
}

TEST_F(SynthCommands, StoreErrorsReachThePage) {
  write_file(folder("melody"), "a file where the folder belongs");
  const Answer answer = call("list_synth_presets", {{"role", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to create melody presets directory: Not a directory (os error 20)");
}

}  // namespace
}  // namespace quiravo::testing
