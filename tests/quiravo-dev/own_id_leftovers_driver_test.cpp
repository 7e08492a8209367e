// A save through `quiravo-dev ipc --library ROOT` into a folder that holds
// temporaries left under the driver's own process id and id space (an id
// reused after a crash) with the very counters it would take next: the save
// takes free names, the file is whole and carries the new gain, and the
// leftovers, not ours to judge, stay.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/atomic_file.h"
#include "support/driver_child.h"
#include "support/measurable_piano.h"
#include "support/scratch.h"

namespace quiravo::own_id_leftovers_driver_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::call;
using quiravo::testing::DriverChild;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Far more than the writes of a start over a one-instrument library, so the
// save's first names are among them.
constexpr int kLeftovers = 1000;

// A generous bound on each answer: a sanitizer build on busy cores is slow.
constexpr std::chrono::milliseconds kAnswer = std::chrono::minutes(3);

TEST(OwnIdLeftoversDriver, ASaveTakesFreeNamesPastTheLeftoversOfItsOwnId) {
  TempDir dir;
  const fs::path root = dir / "root";
  const fs::path piano = root / "chords" / "pianos" / "Piano";
  quiravo::testing::write_measurable_piano(piano, 901);

  DriverChild driver({.arguments = {"--library", root.string()},
                      .environment = quiravo::testing::own_home(dir.path()),
                      .folder = dir.path()});
  ASSERT_GT(driver.pid(), 0);
  // Once it answers, its start is over: the leftovers go in after the start's
  // own cleanup, as they would after a crash and a reused id.
  driver.send(call("list_instruments", json::object()));
  const auto listed = driver.answer(kAnswer);
  ASSERT_TRUE(listed && listed->contains("ok")) << (listed ? listed->dump() : "no answer") << driver.errors();
  std::vector<fs::path> leftovers;
  for (int n = 0; n < kLeftovers; ++n) {
    // The driver counts its id where this test does.
    leftovers.push_back(piano / temporary_file_name("instrument.json", driver.pid(), n, process_id_space()));
    write_file(leftovers.back(), "{\"half\": ");
  }

  for (const double db : {-6.0, -3.0, -9.0}) {
    SCOPED_TRACE(db);
    driver.send(call("set_instrument_gain", {{"tone", 901}, {"slot", "main"}, {"db", db}, {"persist", true}}));
    const auto saved = driver.answer(kAnswer);
    ASSERT_TRUE(saved) << driver.errors();
    EXPECT_EQ(*saved, json({{"ok", nullptr}}));
    const std::string text = read_file(piano / "instrument.json");
    ASSERT_TRUE(json::accept(text)) << text;
    const json document = json::parse(text);
    EXPECT_EQ(document["behavior"].value("gain", 0.0), db) << document;
    EXPECT_EQ(document.value("id", ""), "Piano") << document;
  }
  EXPECT_TRUE(driver.finish(kAnswer));
  for (const fs::path& leftover : leftovers) EXPECT_EQ(read_file(leftover), "{\"half\": ") << leftover;
}

}  // namespace
}  // namespace quiravo::own_id_leftovers_driver_test
