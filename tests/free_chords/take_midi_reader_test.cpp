// A saved take read back by an independent reader, Debian's python3-mido:
// the header, tempo, metre, key and program, and every note at its time,
// the note still held at the stop closed at the take's end.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "free_chords/take.h"
#include "paths_log/app_paths.h"
#include "support/free_play_fakes.h"
#include "support/scratch.h"

namespace quiravo::free_chords {
namespace {

// Runs a shell command and returns everything it printed. pclose is the deleter, so the pipe is
// closed on every return path. A failed popen fails the expectation and leaves the output empty.
std::string run(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  EXPECT_NE(pipe, nullptr);
  std::string out;
  char buffer[512];
  while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) out += buffer;
  return out;
}

TEST(TakeMidiReader, AnIndependentReaderFindsTheNotesAtTheirTimes) {
  testing::TempDir dir;
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir / "writable");
  LockedFreeMidiOut midi;
  FreeVoiceOptions options;
  // The timer starter hands back no thread, so no timer runs during the test.
  options.start_timer = [](std::function<void()>) { return std::optional<std::thread>(); };
  options.midi_out = &midi;
  FreeVoiceState state(std::make_shared<testing::RecordingPlayback>(), options);
  {
    std::lock_guard lock(state.mutex);
    state.recorder.take = std::vector<TakeEvent>{
        {0, 60, 90, true}, {250, 64, 80, true}, {500, 67, 70, true}, {1000, 60, 0, false}, {1250, 64, 0, false}};
    state.recorder.take_length_ms = 2000;
  }
  const auto saved = free_take_save(state, {"take.mid", "F♯m", std::nullopt});
  // The writable root is reset before the assertion, so a failed save cannot leave it set for
  // later tests.
  paths_log::app_paths::testing::reset_for_tests();
  ASSERT_TRUE(saved && saved->has_value());

  const std::string read =
      run(std::string(QUIRAVO_DEBIAN_PYTHON3) + " '" + QUIRAVO_TAKE_READER + "' '" + (*saved)->string() + "' 2>&1");
  EXPECT_EQ(read,
            "type 0 tracks 1 ticks 128\n"
            "0 tempo 500000\n"
            "0 metre 4/4\n"
            "0 key F#m\n"
            "0 program 0 0\n"
            "0 note_on 0 60 90\n"
            "250 note_on 0 64 80\n"
            "500 note_on 0 67 70\n"
            "1000 note_off 0 60 0\n"
            "1250 note_off 0 64 0\n"
            "2000 note_off 0 67 0\n"
            "2000 end_of_track\n"
            "length 2\n");
}

}  // namespace
}  // namespace quiravo::free_chords
