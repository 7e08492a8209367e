// The headless driver booting as the application does for a user without a
// library of their own: it finds the shipped library and plays it as it
// ships. Neither start-up's passes nor the background analysis (loudness,
// timbre, release points) write into it, even where it lacks what they
// would measure, and its instruments are listed all the same.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "sample_store/sample_library.h"
#include "shell/app_boot.h"
#include "support/eventually.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using nlohmann::json;
using testing::tree_snapshot;
using testing::write_file;

TEST(ShippedBootDriver, TheShippedLibraryIsPlayedAsItShipsWhileTheAnalysisRuns) {
  testing::TempDir dir;
  app_paths::testing::reset_for_tests();
  app_paths::set_writable_root(dir / "Quiravo");
  app_paths::set_resource_root(dir / "resources");
  fs::create_directories(dir / "Quiravo");
  const fs::path shipped = dir / "resources" / "audio";

  // Instruments that lack a gain, a timbre and release points: a piano (the
  // background analysis would measure it) and a synth (start-up's timbre pass
  // would), each with an identity of its own and long enough samples to measure.
  testing::GeneratedInstrument shape;
  shape.notes = testing::every_third(48, 60);
  shape.layers = 1;
  shape.frames = 24000;
  const struct {
    const char* folder;
    int tone;
    const char* category;
  } instruments[] = {{"chords/pianos/Shipped_Piano", 301, "pianos"}, {"chords/synth_pluck/Shipped_Pluck", 302, "synth_pluck"}};
  for (const auto& instrument : instruments) {
    testing::write_generated_instrument(shipped / instrument.folder, shape);
    write_file(shipped / instrument.folder / "instrument.json",
               json({{"category", instrument.category}, {"coreTone", instrument.tone}, {"id", instrument.folder}})
                   .dump());
  }
  const auto before = tree_snapshot(shipped);

  std::ostringstream out;
  {
    DriverSession session(out, DriverBoot{std::nullopt, nullptr, {}, nullptr, /*find_library=*/true});
    ASSERT_TRUE(session.started()) << out.str();
    const auto library = session.core().states.get<commands::AppState>().sample_library();
    ASSERT_TRUE(library);
    EXPECT_EQ(library->audio_root(), shipped);
    EXPECT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Shipped);
    ASSERT_TRUE(library->analysis_queue());
    EXPECT_TRUE(testing::eventually([&] { return library->analysis_queue()->drained(); }, std::chrono::seconds(60)))
        << "the analysis pool finishes";

    session.run_line(json({{"cmd", "list_instruments"}, {"args", json::object()}}).dump());
    session.wait_idle();
    std::set<int> tones;
    std::istringstream lines(out.str());
    for (std::string line; std::getline(lines, line);) {
      const json answer = json::parse(line);
      if (answer.contains("ok") && answer["ok"].is_array()) {
        for (const json& entry : answer["ok"]) tones.insert(entry["tone"].get<int>());
      }
    }
    EXPECT_EQ(tones, (std::set<int>{301, 302})) << out.str();
  }
  EXPECT_EQ(tree_snapshot(shipped), before) << "the shipped folder is never written";
  EXPECT_FALSE(fs::exists(dir / "Quiravo" / "audio")) << "nor is a library made for the user by just playing";
  catalogue::replace_registry({});
  app_paths::testing::reset_for_tests();
}

}  // namespace
}  // namespace quiravo::dev
