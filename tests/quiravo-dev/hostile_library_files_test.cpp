// The driver over a library where someone left a named pipe in place of one of
// an instrument folder's files: start-up's passes, the analysis and the
// listing refuse the pipe with a warning and go on, so the instruments are
// listed and loaded instead of the driver waiting for a writer that never
// comes.
#include <sys/stat.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "support/measurable_piano.h"
#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

void write_instrument(const fs::path& folder, int tone) {
  testing::write_measurable_piano(folder, tone);
  write_file(folder / "samples.json", "{}\n");
}

// The tones of the list_instruments answer, or none without one.
std::optional<std::set<int>> listed_tones(const fs::path& answers) {
  for (const std::string& line : read_lines(answers)) {
    const auto answer = nlohmann::json::parse(line, nullptr, false);
    if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].is_array()) continue;
    std::set<int> tones;
    for (const auto& entry : answer["ok"]) tones.insert(entry["tone"].get<int>());
    return tones;
  }
  return std::nullopt;
}

TEST(HostileLibraryFiles, APipeInPlaceOfALibraryFileIsRefusedAndTheRestIsListed) {
  const struct {
    const char* file;  // below the piano's folder, or the category's
    std::set<int> listed;
    bool warned;  // a sample that is no file is never listed, so never opened
  } cases[] = {
      {"Piano_B/samples.json", {301, 302}, true},
      {"Piano_B/instrument.json", {301}, true},
      {"Piano_B/051_dyn1.wav", {301, 302}, false},
      {"Piano_B/_credit.txt", {301, 302}, true},
      {"_order.txt", {301, 302}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    // The user's library, where the listing looks for it.
    const fs::path library = dir / "home" / "Music" / "Quiravo" / "audio";
    const fs::path pianos = library / "chords" / "pianos";
    write_instrument(pianos / "Piano_A", 301);
    write_instrument(pianos / "Piano_B", 302);
    fs::remove(pianos / c.file);
    ASSERT_EQ(::mkfifo((pianos / c.file).c_str(), 0644), 0);
    // Listed, then loaded: the load reads every sample of the instrument.
    write_file(dir / "script.jsonl",
               "{\"cmd\": \"list_instruments\", \"args\": {}}\n"
               "{\"cmd\": \"set_tone\", \"args\": {\"tone\": 302}}\n"
               "{\"wait\": \"instrument-loaded\"}\n");
    // A driver stuck on the pipe is ended by the bound and fails the case.
    const std::string command = quiravo::testing::in_own_home(dir.path()) + "timeout -s KILL 60 '" QUIRAVO_DEV_PROGRAM
                                "' ipc --library '" + library.string() + "' < script.jsonl > answers.txt 2> log.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n"
                                                                << read_file(dir / "log.txt");
    EXPECT_EQ(listed_tones(dir / "answers.txt"), c.listed) << read_file(dir / "answers.txt");
    EXPECT_EQ(read_file(dir / "log.txt").find("is not a regular file") != std::string::npos, c.warned);
  }
}

}  // namespace
}  // namespace quiravo::dev
