// How `quiravo-dev ipc` ends when its input closes right after calls that put
// work on the runtime's pools: the saves asked for last are written, in the
// order asked, and no worker of the runtime is left running when the program
// exits (a probe preloaded into it lists the threads still there at its exit);
// nor is the trackpad's device thread, when the trackpad mode is on at the end.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/touchpad.h"
#include "support/driver_child.h"
#include "support/exit_thread_probe.h"
#include "support/measurable_piano.h"
#include "support/scratch.h"

namespace quiravo::ipc_exit_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::call;
using quiravo::testing::DriverChild;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;

TEST(IpcExit, SavesAskedForLastLandAndNoRuntimeWorkerOutlivesTheProgram) {
  TempDir dir;
  const fs::path piano = dir / "root" / "chords" / "pianos" / "Piano";
  quiravo::testing::write_measurable_piano(piano, 901);

  // A task call (the asynchronous pool, which hands its write to the blocking
  // pool), then saves into one file queued one behind the other on the
  // blocking pool; the input ends at once.
  const std::vector<double> gains = {-1.0, -2.5, -4.0, -5.5, -7.0};
  std::vector<std::string> script{call("frontend_error_log", {{"lines", {"page line"}}, {"session", nullptr}})};
  for (const double db : gains)
    script.push_back(call("set_instrument_gain", {{"tone", 901}, {"slot", "main"}, {"db", db}, {"persist", true}}));

  const fs::path left = dir / "threads-left.txt";
  std::vector<std::string> environment = quiravo::testing::own_home(dir.path());
  for (std::string& entry : quiravo::testing::exit_thread_probe_entries(left)) environment.push_back(std::move(entry));
  DriverChild driver({.arguments = {"--library", "root"}, .environment = environment, .folder = dir.path()});
  for (const std::string& line : script) driver.send(line);
  ASSERT_TRUE(driver.finish());

  // The driver has exited: what is left of its output is read at once, up to
  // its end.
  std::vector<json> answers;
  while (const auto answer = driver.answer(std::chrono::seconds(10))) answers.push_back(*answer);
  ASSERT_EQ(answers.size(), gains.size() + 1) << driver.errors();
  for (const json& answer : answers) EXPECT_EQ(answer, json({{"ok", nullptr}}));
  // The last save asked for is the one the file keeps.
  const json saved = json::parse(read_file(piano / "instrument.json"));
  EXPECT_EQ(saved["behavior"].value("gain", 0.0), gains.back()) << saved;

  const quiravo::testing::ThreadsLeft threads = quiravo::testing::threads_left(left);
  ASSERT_TRUE(threads.probed) << "the probe did not run\n" << driver.errors();
  EXPECT_EQ(threads.runtime_workers(), 0u) << "threads still running at the exit:\n" << threads.listing();
}

// The mode left on when the input closes: the device thread waits for a
// touchpad to appear (or reads the one it found) until the driver's core ends,
// which must end it, as nothing else would.
TEST(IpcExit, TheTrackpadsDeviceThreadEndsWithTheDriver) {
  if (!quiravo::platform::scan_touchpads("/sys/class/input", "/dev/input").empty()) {
    GTEST_SKIP() << "this machine has a touchpad, which the trackpad mode would grab";
  }
  TempDir dir;
  const fs::path left = dir / "threads-left.txt";
  std::vector<std::string> environment = quiravo::testing::own_home(dir.path());
  for (std::string& entry : quiravo::testing::exit_thread_probe_entries(left)) environment.push_back(std::move(entry));
  DriverChild driver({.environment = environment});
  driver.send(call("start_trackpad_mode", {{"mode", "piano"}}));
  const auto started = driver.answer(DriverChild::kStartLimit);
  ASSERT_EQ(started, json({{"ok", false}})) << driver.errors();
  ASSERT_NE(driver.errors().find("[trackpad] first enable"), std::string::npos) << driver.errors();
  ASSERT_TRUE(driver.finish());

  const quiravo::testing::ThreadsLeft threads = quiravo::testing::threads_left(left);
  ASSERT_TRUE(threads.probed) << "the probe did not run\n" << driver.errors();
  EXPECT_EQ(std::count(threads.names.begin(), threads.names.end(), "trackpad-device"), 0)
      << "threads still running at the exit:\n" << threads.listing();
}

}  // namespace
}  // namespace quiravo::ipc_exit_test
