// Free play through the headless driver over a generated library: a chord
// press sounds one voice per note of the chord and the chord view names them.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/json_read.h"
#include "driver_lines.h"
#include "paths_log/app_paths.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

TEST(FreePlayDriver, AChordPressSoundsItsNotes) {
  testing::TempDir dir;
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir / "writable");
  paths_log::app_paths::set_resource_root(dir / "resources");
  testing::GeneratedInstrument shape;
  shape.notes = testing::every_third(24, 96);
  shape.layers = 1;
  shape.frames = 48000;
  const auto folder = dir / "audio" / "chords" / "pianos" / "Test_Piano";
  testing::write_generated_instrument(folder, shape);

  // The first start writes the folder's sidecars, which name its tone.
  testing::driver_lines("{\"cmd\": \"get_active_voices\"}\n", dir / "audio");
  const auto sidecar = nlohmann::json::parse(testing::read_file(folder / "instrument.json"));
  const int tone = sidecar.at("coreTone").get<int>();

  const nlohmann::json token = {{"key", 0}, {"chord", 4}, {"form", 1}, {"range", 1}};  // G7 in C
  const nlohmann::json press = {
      {"cmd", "free_press"},
      {"args",
       {{"id", 1}, {"group", "chord"}, {"source", {{"kind", "chord"}, {"token", token}}}, {"velocities", {100, 100, 100, 100}},
        {"chordChange", true}, {"mono", false}, {"synth", false}}}};
  const auto lines = testing::driver_lines(
      nlohmann::json({{"cmd", "set_tone"}, {"args", {{"tone", tone}}}}).dump() + "\n" +
          "{\"wait\": \"instrument-loaded\"}\n" + press.dump() +
          "\n{\"cmd\": \"get_active_voices\"}\n" +
          nlohmann::json({{"cmd", "free_chord_view"}, {"args", {{"token", token}}}}).dump() + "\n",
      dir / "audio");
  paths_log::app_paths::testing::reset_for_tests();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1], nlohmann::json({{"ok", nullptr}})) << lines[1];
  EXPECT_EQ(lines[2], nlohmann::json({{"ok", 4}})) << lines[2];
  EXPECT_EQ(lines[3], nlohmann::json({{"ok", {{"G2"}, {"B3"}, {"D4"}, {"F4"}}}})) << lines[3];
}

}  // namespace
}  // namespace quiravo::dev
