// `quiravo-dev ipc --library ROOT` over a home that has a library of its own:
// ROOT is the library of every call. The instruments listed are ROOT's, a save
// into an instrument writes ROOT's file, a pack installs into ROOT, and the
// home's library keeps every byte.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/measurable_piano.h"
#include "support/own_home.h"
#include "support/pack_writer.h"
#include "support/scratch.h"

namespace quiravo::given_library_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::TempDir;
using quiravo::testing::tree_snapshot;
using quiravo::testing::write_file;

std::string call(const char* name, const json& args) { return json({{"cmd", name}, {"args", args}}).dump() + "\n"; }

TEST(GivenLibraryDriver, EveryCallUsesTheGivenLibraryNotTheHomesOwn) {
  TempDir dir;
  // The home's own library (no user-dirs file: the music folder is home/Music),
  // and the given one; both hold an instrument under tone 901.
  const fs::path home_audio = dir / "home" / "Music" / "Quiravo" / "audio";
  const fs::path root = dir / "root";
  quiravo::testing::write_measurable_piano(home_audio / "chords" / "pianos" / "Home_Piano", 901);
  quiravo::testing::write_measurable_piano(root / "chords" / "pianos" / "Root_Piano", 901);
  quiravo::testing::write_measurable_piano(root / "chords" / "pianos" / "Root_Only", 902);
  write_file(dir / "incoming" / "Cello.quiravo",
             quiravo::testing::pack_of({{"instrument.json", json({{"coreTone", 950}, {"category", "bass"}}).dump()},
                                        {"060_C4.wav", "RIFF"}}));
  const auto home_before = tree_snapshot(home_audio);
  const std::string root_piano_before = read_file(root / "chords" / "pianos" / "Root_Piano" / "instrument.json");

  write_file(dir / "script.jsonl",
             call("list_instruments", json::object()) +
                 call("set_instrument_gain", {{"tone", 901}, {"slot", "main"}, {"db", -6.0}, {"persist", true}}) +
                 call("install_quiravo_pack", {{"path", (dir / "incoming" / "Cello.quiravo").string()}}));
  const std::string command = quiravo::testing::in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM "' ipc --library '" +
                              root.string() + "' < script.jsonl > answers.txt 2> log.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "log.txt");

  std::vector<json> answers;
  for (const std::string& line : read_lines(dir / "answers.txt")) {
    json parsed = json::parse(line);
    if (!parsed.contains("event")) answers.push_back(std::move(parsed));
  }
  ASSERT_EQ(answers.size(), 3u) << read_file(dir / "answers.txt") << read_file(dir / "log.txt");

  // The listing is ROOT's.
  ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
  std::set<std::string> listed;
  for (const json& entry : answers[0]["ok"]) listed.insert(entry["sidecar"].value("id", ""));
  EXPECT_TRUE(listed.contains("Root_Piano")) << answers[0];
  EXPECT_TRUE(listed.contains("Root_Only")) << answers[0];
  EXPECT_FALSE(listed.contains("Home_Piano")) << answers[0];

  // The save went into ROOT's instrument 901.
  EXPECT_EQ(answers[1], json({{"ok", nullptr}}));
  const json saved = json::parse(read_file(root / "chords" / "pianos" / "Root_Piano" / "instrument.json"));
  EXPECT_NE(read_file(root / "chords" / "pianos" / "Root_Piano" / "instrument.json"), root_piano_before);
  EXPECT_EQ(saved["behavior"].value("gain", 0.0), -6.0) << saved;

  // The pack went into ROOT.
  ASSERT_TRUE(answers[2].contains("ok")) << answers[2];
  EXPECT_EQ(answers[2]["ok"]["dest"], (root / "bass" / "imported" / "Cello").string());
  EXPECT_TRUE(fs::exists(root / "bass" / "imported" / "Cello" / "instrument.json"));

  EXPECT_TRUE(tree_snapshot(home_audio) == home_before) << "the home's own library was written";
}

}  // namespace
}  // namespace quiravo::given_library_driver_test
