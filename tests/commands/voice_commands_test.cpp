// The voice engine's commands as the page calls them, through the dispatcher,
// over an instrument generated in memory and instrument folders written by the
// test: the playback settings and their clamps, the instrument editor's gains,
// brightness and reverb (live and in instrument.json), the articulations, the
// panic button and the voice count.
#include "command_fixture.h"

#include <cmath>
#include <limits>

#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "sample_store/sample_library.h"
#include "support/file_size_limit.h"
#include "support/generated_source.h"
#include "voice_manager/note_start.h"
#include "voice_manager/voice_eq.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using catalogue::ToneId;
using nlohmann::json;
using voice_manager::fixtures::GeneratedSource;

// Tone ids the fixture registers; any other id, such as 4321 below, is unknown to every command
// that takes a tone.
constexpr std::uint16_t kPiano = 300;   // "chords/Gen", a chords instrument
constexpr std::uint16_t kFlute = 301;   // "melody/Flute", a melody instrument
const ToneId kPianoTone = catalogue::tone_from_id(kPiano);
const ToneId kFluteTone = catalogue::tone_from_id(kFlute);

// Each test starts with a registry that holds only these two records and with instrument folders
// under the fixture's audio root, so commands that read or rewrite instrument.json work on these
// files.
class VoiceCommands : public CommandTest {
 protected:
  VoiceCommands() {
    catalogue::InstrumentRecord piano;
    piano.folder = "chords/Gen";
    piano.category = "chords";
    // The main gain slot is measured against this registered level of -6 dB; the flute keeps the
    // default record gain.
    piano.gain = -6.0f;
    catalogue::InstrumentRecord flute;
    flute.folder = "melody/Flute";
    flute.category = "melody";
    catalogue::replace_registry({{kPianoTone, piano}, {kFluteTone, flute}});
    write_file(audio / "chords" / "Gen" / "instrument.json", kPianoJson);
    write_file(audio / "melody" / "Flute" / "instrument.json", R"({"behavior": {}})");
    // The voice manager takes its samples from the generated source, which also records the
    // articulations played so the tests can inspect them.
    app().voice_manager()->write()->sample_source = source;
  }
  // Empties the registry again so that no later test sees these two tones.
  ~VoiceCommands() override { catalogue::replace_registry({}); }

  commands::AppState& app() { return core->states.get<commands::AppState>(); }
  voice_manager::LockedVoiceManager& vm() { return *app().voice_manager(); }
  fs::path piano_json() const { return audio / "chords" / "Gen" / "instrument.json"; }

  // The piano file has a releaseReverb key that a persisted reverb must drop, and a gain of -6
  // that matches the record.
  static constexpr const char* kPianoJson = R"({"id": "gen", "behavior": {"gain": -6, "releaseReverb": "long"}})";
  std::shared_ptr<GeneratedSource> source = std::make_shared<GeneratedSource>();
};

// Commands that return nothing answer ok with the JSON text null.
void expect_null(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
}

TEST_F(VoiceCommands, TuningSettingsAreKeptInRange) {
  struct Case {
    float threshold;
    int system;
    int anchor;
    float stored_threshold;
    std::uint8_t stored_system;
    std::uint8_t stored_anchor;
  };
  // Each row is sent and then read back. A negative threshold is stored as 0, a system above 13
  // falls back to 0, and the anchor pitch class is taken modulo 12, so 14 becomes 2 and 255
  // becomes 3.
  const Case cases[] = {
      {-5.0f, 14, 14, 0.0f, 0, 2},
      {30.0f, 13, 11, 30.0f, 13, 11},
      {0.0f, 0, 0, 0.0f, 0, 0},
      {12.5f, 255, 255, 12.5f, 0, 3},
  };
  for (const Case& c : cases) {
    expect_null(call("set_tuning", {{"thresholdCents", c.threshold}, {"systemId", c.system}, {"anchorPc", c.anchor}}));
    auto locked = vm().read();
    EXPECT_EQ(locked->max_tune_correction, c.stored_threshold) << c.threshold;
    EXPECT_EQ(locked->tuning_system, c.stored_system) << c.system;
    EXPECT_EQ(locked->tuning_anchor, c.stored_anchor) << c.anchor;
  }
  // A bad argument changes nothing.
  EXPECT_FALSE(call("set_tuning", {{"thresholdCents", 1.0}, {"systemId", 256}, {"anchorPc", 0}}).ok);
  // The threshold set by the last row, 12.5, is still there.
  EXPECT_EQ(vm().read()->max_tune_correction, 12.5f);
}

TEST_F(VoiceCommands, MasterTuneIsLimitedToAnOctaveSoPitchesStayFinite) {
  // Clears every voice, starts middle C on the piano and returns the playback rate of the first
  // voice that started, or 0 if none did.
  auto started_rate = [&] {
    auto locked = vm().write();
    for (auto& v : locked->voices) v = voice_manager::Voice{};
    voice_manager::note_on_internal(*locked, kPianoTone, 60, 80, 0);
    for (const auto& v : locked->voices) {
      if (!v.is_idle()) return v.rate;
    }
    return 0.0f;
  };
  const float plain = started_rate();
  ASSERT_GT(plain, 0.0f);
  struct Case {
    double cents;
    float stored;
    float rate_factor;
  };
  // The cents are clamped to ±1200 and the rate scales by 2^(cents/1200), which gives 2 and 0.5 at
  // the limits and 2^(700/1200) ≈ 1.4983 for 700 cents; unclamped, 1e30 cents would push the rate
  // past any float.
  const Case cases[] = {{1e30, 1200.0f, 2.0f}, {-3e38, -1200.0f, 0.5f}, {700.0, 700.0f, 1.4983071f}};
  for (const Case& c : cases) {
    expect_null(call("set_master_tune_cents", {{"cents", c.cents}}));
    EXPECT_EQ(vm().read()->master_tune_cents, c.stored) << c.cents;
    const float rate = started_rate();
    EXPECT_TRUE(std::isfinite(rate));
    EXPECT_NEAR(rate / plain, c.rate_factor, 1e-4) << c.cents;
  }
}

TEST_F(VoiceCommands, SustainModeReachesTheSampleLoadersCopy) {
  // With no library installed, the mode is still stored in the voice manager.
  expect_null(call("set_sustain_mode", {{"mode", 3}}));  // no library yet
  EXPECT_EQ(vm().read()->sustain_mode, 3);
  // Installing a library built over the audio root gives the next call a second, shared copy of
  // the mode to update.
  sample_store::BuiltSampleLibrary built = sample_store::build_sample_library(audio, nullptr);
  app().install_sample_library(built.library);
  expect_null(call("set_sustain_mode", {{"mode", 2}}));
  EXPECT_EQ(vm().read()->sustain_mode, 2);
  EXPECT_EQ(built.library->shared_sustain_mode()->load(), 2);
  // -1 is refused, and the library's shared copy keeps 2.
  EXPECT_FALSE(call("set_sustain_mode", {{"mode", -1}}).ok);
  EXPECT_EQ(built.library->shared_sustain_mode()->load(), 2);
}

TEST_F(VoiceCommands, SolfegeKeyAlterationsAndGainVariation) {
  // A key above 11 is stored as 11, not wrapped.
  expect_null(call("set_solfege_key", {{"key", 20}}));
  EXPECT_EQ(vm().read()->solfege_key, 11);
  expect_null(call("set_solfege_key", {{"key", 4}}));
  EXPECT_EQ(vm().read()->solfege_key, 4);

  // The entries are pairs of note and alteration. 2 is stored as 1, and a later pair for the same
  // note, here [1, 0], replaces the earlier one.
  expect_null(call("set_solfege_alterations", {{"entries", json::parse("[[1, -3], [6, 2], [1, 0]]")}}));
  EXPECT_EQ(vm().read()->solfege_alterations, (std::map<std::uint8_t, std::int8_t>{{1, 0}, {6, 1}}));
  // Each refused list has a pair of the wrong length, an alteration beyond a signed byte, a note
  // beyond an unsigned byte, or an entry that is not a pair.
  for (const char* bad : {"[[1]]", "[[1, 2, 3]]", "[[1, 128]]", "[[256, 1]]", "[3]"}) {
    EXPECT_FALSE(call("set_solfege_alterations", {{"entries", json::parse(bad)}}).ok) << bad;
  }
  EXPECT_EQ(vm().read()->solfege_alterations.size(), 2u) << "a refused list keeps the old map";
  // An empty list clears the map.
  expect_null(call("set_solfege_alterations", {{"entries", json::array()}}));
  EXPECT_TRUE(vm().read()->solfege_alterations.empty());

  expect_null(call("set_gain_variation_enabled", {{"enabled", true}}));
  // The flag is stored as 1 or 0.
  EXPECT_EQ(vm().read()->gain_variation_enabled, 1);
  expect_null(call("set_gain_variation_enabled", {{"enabled", false}}));
  EXPECT_EQ(vm().read()->gain_variation_enabled, 0);
}

TEST_F(VoiceCommands, GainSlotsAreRelativeToTheRegisteredLevel) {
  // -3 dB against the record's -6 dB is +3 dB, so the main slot plays at 10^(3/20) ≈ 1.4125.
  expect_null(call("set_instrument_gain", {{"tone", kPiano}, {"slot", "main"}, {"db", -3}, {"persist", false}}));
  EXPECT_NEAR(vm().read()->tone_gains.at(kPianoTone).main, 1.4125375f, 1e-5);
  // With persist false the file stays byte for byte as it was.
  EXPECT_EQ(read_file(piano_json()), kPianoJson) << "not persisted";

  // dyn3 is the third layer slot. Its record level is 0, so 50 dB is clamped to 36 dB, 10^(36/20)
  // ≈ 63.096, while the file gets 50 as sent.
  expect_null(call("set_instrument_gain", {{"tone", kPiano}, {"slot", "dyn3"}, {"db", 50}, {"persist", true}}));
  {
    auto locked = vm().read();
    const auto& gains = locked->tone_gains.at(kPianoTone);
    EXPECT_NEAR(gains.layers[2], 63.095734f, 1e-3) << "clamped to 36 dB against a record of 0";
    EXPECT_EQ(gains.layers[1], 1.0f) << "the second layer has no slot";
  }
  const json stored = json::parse(read_file(piano_json()));
  EXPECT_EQ(stored["behavior"]["gain3"], 50.0);
  // Writing gain3 leaves the other keys, such as gain, as they were.
  EXPECT_EQ(stored["behavior"]["gain"], -6);

  // Slot names are matched exactly: dyn2 is not a slot, and case matters.
  for (const char* slot : {"dyn2", "Main"}) {
    const Answer answer = call("set_instrument_gain", {{"tone", kPiano}, {"slot", slot}, {"db", 1}, {"persist", true}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, fmt::format("unknown gain slot '{}'", slot));
  }
  const Answer unknown = call("set_instrument_gain", {{"tone", 4321}, {"slot", "main"}, {"db", 1}, {"persist", false}});
  EXPECT_FALSE(unknown.ok);
  EXPECT_EQ(unknown.text, "unknown tone 4321");
  // An unknown tone adds no gain entry.
  EXPECT_FALSE(vm().read()->tone_gains.contains(catalogue::tone_from_id(4321)));
}

TEST_F(VoiceCommands, ReverbIsStoredRoundedWithSortedKeysAndWithoutTheOldKey) {
  // Wet 0.333 is stored rounded to 0.33 and the 1.25 s decay to one decimal, 1.3. The file is
  // rewritten with a two-space indent, sorted keys and a trailing newline, and the releaseReverb
  // key is gone.
  expect_null(call("set_instrument_reverb",
                   {{"tone", kPiano}, {"wet", 0.333}, {"decaySecs", 1.25}, {"brightness", 0.5}, {"persist", true}}));
  EXPECT_EQ(read_file(piano_json()),
            "{\n"
            "  \"behavior\": {\n"
            "    \"gain\": -6,\n"
            "    \"reverb\": {\n"
            "      \"brightness\": 0.5,\n"
            "      \"decaySecs\": 1.3,\n"
            "      \"mode\": \"releaseOnly\",\n"
            "      \"wet\": 0.33\n"
            "    }\n"
            "  },\n"
            "  \"id\": \"gen\"\n"
            "}\n");
  // A chords instrument gets a release tail sized by the decay, here Medium for 1.25 s, and stream
  // 1's reverb stays off.
  const auto record = catalogue::lookup_instrument_record(kPianoTone);
  EXPECT_FALSE(record->reverb.has_value()) << "a chords instrument keeps only its release tail";
  EXPECT_TRUE(record->release_tail_on);
  EXPECT_EQ(record->release_tail_size, catalogue::ReleaseTailSize::Medium);
  EXPECT_EQ(vm().read()->stream1_reverb_on, 0u);
}

TEST_F(VoiceCommands, ReleaseTailSizeFollowsTheDecay) {
  // Decays up to 0.7 s give a short tail, up to 1.5 s a medium one, and 1.6 s a long one. Zero and
  // negative decays also give a short tail.
  const std::pair<double, catalogue::ReleaseTailSize> cases[] = {
      {0.7, catalogue::ReleaseTailSize::Short}, {0.71, catalogue::ReleaseTailSize::Medium},
      {1.5, catalogue::ReleaseTailSize::Medium}, {1.6, catalogue::ReleaseTailSize::Long},
      {0.0, catalogue::ReleaseTailSize::Short}, {-2.0, catalogue::ReleaseTailSize::Short}};
  for (const auto& [decay, size] : cases) {
    expect_null(call("set_instrument_reverb",
                     {{"tone", kPiano}, {"wet", 0.5}, {"decaySecs", decay}, {"brightness", 0.5}, {"persist", false}}));
    EXPECT_EQ(catalogue::lookup_instrument_record(kPianoTone)->release_tail_size, size) << decay;
  }
}

TEST_F(VoiceCommands, AMelodyReverbRetunesOnlyForANewDecayOrDampingAndKeepsItsWetWithinOne) {
  // Sends a flute reverb without persisting it.
  auto set = [&](double wet, double decay, double brightness) {
    expect_null(call("set_instrument_reverb", {{"tone", kFlute}, {"wet", wet}, {"decaySecs", decay},
                                               {"brightness", brightness}, {"persist", false}}));
  };
  set(0.3, 2.0, 0.25);
  {
    // Brightness 0.25 becomes damping 0.75. The first comb's feedback is the value derived from
    // its buffer length, 48 kHz and the 2 s decay.
    auto locked = vm().write();
    EXPECT_EQ(locked->stream1_reverb_on, 1u);
    EXPECT_FLOAT_EQ(locked->stream1_reverb_wet, 0.3f);
    EXPECT_FLOAT_EQ(locked->stream1_reverb.damping, 0.75f);
    EXPECT_FLOAT_EQ(locked->stream1_reverb.combs[0].feedback,
                    synth::freeverb_comb_feedback(locked->stream1_reverb.combs[0].buffer.size(), 48000.0f, 2.0f));
    locked->stream1_reverb.combs[0].feedback = 0.123f;  // marks the lines as tuned
  }
  set(0.6, 2.0, 0.25);
  // Only the wet level changed, so the marker survives. The next call changes the decay and must
  // overwrite the marker.
  EXPECT_EQ(vm().read()->stream1_reverb.combs[0].feedback, 0.123f) << "same decay and damping: not retuned";
  EXPECT_FLOAT_EQ(vm().read()->stream1_reverb_wet, 0.6f);
  set(0.6, 1.0, 0.25);
  EXPECT_NE(vm().read()->stream1_reverb.combs[0].feedback, 0.123f);

  // The record holds the latest decay and damping.
  const auto record = catalogue::lookup_instrument_record(kFluteTone);
  ASSERT_TRUE(record->reverb.has_value());
  EXPECT_FLOAT_EQ(record->reverb->decay_secs, 1.0f);
  EXPECT_FLOAT_EQ(record->reverb->damping, 0.75f);

  // A wet level far beyond the page's range is kept in the record but plays at 1.
  set(3e38, 1.0, 0.25);
  // The record keeps 3e38 as a float, while the live wet is limited to 1.
  EXPECT_EQ(catalogue::lookup_instrument_record(kFluteTone)->reverb->wet, 3e38f);
  EXPECT_EQ(vm().read()->stream1_reverb_wet, 1.0f);
  float peak = 0.0f;
  {
    auto locked = vm().write();
    // Starting a flute note applies the record's reverb again, so the limit must also hold on this
    // path.
    voice_manager::note_on_internal(*locked, kFluteTone, 72, 100, 1);
    EXPECT_EQ(locked->stream1_reverb_wet, 1.0f) << "a melody note applies its record's reverb, limited too";
    // Sampled melody voices play on stream 0; a synth layer-1 voice feeds the
    // reverb's stream. The started voice stands in for one.
    for (auto& v : locked->voices)
      if (!v.is_idle()) v.stream = 1;
    // 40 blocks of 480 frames, 0.4 s at 48 kHz, run through the reverb. The peak shows that sound
    // reached stream 1 and stayed bounded with wet at 1.
    for (int block = 0; block < 40; ++block) {
      locked->render_block(480);
      for (const float x : locked->stream_buffers[1]) peak = std::max(peak, std::fabs(x));
    }
  }
  EXPECT_GT(peak, 0.01f);
  EXPECT_LT(peak, 4.0f);

  // Wet 0 on a melody instrument keeps only the release tail.
  set(0.0, 1.0, 0.25);
  // Wet 0 turns stream 1's reverb off and removes the reverb from the record.
  EXPECT_EQ(vm().read()->stream1_reverb_on, 0u);
  EXPECT_FALSE(catalogue::lookup_instrument_record(kFluteTone)->reverb.has_value());
}

TEST_F(VoiceCommands, StoredReverbIsReadBackWithDefaults) {
  struct Case {
    const char* behavior;
    json expected;
  };
  // Missing fields read as brightness 0.42 and decay 1.1, shown widened from float. A size word,
  // trimmed and matched without case, picks the decay: short gives 0.4 and large gives 2.0, but an
  // explicit decaySecs wins. Wet defaults to 0.25 only in normal mode, also matched without case.
  // Wet is 0 in releaseOnly mode, with no mode, with a reverb that is not an object, or with a
  // file that is not JSON.
  const Case cases[] = {
      {R"({"reverb": {"mode": "Normal"}})", {{"brightness", 0.41999998688697815}, {"decaySecs", 1.100000023841858},
                                             {"isMelody", false}, {"wet", 0.25}}},
      {R"({"reverb": {"size": " SHORT "}})", {{"brightness", 0.41999998688697815}, {"decaySecs", 0.4000000059604645},
                                             {"isMelody", false}, {"wet", 0.0}}},
      {R"({"reverb": {"mode": "normal", "wet": 0.5, "decaySecs": 3, "brightness": 0.75, "size": "long"}})",
       {{"brightness", 0.75}, {"decaySecs", 3.0}, {"isMelody", false}, {"wet", 0.5}}},
      {R"({"reverb": {"mode": "releaseOnly", "wet": 0.5, "size": "Large"}})",
       {{"brightness", 0.41999998688697815}, {"decaySecs", 2.0}, {"isMelody", false}, {"wet", 0.0}}},
      {R"({"reverb": 5})", {{"brightness", 0.41999998688697815}, {"decaySecs", 1.100000023841858},
                            {"isMelody", false}, {"wet", 0.0}}},
      {"[", {{"brightness", 0.41999998688697815}, {"decaySecs", 1.100000023841858}, {"isMelody", false},
             {"wet", 0.0}}},
  };
  for (const Case& c : cases) {
    write_file(piano_json(), std::string(R"({"behavior": )") + c.behavior + "}");
    const Answer answer = call("get_instrument_reverb", {{"tone", kPiano}});
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), c.expected) << c.behavior;
    // The answer's keys come out sorted, brightness first.
    EXPECT_TRUE(answer.text.starts_with(R"({"brightness":)")) << answer.text;
  }
  // isMelody follows the flute's melody category.
  EXPECT_EQ(call("get_instrument_reverb", {{"tone", kFlute}}).json()["isMelody"], true);
  EXPECT_EQ(call("get_instrument_reverb", {{"tone", 4321}}).text, "unknown tone 4321");
}

TEST_F(VoiceCommands, BrightnessPlaysLimitedAndIsStoredAsSent) {
  // 30 dB plays clamped to 18 dB, but the file gets 30 as sent.
  expect_null(call("set_instrument_brightness", {{"tone", kPiano}, {"db", 30}, {"persist", true}}));
  EXPECT_EQ(vm().read()->tone_brightness.at(kPianoTone), 18.0f);
  EXPECT_EQ(json::parse(read_file(piano_json()))["behavior"]["brightness"], 30.0);
  {
    auto locked = vm().write();
    voice_manager::note_on_internal(*locked, kPianoTone, 60, 80, 0);
    const auto& voices = locked->voices;
    const auto v = std::find_if(voices.begin(), voices.end(), [](const auto& x) { return !x.is_idle(); });
    ASSERT_NE(v, voices.end());
    ASSERT_TRUE(v->shelf_on);
    // The voice's shelf is designed from the clamped 18 dB at 48 kHz.
    EXPECT_EQ(v->shelf.b0, voice_manager::design_brightness_shelf(18.0, 48000.0).b0);
  }
  const Answer unknown = call("set_instrument_brightness", {{"tone", 4321}, {"db", 3}, {"persist", true}});
  EXPECT_EQ(unknown.text, "unknown tone 4321");
  // After the unknown tone is refused, only the piano has a brightness entry.
  EXPECT_EQ(vm().read()->tone_brightness.size(), 1u);
}

TEST_F(VoiceCommands, AFailedWriteKeepsTheLiveChangeAndTheOldFile) {
  const std::string before = read_file(piano_json());
  ASSERT_TRUE(call("get_instrument_reverb", {{"tone", kPiano}}).ok);  // the library root is settled before the limit
  Answer brightness, gain, reverb;
  {
    // While the limit holds, files cannot grow past 16 bytes, so each persisted instrument.json
    // fails to write.
    ScopedFileSizeLimit limit(16);
    brightness = call("set_instrument_brightness", {{"tone", kPiano}, {"db", -4}, {"persist", true}});
    gain = call("set_instrument_gain", {{"tone", kPiano}, {"slot", "release"}, {"db", 6}, {"persist", true}});
    reverb = call("set_instrument_reverb",
                  {{"tone", kFlute}, {"wet", 0.4}, {"decaySecs", 1.0}, {"brightness", 0.5}, {"persist", true}});
  }
  // Each failure answers with a message that starts with "write ".
  for (const Answer* answer : {&brightness, &gain, &reverb}) {
    EXPECT_FALSE(answer->ok);
    EXPECT_TRUE(answer->text.starts_with("write ")) << answer->text;
  }
  EXPECT_EQ(read_file(piano_json()), before);
  EXPECT_EQ(read_file(audio / "melody" / "Flute" / "instrument.json"), R"({"behavior": {}})");
  // The live values changed anyway: brightness -4 dB, release gain 6 dB, which is 10^(6/20) ≈
  // 1.9953, and wet 0.4.
  auto locked = vm().read();
  EXPECT_EQ(locked->tone_brightness.at(kPianoTone), -4.0f);
  EXPECT_NEAR(locked->tone_gains.at(kPianoTone).release, 1.9952623f, 1e-5);
  EXPECT_FLOAT_EQ(locked->stream1_reverb_wet, 0.4f);
}

TEST_F(VoiceCommands, GainsAndSampleKindsOfAnInstrument) {
  // gain 0.1 is read back as a float widened to double, and the non-numeric gain3 reads as 0.
  write_file(piano_json(), R"({"behavior": {"gain": 0.1, "gain3": "loud", "brightness": -2.5}})");
  // Samples in the numbered layer folders set the layer flags. The dyn4 sample under abc does not
  // count, so hasDyn4 is false.
  for (const char* name : {"1/060_dyn1.wav", "2/060_dyn3.wav", "3/060_dyn2_rel.wav", "x/s2x_060.wav", "abc/060_dyn4.wav"})
    write_file(audio / "chords" / "Gen" / name, "RIFF");
  Answer answer = call("get_instrument_gains", {{"tone", kPiano}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"({"gain":0.10000000149011612,"gain1":0,"gain3":0,"gain4":0,"releaseGain":0,"muteGain":0,)"
            R"("brightness":-2.5,"hasDyn1":true,"hasDyn3":true,"hasDyn4":false,"hasRelease":true,"hasMute":true})");

  // Samples in the folder itself: the layer folders are not looked at.
  write_file(audio / "chords" / "Gen" / "060_dyn4.wav", "RIFF");
  // A file that is not JSON reads every gain as 0.
  write_file(piano_json(), "not json");
  const json flags = call("get_instrument_gains", {{"tone", kPiano}}).json();
  EXPECT_EQ(flags["gain"], 0.0);
  EXPECT_EQ(flags["hasDyn4"], true);
  EXPECT_EQ(flags["hasDyn1"], false);
  EXPECT_EQ(flags["hasMute"], true);
  EXPECT_EQ(call("get_instrument_gains", {{"tone", 4321}}).text, "unknown tone 4321");
}

TEST_F(VoiceCommands, ArticulationsPlayFromTheirSampleSets) {
  {
    auto locked = vm().write();
    // Three held notes with velocities 100, 72 and 88; the slap that follows must play at 72.
    for (const std::uint8_t velocity : {100, 72, 88}) voice_manager::note_on_internal(*locked, kPianoTone, 60, velocity, 0);
  }
  expect_null(call("play_slap_mute", {{"tone", kPiano}}));
  EXPECT_EQ(source->slap_velocities, (std::vector<std::uint8_t>{72}));
  expect_null(call("play_slap_mute", {{"tone", 0}}));  // "Off" plays nothing
  EXPECT_EQ(source->slap_velocities.size(), 1u);

  // Starts a one-shot voice for string 3 with no velocity given.
  expect_null(call("play_muted_string", {{"tone", kPiano}, {"stringNum", 3}}));
  {
    auto locked = vm().read();
    const auto& voices = locked->voices;
    const auto muted = std::find_if(voices.begin(), voices.end(),
                                    [](const auto& v) { return v.one_shot && v.velocity == 80; });
    EXPECT_NE(muted, voices.end()) << "without a velocity the muted string plays at 80";
  }
  // A muted string without stringNum is refused.
  EXPECT_FALSE(call("play_muted_string", {{"tone", kPiano}}).ok);

  EXPECT_EQ(call("current_tone_has_pedal_down").text, "false");
  // The generated source reports the pedal state. Each pedal-down play is recorded with an index
  // that counts up from 0.
  source->pedal = true;
  EXPECT_EQ(call("current_tone_has_pedal_down").text, "true");
  expect_null(call("play_pedal_down"));
  expect_null(call("play_pedal_down"));
  EXPECT_EQ(source->pedal_indexes, (std::vector<std::uint64_t>{0, 1}));
}

TEST_F(VoiceCommands, ReleasingLoopsMarksTheGroupsHeldSampledVoices) {
  {
    auto locked = vm().write();
    // The same note is held in group 0 and in group 2.
    voice_manager::note_on_internal(*locked, kPianoTone, 60, 100, 0);
    voice_manager::note_on_internal(*locked, kPianoTone, 60, 100, 2);
  }
  // Without voiceGroup, only group 0's voices are marked.
  expect_null(call("release_note_loops", {{"notes", json::array({60})}}));
  auto loop_released_in = [&](std::uint8_t group) {
    auto locked = vm().read();
    for (const auto& v : locked->voices)
      if (!v.is_idle() && v.group == group) return v.loop_released;
    return false;
  };
  EXPECT_TRUE(loop_released_in(0));
  EXPECT_FALSE(loop_released_in(2));
  expect_null(call("release_note_loops", {{"notes", json::array({60})}, {"voiceGroup", 2}}));
  EXPECT_TRUE(loop_released_in(2));
}

TEST_F(VoiceCommands, AllNotesOffFadesEveryVoiceWhichCountUntilTheirFadesEnd) {
  EXPECT_EQ(call("get_active_voices").text, "0");
  {
    auto locked = vm().write();
    // Three notes at velocity 90.
    for (const std::uint8_t note : {60, 64, 67}) voice_manager::note_on_internal(*locked, kPianoTone, note, 90, 0);
  }
  EXPECT_EQ(call("get_active_voices").text, "3");
  // All notes off starts fades rather than stopping the voices at once.
  expect_null(call("all_notes_off"));
  EXPECT_EQ(call("get_active_voices").text, "3") << "fading voices still count";
  {
    auto locked = vm().write();
    for (int block = 0; block < 11; ++block) locked->render_block(480);  // 0.11 s
  }
  EXPECT_EQ(call("get_active_voices").text, "0");
}

TEST_F(VoiceCommands, InitAudioAnswersTrueWithoutALibrary) {
  // No sample library was installed in this test.
  ASSERT_EQ(app().sample_library(), nullptr);
  const Answer answer = call("init_audio");
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "true");
}

}  // namespace
}  // namespace quiravo::testing
