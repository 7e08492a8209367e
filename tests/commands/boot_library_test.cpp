// Start-up's library step as the application runs it: the pipeline over the
// user's audio library, the sample library with its gap-fill worker and
// "sample-loader" thread, and the load-failure notifier, then the page
// selecting an instrument through the dispatcher.
#include "command_fixture.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "common/json_read.h"
#include "shell/sample_library_start.h"
#include "sample_store/sample_library.h"
#include "support/generated_instrument.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using sample_store::PreloadStatus;
using catalogue::ToneId;

// Boots the sample library the way start-up does, over the fixture's audio folder, and records
// every event sent to the page.
class BootLibrary : public CommandTest {
 protected:
  // Detaches the sink while the member sink is still alive; the base's core outlives this class
  // and would otherwise keep a pointer to a destroyed sink.
  ~BootLibrary() override { core->events.set_sink(nullptr); }

  // The sink is attached before booting so that events raised during boot are recorded; on failure
  // the error message is reported and nullptr returned, which callers catch with ASSERT_TRUE.
  std::shared_ptr<sample_store::SampleLibrary> boot() {
    core->events.set_sink(&sink);
    auto& app = core->states.get<commands::AppState>();
    auto library = shell::sample_library_start::boot_sample_library(app, core->events);
    EXPECT_TRUE(library) << library.error().message;
    // The notifier is what turns a failed load into the "instrument-load-failed" event checked in
    // AnInstrumentWithNothingPlayableIsReportedToThePage.
    shell::sample_library_start::install_load_failure_notifier(app, core->events);
    return library ? *library : nullptr;
  }

  // The tone id the pipeline gave a folder without an instrument.json.
  static std::uint16_t generated_tone(const fs::path& folder) {
    // Reads back the instrument.json that the pipeline wrote; any missing step fails an
    // expectation and yields 0.
    auto doc = json::parse(read_file(folder / "instrument.json"));
    EXPECT_TRUE(doc);
    const json::Value* tone = doc ? doc->find("coreTone") : nullptr;
    const auto id = tone ? tone->get_u64() : std::nullopt;
    EXPECT_TRUE(id);
    return id ? static_cast<std::uint16_t>(*id) : 0;
  }

  // The loader works on its own thread: wait (boundedly) until the tone's
  // status satisfies `done`.
  template <class Done>
  static bool wait_for_status(const sample_store::SampleLibrary& library, const ToneId& tone, Done done) {
    // Up to 3000 polls 10 ms apart, about 30 seconds; `done` receives nullptr while the tone has
    // no status yet.
    for (int i = 0; i < 3000; ++i) {
      {
        // The inner block releases the read lock before the sleep, so the loader thread can write
        // the status between polls.
        auto store = library.store().read();
        const auto it = store->preload_status.find(tone);
        if (done(it == store->preload_status.end() ? nullptr : &it->second)) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  RecordingSink sink;
};

TEST_F(BootLibrary, SelectingAnInstrumentLoadsItOnTheLoaderThread) {
  const fs::path folder = audio / "chords" / "pianos" / "Test_Piano";
  GeneratedInstrument shape;
  shape.notes = every_third(48, 72);
  shape.layers = 2;
  // The count of sample files written, compared later with the distinct sources the loader took
  // in.
  const std::size_t files = write_generated_instrument(folder, shape);

  const auto library = boot();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->audio_root(), audio);
  const std::uint16_t id = generated_tone(folder);
  // Ids of 256 and up decode as Dynamic, the kind that uses its index to reach a generated
  // instrument.
  ASSERT_GE(id, 256);
  const ToneId tone = catalogue::tone_from_id(id);

  // set_tone only asks for the load; the wait below polls until the loader thread marks the status
  // complete.
  EXPECT_TRUE(call("set_tone", {{"tone", id}}).ok);
  ASSERT_TRUE(wait_for_status(*library, tone, [](const PreloadStatus* s) { return s && s->is_complete(); }));
  {
    auto store = library->store().read();
    std::set<std::string> sources;  // a layer lends its samples to layers that lack the note
    // Borrowed notes repeat a source across layers, so the set counts each file once and must
    // match the number written.
    for (const auto& layer : store->dyn_layers.at(tone))
      for (const auto& [note, entry] : layer) sources.insert(entry.source);
    EXPECT_EQ(sources.size(), files);
  }
  // Asked for note 61 at velocity 100, the library answers with the file written for note 60.
  const auto sample = library->sample_for_note_vel(tone, 61, 100);
  ASSERT_TRUE(sample);
  EXPECT_EQ(sample->name, "Test_Piano/060_dyn1.wav");
  // A load that succeeds sends nothing to the page.
  EXPECT_TRUE(sink.take().empty());

  // The voice engine selected the tone and reaches the samples through the
  // library: a voice on the sample it finds sounds in the next block.
  const auto& manager = core->states.get<commands::AppState>().voice_manager();
  // The write lock is held to the end of the test, through the voice setup and the render.
  auto vm = manager->write();
  EXPECT_EQ(vm->current_tone, tone);
  // Pointer identity: the voice manager's sample source is this very library.
  ASSERT_EQ(vm->sample_source.get(), static_cast<sample_store::SampleSource*>(library.get()));
  voice_manager::Voice voice;
  voice.mode = voice_manager::kModeSample;
  voice.sample = vm->sample_source->sample_for_note_vel(tone, 60, 100);
  ASSERT_TRUE(voice.sample);
  // Playback rate is the sample's rate over the engine's: a 44100 Hz sample in a 48000 Hz engine
  // plays at 0.91875.
  voice.rate = static_cast<float>(voice.sample->sample_rate) / vm->sample_rate;
  voice.gain = 1.0f;
  voice.loop_filter_mode = voice_manager::kLoopFilterOff;
  vm->voices[0] = std::move(voice);
  // One 512-frame block; a peak above 0.01 in the first stream buffer shows the voice sounded.
  vm->render_block(512);
  float peak = 0.0f;
  for (float v : vm->stream_buffers[0]) peak = std::max(peak, std::fabs(v));
  EXPECT_GT(peak, 0.01f);
}

TEST_F(BootLibrary, ANewOutputRateReachesTheVoiceEngineAndTheLibrary) {
  const auto library = boot();
  ASSERT_TRUE(library);
  auto& app = core->states.get<commands::AppState>();
  {
    // Gives voice 0 a sample so that a sounding voice exists for the rate change to fade; the
    // block drops the write lock first.
    auto vm = app.voice_manager()->write();
    vm->voices[0].mode = voice_manager::kModeSample;
    vm->voices[0].sample = std::make_shared<file_access::LoadedSample>();
  }
  shell::sample_library_start::apply_output_sample_rate(app, 44100);
  EXPECT_EQ(library->output_sample_rate(), 44100u);
  auto vm = app.voice_manager()->read();
  EXPECT_EQ(vm->sample_rate, 44100.0f);
  EXPECT_TRUE(vm->voices[0].fade.running());  // a changed rate fades every voice
}

TEST_F(BootLibrary, AnInstrumentWithNothingPlayableIsReportedToThePage) {
  const fs::path folder = audio / "chords" / "pianos" / "Broken_Piano";
  fs::create_directories(folder);
  // Three files named like samples but holding text, so none of them can be decoded.
  for (const char* name : {"060_dyn1.wav", "064_dyn1.wav", "067_dyn1.wav"}) write_file(folder / name, "not audio");

  const auto library = boot();
  ASSERT_TRUE(library);
  const std::uint16_t id = generated_tone(folder);
  EXPECT_TRUE(call("set_tone", {{"tone", id}}).ok);

  std::vector<std::pair<std::string, std::string>> events;
  // Polls for up to 30 seconds until the first event arrives from the loader thread through the
  // notifier.
  for (int i = 0; i < 3000 && events.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    events = sink.take();
  }
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "instrument-load-failed");
  // "found" reports the three files the loader found, although none of them played.
  EXPECT_EQ(events[0].second, "{\"tone\":" + std::to_string(id) + ",\"found\":3}");
}

TEST_F(BootLibrary, TheUsersLibraryTakesInTheShippedInstrumentsItLacks) {
  GeneratedInstrument shape;
  shape.notes = every_third(48, 60);
  write_generated_instrument(audio / "chords" / "pianos" / "Mine", shape);
  const fs::path shipped = dir / "resources" / "audio";
  // Unlike "Mine", the shipped instrument carries its own instrument.json, which fixes its tone id
  // at 45.
  write_generated_instrument(shipped / "chords" / "organs" / "Shipped_Organ", shape);
  write_file(shipped / "chords" / "organs" / "Shipped_Organ" / "instrument.json",
             R"({"category":"organs","coreTone":45,"id":"rock-organ","name":"Shipped Organ"})");

  RecordingLogger logger;
  const auto library = boot();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->audio_root(), audio);
  // One copied item: "Mine" already exists in the user's library, so only the shipped organ is
  // missing from it.
  EXPECT_EQ(logger.count("[bundle-seed] copied 1 missing bundled item(s) into "), 1u);
  // The pipeline that follows sees the seeded folder: its registry entry exists.
  EXPECT_TRUE(fs::exists(audio / "chords" / "organs" / "Shipped_Organ" / "060_dyn1.wav"));
  // Id 45 has a registry record only because the pipeline scanned the copied folder.
  EXPECT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(45)).has_value());
}

TEST_F(BootLibrary, TheShippedLibraryIsPlayedWithoutWritingToIt) {
  GeneratedInstrument shape;
  shape.notes = every_third(48, 60);
  const fs::path shipped = dir / "resources" / "audio";
  write_generated_instrument(shipped / "chords" / "organs" / "Shipped_Organ", shape);
  write_file(shipped / "chords" / "organs" / "Shipped_Organ" / "instrument.json",
             R"({"category":"organs","coreTone":45,"id":"rock-organ","name":"Shipped Organ"})");
  // With the user's library gone, boot has to fall back to the shipped folder.
  fs::remove_all(audio);

  RecordingLogger logger;
  const auto library = boot();
  ASSERT_TRUE(library);
  EXPECT_EQ(library->audio_root(), shipped);
  EXPECT_EQ(logger.count("[bundle-seed]"), 0u);
  // Boot neither creates the user's folder nor copies anything into it.
  EXPECT_FALSE(fs::exists(audio));
}

// The fixture's audio folder is left unwritten and no shipped folder exists here, so boot finds no
// library.
TEST_F(BootLibrary, WithoutAnAudioLibraryTheLibraryStandsEmpty) {
  RecordingLogger logger;
  const auto library = boot();
  ASSERT_TRUE(library);
  EXPECT_TRUE(library->audio_root().empty());
  EXPECT_EQ(logger.count("Could not find audio directory"), 1u);
  // Asking for a Dynamic tone still succeeds even though nothing can be loaded for it.
  EXPECT_TRUE(call("set_tone", {{"tone", 300}}).ok);
  const ToneId tone = catalogue::tone_from_id(300);
  // Nothing to load: the status stays as the request left it, nothing reaches the page.
  for (int i = 0; i < 300 && logger.count("[loader] No directory mapping for Dynamic(300)") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // The loader logs the missing mapping once and writes no layers for the tone.
  EXPECT_EQ(logger.count("[loader] No directory mapping for Dynamic(300)"), 1u);
  EXPECT_FALSE(library->store().read()->dyn_layers.contains(tone));
  EXPECT_TRUE(sink.take().empty());
}

}  // namespace
}  // namespace quiravo::testing
