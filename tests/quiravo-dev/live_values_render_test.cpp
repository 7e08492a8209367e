// What the player set on an instrument of the second audio location, heard
// through `quiravo-dev render` before and after the same location is set
// again (its records then read from disk once more): a gain saved plays at the
// level a new start plays it at, and a reverb set without saving still rings
// after the notes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/measurable_piano.h"
#include "support/render_child.h"
#include "support/scratch.h"

namespace quiravo::live_values_render_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;

constexpr int kLevelPiano = 950;
constexpr int kTailPiano = 951;

std::string call(const char* name, const json& args, std::optional<int> at_ms = std::nullopt) {
  json line = {{"cmd", name}, {"args", args}};
  if (at_ms) line["at_ms"] = *at_ms;
  return line.dump() + "\n";
}

// Middle C pressed at `down` and let go at `up`, in rendered milliseconds.
std::string note(int id, int down, int up) {
  return call("free_press",
              {{"id", id}, {"group", "chord"}, {"source", {{"kind", "note"}, {"note", 60}}}, {"velocities", {100}},
               {"chordChange", false}, {"mono", false}, {"synth", false}},
              down) +
         call("free_press_end", {{"id", id}, {"finish", true}, {"synth", false}}, up);
}

// The level from `from_ms` to `to_ms`, in dBFS of the mean square of both channels.
double level_dbfs(const quiravo::testing::Wav& wav, int from_ms, int to_ms) {
  const auto frame = [&](int ms) { return static_cast<std::size_t>(ms) * static_cast<std::size_t>(wav.rate) / 1000; };
  const std::vector<float> samples = quiravo::testing::mono(wav, frame(from_ms), frame(to_ms));
  double sum = 0.0;
  for (const float v : samples) sum += static_cast<double>(v) * v;
  return 10.0 * std::log10(std::max(sum / static_cast<double>(std::max<std::size_t>(samples.size(), 1)), 1e-30));
}

class LiveValuesRender : public ::testing::Test {
 protected:
  LiveValuesRender() {
    quiravo::testing::write_measurable_piano(root / "chords" / "pianos" / "Home_Piano", 901);
    const json measured = {{"gain", 0}, {"gainAnalyzed", true}};
    quiravo::testing::write_measurable_piano(second / "chords" / "pianos" / "Level_Piano", kLevelPiano, measured);
    json no_reverb = measured;
    no_reverb["reverb"] = {{"mode", "none"}};
    quiravo::testing::write_measurable_piano(second / "chords" / "pianos" / "Tail_Piano", kTailPiano, no_reverb);
  }

  // The calls that put the location in place and play `tone` without
  // variation, past no compressor or limiter, so that levels add up in dB.
  std::string start(int tone) {
    return call("fx_set_bypass", {{"module", 9}, {"bypassed", true}}) +
           call("fx_set_bypass", {{"module", 11}, {"bypassed", true}}) +
           call("set_gain_variation_enabled", {{"enabled", false}}) +
           call("set_tuning_variation_enabled", {{"enabled", false}}) + set_location() +
           call("set_tone", {{"tone", tone}});
  }
  std::string set_location(std::optional<int> at_ms = std::nullopt) {
    return call("set_audio_second_location", {{"path", second.string()}}, at_ms);
  }
  // A run of its own (a start of the program) over `script`.
  quiravo::testing::Wav run(const std::string& name, const std::string& script, double seconds) {
    const fs::path folder = dir / name;
    fs::create_directories(folder);
    const auto rendered = quiravo::testing::render(
        folder, script, "out.wav --seconds " + std::to_string(seconds) + " --library '" + root.string() + "'");
    EXPECT_EQ(rendered.status, 0) << read_file(folder / "log.txt");
    for (const json& answer : rendered.answers) {
      EXPECT_TRUE(answer.contains("ok") || answer.contains("event")) << name << ": " << answer;
    }
    return quiravo::testing::read_wav(folder / "out.wav");
  }

  TempDir dir;
  fs::path root = dir / "root";
  fs::path second = dir / "drive" / "audio";
};

// +6 dB saved, then the location set again: the note after it plays at the
// level of the same note after a restart, which reads the saved gain.
TEST_F(LiveValuesRender, AGainSavedPlaysAtTheLevelOfARestartAfterTheLocationIsSetAgain) {
  const std::string notes = note(1, 100, 400) + set_location(700) + note(2, 800, 1100);
  const auto live = run("live",
                        start(kLevelPiano) +
                            call("set_instrument_gain", {{"tone", kLevelPiano}, {"slot", "main"}, {"db", 6}, {"persist", true}}) +
                            notes,
                        1.5);
  const json saved = json::parse(read_file(second / "chords" / "pianos" / "Level_Piano" / "instrument.json"));
  ASSERT_EQ(saved["behavior"]["gain"], 6) << saved;
  const auto restarted = run("restarted", start(kLevelPiano) + notes, 1.5);

  const double before = level_dbfs(live, 150, 350);
  const double after = level_dbfs(live, 850, 1050);
  ASSERT_GT(before, -40.0) << "the note sounds";
  EXPECT_NEAR(before, level_dbfs(restarted, 150, 350), 0.05) << "the saved level, heard at once";
  EXPECT_NEAR(after, level_dbfs(restarted, 850, 1050), 0.05) << "after the location is set again";
  EXPECT_NEAR(after, before, 0.05);
}

// A long release tail set without saving, over a file that holds none: the
// notes before and after the location is set again ring alike.
TEST_F(LiveValuesRender, AReverbSetWithoutSavingRingsAfterTheLocationIsSetAgain) {
  const auto live = run("live",
                        start(kTailPiano) +
                            call("set_instrument_reverb", {{"tone", kTailPiano}, {"wet", 0}, {"decaySecs", 2.0},
                                                           {"brightness", 0.5}, {"persist", false}}) +
                            note(1, 100, 300) + set_location(1000) + note(2, 1100, 1300),
                        2.2);
  const double before = level_dbfs(live, 500, 900);
  const double after = level_dbfs(live, 1500, 1900);
  ASSERT_GT(before, -80.0) << "the tail rings";
  EXPECT_NEAR(after, before, 0.5);
}

}  // namespace
}  // namespace quiravo::live_values_render_test
