// A take cut short by a killed process, end to end through the program: the
// driver records a held note of a generated sine instrument, is killed with
// SIGKILL once five seconds have passed and its file holds four and a half,
// and the next start moves the pass into
// "Abandoned Recordings" with its sizes written to match the audio it holds.
// A second process started beside one that is recording leaves that take alone,
// and the first process's stop commits all of it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <vector>
#include <thread>

#include "support/eventually.h"
#include "support/generated_instrument.h"
#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::in_own_home;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

std::string call(const std::string& name, nlohmann::json args) {
  return nlohmann::json({{"cmd", name}, {"args", std::move(args)}}).dump() + "\n";
}

TEST(AbandonedTake, AKilledRecordingIsRecoveredByTheNextStart) {
  TempDir dir;
  fs::create_directories(dir / "home");
  testing::GeneratedInstrument shape;
  shape.notes = {69};
  shape.frames = 96000;
  testing::write_generated_instrument(dir / "audio" / "chords" / "pianos" / "Test_Piano", shape);
  const std::string listing =
      in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM "' library audio --quiet > registry.json 2> library.log";
  ASSERT_EQ(std::system(listing.c_str()), 0) << read_file(dir / "library.log");
  const int tone = nlohmann::json::parse(read_file(dir / "registry.json"))[0]["toneId"].get<int>();

  write_file(dir / "script.jsonl",
             call("set_tone", {{"tone", tone}}) + "{\"wait\": \"instrument-loaded\"}\n" +
                 call("start_audio_recording", {{"takeId", "Held"}, {"stems", {"master"}}, {"armed", true}}) +
                 call("free_take_start", nlohmann::json::object()) +
                 call("free_press", {{"id", 1},
                                     {"group", "chord"},
                                     {"source", {{"kind", "note"}, {"note", 69}}},
                                     {"velocities", {100}},
                                     {"chordChange", false},
                                     {"mono", false},
                                     {"synth", false}}));
  // The script, then an input that stays open: the note is held until the kill.
  const std::string run = in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                          "' ipc --library audio < fifo > answers.txt 2> log.txt";
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const pid_t feeder = ::fork();
  ASSERT_GE(feeder, 0);
  if (feeder == 0) {
    // Open until the feeder is killed below (the sleep is the feeder then):
    // an input that closed first would end the take cleanly, before its kill.
    const std::string feed = "cat '" + (dir / "script.jsonl").string() + "'; exec sleep 600";
    const std::string redirected = "exec > '" + (dir / "fifo").string() + "'; " + feed;
    ::execl("/bin/sh", "sh", "-c", redirected.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Once the take's file holds four and a half seconds (at least five seconds
  // after it started): on a busy machine the engine may fall behind the clock.
  for (int i = 0; i < 600 && read_file(dir / "log.txt").find("[rec] started take Held") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  std::this_thread::sleep_for(std::chrono::seconds(5));
  const auto written = [&] {
    std::uintmax_t size = 0;
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path(), ec))
      if (entry.path().filename() == "master.wav") size = std::max(size, entry.file_size(ec));
    return size;
  };
  for (int i = 0; i < 600 && written() < 44 + 6 * 48000 * 9 / 2; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::kill(feeder, SIGKILL);
  ::waitpid(feeder, &status, 0);
  EXPECT_NE(read_file(dir / "log.txt").find("[rec] started take Held"), std::string::npos) << read_file(dir / "log.txt");

  const std::string next = in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM "' ipc < /dev/null > answers2.txt 2> log2.txt";
  ASSERT_EQ(std::system(next.c_str()), 0) << read_file(dir / "log2.txt");
  EXPECT_NE(read_file(dir / "log2.txt").find("[rec-recover] recovered abandoned take"), std::string::npos)
      << read_file(dir / "log2.txt");

  // Wherever the writable root is, the one recovered pass holds master.wav.
  std::optional<fs::path> moved;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    if (entry.path().filename() == "master.wav" &&
        entry.path().parent_path().parent_path().filename() == "Abandoned Recordings")
      moved = entry.path();
  }
  ASSERT_TRUE(moved.has_value());
  const std::string bytes = read_file(*moved);
  ASSERT_GE(bytes.size(), 44u);
  const std::uint32_t data = u32_at(bytes, 40);
  EXPECT_EQ(data, bytes.size() - 44);
  EXPECT_EQ(u32_at(bytes, 4), data + 36);
  EXPECT_EQ(data % 6, 0u);
  EXPECT_GE(data / 6, 4u * 48000) << "at least the first four seconds";
  // The held note is in the file.
  std::int32_t peak = 0;
  for (std::size_t at = 44; at + 6 <= bytes.size(); at += 6) {
    std::uint32_t u = static_cast<std::uint8_t>(bytes[at]) | (static_cast<std::uint8_t>(bytes[at + 1]) << 8) |
                      (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + 2])) << 16);
    if (u & 0x800000u) u |= 0xFF000000u;
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(u)));
  }
  EXPECT_GT(peak, 8388607 / 100) << read_file(dir / "answers.txt");
}

std::vector<std::string> lines_of(const fs::path& file) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(file));
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

// The recordings folder: the one that holds `relative` somewhere below `dir`.
std::optional<fs::path> folder_holding(const fs::path& dir, const fs::path& relative) {
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_directory() && fs::exists(entry.path() / relative)) return entry.path();
  return std::nullopt;
}

TEST(AbandonedTake, AnotherProcessStartingLeavesARunningTakeAlone) {
  for (const bool armed : {true, false}) {
    SCOPED_TRACE(armed ? "armed take" : "live take");
    TempDir dir;
    fs::create_directories(dir / "home");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string run = in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM
                            "' ipc < fifo > answers.txt 2> log.txt";
    const pid_t first = ::fork();
    ASSERT_GE(first, 0);
    if (first == 0) {
      ::execl("/bin/sh", "sh", "-c", run.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const int input = ::open((dir / "fifo").c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    const auto send = [&](const std::string& line) {
      ASSERT_EQ(::write(input, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    };
    send(call("start_audio_recording", {{"takeId", "Live"}, {"stems", {"master"}}, {"armed", armed}}));
    ASSERT_TRUE(testing::eventually([&] { return lines_of(dir / "answers.txt").size() == 1; },
                                    std::chrono::seconds(60)))
        << read_file(dir / "log.txt");
    ASSERT_EQ(lines_of(dir / "answers.txt")[0], "{\"ok\":null}");

    const std::string second = in_own_home(dir.path()) + "'" QUIRAVO_DEV_PROGRAM "' ipc < /dev/null > answers2.txt 2> log2.txt";
    ASSERT_EQ(std::system(second.c_str()), 0) << read_file(dir / "log2.txt");
    EXPECT_EQ(read_file(dir / "log2.txt").find("[rec-recover] recovered abandoned take"), std::string::npos)
        << read_file(dir / "log2.txt");

    const std::vector<std::uint8_t> midi = {0x4D, 0x54, 0x68, 0x64, 0, 0, 0, 6, 0, 0, 0, 1, 0, 96};
    send(call("stop_audio_recording",
              {{"looping", false}, {"midiBytes", midi}, {"chords", {"Am", "F", "C"}}}));
    ::close(input);
    int status = 0;
    ASSERT_EQ(::waitpid(first, &status, 0), first);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_file(dir / "log.txt");

    const std::vector<std::string> answers = lines_of(dir / "answers.txt");
    ASSERT_EQ(answers.size(), 2u) << read_file(dir / "log.txt");
    const auto stopped = nlohmann::json::parse(answers[1]);
    ASSERT_TRUE(stopped.contains("ok")) << answers[1];
    // A take with no sound keeps no audio file; the MIDI and the chords are
    // written whole, and an audio file that is kept is whole too.
    const std::vector<std::string> files = stopped["ok"]["files"].get<std::vector<std::string>>();
    ASSERT_GE(files.size(), 2u) << answers[1];
    const std::optional<fs::path> recordings = folder_holding(dir.path(), files[0]);
    ASSERT_TRUE(recordings.has_value()) << answers[1];
    std::size_t mids = 0;
    std::size_t texts = 0;
    for (const std::string& file : files) {
      const std::string bytes = read_file(*recordings / file);
      if (file.ends_with(".mid")) {
        ++mids;
        EXPECT_EQ(bytes, std::string(midi.begin(), midi.end()));
      } else if (file.ends_with(".txt")) {
        ++texts;
        EXPECT_EQ(bytes, "Am\nF\nC\n");
      } else {
        ASSERT_TRUE(file.ends_with(".wav")) << file;
        ASSERT_GE(bytes.size(), 44u) << file;
        EXPECT_EQ(bytes.substr(0, 4), "RIFF");
        EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
      }
    }
    EXPECT_EQ(mids, 1u) << answers[1];
    EXPECT_EQ(texts, 1u) << answers[1];
    // Nothing is left behind as an abandoned or hidden pass.
    for (const auto& entry : fs::directory_iterator(*recordings)) {
      const std::string name = entry.path().filename().string();
      EXPECT_FALSE(name.starts_with(".rec_")) << name;
      EXPECT_NE(name, "Abandoned Recordings");
    }
  }
}

}  // namespace
}  // namespace quiravo::dev
