// set_audio_second_location through the dispatcher: a usable folder is scanned
// into the registry and its instruments queued on the library's analysis
// queue; blanks, unresolvable folders (a text holding NUL among them) and a
// missing library answer false.
#include "command_fixture.h"

#include "commands/app_state.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/sample_library.h"
#include "catalogue/tone_id.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

using SecondLocationCommand = CommandTest;

TEST_F(SecondLocationCommand, ScansIntoTheRegistryAndQueuesAnalysis) {
  write_file(audio / "chords" / "pianos" / "Grand" / "instrument.json", R"({"coreTone": 1, "id": "grand"})");
  const fs::path second = dir / "drive";
  write_file(second / "audio" / "melody" / "Flute" / "instrument.json", R"({"coreTone": 301, "id": "flute"})");
  write_file(second / "audio" / "melody" / "Flute" / "060_a.wav", "not audio");

  // No library yet: the location is stored, nothing scanned.
  RecordingLogger log;
  Answer answer = call("set_audio_second_location", {{"path", second.string()}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "false");
  EXPECT_EQ(paths_log::app_paths::second_audio_root(), second / "audio");
  EXPECT_FALSE(catalogue::lookup_instrument_record(catalogue::tone_from_id(301)));

  auto queue = std::make_shared<catalogue::AnalysisQueue>(audio, std::nullopt, std::nullopt);
  auto built = sample_store::build_sample_library(audio, queue);
  core->states.get<commands::AppState>().install_sample_library(built.library);
  answer = call("set_audio_second_location", {{"path", second.string()}});
  EXPECT_EQ(answer.text, "true");
  queue->wait_until_drained();
  EXPECT_EQ(catalogue::lookup_instrument_record(catalogue::tone_from_id(301))->folder,
            second / "audio" / "melody" / "Flute");
  EXPECT_EQ(log.count("[audio-2nd] 2nd location: 1 new + 0 overriding an App Support copy"), 1u);
  EXPECT_EQ(log.count("[analysis] pool draining 2 item(s)"), 1u) << "a loudness and a release job for the flute";

  // The part before the NUL is the usable location just set: the text names
  // another folder, which does not resolve, so the location is cleared.
  answer = call("set_audio_second_location", {{"path", second.string() + std::string("\0/audio", 7)}});
  EXPECT_EQ(answer.text, "false");
  EXPECT_FALSE(paths_log::app_paths::second_audio_root());

  for (const char* path : {"  ", "/nowhere/at/all"}) {
    answer = call("set_audio_second_location", {{"path", path}});
    EXPECT_EQ(answer.text, "false") << path;
    EXPECT_FALSE(paths_log::app_paths::second_audio_root()) << path;
  }
  EXPECT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(301))) << "clearing removes nothing";
  EXPECT_EQ(call("set_audio_second_location", {{"path", 7}}).text,
            "invalid args `path` for command `set_audio_second_location`: invalid type: integer `7`, expected a string");
}

}  // namespace
}  // namespace quiravo::testing
