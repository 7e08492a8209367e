// The start-up sequence that the application and the headless driver share:
// its step lines in order (none with Info off), the library's own lines over a
// generated library, reaching the end without a library or a device, and the
// modelled strings' settings file with its clamps and roundings.
#include "shell/boot_sequence.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio_output/output_stream.h"
#include "commands/app_state.h"
#include "platform/audio_fake.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::shell::boot_sequence {
namespace {

using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// The five step labels, in the order boot_application marks them. They are checked both in the log
// and through a mark callback.
const std::vector<std::string> kStepLabels = {
    "SampleLibrary::new (scan + registry; analysis pool spawned; solfege lazy)",
    "MIDI handle spawned (port connect deferred to bg)",
    "synth wavetables warmed",
    "audio engine started (device open + drum wav scan)",
    "synth preset + AppState ready; entering the shell builder (window not shown yet)",
};

// One default device at 48000 Hz, so the audio step succeeds.
std::shared_ptr<platform::FakeAudioBackend> studio_backend() {
  platform::FakeAudioScript script;
  script.devices.push_back({"Studio", {{48000, 48000, 2}}, platform::AudioCurrentConfig{48000, 2}});
  script.default_device = "Studio";
  return std::make_shared<platform::FakeAudioBackend>(script);
}

// The "[boot] {}ms (+{}ms) {}" lines' labels, in order.
std::vector<std::string> boot_labels(const RecordingLogger& logger) {
  std::vector<std::string> labels;
  for (const auto& record : logger.records()) {
    // Keeps only the timed step lines. It skips lines not starting with "[boot] ", the indented
    // library lines, and lines without "ms (+". For "[boot] 12ms (+3ms) synth wavetables warmed",
    // the label is everything after the first "ms) ", so "synth wavetables warmed".
    if (record.message.rfind("[boot] ", 0) != 0 || record.message.rfind("[boot]   library: ", 0) == 0 ||
        record.message.find("ms (+") == std::string::npos)
      continue;
    labels.push_back(record.message.substr(record.message.find("ms) ") + 4));
  }
  return labels;
}

// boot_application installs the audio backend process-wide, so the fixture removes it after every
// test.
struct BootFixture : ::testing::Test {
  ~BootFixture() override { audio_output::install_audio_backend(nullptr); }
  TempDir dir;
};

TEST_F(BootFixture, StepsRunInOrderOverAGeneratedLibrary) {
  quiravo::testing::write_generated_instrument(dir / "audio" / "chords" / "pianos" / "Boot_Piano",
                                               quiravo::testing::GeneratedInstrument{{48, 60}, 1});
  RecordingLogger logger;
  BootClock clock;
  BootOptions options;
  // Marks go through the clock, which turns them into the "[boot]" lines that boot_labels reads
  // back.
  options.mark = [&clock](std::string_view label) { clock.mark(label); };
  options.library = LibrarySource::Given;
  options.library_root = dir / "audio";
  options.audio = AudioStart::Given;
  options.audio_backend = studio_backend();
  auto booted = boot_application(std::move(options));
  ASSERT_TRUE(booted.ok());
  EXPECT_EQ(boot_labels(logger), kStepLabels);
  // The library's own indented lines, 16 of them, are counted apart from the step lines.
  EXPECT_EQ(logger.count("[boot]   library: "), 16u);
  EXPECT_EQ(logger.count("solfege: lazy (loads on first use)"), 1u);
  EXPECT_EQ(logger.count("Audio engine started at 48000 Hz"), 1u);
  EXPECT_TRUE(booted->core->states.get<commands::AppState>().sample_library());
  EXPECT_NE(booted->audio, nullptr);
}

TEST_F(BootFixture, WithInfoOffNoStepLineIsWritten) {
  // The logger keeps only Warn and above, so the Info-level step lines must not reach it.
  RecordingLogger logger(log::Level::Warn);
  BootClock clock;
  BootOptions options;
  options.mark = [&clock](std::string_view label) { clock.mark(label); };
  options.library = LibrarySource::Given;
  options.library_root = dir / "audio";
  options.audio = AudioStart::Given;
  options.audio_backend = studio_backend();
  ASSERT_TRUE(boot_application(std::move(options)).ok());
  EXPECT_EQ(logger.count("[boot]"), 0u);
}

TEST_F(BootFixture, NoLibraryAndNoDeviceStillReachTheEnd) {
  RecordingLogger logger;
  std::vector<std::string> marks;
  BootOptions options;
  // Marks are collected straight from the callback, so the step order is checked without going
  // through the log.
  options.mark = [&marks](std::string_view label) { marks.emplace_back(label); };
  options.library = LibrarySource::None;
  options.audio = AudioStart::Given;
  options.audio_backend = std::make_shared<platform::FakeAudioBackend>(platform::FakeAudioScript{});
  auto booted = boot_application(std::move(options));
  ASSERT_TRUE(booted.ok());
  // Every step is still marked in order, though there is no library and the audio device failed to
  // open.
  EXPECT_EQ(marks, kStepLabels);
  EXPECT_EQ(logger.count("Failed to start audio engine: "), 1u);
  EXPECT_FALSE(booted->core->states.get<commands::AppState>().sample_library());
}

TEST(ModelledStrings, TheFileOverridesClampsAndRounds) {
  const ModelledStrings defaults = voice_manager::kModelledStringsDefaults;
  struct Case {
    const char* text;
    std::size_t ensemble;  // the one that differs from the defaults
    voice_manager::ModelledStringsEnsemble expected;
  };
  // Gain 40 is clamped to 24, brightness -30 to -18 and quiet -80 to -50, while loud 1e9 becomes
  // 50. Levels are rounded away from zero: 7.6 gives 8, -2.5 gives -3 and 2.5 gives 3. Wrongly
  // typed fields, the key "Chamber" (names are case-sensitive) and a non-object ensemble all leave
  // the defaults. The cases map "chamber" to 0, "chamber (SATB)" to 1, "orchestra" to 2,
  // "orchestra (SATB)" to 3 and "soloist (orch)" to 5.
  const Case cases[] = {
      {R"j({"orchestra": {"gain": 40, "brightness": -30, "quiet": 7.6}})j", 2, {24.0f, -18.0f, 8, 0}},
      {R"j({"soloist (orch)": {"quiet": -2.5, "loud": 2.5, "gain": -3.25}})j", 5, {-3.25f, -7.0f, -3, 3}},
      {R"j({"chamber (SATB)": {"loud": 1e9, "quiet": -80, "brightness": 18}})j", 1, {0.0f, 18.0f, -50, 50}},
      {R"j({"chamber": {"gain": "6", "brightness": null, "quiet": true}, "Chamber": {"gain": 6}})j", 0, defaults[0]},
      {R"j({"orchestra (SATB)": 7})j", 3, defaults[3]},
  };
  for (const Case& c : cases) {
    const ModelledStrings read = read_modelled_strings(c.text);
    for (std::size_t i = 0; i < read.size(); ++i) {
      // Every ensemble not named by the case must still hold its default, so one key changes only
      // its own entry.
      const auto& want = i == c.ensemble ? c.expected : defaults[i];
      EXPECT_EQ(read[i].gain_db, want.gain_db) << c.text << " #" << i;
      EXPECT_EQ(read[i].brightness_db, want.brightness_db) << c.text << " #" << i;
      EXPECT_EQ(read[i].quiet, want.quiet) << c.text << " #" << i;
      EXPECT_EQ(read[i].loud, want.loud) << c.text << " #" << i;
    }
  }
  // Empty text, unparsable text, an array and a bare string each give all the defaults.
  for (const char* text : {"", "{not json", "[1, 2]", "\"orchestra\""}) {
    const ModelledStrings read = read_modelled_strings(text);
    for (std::size_t i = 0; i < read.size(); ++i) EXPECT_EQ(read[i].gain_db, defaults[i].gain_db) << text;
  }
}

TEST(ModelledStrings, LoadedFromTheDataFolderIntoTheVoiceManager) {
  TempDir dir;
  auto voices = voice_manager::new_voice_manager();
  // -99 is written into the orchestra slot (index 2) to show whether a load touched it.
  const auto sentinel = [&voices] { voices->write()->modelled_strings[2].gain_db = -99.0f; };
  const auto orchestra_gain = [&voices] { return voices->read()->modelled_strings[2].gain_db; };

  sentinel();
  load_modelled_strings_settings(std::nullopt, *voices);
  EXPECT_EQ(orchestra_gain(), -99.0f) << "no data folder: the values stay";

  // A data folder without the file resets the values to the defaults, giving the orchestra gain of
  // 5.
  load_modelled_strings_settings(dir.path(), *voices);
  EXPECT_EQ(orchestra_gain(), 5.0f) << "no file: the defaults";

  sentinel();
  quiravo::testing::write_file(dir / "modelled-strings.json", R"({"orchestra": {"gain": -6}})");
  load_modelled_strings_settings(dir.path(), *voices);
  EXPECT_EQ(orchestra_gain(), -6.0f);
}

}  // namespace
}  // namespace quiravo::shell::boot_sequence
