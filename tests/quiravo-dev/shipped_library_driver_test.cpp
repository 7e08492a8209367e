// The headless driver over the default library the build writes: each of the
// thirteen factory instruments, chosen as the page chooses one, loads fully
// without a load failure or a release point outside its sample and sounds a
// chord pressed on it, and the library
// is played as it ships, without a byte, a time or an inode changed.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/library_fixture.h"
#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The tone numbers of the factory instruments.
const std::vector<int> kFactoryTones{13, 26, 8, 45, 47, 21, 23, 154, 85, 107, 86, 83, 113};

std::string press(int id, int note) {
  return "{\"cmd\": \"free_press\", \"args\": {\"id\": " + std::to_string(id) +
         ", \"group\": \"chord\", \"source\": {\"kind\": \"note\", \"note\": " + std::to_string(note) +
         "}, \"velocities\": [100], \"chordChange\": false, \"mono\": false, \"synth\": false}}\n";
}

std::smatch search_line(const std::string& text, const std::regex& pattern) {
  std::smatch found;
  std::regex_search(text, found, pattern);
  return found;
}

std::size_t count_of(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

TEST(ShippedLibraryDriver, EachFactoryInstrumentLoadsFullyAndSoundsAChord) {
  const fs::path shipped = fs::path(QUIRAVO_BUILD_RESOURCES) / "audio";
  ASSERT_TRUE(fs::is_directory(shipped)) << "the build writes " << shipped;
  TempDir dir;
  fs::copy(shipped, dir / "audio", fs::copy_options::recursive);
  const auto before = snapshot(dir / "audio");

  // Per instrument: choose it, wait for its load, press an E minor chord (in
  // the glockenspiel's range too), count the voices, let go.
  std::string script;
  for (const int tone : kFactoryTones) {
    script += "{\"cmd\": \"set_tone\", \"args\": {\"tone\": " + std::to_string(tone) + "}}\n";
    script += "{\"wait\": \"instrument-loaded\"}\n";
    script += press(1, 76) + press(2, 79) + press(3, 83);
    script += "{\"cmd\": \"get_active_voices\"}\n";
    script += "{\"cmd\": \"free_press_finish_all\", \"args\": {\"synth\": false, \"immediate\": true}}\n";
  }
  write_file(dir / "script.jsonl", script);
  fs::create_directories(dir / "home");
  const std::string command = quiravo::testing::in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                              "' ipc --library audio < script.jsonl > answers.txt 2> log.txt";
  ASSERT_EQ(std::system(command.c_str()), 0) << read_file(dir / "log.txt");

  const std::string log = read_file(dir / "log.txt");
  const std::vector<std::string> lines = read_lines(dir / "answers.txt");
  ASSERT_EQ(lines.size(), kFactoryTones.size() * 6) << read_file(dir / "answers.txt");
  for (std::size_t i = 0; i < kFactoryTones.size(); ++i) {
    SCOPED_TRACE("tone " + std::to_string(kFactoryTones[i]));
    for (std::size_t k = 0; k < 6; ++k) {
      const nlohmann::json answer = nlohmann::json::parse(lines[i * 6 + k]);
      if (k == 4) {
        ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_number()) << answer;
        EXPECT_GT(answer["ok"].get<int>(), 0) << "the chord sounds";
      } else {
        EXPECT_EQ(answer, nlohmann::json({{"ok", nullptr}}));
      }
    }
  }
  // Each instrument loads fully. A busy machine may report one twice (a load
  // asked again while it completes), so the loader's lines are looked up by
  // the name each choice logs.
  for (const int tone : kFactoryTones) {
    const std::smatch found = search_line(log, std::regex("set_tone called: tone=" + std::to_string(tone) + " \\((\\w+)\\)"));
    ASSERT_FALSE(found.empty()) << "tone " << tone << " was never chosen\n" << log;
    const std::string name = found[1];
    EXPECT_GE(count_of(log, "[loader] " + name + " fully loaded") + count_of(log, "[loader] " + name + " already fully loaded"),
              1u)
        << name << "\n" << log;
  }
  EXPECT_EQ(count_of(log, "LOAD FAILED"), 0u);
  EXPECT_EQ(count_of(log, "Release point out of range"), 0u) << "every shipped release point lies inside its sample";
  EXPECT_EQ(count_of(log, "ERROR"), 0u);
  EXPECT_TRUE(snapshot(dir / "audio") == before) << "the shipped library is played without a write";
}

}  // namespace
}  // namespace quiravo::dev
