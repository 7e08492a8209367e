// What the player set live on an instrument of the second audio location,
// through the dispatcher as the page calls it, when the location is set again
// and the records read from disk replace those the player set on: every gain
// slot plays at the level asked for, saved or not, also when the loudness
// measurement stored its own gain in between, and a reverb set without saving
// stays the one set. A pack installed again over its folder (whose records the
// installer only adds where none is) leaves them too.
#include "command_fixture.h"

#include <cmath>
#include <functional>
#include <memory>

#include "catalogue/analysis_jobs.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "sample_store/sample_library.h"
#include "support/analysis_fixture.h"
#include "support/pack_writer.h"
#include "voice_manager/instrument_levels.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint16_t kGen = 300;
constexpr std::uint16_t kHarp = 360;
const catalogue::ToneId kGenTone = catalogue::tone_from_id(kGen);

class LiveValuesAcrossMerge : public CommandTest {
 public:
  LiveValuesAcrossMerge() {
    write_file(audio / "chords" / "pianos" / "Grand" / "instrument.json", R"({"coreTone": 1, "id": "grand"})");
    // No analysis queue: the scans queue nothing, and a case measures when it says so.
    app().install_sample_library(sample_store::build_sample_library(audio, nullptr).library);
  }
  ~LiveValuesAcrossMerge() override { catalogue::replace_registry({}); }

  // The instrument as the location's first scan finds it: in `category`,
  // with `behavior` in its file, nothing set live.
  void start(const std::string& category, const json& behavior) {
    catalogue::replace_registry({});
    app().voice_manager()->write()->tone_gains.clear();
    folder = second / category / "Gen";
    fs::remove_all(second);
    // -40 dBFS: the measurement asks for +22 dB.
    for (const char* name : {"048_a.wav", "060_a.wav", "072_a.wav"}) write_file(folder / name, float_wav(square_of_rms(0.01f)));
    write_file(folder / "instrument.json", json({{"id", "gen"}, {"coreTone", kGen}, {"behavior", behavior}}).dump());
    scan();
  }
  void scan() {
    const Answer answer = call("set_audio_second_location", {{"path", second.string()}});
    EXPECT_EQ(answer.text, "true");
  }
  void trim(const char* slot, bool persist) {
    const Answer answer = call("set_instrument_gain", {{"tone", kGen}, {"slot", slot}, {"db", 4.5}, {"persist", persist}});
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  void reverb(double wet, double decay) {
    const Answer answer = call("set_instrument_reverb", {{"tone", kGen}, {"wet", wet}, {"decaySecs", decay},
                                                         {"brightness", 0.25}, {"persist", false}});
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  void measure() {
    auto queue = std::make_shared<catalogue::AnalysisQueue>(second, std::nullopt, std::nullopt);
    queue->push(folder, catalogue::AnalysisKind::Loudness);
    catalogue::analysis_worker(*queue);
  }
  // What a note of the slot is played at, in dB: the record's level with the live factor on it.
  double live_db(const char* word) {
    const auto slot = voice_manager::gain_slot(word);
    const auto record = catalogue::lookup_instrument_record(kGenTone);
    if (!slot || !record) return NAN;
    auto vm = app().voice_manager()->write();
    const auto gains = vm->tone_gains.find(kGenTone);
    const float factor = gains == vm->tone_gains.end() ? 1.0f : voice_manager::tone_gain_factor(gains->second, slot->index);
    return static_cast<double>(voice_manager::record_slot_db(*record, *slot)) + 20.0 * std::log10(static_cast<double>(factor));
  }

  commands::AppState& app() { return core->states.get<commands::AppState>(); }
  fs::path second = dir / "drive" / "audio";
  fs::path folder;
};

TEST_F(LiveValuesAcrossMerge, EveryGainSlotPlaysAtTheLevelAskedFor) {
  struct Case {
    const char* what;
    json behavior;
    const char* slot;
    std::function<void(LiveValuesAcrossMerge&)> steps;
  };
  const json measured = {{"gain", 0}, {"gainAnalyzed", true}};
  const Case cases[] = {
      {"main saved", measured, "main", [](LiveValuesAcrossMerge& t) { t.trim("main", true); }},
      {"main trimmed live only", measured, "main", [](LiveValuesAcrossMerge& t) { t.trim("main", false); }},
      {"dyn1 saved", measured, "dyn1", [](LiveValuesAcrossMerge& t) { t.trim("dyn1", true); }},
      {"dyn4 saved over a stored level", {{"gain", 0}, {"gainAnalyzed", true}, {"gain4", -3.0}}, "dyn4",
       [](LiveValuesAcrossMerge& t) { t.trim("dyn4", true); }},
      {"release saved", measured, "release", [](LiveValuesAcrossMerge& t) { t.trim("release", true); }},
      {"mute saved", measured, "mute", [](LiveValuesAcrossMerge& t) { t.trim("mute", true); }},
      {"main trimmed live, then measured", {{"gain", 0}}, "main",
       [](LiveValuesAcrossMerge& t) {
         t.trim("main", false);
         t.measure();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start("chords", c.behavior);
    c.steps(*this);
    EXPECT_NEAR(live_db(c.slot), 4.5, 1e-4) << "before the location is set again";
    scan();
    EXPECT_NEAR(live_db(c.slot), 4.5, 1e-4) << "after";
  }
}

TEST_F(LiveValuesAcrossMerge, AReverbSetWithoutSavingStays) {
  using catalogue::InstrumentReverb;
  using catalogue::ReleaseTailSize;
  struct Case {
    const char* category;
    double wet, decay;
    bool tail_on;
    ReleaseTailSize tail;
    std::optional<InstrumentReverb> voices;
  };
  const Case cases[] = {
      {"chords", 0.0, 2.0, true, ReleaseTailSize::Long, std::nullopt},
      {"melody", 0.4, 1.2, false, ReleaseTailSize::Short, InstrumentReverb{1.2f, 0.4f, 0.75f}},
      {"melody", 0.0, 1.0, true, ReleaseTailSize::Medium, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.category) + " wet " + std::to_string(c.wet));
    // Stored: no reverb at all; a melody one would reverberate its voices.
    start(c.category, {{"gain", 0}, {"gainAnalyzed", true}, {"reverb", {{"mode", "none"}}}});
    reverb(c.wet, c.decay);
    const auto expect_set = [&](const char* when) {
      const auto record = catalogue::lookup_instrument_record(kGenTone);
      ASSERT_TRUE(record) << when;
      EXPECT_EQ(record->release_tail_on, c.tail_on) << when;
      if (c.tail_on) {
        EXPECT_EQ(record->release_tail_size, c.tail) << when;
      }
      EXPECT_EQ(record->reverb, c.voices) << when;
    };
    expect_set("before the location is set again");
    scan();
    expect_set("after");
  }
}

TEST_F(LiveValuesAcrossMerge, APackInstalledAgainLeavesWhatWasSetLive) {
  const json harp = {{"coreTone", kHarp}, {"category", "strings"}, {"behavior", {{"gain", -3.0}, {"gainAnalyzed", true}}}};
  const auto install = [&](const fs::path& pack) {
    write_file(pack, pack_of({{"instrument.json", harp.dump()}, {"060_C4.wav", "RIFF"}}));
    const Answer answer = call("install_quiravo_pack", {{"path", pack.string()}});
    EXPECT_TRUE(answer.ok) << answer.text;
  };
  install(dir / "Downloads" / "Harp.quiravo");
  const catalogue::ToneId tone = catalogue::tone_from_id(kHarp);
  ASSERT_TRUE(catalogue::lookup_instrument_record(tone));
  EXPECT_TRUE(call("set_instrument_gain", {{"tone", kHarp}, {"slot", "main"}, {"db", 4.5}, {"persist", true}}).ok);
  EXPECT_TRUE(call("set_instrument_reverb", {{"tone", kHarp}, {"wet", 0.0}, {"decaySecs", 2.0}, {"brightness", 0.5},
                                             {"persist", false}}).ok);
  const catalogue::InstrumentRecord set = *catalogue::lookup_instrument_record(tone);

  install(dir / "Elsewhere" / "Harp.quiravo");
  const catalogue::InstrumentRecord after = *catalogue::lookup_instrument_record(tone);
  EXPECT_EQ(after.gain, set.gain);
  EXPECT_TRUE(after.release_tail_on);
  EXPECT_EQ(after.release_tail_size, catalogue::ReleaseTailSize::Long);
  const auto vm = app().voice_manager()->read();
  EXPECT_NEAR(static_cast<double>(after.gain) + 20.0 * std::log10(static_cast<double>(vm->tone_gains.at(tone).main)),
              4.5, 1e-4);
}

}  // namespace
}  // namespace quiravo::testing
