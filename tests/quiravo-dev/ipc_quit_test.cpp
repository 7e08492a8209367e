// The headless driver quits while its library's analysis pool is busy: over a
// library of 5,000 instruments (an instrument.json and one short WAV each) one
// command and the end of the input make it exit, with thousands of analysis
// jobs still queued and a few running. Ten quits in a row must each exit 0: a
// pool thread left running while the process's statics are destroyed crashed
// some of them (exit 139 or 134).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "support/generated_instrument.h"
#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

constexpr int kInstruments = 5000;
constexpr int kQuits = 10;

// Named and placed as the library passes would write them, so the start
// rewrites none of them and the runs reach their quit soon.
void write_library(const fs::path& root) {
  for (int i = 0; i < kInstruments; ++i) {
    const std::string name = "Inst" + std::to_string(10000 + i);
    const fs::path folder = root / "chords" / "keys" / name;
    write_file(folder / "instrument.json",
               R"({"behavior": {}, "libraryPath": "chords/keys/)" + name + R"(", "name": ")" + name + "\"}");
    testing::write_sine(folder / "060.wav", 60, 0.5, 2400, 48000);
  }
}

std::string log_tail(const fs::path& log) {
  const std::string text = read_file(log);
  return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
}

TEST(IpcQuit, QuitsCleanlyWhileTheAnalysisPoolIsBusy) {
  TempDir dir;
  write_library(dir / "audio");
  write_file(dir / "script.jsonl", "{\"cmd\": \"list_instruments\"}\n");
  fs::create_directories(dir / "home");
  const std::string command = quiravo::testing::in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                              "' ipc --library audio < script.jsonl > answers.txt 2> log.txt";
  for (int run = 1; run <= kQuits; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << log_tail(dir / "log.txt");
    ASSERT_EQ(WEXITSTATUS(status), 0) << log_tail(dir / "log.txt");
    EXPECT_TRUE(read_file(dir / "answers.txt").starts_with("{\"ok\":")) << read_file(dir / "answers.txt");
    // Each run quits with most of the library still waiting to be measured.
    const std::string log = read_file(dir / "log.txt");
    EXPECT_NE(log.find("[analysis] pool draining"), std::string::npos) << log_tail(dir / "log.txt");
  }
}

}  // namespace
}  // namespace quiravo::dev
