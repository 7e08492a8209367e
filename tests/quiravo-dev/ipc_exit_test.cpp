// How `quiravo-dev ipc` ends when its input closes right after calls that put
// work on the runtime's pools: the saves asked for last are written, in the
// order asked, and no worker of the runtime is left running when the program
// exits (a probe preloaded into it lists the threads still there at its exit).
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/wait.h>

#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/exit_thread_probe.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::ipc_exit_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::read_file;
using quiravo::testing::read_lines;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

std::string call(const char* name, const json& args) { return json({{"cmd", name}, {"args", args}}).dump() + "\n"; }

TEST(IpcExit, SavesAskedForLastLandAndNoRuntimeWorkerOutlivesTheProgram) {
  TempDir dir;
  const fs::path piano = dir / "root" / "chords" / "pianos" / "Piano";
  quiravo::testing::write_generated_instrument(piano, quiravo::testing::measurable_instrument());
  write_file(piano / "instrument.json", json({{"category", "pianos"}, {"coreTone", 901}, {"id", "Piano"}}).dump(2));

  // A task call (the asynchronous pool, which hands its write to the blocking
  // pool), then saves into one file queued one behind the other on the
  // blocking pool; the input ends at once.
  const std::vector<double> gains = {-1.0, -2.5, -4.0, -5.5, -7.0};
  std::string script = call("frontend_error_log", {{"lines", {"page line"}}, {"session", nullptr}});
  for (const double db : gains)
    script += call("set_instrument_gain", {{"tone", 901}, {"slot", "main"}, {"db", db}, {"persist", true}});
  write_file(dir / "script.jsonl", script);

  const fs::path left = dir / "threads-left.txt";
  const std::string command = "cd '" + dir.path().string() + "' && env -u XDG_MUSIC_DIR HOME='" +
                              (dir / "home").string() + "' XDG_STATE_HOME='" + (dir / "state").string() +
                              "' XDG_DATA_HOME='" + (dir / "data").string() + "' XDG_CONFIG_HOME='" +
                              (dir / "config").string() + "' " + quiravo::testing::exit_thread_probe_environment(left) +
                              "'" QUIRAVO_DEV_PROGRAM "' ipc --library root < script.jsonl > answers.txt 2> log.txt";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << "\n" << read_file(dir / "log.txt");
  ASSERT_EQ(WEXITSTATUS(status), 0) << read_file(dir / "log.txt");

  std::vector<json> answers;
  for (const std::string& line : read_lines(dir / "answers.txt")) {
    json parsed = json::parse(line);
    if (!parsed.contains("event")) answers.push_back(std::move(parsed));
  }
  ASSERT_EQ(answers.size(), gains.size() + 1) << read_file(dir / "answers.txt") << read_file(dir / "log.txt");
  for (const json& answer : answers) EXPECT_EQ(answer, json({{"ok", nullptr}}));
  // The last save asked for is the one the file keeps.
  const json saved = json::parse(read_file(piano / "instrument.json"));
  EXPECT_EQ(saved["behavior"].value("gain", 0.0), gains.back()) << saved;

  // The probe wrote its list (empty or not): it ran at the exit.
  ASSERT_TRUE(fs::exists(left)) << "the probe did not run\n" << read_file(dir / "log.txt");
  std::string listed;
  std::size_t workers = 0;
  for (const std::string& name : read_lines(left)) {
    listed += name + "\n";
    if (name == "async-worker" || name == "blocking-worker") ++workers;
  }
  EXPECT_EQ(workers, 0u) << "threads still running at the exit:\n" << listed;
}

}  // namespace
}  // namespace quiravo::ipc_exit_test
