// The fret commands through the headless driver: their answers without a
// library, and over a generated guitar the warm-up on a "fret-warm" thread
// (a named slot set first, an unknown slot name setting none), the muted
// strings the folder holds and a chord announcement reports, and palm mutes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "driver_lines.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "sample_store/sample_library.h"
#include "shell/app_boot.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the {"cmd", "args"} shape that each driver input line takes.
json command(const std::string& name, const json& args) { return json({{"cmd", name}, {"args", args}}); }

// Parses a session's whole output one line at a time; a line that is not JSON makes json::parse
// throw.
std::vector<json> lines_of(const std::string& text) {
  std::vector<json> out;
  std::istringstream reader(text);
  for (std::string line; std::getline(reader, line);) out.push_back(json::parse(line));
  return out;
}

// Points the writable and resource roots into the scratch folder for each test. On teardown it
// empties the instrument registry and resets the paths, so a later test sees neither this guitar
// nor roots in a folder that is gone.
class FretDriver : public ::testing::Test {
 protected:
  FretDriver() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(dir / "writable");
    paths_log::app_paths::set_resource_root(dir / "resources");
  }
  ~FretDriver() override {
    catalogue::replace_registry({});
    paths_log::app_paths::testing::reset_for_tests();
  }

  testing::TempDir dir;
};

// Without a library the string, null and absent slot forms all answer null, and the muted-string
// and chord-context calls answer empty arrays. The last two calls, a numeric slot and a chord
// context without notes, still fail their argument checks.
TEST_F(FretDriver, WithoutALibraryEachAnswersItsDefault) {
  const std::vector<json> calls = {
      command("warm_fret_layers", {{"tone", 5}, {"slot", "main"}}),
      command("warm_fret_layers", {{"tone", 5}, {"slot", nullptr}}),
      json({{"cmd", "warm_fret_layers"}, {"args", {{"tone", 5}}}}),
      command("get_muted_string_availability", {{"tone", 5}}),
      command("set_fret_chord_context", {{"tone", 5}, {"bass", 40}, {"notes", {40}}}),
      command("set_fret_chord_context", {{"tone", 5}, {"bass", 40}, {"notes", json::array()}, {"capo", nullptr}}),
      // A shared object named in the payload is not read from it.
      command("has_palm_mutes", {{"tone", 5}, {"state", {{"x", 1}}}}),
      command("warm_fret_layers", {{"tone", 5}, {"slot", 1}}),
      command("set_fret_chord_context", {{"tone", 5}, {"bass", 40}}),
  };
  std::string input;
  for (const json& call : calls) input += call.dump() + "\n";
  const auto lines = testing::driver_lines(input);
  ASSERT_EQ(lines.size(), calls.size());
  for (std::size_t i : {0u, 1u, 2u}) EXPECT_EQ(lines[i], json({{"ok", nullptr}})) << i;
  for (std::size_t i : {3u, 4u, 5u}) EXPECT_EQ(lines[i], json({{"ok", json::array()}})) << i;
  EXPECT_EQ(lines[6], json({{"ok", false}}));
  EXPECT_TRUE(lines[7].contains("err")) << lines[7];
  EXPECT_TRUE(lines[8].contains("err")) << lines[8];
}

TEST_F(FretDriver, WarmUpMutedStringsAndPalmMutesOverAGuitar) {
  const fs::path guitar = dir / "audio" / "chords" / "guitars" / "Test_Guitar";
  // The two numbered folders "3" and "5" each hold the same three notes. The warm-up below should
  // yield one layer entry per folder.
  for (const char* folder : {"3", "5"}) {
    for (const int note : {40, 45, 50}) {
      testing::write_sine(guitar / folder / (testing::note_stem(note) + "_dyn2.wav"), note, 0.5, 256, 48000);
    }
  }
  // The muted-string answers below expect {2, 5}, the numbers in these two file names.
  testing::write_sine(guitar / "3" / "s2x.wav", 60, 0.3, 256, 48000);
  testing::write_sine(guitar / "5" / "s5x_dyn2.wav", 60, 0.3, 256, 48000);
  // One palm-mute file at the folder root, so has_palm_mutes answers true for this guitar.
  testing::write_sine(guitar / "040_pm.wav", 40, 0.3, 256, 48000);

  // The first start writes the folder's sidecars, which name its tone.
  testing::driver_lines("{\"cmd\": \"get_active_voices\"}\n", dir / "audio");
  // The tone is read back from the sidecar instead of being assumed, because the first start
  // assigns it.
  const int tone = json::parse(testing::read_file(guitar / "instrument.json")).at("coreTone").get<int>();

  std::ostringstream out;
  {
    // The session is kept open so the test can look into the core's sample library while commands
    // run. out collects both the answers and the events.
    DriverSession session(out, DriverBoot{dir / "audio", nullptr, {}});
    ASSERT_TRUE(session.started());
    const auto library = session.core().states.get<commands::AppState>().sample_library();
    ASSERT_TRUE(library);
    const catalogue::ToneId guitar_tone = catalogue::tone_from_id(static_cast<std::uint16_t>(tone));
    // The entry appears empty as the load starts; the articulation sets come last.
    auto settled = [&] { return library->store().read()->stac_sets.contains(guitar_tone); };

    // The warm-up runs off the command path, so the test polls until the articulation sets appear.
    session.run_line(command("warm_fret_layers", {{"tone", tone}, {"slot", "main"}}).dump());
    // This one deadline also bounds the second wait below, so both waits together get 20 s.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!settled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(settled());
    {
      auto store = library->store().read();
      const auto& layers = store->fret_layers.at(guitar_tone);
      // One entry per numbered folder. The second entry is folder 5, and its inner index 1 holds
      // the three notes written there.
      ASSERT_EQ(layers.size(), 2u);
      EXPECT_EQ(layers[1].folder_number, 5);
      EXPECT_EQ(layers[1].layers[1].size(), 3u);
    }
    // Slot "main" is index 0 of the active tone slots.
    EXPECT_EQ(library->active_tone_slots().snapshot()[0], guitar_tone);

    // A slot name in capitals names no slot: "main" keeps the guitar.
    session.run_line(command("warm_fret_layers", {{"tone", 3}, {"slot", "Main"}}).dump());
    // Its warm-up still runs (the tone has no folder, so it settles empty).
    const catalogue::ToneId other = catalogue::tone_from_id(3);
    // Tone 3 has no folder and never gets articulation sets, so this waits instead for its
    // fret_layers entry, which settles empty.
    while (!library->store().read()->fret_layers.contains(other) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(library->store().read()->fret_layers.at(other).empty());
    const auto slots = library->active_tone_slots().snapshot();
    EXPECT_EQ(slots[0], guitar_tone);
    // Slots 1 and 2 stay empty, which shows that "Main" set no slot at all.
    EXPECT_TRUE(slots[1].is_none() && slots[2].is_none());

    session.run_line(command("get_muted_string_availability", {{"tone", tone}}).dump());
    session.run_line(command("set_fret_chord_context", {{"tone", tone}, {"bass", 40}, {"notes", {40, 45}}, {"capo", nullptr}}).dump());
    session.run_line(command("has_palm_mutes", {{"tone", tone}}).dump());
    session.run_line(command("has_palm_mutes", {{"tone", 3}}).dump());
    // Waits for the queued commands to finish, so the chord positions are stored before the store
    // is read.
    session.wait_idle();
    auto store = library->store().read();
    ASSERT_TRUE(store->fret_chord_positions.contains(guitar_tone));
    // Two positions, one for each note in {40, 45}.
    EXPECT_EQ(store->fret_chord_positions.at(guitar_tone).size(), 2u);
  }
  // Events are dropped, leaving the six answers in the order the run_line calls were made.
  std::vector<json> answers;
  for (const json& line : lines_of(out.str()))
    if (!line.contains("event")) answers.push_back(line);
  ASSERT_EQ(answers.size(), 6u) << out.str();
  EXPECT_EQ(answers[0], json({{"ok", nullptr}}));
  EXPECT_EQ(answers[1], json({{"ok", nullptr}}));
  // Both muted-string availability and the chord announcement report strings 2 and 5. Palm mutes
  // are true for the guitar and false for tone 3, which has no folder.
  EXPECT_EQ(answers[2], json({{"ok", {2, 5}}}));
  EXPECT_EQ(answers[3], json({{"ok", {2, 5}}}));
  EXPECT_EQ(answers[4], json({{"ok", true}}));
  EXPECT_EQ(answers[5], json({{"ok", false}}));
}

}  // namespace
}  // namespace quiravo::dev
