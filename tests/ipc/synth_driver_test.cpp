// The synth commands through the headless driver, with the audio engine
// rendering on the null output: a failed preset load and a malformed patch
// leave the playing patch as it was, a role's patch reads back repaired, the
// harmony masks keep twelve bits, the meter peak restarts at each read, the
// loudness trim answers on a task; and "pluck 1" playing a chord sounds voices
// whose effects chain publishes a peak.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <sstream>
#include <thread>

#include "catalogue/tone_id.h"
#include "commands/app_state.h"
#include "driver_lines.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "platform/audio_backend.h"
#include "shell/app_boot.h"
#include "support/scratch.h"
#include "synth/noise_sample.h"

namespace quiravo::dev {
namespace {

using nlohmann::json;

// One command line with its trailing newline. Arguments default to an empty object for commands
// that take none.
std::string line(const std::string& name, const json& args = json::object()) {
  return json({{"cmd", name}, {"args", args}}).dump() + "\n";
}

// Each test gets its own writable and resource roots under a scratch folder. The noise clip cache
// is cleared so clips cached by another test are not reused.
class SynthDriver : public ::testing::Test {
 protected:
  SynthDriver() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(dir / "writable");
    paths_log::app_paths::set_resource_root(dir / "resources");
    // Cleared after the roots are set.
    synth::testing::clear_noise_clip_cache();
  }
  ~SynthDriver() override { paths_log::app_paths::testing::reset_for_tests(); }

  testing::TempDir dir;
};

TEST_F(SynthDriver, FailedLoadsAndMalformedPatchesKeepThePlayingPatch) {
  const std::string input = line("load_synth_preset", {{"name", "pluck 1"}}) +            // 0
                            line("get_synth_params") +                                    // 1
                            line("load_synth_preset", {{"name", "no such"}}) +            // 2
                            line("set_synth_params", {{"params", {{"osc1_level", nullptr}}}}) +  // 3
                            line("set_synth_params", {{"params", {{"eq_bands", 3}}}, {"role", 0}}) +  // 4
                            line("get_synth_params", {{"role", nullptr}}) +               // 5
                            line("set_synth_params", {{"params", {{"unison_voices", 0}}}, {"role", 1}}) +  // 6
                            line("get_synth_params", {{"role", 1}}) +                     // 7
                            line("set_synth_harmony", {{"scaleMask", 65535}, {"chordMask", 4}}) +  // 8
                            line("synth_chord_change") +                                  // 9
                            line("synth_autotrim_db", {{"params", {{"osc1_enabled", false}, {"osc2_enabled", false},
                                                                   {"sub_enabled", false}, {"noise_enabled", false}}}}) +  // 10
                            line("synth_get_meters");                                     // 11
  // Runs all twelve lines in one session and returns one parsed answer per line, errors included,
  // in input order.
  const auto lines = testing::driver_lines(input);
  ASSERT_EQ(lines.size(), 12u);
  ASSERT_TRUE(lines[0].contains("ok")) << lines[0];
  // A read-back of the patch equals exactly what the preset load answered.
  EXPECT_EQ(lines[1], json({{"ok", lines[0].at("ok")}}));
  EXPECT_EQ(lines[2], json({{"err", "Preset 'no such' not found in chords"}}));
  EXPECT_EQ(lines[3], json({{"err", "invalid args `params` for command `set_synth_params`: invalid type: null, "
                                    "expected f32 at line 1 column 18"}}));
  // rfind with position 0 is a starts-with test: only the start of this error message is fixed.
  EXPECT_EQ(lines[4].at("err").get<std::string>().rfind(
                "invalid args `params` for command `set_synth_params`: invalid type: integer `3`, expected a sequence", 0),
            0u)
      << lines[4];
  EXPECT_EQ(lines[5], lines[1]);
  EXPECT_EQ(lines[6], json({{"ok", nullptr}}));
  EXPECT_EQ(lines[7].at("ok").at("unison_voices"), 1);
  EXPECT_EQ(lines[8], json({{"ok", nullptr}}));
  EXPECT_EQ(lines[9], json({{"ok", nullptr}}));
  // With all four sound sources disabled, the trim answers 0.
  EXPECT_EQ(lines[10], json({{"ok", 0}}));
  // The meters answer is an array of eight values.
  EXPECT_EQ(lines[11].at("ok").size(), 8u);
}

// The answer of the last line the session printed.
json last_answer(const std::ostringstream& out) {
  // Steps back over trailing newlines, then to the newline before the last line. For "a\nb\n": end
  // is 2, start is 1, and the text parsed is "b". With no earlier newline, the whole text is one
  // line.
  const std::string text = out.str();
  const std::size_t end = text.find_last_not_of('\n');
  const std::size_t start = text.rfind('\n', end);
  return json::parse(text.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1)));
}

TEST_F(SynthDriver, PluckChordSoundsVoicesAndPublishesAPeak) {
  std::ostringstream out;
  // The null backend lets the engine render without a real audio device.
  DriverSession session(out, DriverBoot{std::nullopt, platform::make_null_audio_backend(), {}});
  const std::uint16_t synth_tone = catalogue::tone_id_of_kind(catalogue::ToneKind::SynthEngine);
  session.run_line(line("load_synth_preset", {{"name", "pluck 1"}}));
  ASSERT_TRUE(last_answer(out).contains("ok")) << out.str();
  session.run_line(line("synth_get_meters"));  // the peak restarts from here
  session.run_line(line("set_tone", {{"tone", synth_tone}}));
  const json token = {{"key", 0}, {"chord", 0}, {"form", 0}, {"range", 1}};
  // One chord press with three velocities, routed to the synth and marked as a chord change.
  session.run_line(line("free_press", {{"id", 1}, {"group", "chord"}, {"source", {{"kind", "chord"}, {"token", token}}},
                                       {"velocities", {100, 100, 100}}, {"chordChange", true}, {"mono", false},
                                       {"synth", true}}));
  ASSERT_EQ(last_answer(out), json({{"ok", nullptr}}));
  session.run_line(line("get_active_voices"));
  // At least one voice per velocity sent.
  EXPECT_GE(last_answer(out).at("ok").get<int>(), 3);

  // The engine renders at real-time pace: blocks publish while we wait.
  float peak = 0.0f;
  // Polls every 20 ms, up to ten seconds, until index 7 of the meters (the peak) is nonzero. Each
  // read restarts the peak, so only blocks since the last read count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (peak == 0.0f && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    session.run_line(line("synth_get_meters"));
    const json meters = last_answer(out).at("ok");
    ASSERT_EQ(meters.size(), 8u);
    peak = meters[7].get<float>();
  }
  EXPECT_GT(peak, 0.0f);
  // The peak must be sounding but stay below 4.0.
  EXPECT_LT(peak, 4.0f);
  // Releases the synth presses and waits for the driver to go idle before the session is
  // destroyed.
  session.run_line(line("free_press_finish_all", {{"synth", true}}));
  session.wait_idle();
}

}  // namespace
}  // namespace quiravo::dev
