// The driver the tests start, given no home of its own or only part of one,
// beside a musician's home with a library, settings and logs: it lists none
// of that library's instruments and leaves that home as it found it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/driver_child.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

// A musician's home, configuration, data and state folders below `dir`. The
// music folder is named by its absolute path, so a configuration folder read
// from here leads to this library whatever the home.
void plant_home(const fs::path& dir) {
  write_file(dir / "config" / "user-dirs.dirs", "XDG_MUSIC_DIR=\"" + (dir / "home" / "Music").string() + "\"\n");
  const fs::path root = dir / "home" / "Music" / "Quiravo";
  write_file(root / "audio" / "chords" / "pianos" / "Own_Piano" / "instrument.json", R"({"name": "Own Piano"})");
  write_file(root / "audio" / "chords" / "pianos" / "Own_Piano" / "060_C4.wav", "RIFF");
  write_file(root / ".data-free" / "menu_settings.json", "{}");
  write_file(dir / "state" / "quiravo-free" / "logs" / "app.log", "an earlier session\n");
}

TEST(DriverChildHome, TheHomeTheTestsRunInIsLeftAsItWasFound) {
  TempDir given;
  struct Row {
    const char* name;
    std::vector<std::string> environment;
  };
  const std::vector<Row> rows{{"no home given", {}}, {"only HOME given", {"HOME=" + (given / "home").string()}}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TempDir runner;
    plant_home(runner.path());
    const ScopedEnv home("HOME", (runner / "home").string());
    const ScopedEnv config("XDG_CONFIG_HOME", (runner / "config").string());
    const ScopedEnv data("XDG_DATA_HOME", (runner / "data").string());
    const ScopedEnv state("XDG_STATE_HOME", (runner / "state").string());
    const auto before = tree_snapshot(runner.path());
    {
      DriverChild driver({.environment = row.environment});
      ASSERT_TRUE(driver.started()) << driver.errors();
      driver.send(R"({"cmd": "list_instruments"})");
      const auto listed = driver.answer(std::chrono::seconds(60));
      ASSERT_TRUE(listed.has_value()) << driver.errors();
      EXPECT_EQ(listed->dump().find("Own Piano"), std::string::npos) << listed->dump();
      driver.finish();
    }
    EXPECT_EQ(changed_paths(before, tree_snapshot(runner.path())), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace quiravo::testing
