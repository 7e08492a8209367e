// A second audio location set through `quiravo-dev ipc --library ROOT` on a
// folder of the user's documents that holds a "chords" folder beside other
// programs' folders: the scan repairs, registers and measures the instrument
// below "chords" and leaves every other file there as it was, another
// program's instrument.json, packs and temporary-looking files included.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "support/driver_child.h"
#include "support/measurable_piano.h"
#include "support/pack_writer.h"
#include "support/scratch.h"

namespace quiravo::second_location_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::call;
using quiravo::testing::DriverChild;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::tree_snapshot;
using quiravo::testing::write_file;

// A generous bound on each answer: a sanitizer build on busy cores is slow.
constexpr std::chrono::milliseconds kAnswer = std::chrono::minutes(3);

TEST(SecondLocationDriver, TheScanLeavesOtherProgramsFoldersAsTheyAre) {
  TempDir dir;
  const fs::path root = dir / "root";
  quiravo::testing::write_measurable_piano(root / "chords" / "pianos" / "Piano", 901);
  const fs::path documents = dir / "Documents";
  const fs::path nylon = documents / "chords" / "guitars" / "Nylon";
  quiravo::testing::write_measurable_piano(nylon, 902);
  write_file(documents / "Projects" / "other" / "instrument.json",
             R"({"name": "My amp sim preset", "libraryPath": "Projects/amp", "behavior": {"releaseReverb": "long"}})");
  write_file(documents / "Projects" / "other" / "preset.quiravo",
             quiravo::testing::pack_of({{"instrument.json", "{}"}}));
  write_file(documents / "Projects" / "backup" / "grand" / "instrument.json", R"({"name": "grand backup"})");
  write_file(documents / "Projects" / "backup" / "grand" / "060_C4.wav", "RIFF");
  write_file(documents / "solfege" / "voice.quiravo", quiravo::testing::pack_of({{"060_C4.wav", "RIFF"}}));
  write_file(documents / "letters" / "notes.txt", "mine");
  const auto outside = [&] {
    std::map<std::string, std::map<std::string, std::string>> trees;
    for (const char* folder : {"Projects", "solfege", "letters"}) trees[folder] = tree_snapshot(documents / folder);
    return trees;
  };
  const auto before = outside();

  DriverChild driver({.arguments = {"--library", root.string()},
                      .environment = quiravo::testing::own_home(dir.path()),
                      .folder = dir.path()});
  ASSERT_GT(driver.pid(), 0);
  driver.send(call("set_audio_second_location", {{"path", documents.string()}}));
  const auto set = driver.answer(kAnswer);
  ASSERT_TRUE(set) << driver.errors();
  EXPECT_EQ(*set, json({{"ok", true}}));
  driver.send(call("list_instruments", json::object()));
  const auto listed = driver.answer(kAnswer);
  ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no answer") << driver.errors();
  EXPECT_TRUE(driver.finish(kAnswer));

  EXPECT_EQ(outside(), before);
  const json guitar = json::parse(read_file(nylon / "instrument.json"));
  EXPECT_EQ(guitar.value("name", ""), "Nylon") << guitar;
  EXPECT_EQ(guitar.value("libraryPath", ""), "chords/guitars/Nylon") << guitar;
  EXPECT_EQ(listed->dump().find("My amp sim preset"), std::string::npos);
  EXPECT_NE(listed->dump().find("Nylon"), std::string::npos) << *listed;
}

}  // namespace
}  // namespace quiravo::second_location_driver_test
