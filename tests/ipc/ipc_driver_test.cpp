// The headless driver: one answer line per call in call order (task answers
// included), malformed lines, and page events that take no answer.
#include "ipc_driver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <sstream>
#include <vector>

#include "driver_lines.h"
#include "paths_log/app_paths.h"
#include "support/generated_instrument.h"
#include "support/pack_writer.h"
#include "support/scratch.h"
#include "synth/expression_table.h"

namespace quiravo::dev {
namespace {

using testing::read_file;
using testing::RecordingLogger;

// Passes no library root, so these runs have no sample library.
std::vector<nlohmann::json> run(const std::string& input) { return testing::driver_lines(input); }

TEST(IpcDriver, AnswersEachLineInOrder) {
  // Nine input lines give seven answers. The blank line and the well-formed splash-ready event get
  // none, while {"emit": 5} is answered as malformed.
  const auto lines = run(
      "{\"cmd\": \"set_tone\"}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": []}}\n"
      "\n"
      "{\"emit\": \"splash-ready\", \"payload\": null}\n"
      "{\"cmd\": \"nope\", \"args\": {}}\n"
      "not json\n"
      "{\"emit\": 5}\n"
      "{\"cmd\": \"ui_heartbeat\", \"args\": {\"visible\": true}}\n"
      "{\"cmd\": \"take_pending_open_packs\"}\n");
  // Blank lines and page events get no answer line; everything else one, in order.
  ASSERT_EQ(lines.size(), 7u);
  // set_tone sent without args fails on the missing key, not on the missing args object.
  EXPECT_EQ(lines[0]["err"], "invalid args `tone` for command `set_tone`: command set_tone missing required key tone");
  EXPECT_EQ(lines[1], nlohmann::json({{"ok", nullptr}})) << "a task, answered in its place";
  EXPECT_EQ(lines[2]["err"], "Command nope not found");
  // Both "not json" and an event whose name is a number are refused as malformed requests.
  EXPECT_TRUE(lines[3]["err"].get<std::string>().starts_with("malformed request")) << lines[3];
  EXPECT_TRUE(lines[4]["err"].get<std::string>().starts_with("malformed request")) << lines[4];
  EXPECT_EQ(lines[5], nlohmann::json({{"ok", nullptr}}));
  EXPECT_EQ(lines[6], nlohmann::json({{"ok", nlohmann::json::array()}}));
}

// As the answers show, 2 voices become 4 and 100 become 64, so the count is held within 4..64. The
// log confirms the first change went from 64 to 4.
TEST(IpcDriver, VoiceSettingsReachTheVoiceEngine) {
  RecordingLogger logger;
  const auto lines = run(
      "{\"cmd\": \"set_max_voices\", \"args\": {\"maxVoices\": 2}}\n"
      "{\"cmd\": \"get_max_voices\"}\n"
      "{\"cmd\": \"set_max_voices\", \"args\": {\"maxVoices\": 100}}\n"
      "{\"cmd\": \"get_max_voices\"}\n"
      "{\"cmd\": \"set_volume\", \"args\": {\"volumeDb\": -80}}\n"
      "{\"cmd\": \"set_accent_enabled\", \"args\": {\"enabled\": false}}\n"
      "{\"cmd\": \"set_solfege_ah_mode\", \"args\": {\"enabled\": true}}\n"
      "{\"cmd\": \"set_mpe_bend_limit\", \"args\": {\"semis\": 2}}\n");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[1], nlohmann::json({{"ok", 4}}));
  EXPECT_EQ(lines[3], nlohmann::json({{"ok", 64}}));
  for (std::size_t i : {0u, 2u, 4u, 5u, 6u, 7u}) EXPECT_EQ(lines[i], nlohmann::json({{"ok", nullptr}})) << i;
  // A request for -80 dB is logged as -60 dB with a gain of 0, so the volume floors at -60 dB,
  // which is silence.
  EXPECT_EQ(logger.count("Volume set to -60 dB (gain: 0)"), 1u);
  EXPECT_EQ(logger.count("Changing max voices from 64 to 4"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_accent_enabled: false"), 1u);
  EXPECT_EQ(logger.count("[CORE] set_solfege_ah_mode: true"), 1u);
  // The expression table lives for the whole process. Storing 24 back keeps this test's limit of 2
  // away from later tests in the same run.
  EXPECT_EQ(synth::expression_table().mpe_bend_limit.load(), 2.0f);
  synth::expression_table().mpe_bend_limit.store(24.0f);
}

TEST(IpcDriver, ThePagesAudioStartReachesTheVoiceEngine) {
  const auto lines = run(
      "{\"cmd\": \"init_audio\"}\n"
      "{\"cmd\": \"set_tuning\", \"args\": {\"thresholdCents\": 20, \"systemId\": 3, \"anchorPc\": 0}}\n"
      "{\"cmd\": \"set_master_tune_cents\", \"args\": {\"cents\": -15.5}}\n"
      "{\"cmd\": \"set_sustain_mode\", \"args\": {\"mode\": 1}}\n"
      "{\"cmd\": \"set_gain_variation_enabled\", \"args\": {\"enabled\": true}}\n"
      "{\"cmd\": \"current_tone_has_pedal_down\"}\n"
      "{\"cmd\": \"all_notes_off\"}\n"
      "{\"cmd\": \"get_active_voices\"}\n"
      "{\"cmd\": \"set_instrument_gain\", \"args\": {\"tone\": 4321, \"slot\": \"main\", \"db\": 0, \"persist\": false}}\n");
  ASSERT_EQ(lines.size(), 9u);
  // init_audio answers true. Without a sample library there are no active voices, and a gain for
  // an unregistered tone is refused by number.
  EXPECT_EQ(lines[0], nlohmann::json({{"ok", true}}));
  for (std::size_t i : {1u, 2u, 3u, 4u, 6u}) EXPECT_EQ(lines[i], nlohmann::json({{"ok", nullptr}})) << i;
  EXPECT_EQ(lines[5], nlohmann::json({{"ok", false}})) << "no sample library: no pedal";
  EXPECT_EQ(lines[7], nlohmann::json({{"ok", 0}}));
  EXPECT_EQ(lines[8], nlohmann::json({{"err", "unknown tone 4321"}}));
}

TEST(IpcDriver, StartsTheAudioEngineOnTheNullOutput) {
  RecordingLogger logger;
  const auto lines = run(
      "{\"cmd\": \"get_audio_sample_rate\"}\n"
      "{\"cmd\": \"list_output_devices\"}\n");
  ASSERT_EQ(lines.size(), 2u);
  // With no device the engine runs at 48000 Hz on the null output, and that output is the only
  // device listed.
  EXPECT_EQ(lines[0], nlohmann::json({{"ok", 48000}}));
  EXPECT_EQ(lines[1], nlohmann::json({{"ok", {"Quiravo Null Output"}}}));
  EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u);
}

TEST(IpcDriver, GivenALibraryRootItBootsTheSampleLibrary) {
  testing::TempDir dir;
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir / "writable");
  paths_log::app_paths::set_resource_root(dir / "resources");
  testing::GeneratedInstrument shape;
  shape.notes = {60, 64};
  testing::write_generated_instrument(dir / "audio" / "chords" / "pianos" / "Test_Piano", shape);

  // Tone 1 is the first tone here; the same script is run without a library and then with one.
  const std::string script = "{\"cmd\": \"estimate_instrument_ram\", \"args\": {\"tone\": 1}}\n";
  // Without a library the estimate has nothing to work on; with one it answers.
  EXPECT_EQ(run(script).at(0)["err"], "no sample library");
  std::istringstream in(script);
  std::ostringstream out;
  EXPECT_EQ(run_ipc_driver(in, out, dir / "audio"), 0);
  // One command gives one answer line, so the whole output parses as a single value.
  const auto answer = nlohmann::json::parse(out.str());
  EXPECT_TRUE(answer.contains("ok")) << answer;
  // Resets the paths so later tests do not resolve into this scratch folder once it is gone.
  paths_log::app_paths::testing::reset_for_tests();
}

// A bytes payload in place of args gets its own error, which names the kind of payload used.
TEST(IpcDriver, BytesPayloadLine) {
  const auto lines = run("{\"cmd\": \"set_tone\", \"bytes\": [1, 2]}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["err"],
            "invalid args `tone` for command `set_tone`: command set_tone expected a value for key tone but the IPC "
            "call used a bytes payload");
}

TEST(IpcDriver, FrontendErrorLogAppendsToFrontendLog) {
  // Needs XDG_STATE_HOME set in the test environment; the log lives below it.
  const std::filesystem::path file =
      std::filesystem::path(std::getenv("XDG_STATE_HOME")) / "quiravo-free" / "logs" / "frontend.log";
  // Removing the log first lets the exists check reflect this run only.
  std::filesystem::remove(file);

  auto lines = run(
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [], \"session\": null}}\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0]["ok"].is_null());
  EXPECT_FALSE(std::filesystem::exists(file)) << "an empty batch touches nothing";

  // Four calls are made. The first writes a session header and two lines, and the second appends
  // one more. The third is refused because a line is not a string, and the fourth because its
  // session lacks userAgent.
  lines = run(
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [\"[free] one\", \"two\\rthree\"], "
      "\"session\": {\"ts\": \"2026-01-01T00:00:00Z\", \"userAgent\": \"UA\"}}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [\"four\"]}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [1]}}\n"
      "{\"cmd\": \"frontend_error_log\", \"args\": {\"lines\": [], \"session\": {\"ts\": \"t\"}}}\n");
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_TRUE(lines[0]["ok"].is_null());
  EXPECT_TRUE(lines[1]["ok"].is_null());
  EXPECT_EQ(lines[2]["err"],
            "invalid args `lines` for command `frontend_error_log`: invalid type: integer `1`, expected a string");
  EXPECT_EQ(lines[3]["err"],
            "invalid args `session` for command `frontend_error_log`: missing field `userAgent`");

  const std::string text = read_file(file);
  // The header holds the session's ts followed by the version banner, then a session-start line
  // that ends with the user agent.
  EXPECT_NE(text.find("2026-01-01T00:00:00Z === QUIRAVO v"), std::string::npos) << text;
  EXPECT_NE(text.find(" session start | UA"), std::string::npos) << text;
  EXPECT_NE(text.find("[free] one"), std::string::npos);
  // The carriage return is dropped, with nothing put in its place.
  EXPECT_NE(text.find("twothree"), std::string::npos) << "carriage returns are cleaned out";
  EXPECT_NE(text.find("four"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::dev
