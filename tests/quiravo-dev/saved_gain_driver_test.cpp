// Gains the player saves while the start-up loudness measurement still waits
// to reach their instruments, through `quiravo-dev ipc --library ROOT` on one
// processor (one measuring worker, taking the folders in order). Another
// program holds the first folder's lock, so the measurement waits there while
// the saves into the seven other instruments are written; once every folder's
// measurement has run, each of the seven still holds the gain saved, 0 dB
// and what rounds to it among them, and the next start measures none of them.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/driver_child.h"
#include "support/eventually.h"
#include "support/lock_holder.h"
#include "support/measurable_piano.h"
#include "support/scratch.h"

namespace quiravo::saved_gain_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::call;
using quiravo::testing::DriverChild;
using quiravo::testing::eventually;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;

// Far above what a step needs, so a loaded machine never ends a wait the test relies on.
constexpr auto kLimit = std::chrono::seconds(180);

// Waits, bounded, for what the driver writes into its log. Its output is read
// meanwhile (a driver blocked on a full pipe would write no more), and the log
// only every 20 ms or so, which leaves the driver's one processor be.
template <class Done>
bool wait_for(DriverChild& driver, Done done) {
  return eventually(
      [&] {
        if (done()) return true;
        if (!driver.next(std::chrono::milliseconds(20))) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return false;
      },
      kLimit);
}

// Whether the log tells what the loudness measurement did with the folder:
// stored a gain, left it, or failed.
bool measurement_ran(const std::string& log, const fs::path& folder) {
  for (const char* end : {" ", ":"}) {
    if (log.find("[loudness] " + folder.string() + end) != std::string::npos) return true;
    if (log.find("[loudness] failed for " + folder.string() + end) != std::string::npos) return true;
  }
  return false;
}

// Starts the driver on the library, its log in the file given.
DriverChild start_driver(const TempDir& dir, const fs::path& root, const fs::path& log) {
  std::vector<std::string> environment = quiravo::testing::own_home(dir.path());
  environment.push_back("QUIRAVO_LOG=info");
  return DriverChild({.arguments = {"--library", root.string()},
                      .environment = environment,
                      .folder = dir.path(),
                      .processor = quiravo::testing::first_processor(),
                      .log = log});
}

TEST(SavedGainDriver, AGainSavedBeforeTheMeasurementReachesItStays) {
  // The gain each of the seven saves asks for, and what the file holds after
  // (one decimal). A gain that rounds to 0 dB is as much the player's as any.
  struct Save {
    double db;
    double stored;
  };
  const Save saves[] = {{4.5, 4.5}, {0.0, 0.0}, {0.04, 0.0}, {-0.04, 0.0}, {1e-7, 0.0}, {-6.0, -6.0}, {4.5, 4.5}};
  TempDir dir;
  const fs::path root = dir / "root";
  std::vector<fs::path> folders;
  for (int i = 1; i <= 8; ++i) {
    const fs::path folder = root / "chords" / "pianos" / ("Piano_" + std::to_string(i));
    quiravo::testing::write_measurable_piano(folder, 900 + i, {{"gain", 0}});
    folders.push_back(folder);
  }
  quiravo::testing::LockHolder holder([&](int ready) {
    const int fd = ::open(folders[0].c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(5);
    quiravo::testing::hold_until_ended(ready);
  });
  ASSERT_TRUE(holder.held());

  const auto log = [&] { return read_file(dir / "log.txt"); };
  {
    DriverChild driver = start_driver(dir, root, dir / "log.txt");
    driver.send(call("list_instruments", json::object()));
    for (int i = 2; i <= 8; ++i) {
      const json args = {{"tone", 900 + i}, {"slot", "main"}, {"db", saves[i - 2].db}, {"persist", true}};
      driver.send(call("set_instrument_gain", args));
    }
    std::vector<json> answers;
    while (answers.size() < 8) {
      const auto answer = driver.answer(kLimit);
      ASSERT_TRUE(answer) << answers.size() << " answers\n" << log();
      answers.push_back(*answer);
    }
    ASSERT_TRUE(answers[0].contains("ok")) << answers[0];
    EXPECT_EQ(answers[0]["ok"].size(), 8u) << answers[0];
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], json({{"ok", nullptr}})) << i;
    holder.end();

    ASSERT_TRUE(wait_for(driver, [&] {
      const std::string text = log();
      return std::all_of(folders.begin(), folders.end(), [&](const fs::path& f) { return measurement_ran(text, f); });
    })) << log();
    EXPECT_TRUE(driver.finish(kLimit));
  }
  const auto expect_saves_kept = [&](const char* when) {
    for (std::size_t i = 1; i < folders.size(); ++i) {
      const json stored = json::parse(read_file(folders[i] / "instrument.json"));
      EXPECT_EQ(stored["behavior"]["gain"], saves[i - 1].stored)
          << when << ", " << folders[i].filename() << " saved as " << saves[i - 1].db << ": " << stored;
    }
  };
  expect_saves_kept("after the first start");
  if (HasFailure()) ADD_FAILURE() << log();

  // The next start: an instrument new to it, last in the measuring order, is
  // measured once the measurement has passed every folder it took.
  const fs::path added = root / "chords" / "pianos" / "Piano_9";
  quiravo::testing::write_measurable_piano(added, 909, {{"gain", 0}});
  const auto next_log = [&] { return read_file(dir / "next-log.txt"); };
  {
    DriverChild driver = start_driver(dir, root, dir / "next-log.txt");
    ASSERT_TRUE(wait_for(driver, [&] { return measurement_ran(next_log(), added); })) << next_log();
    EXPECT_TRUE(driver.finish(kLimit));
  }
  for (std::size_t i = 1; i < folders.size(); ++i) {
    EXPECT_FALSE(measurement_ran(next_log(), folders[i])) << folders[i].filename() << " measured again";
  }
  expect_saves_kept("after the next start");
  if (HasFailure()) ADD_FAILURE() << next_log();
}

}  // namespace
}  // namespace quiravo::saved_gain_driver_test
