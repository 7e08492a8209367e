// The recording commands through the dispatcher, as the page calls them: a
// take started, fed by a stand-in for the audio callback, stopped under its
// tempo with MIDI and chords beside it, a name collision, a looping take
// finalized with drops, cancel, a writer that fails mid-take, argument
// refusals, and the "recording-interrupted" payloads.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "command_fixture.h"
#include "commands/app_state.h"
#include "commands/recording_events.h"
#include "recording/session_fixture.h"
#include "support/file_size_limit.h"

namespace quiravo::commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using quiravo::testing::read_file;

// Starts takes through the dispatcher and feeds them audio with the CallbackSide helper. The
// recorder's stop delay is shortened to 100 ms for every test.
class RecordingCommands : public quiravo::testing::CommandTest {
 protected:
  RecordingCommands() { recorder().stop_delay = std::chrono::milliseconds(100); }
  // Stops any capture a test left running before the fixture goes away.
  ~RecordingCommands() override { recording::stop_take_capture(recorder()); }
  recording::Recorder& recorder() { return core->states.get<AppState>().recorder; }
  fs::path recordings() { return paths_log::app_paths::user_recordings_dir(); }

  // Starts a take and plays `frames` frames of a steady level into it.
  void record(const std::string& take_id, std::size_t frames = 4800) {
    // Asks for stems "main" and "bass", not armed; the replies below still list only "master".
    const auto started = call("start_audio_recording", {{"takeId", take_id}, {"stems", {"main", "bass"}}, {"armed", false}});
    ASSERT_TRUE(started.ok) << started.text;
    EXPECT_EQ(started.text, "null");
    callback.block(0.5f, frames);
  }

  // Keeps lines at Info level and above, so the "[rec]" lines can be counted.
  quiravo::testing::RecordingLogger logs{log::Level::Info};
  // Declared after the logger. It reaches the recorder through core, which the base fixture has
  // already built.
  recording::testing::CallbackSide callback{recorder(), std::nullopt};
};

TEST_F(RecordingCommands, StopCommitsTheTakeUnderItsTempo) {
  struct Case {
    std::string label;
    json stop;
    json reply;
  };
  // A bpm adds "_(120bpm)" to the take id. MIDI or chords put the files in a folder named after
  // it. With no bpm the id stays "Jam", and labels and a huge trimToMs change neither the files
  // nor the stems.
  const Case cases[] = {
      {"single file",
       {{"bpm", 120}, {"looping", false}},
       {{"take_id", "Jam_(120bpm)"}, {"files", {"Jam_master.wav"}}, {"stems", {"master"}}, {"warnings", json::array()}}},
      {"with MIDI",
       {{"bpm", 120}, {"looping", false}, {"midiBytes", {77, 84, 104, 100}}},
       {{"take_id", "Jam_(120bpm)"},
        {"files", {"Jam_(120bpm)/Jam_master.wav", "Jam_(120bpm)/Jam_(120bpm).mid"}},
        {"stems", {"master"}},
        {"warnings", json::array()}}},
      {"with chords",
       {{"bpm", 120}, {"looping", false}, {"midiBytes", {1}}, {"chords", {" C ", "", "G7"}}},
       {{"take_id", "Jam_(120bpm)"},
        {"files", {"Jam_(120bpm)/Jam_master.wav", "Jam_(120bpm)/Jam_(120bpm).mid", "Jam_(120bpm)/Jam_(chord_progression).txt"}},
        {"stems", {"master"}},
        {"warnings", json::array()}}},
      {"labels leave master alone",
       {{"looping", false}, {"labels", {{"main", "Pad"}}}, {"trimToMs", 1e300}},
       {{"take_id", "Jam"}, {"files", {"Jam_master.wav"}}, {"stems", {"master"}}, {"warnings", json::array()}}},
  };
  for (const Case& c : cases) {
    // Each case starts from an empty folder; otherwise the second "Jam" would collide with the
    // first and be committed as a later take.
    fs::remove_all(recordings());
    record("Jam");
    const auto stopped = call("stop_audio_recording", c.stop);
    ASSERT_TRUE(stopped.ok) << c.label << ": " << stopped.text;
    EXPECT_EQ(stopped.json(), c.reply) << c.label;
    for (const auto& f : c.reply["files"]) EXPECT_TRUE(fs::is_regular_file(recordings() / f.get<std::string>())) << f;
    const std::string wav = read_file(recordings() / c.reply["files"][0].get<std::string>());
    // A 44-byte header plus 4800 frames at 6 bytes each: 44 + 28800 = 28844 bytes.
    EXPECT_EQ(wav.size(), 44u + 4800u * 6) << c.label;
    // Offset 40 of a 44-byte WAV header holds the data chunk size, here 28800.
    EXPECT_EQ(recording::testing::u32_at(wav, 40), 4800u * 6) << c.label;
    EXPECT_EQ(logs.count("[rec] main pass committed: " + c.reply["take_id"].get<std::string>()), 1u) << c.label;
    if (c.label == "with chords") {
      // The chords are trimmed and the empty one is dropped, one chord per line.
      EXPECT_EQ(read_file(recordings() / "Jam_(120bpm)" / "Jam_(chord_progression).txt"), "C\nG7\n");
    }
    logs.clear();
  }
  // Every case's take has been stopped, so a further stop finds none.
  EXPECT_EQ(call("stop_audio_recording", {{"looping", false}}).text, "no active audio recording");
}

TEST_F(RecordingCommands, ATakeWhoseFileExistsIsCommittedAsTheNextTake) {
  record("Jam");
  ASSERT_TRUE(call("stop_audio_recording", {{"looping", false}}).ok);
  record("Jam");
  const auto stopped = call("stop_audio_recording", {{"looping", false}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.json()["files"], json({"Jam_TAKE2_master.wav"}));
  // The second take named "Jam" finds the first one's file and is committed as Jam_TAKE2.
  EXPECT_EQ(logs.count("[rec] Jam already on disk \u2014 committing as Jam_TAKE2"), 1u);
}

TEST_F(RecordingCommands, ALoopingTakeStaysOpenUntilFinalized) {
  record("Loop");
  // A looping stop answers with the take id, but the take stays open until finalize_audio_take.
  const auto stopped = call("stop_audio_recording", {{"looping", true}, {"bpm", 90}, {"midiBytes", {1, 2}}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.json()["take_id"], "Loop_(90bpm)");
  // The new name gets the take's bpm suffix, and dropping "midi" leaves out the .mid file.
  const auto finalized = call("finalize_audio_take", {{"name", "Best one"}, {"drop", {"midi"}}});
  ASSERT_TRUE(finalized.ok) << finalized.text;
  EXPECT_EQ(finalized.json(), (recordings() / "Best one_(90bpm)").string());
  EXPECT_TRUE(fs::is_regular_file(recordings() / "Best one_(90bpm)" / "Best one_master.wav"));
  EXPECT_FALSE(fs::exists(recordings() / "Best one_(90bpm)" / "Best one_(90bpm).mid"));
  // With no open take, finalize answers null.
  EXPECT_EQ(call("finalize_audio_take", {{"name", "x"}}).text, "null");
}

TEST_F(RecordingCommands, CancelKeepsTheAudioForRecoveryAndAnswersNull) {
  // Cancelling with nothing recording answers null too.
  EXPECT_EQ(call("cancel_audio_recording").text, "null");
  record("Gone");
  const auto cancelled = call("cancel_audio_recording");
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.text, "null");
  // The audio stays in the hidden ".rec_Gone_0" directory for later recovery.
  EXPECT_TRUE(fs::is_directory(recordings() / ".rec_Gone_0"));
  EXPECT_EQ(call("stop_audio_recording", {{"looping", false}}).text, "no active audio recording");
}

TEST_F(RecordingCommands, AFailingWriterKeepsItsPartialAudio) {
  // No frames at first, so nothing is written before the limit is set.
  record("Jam", 0);
  {
    // The writer's first buffer flush meets a limit of 1,000 bytes.
    quiravo::testing::ScopedFileSizeLimit limit(1000);
    callback.block(0.5f, 4800);
    // Gives the writer time to flush and hit the limit before the stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const auto stopped = call("stop_audio_recording", {{"looping", false}});
    EXPECT_FALSE(stopped.ok);
    EXPECT_EQ(stopped.text,
              "commit main pass: stem writer failed (master: File too large (os error 27)) \u2014 partial audio kept "
              "as *_(FAILED).wav");
  }
  const std::string partial = read_file(recordings() / "Jam_master_(FAILED).wav");
  // 998 bytes remain; the repaired header's data size is 998 - 44 = 954.
  EXPECT_EQ(partial.size(), 998u);
  EXPECT_EQ(recording::testing::u32_at(partial, 40), 954u);
  EXPECT_EQ(logs.count("[rec] repaired partial"), 1u);
}

TEST_F(RecordingCommands, ArgumentsTheDispatcherRefuses) {
  record("Args");
  // A fractional bpm, a negative bpm and a MIDI byte above 255 are all refused, and the take stays
  // active.
  EXPECT_FALSE(call("stop_audio_recording", {{"looping", false}, {"bpm", 1.5}}).ok);
  EXPECT_FALSE(call("stop_audio_recording", {{"looping", false}, {"bpm", -1}}).ok);
  EXPECT_FALSE(call("stop_audio_recording", {{"looping", false}, {"midiBytes", {256}}}).ok);
  // A bpm of 0 is accepted and named as "(0bpm)".
  const auto stopped = call("stop_audio_recording", {{"looping", false}, {"bpm", 0}});
  ASSERT_TRUE(stopped.ok) << stopped.text;
  EXPECT_EQ(stopped.json()["take_id"], "Args_(0bpm)");
}

TEST_F(RecordingCommands, InterruptedTakePayloads) {
  quiravo::testing::RecordingSink sink;
  // Captures emitted events so their payloads can be compared.
  core->events.set_sink(&sink);
  record("Jam");
  // Ends the take as an interruption would, with no stop command.
  const auto outcome = recording::finish_interrupted_recording(recorder());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(emit_recording_interrupted(core->events, recording::interrupted_take_of(*outcome)));
  // An armed take with no stems ends with no files.
  ASSERT_TRUE(call("start_audio_recording", {{"takeId", "Armed"}, {"stems", json::array()}, {"armed", true}}).ok);
  const auto silent = recording::finish_interrupted_recording(recorder());
  ASSERT_TRUE(silent.has_value());
  emit_recording_interrupted(core->events, recording::interrupted_take_of(*silent));
  // An error result carries no take id, only the error text.
  emit_recording_interrupted(core->events, recording::interrupted_take_of(Result<recording::CommittedTake>(
                                               Error("commit interrupted take: stem writer failed (master: x)"))));
  const auto events = sink.take();
  // Detached before the sink leaves scope, so no event is sent to it after that.
  core->events.set_sink(nullptr);
  ASSERT_EQ(events.size(), 3u);
  for (const auto& e : events) EXPECT_EQ(e.first, "recording-interrupted");
  EXPECT_EQ(events[0].second, R"({"takeId":"Jam","files":["Jam_master.wav"],"error":null})");
  EXPECT_EQ(events[1].second, R"({"takeId":"Armed","files":[],"error":null})");
  EXPECT_EQ(events[2].second,
            R"j({"takeId":null,"files":[],"error":"commit interrupted take: stem writer failed (master: x)"})j");
}

}  // namespace
}  // namespace quiravo::commands
