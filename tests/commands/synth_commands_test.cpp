// The synth preset listing through the dispatcher, as the page calls it: the
// role argument (absent, null, out-of-range numbers), the role folders, the
// order file, factory flags per role, and seeding again after a deletion; and
// the synth patch argument as the dispatcher hands it over.
#include "command_fixture.h"

#include "ipc/arg_readers.h"
#include "commands/synth_arguments.h"

#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

class SynthCommands : public CommandTest {
 protected:
  fs::path folder(std::string_view role) const {
    return paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets) / role;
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

// The "params" entry as the dispatcher reads it, then as the synth commands do.
Result<synth::SynthParams> params_argument(std::string_view payload) {
  ipc::Invocation invocation("set_synth_params", payload, ipc::ReplyRoute());
  auto json = ipc::read_arg<ipc::Json>({"set_synth_params", "params", invocation});
  if (!json) return std::move(json).error();
  return commands::read_synth_params_argument("set_synth_params", *json);
}

TEST(SynthParamsArgument, ObjectsByKeyArraysByPosition) {
  auto by_key = params_argument(R"({"params": {"osc1_level": 0.25, "unison_voices": 0, "lfo1_shape": "saw"}})");
  ASSERT_TRUE(by_key.ok()) << by_key.error().message;
  EXPECT_EQ(by_key->osc1_level, 0.25f);
  EXPECT_EQ(by_key->unison_voices, 0);  // read as given: repairing is the caller's
  EXPECT_EQ(by_key->lfo1_shape, synth::LfoShape::RampUp);
  auto by_position = params_argument(R"({"params": [3, false]})");
  ASSERT_TRUE(by_position.ok());
  EXPECT_EQ(by_position->schema_version, 3u);
  EXPECT_FALSE(by_position->osc1_enabled);

  const std::string prefix = "invalid args `params` for command `set_synth_params`: ";
  struct Case {
    const char* payload;
    const char* reason;
  } refused[] = {
      {R"({"params": {"osc1_level": null}})", "invalid type: null, expected f32"},
      {R"({"params": {"eq_bands": {}}})", "invalid type: map, expected a sequence"},
      {R"({"params": 5})", "invalid type: integer `5`, expected a map or a sequence"},
  };
  for (const Case& c : refused) {
    auto read = params_argument(c.payload);
    ASSERT_FALSE(read.ok()) << c.payload;
    EXPECT_EQ(read.error().message.rfind(prefix + c.reason, 0), 0u) << read.error().message;
  }
  std::string elements = "0";
  for (int i = 0; i < 163; ++i) elements += ",0";
  auto too_long = params_argument(R"({"params": [)" + elements + "]}");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error().message,
            prefix + "invalid length 164, expected fewer elements in array at line 1 column " +
                std::to_string(elements.size() + 2));
}

}  // namespace
}  // namespace quiravo::testing
