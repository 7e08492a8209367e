// The synth commands through the dispatcher, as the page calls them: the
// preset listing (role argument, role folders, order file, factory flags,
// seeding again after a deletion), loading a preset and reading and replacing
// a role's patch (repaired on the way in, untouched by a failed load or a
// malformed patch), the noise clip a patch asks for, the harmony masks, the
// published meters (lock-free reads, the peak taken at each call), the
// loudness trim on a task worker, the start-up preset; and the synth patch
// argument as the dispatcher hands it over.
#include "command_fixture.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "ipc/arg_readers.h"
#include "commands/app_state.h"
#include "commands/synth_arguments.h"
#include "commands/synth_startup.h"
#include "synth/loudness_trim.h"
#include "synth/noise_sample.h"
#include "synth/synth_engine.h"
#include "synth/synth_params_json.h"
#include "synth/synth_presets.h"

#include "support/generated_instrument.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

// Fixture with helpers that locate a role's preset folder and turn `list_synth_presets` replies
// into "name:factory" or "name:user" strings.
class SynthCommands : public CommandTest {
 protected:
  // Role folders are the chords, melody and bass subfolders of the synth presets directory.
  fs::path folder(std::string_view role) const {
    return paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets) / role;
  }
  // "name:factory" per entry, in answer order.
  std::vector<std::string> listing(const nlohmann::json& args) {
    // Each entry must have exactly two keys, name and is_factory. A failed answer records a
    // failure and yields an empty list.
    const Answer answer = call("list_synth_presets", args);
    EXPECT_TRUE(answer.ok) << answer.text;
    std::vector<std::string> out;
    if (!answer.ok) return out;
    for (const auto& entry : answer.json()) {
      EXPECT_EQ(entry.size(), 2u);
      out.push_back(entry.at("name").get<std::string>() + (entry.at("is_factory").get<bool>() ? ":factory" : ":user"));
    }
    return out;
  }
};

TEST_F(SynthCommands, RoleChoosesTheFolder) {
  // Chords is the default role: no role key and a null role both list its three factory presets.
  const std::vector<std::string> chords = {"mellow 1:factory", "pad 1:factory", "pluck 1:factory"};
  EXPECT_EQ(listing(nlohmann::json::object()), chords);
  EXPECT_EQ(listing({{"role", nullptr}}), chords);
  // Role 1 is melody and role 9 lands on bass, as the load test below also shows. Listing a role
  // seeds its folder, so bass now holds `[init].json`.
  EXPECT_EQ(listing({{"role", 1}}), std::vector<std::string>{"[init]:factory"});
  EXPECT_EQ(listing({{"role", 9}}), std::vector<std::string>{"[init]:factory"});
  EXPECT_TRUE(fs::exists(folder("bass") / "[init].json"));
  // The exact text pins the key order (name, then is_factory) and the compact form without spaces.
  EXPECT_EQ(call("list_synth_presets").text, R"([{"name":"mellow 1","is_factory":true},)"
                                             R"({"name":"pad 1","is_factory":true},)"
                                             R"({"name":"pluck 1","is_factory":true}])");
}

TEST_F(SynthCommands, RoleMustBeASmallWholeNumber) {
  // 256 and -1 fall outside a byte, 1.5 is not whole and "1" is a string. Each is refused with the
  // role-argument prefix.
  for (const nlohmann::json& role : {nlohmann::json(256), nlohmann::json(-1), nlohmann::json(1.5), nlohmann::json("1")}) {
    const Answer answer = call("list_synth_presets", {{"role", role}});
    EXPECT_FALSE(answer.ok) << role;
    EXPECT_EQ(answer.text.rfind("invalid args `role` for command `list_synth_presets`: ", 0), 0u) << answer.text;
  }
  // The refusal comes before any seeding, so the chords folder is never created.
  EXPECT_FALSE(fs::exists(folder("chords")));
}

TEST_F(SynthCommands, OrderFileAndUserPresets) {
  // The first listing seeds the chords folder, so the files written next land beside the factory
  // presets.
  ASSERT_EQ(listing({}).size(), 3u);
  // Names in `_order.txt` come first, in file order and once each. The "#" line is skipped,
  // surrounding spaces are trimmed, and "gone", which has no file, is left out. `_hidden.json` and
  // `notes.txt` never appear, while `zed.JSON` does.
  write_file(folder("chords") / "_order.txt", "pad 1\n# a note\npad 1\nmy lead\n  pad 1  \ngone\n");
  write_file(folder("chords") / "my lead.json", "{}");
  write_file(folder("chords") / "pluck 2.json", "{}");
  write_file(folder("chords") / "Zed.json", "{}");
  write_file(folder("chords") / "zed.JSON", "{}");
  write_file(folder("chords") / "_hidden.json", "{}");
  write_file(folder("chords") / "notes.txt", "");
  EXPECT_EQ(listing({}), (std::vector<std::string>{"pad 1:factory", "my lead:user", "mellow 1:factory", "pluck 1:factory",
                                                   "pluck 2:factory", "Zed:user", "zed:user"}));
  // The same user name in melody is not a factory preset there.
  write_file(folder("melody") / "pluck 2.json", "{}");
  // "pluck 2" counts as factory in chords but as a user preset in melody, so factory status
  // depends on the role.
  EXPECT_EQ(listing({{"role", 1}}), (std::vector<std::string>{"[init]:factory", "pluck 2:user"}));
}

TEST_F(SynthCommands, NamesListedTwiceByTheFolderAppearOnce) {
  // On a case-sensitive file system "x.json" and "x.JSON" are two files of one name.
  ASSERT_EQ(listing({{"role", 2}}).size(), 1u);
  write_file(folder("bass") / "x.json", "{}");
  write_file(folder("bass") / "x.JSON", "{}");
  EXPECT_EQ(listing({{"role", 2}}), (std::vector<std::string>{"[init]:factory", "x:user"}));
}

TEST_F(SynthCommands, DeletedFactoryPresetComesBack) {
  ASSERT_EQ(listing({}).size(), 3u);
  // Deleting a factory preset is undone by the next listing, which writes the file again.
  fs::remove(folder("chords") / "pad 1.json");
  EXPECT_EQ(listing({}), (std::vector<std::string>{"mellow 1:factory", "pad 1:factory", "pluck 1:factory"}));
  EXPECT_TRUE(fs::exists(folder("chords") / "pad 1.json"));
}

TEST_F(SynthCommands, StoreErrorsReachThePage) {
  // A file where the melody folder belongs makes seeding fail, and the store's error text, OS
  // message included, becomes the reply text.
  write_file(folder("melody"), "a file where the folder belongs");
  const Answer answer = call("list_synth_presets", {{"role", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Failed to create melody presets directory: Not a directory (os error 20)");
}

// The "params" entry as the dispatcher reads it, then as the synth commands do.
Result<synth::SynthParams> params_argument(std::string_view payload) {
  // Builds an invocation from raw payload text with an empty reply route and reads `params` as
  // JSON the way the dispatcher does. It then hands that JSON to `read_synth_params_argument`; an
  // error from either step is returned as it stands.
  ipc::Invocation invocation("set_synth_params", payload, ipc::ReplyRoute());
  auto json = ipc::read_arg<ipc::Json>({"set_synth_params", "params", invocation});
  if (!json) return std::move(json).error();
  return commands::read_synth_params_argument("set_synth_params", *json);
}

TEST(SynthParamsArgument, ObjectsByKeyOnly) {
  // The old shape word "saw" reads as `RampUp`.
  auto by_key = params_argument(R"({"params": {"osc1_level": 0.25, "unison_voices": 0, "lfo1_shape": "saw"}})");
  ASSERT_TRUE(by_key.ok()) << by_key.error().message;
  EXPECT_EQ(by_key->osc1_level, 0.25f);
  EXPECT_EQ(by_key->unison_voices, 0);  // read as given: repairing is the caller's
  EXPECT_EQ(by_key->lfo1_shape, synth::LfoShape::RampUp);

  const std::string prefix = "invalid args `params` for command `set_synth_params`: ";
  struct Case {
    const char* payload;
    const char* reason;
  } refused[] = {
      {R"({"params": {"osc1_level": null}})", "invalid type: null, expected f32"},
      {R"({"params": {"eq_bands": {}}})", "invalid type: map, expected a sequence"},
      {R"({"params": 5})", "invalid type: integer `5`, expected a map or a sequence"},
      // A list by position would set fields the page never named.
      {R"({"params": [1]})", "invalid type: sequence, expected a map"},
      {R"({"params": [3, false]})", "invalid type: sequence, expected a map"},
      {R"({"params": []})", "invalid type: sequence, expected a map"},
  };
  // Matching with `rfind(..., 0) == 0` is a starts-with test, so the message may carry more after
  // the expected reason.
  for (const Case& c : refused) {
    auto read = params_argument(c.payload);
    ASSERT_FALSE(read.ok()) << c.payload;
    EXPECT_EQ(read.error().message.rfind(prefix + c.reason, 0), 0u) << read.error().message;
  }
}

// Fixture for commands that reach the voice manager. The noise clip cache is cleared on both sides
// of each test, so no clip is served from an earlier test's cache.
class SynthPatchCommands : public SynthCommands {
 protected:
  SynthPatchCommands() { synth::testing::clear_noise_clip_cache(); }
  ~SynthPatchCommands() override { synth::testing::clear_noise_clip_cache(); }
  commands::AppState& app() { return core->states.get<commands::AppState>(); }
  voice_manager::LockedVoiceManager& vm() { return *app().voice_manager(); }
  // The reply text is the role's patch JSON, compared as text by the tests.
  std::string patch_of(int role) {
    const Answer answer = call("get_synth_params", {{"role", role}});
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text;
  }
  void write_clip(const std::string& file) {
    // 4800 frames at 48000 Hz make a 0.1 s mono clip of a 100-step ramp; the largest value, 9900,
    // fits in int16.
    std::vector<std::int16_t> frames(4800);
    for (std::size_t i = 0; i < frames.size(); ++i) frames[i] = static_cast<std::int16_t>((i % 100) * 100);
    // Clips live in `_samples` under the synth presets folder, and patches name them by stem
    // ("vinyl" for vinyl.wav).
    write_file(paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets) / "_samples" / file,
               wav_pcm16_mono(frames, 48000));
  }
};

// Commands that only change state answer ok with the text "null".
void expect_null(const Answer& answer) {
  EXPECT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
}

TEST_F(SynthPatchCommands, LoadedPresetBecomesTheRolesPatch) {
  // The melody patch is saved to show that loading into chords leaves other roles alone.
  const std::string initial_melody = patch_of(1);
  const Answer loaded = call("load_synth_preset", {{"name", "pluck 1"}});
  ASSERT_TRUE(loaded.ok) << loaded.text;
  // Loading the same preset directly gives the expected patch, so the reply must be exactly its
  // serialization.
  auto expected = synth::load_synth_preset_by_name("pluck 1", synth::SynthPresetRole::Chords);
  ASSERT_TRUE(expected.ok());
  EXPECT_EQ(loaded.text, synth::synth_params_to_json(*expected));
  EXPECT_EQ(patch_of(0), loaded.text);
  EXPECT_EQ(patch_of(1), initial_melody);
  // Melody finds a chords preset too; role 9 is bass.
  ASSERT_TRUE(call("load_synth_preset", {{"name", "pad 1"}, {"role", 9}}).ok);
  EXPECT_EQ(patch_of(2), call("load_synth_preset", {{"name", "pad 1"}, {"role", 2}}).text);
  EXPECT_EQ(patch_of(9), patch_of(2));
}

TEST_F(SynthPatchCommands, FailedLoadLeavesEverythingAsItWas) {
  ASSERT_TRUE(call("load_synth_preset", {{"name", "pluck 1"}}).ok);
  const std::string playing = patch_of(0);
  // The clip pointer is kept to show that failed loads do not swap the noise clip either.
  const auto clip_before = vm().read()->noise_clip;
  struct Case {
    const char* name;
    const char* error;
  } cases[] = {{"no such preset", "Preset 'no such preset' not found in chords"},
               {"...", "'...' is not a usable preset name"}};
  for (const Case& c : cases) {
    const Answer answer = call("load_synth_preset", {{"name", c.name}});
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_EQ(patch_of(0), playing);
  EXPECT_EQ(vm().read()->noise_clip, clip_before);
}

TEST_F(SynthPatchCommands, SetPatchIsKeptAsRepaired) {
  // `unison_voices` 0 is stored as 1, `osc1_level` 7 is clamped to 1.0, and the stored patch holds
  // every field even though only three were sent.
  expect_null(call("set_synth_params", {{"params", {{"unison_voices", 0}, {"osc1_level", 7}, {"lfo1_shape", "saw"}}},
                                        {"role", 1}}));
  const nlohmann::json melody = nlohmann::json::parse(patch_of(1));
  EXPECT_EQ(melody.at("unison_voices"), 1);
  EXPECT_EQ(melody.at("osc1_level"), 1.0);
  EXPECT_EQ(melody.at("lfo1_shape"), "ramp_up");  // the old word, written as today's
  EXPECT_EQ(melody.size(), synth::kSynthFieldCount);
  // With no role: chords.
  expect_null(call("set_synth_params", {{"params", {{"osc1_enabled", false}}}}));
  EXPECT_EQ(nlohmann::json::parse(patch_of(0)).at("osc1_enabled"), false);
}

TEST_F(SynthPatchCommands, MalformedPatchIsRefusedBeforeAnythingChanges) {
  ASSERT_TRUE(call("set_synth_params", {{"params", {{"osc1_level", 0.25}}}}).ok);
  const std::string playing = patch_of(0);
  const std::string params = "invalid args `params` for command `set_synth_params`: ";
  struct Case {
    nlohmann::json args;
    std::string error_start;
  } cases[] = {
      {{{"params", {{"osc1_level", nullptr}}}}, params + "invalid type: null, expected f32"},
      {{{"params", {{"osc1_level", 0.5}, {"eq_bands", "none"}}}},
       params + "invalid type: string \"none\", expected a sequence"},
      {{{"params", "pluck 1"}}, params + "invalid type: string \"pluck 1\", expected a map or a sequence"},
      // A list by position would set fields the page never named.
      {{{"params", nlohmann::json::array({1})}}, params + "invalid type: sequence, expected a map"},
      {{{"params", nlohmann::json::array({3, false})}}, params + "invalid type: sequence, expected a map"},
      {{{"params", {{"osc1_level", 0.5}}}, {"role", 256}}, "invalid args `role` for command `set_synth_params`: "},
      {nlohmann::json::object(), params + "command set_synth_params missing required key params"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("set_synth_params", c.args);
    EXPECT_FALSE(answer.ok) << c.args;
    EXPECT_EQ(answer.text.rfind(c.error_start, 0), 0u) << answer.text;
  }
  // None of the refused calls changed the chords patch.
  EXPECT_EQ(patch_of(0), playing);
}

TEST_F(SynthPatchCommands, PatchBringsItsNoiseClip) {
  write_clip("vinyl.wav");
  expect_null(call("set_synth_params", {{"params", {{"noise_sample", "vinyl"}}}, {"role", 1}}));
  // Setting a patch that names a clip loads it into the voice manager's `noise_clip`, with the
  // 4800 samples written above.
  const synth::NoiseClipPtr first = vm().read()->noise_clip;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->name, "vinyl");
  EXPECT_EQ(first->samples.size(), 4800u);
  // The same name, even spelled with spaces and from another role: nothing is loaded again.
  synth::testing::clear_noise_clip_cache();
  expect_null(call("set_synth_params", {{"params", {{"noise_sample", " vinyl "}, {"osc1_level", 0.5}}}}));
  EXPECT_EQ(vm().read()->noise_clip, first);
  // A clip that is not there leaves none, and the command still succeeds.
  expect_null(call("set_synth_params", {{"params", {{"noise_sample", "gone"}}}}));
  // A missing clip file leaves no clip, yet the command still answers null.
  EXPECT_EQ(vm().read()->noise_clip, nullptr);
  expect_null(call("set_synth_params", {{"params", {{"noise_sample", "vinyl"}}}}));
  ASSERT_NE(vm().read()->noise_clip, nullptr);
  // No key tracking and no name: no clip at all.
  expect_null(call("set_synth_params", {{"params", {{"noise_sample", ""}, {"noise_keytrack", false}}}}));
  EXPECT_EQ(vm().read()->noise_clip, nullptr);
}

TEST_F(SynthPatchCommands, HarmonyMasksKeepTwelveBits) {
  struct Case {
    int scale, chord;
    std::uint16_t stored_scale, stored_chord;
  } cases[] = {{65535, 65535, 4095, 4095}, {0x1F0F, 3, 0xF0F, 3}, {0, 0, 0, 0}};
  for (const Case& c : cases) {
    expect_null(call("set_synth_harmony", {{"scaleMask", c.scale}, {"chordMask", c.chord}}));
    EXPECT_EQ(vm().read()->scale_pc_mask, c.stored_scale);
    EXPECT_EQ(vm().read()->chord_pc_mask, c.stored_chord);
  }
  expect_null(call("set_synth_harmony", {{"scaleMask", 5}, {"chordMask", 9}}));
  // A value above 16 bits, a missing `chordMask` and a negative value are all refused. The masks 5
  // and 9 set just before stay as they were.
  for (const nlohmann::json& args : {nlohmann::json{{"scaleMask", 65536}, {"chordMask", 1}},
                                     nlohmann::json{{"scaleMask", 1}}, nlohmann::json{{"scaleMask", -1}, {"chordMask", 1}}}) {
    const Answer answer = call("set_synth_harmony", args);
    EXPECT_FALSE(answer.ok) << args;
    EXPECT_EQ(answer.text.rfind("invalid args `", 0), 0u) << answer.text;
  }
  EXPECT_EQ(vm().read()->scale_pc_mask, 5);
  EXPECT_EQ(vm().read()->chord_pc_mask, 9);
  // `synth_chord_change` takes no arguments and answers null.
  expect_null(call("synth_chord_change"));
}

// Publishes one block of meters as a chain does.
void publish(const std::array<float, 7>& values) {
  // The sequence is odd while the seven values are written and even after. The held peak in slot 7
  // is only ever raised here, to the larger of itself and `values[6]`.
  synth::SynthMeterBlock& block = synth::synth_meter_block();
  block.sequence.fetch_add(1, std::memory_order_acq_rel);
  for (std::size_t i = 0; i < values.size(); ++i) block.values[i].store(values[i], std::memory_order_relaxed);
  block.sequence.fetch_add(1, std::memory_order_release);
  float held = block.values[7].load();
  // On failure `compare_exchange_weak` reloads `held`, so the loop ends once the stored peak is at
  // least `values[6]`.
  while (values[6] > held && !block.values[7].compare_exchange_weak(held, values[6])) {
  }
}

class SynthMeters : public SynthPatchCommands {
 protected:
  // Publishing zeros cannot lower the peak, which is only raised, so the peak is reset directly
  // afterwards.
  ~SynthMeters() override { publish({}); synth::synth_meter_block().values[7] = 0.0f; }
  // The reply holds eight floats: the seven published values, then the held peak.
  std::vector<float> meters() {
    const Answer answer = call("synth_get_meters");
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.json().get<std::vector<float>>();
  }
};

TEST_F(SynthMeters, PeakIsTakenAtEachRead) {
  publish({-3.0f, -1.5f, 0.0f, 2.0f, 0.0f, 1.0f, 0.5f});
  publish({-2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.25f});
  // The first read returns the last block and the peak 0.5, the larger of 0.5 and 0.25. The second
  // read shows 0, so each read takes the peak and resets it.
  EXPECT_EQ(meters(), (std::vector<float>{-2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.25f, 0.5f}));
  EXPECT_EQ(meters(), (std::vector<float>{-2.0f, -1.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.25f, 0.0f}));
  publish({0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.125f});
  // After that reset, a new block's 0.125 becomes the peak.
  EXPECT_EQ(meters().at(7), 0.125f);
}

TEST_F(SynthMeters, WriterStuckInsideGivesZerosButStillTheHeldPeak) {
  publish({-3.0f, -1.5f, 0.0f, 2.0f, 0.0f, 1.0f, 0.75f});
  // An odd sequence looks like a write in progress. The reader gives zeros for the seven values
  // but still reports the held peak 0.75.
  synth::synth_meter_block().sequence.fetch_add(1);  // a write under way, never finished
  EXPECT_EQ(meters(), (std::vector<float>{0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.75f}));
  // Making the sequence even again lets later publishes in this test's teardown pair up as normal.
  synth::synth_meter_block().sequence.fetch_add(1);
}

TEST_F(SynthMeters, ReadsWhileBlocksPublishHoldOneBlock) {
  std::atomic<bool> stop{false};
  std::thread writer([&stop] {
    for (float k = 1.0f; !stop.load(); k += 1.0f) {
      // Every block has -k in slots 0–2 and k in slots 3–6, so a read mixing two blocks breaks the
      // equalities checked below.
      publish({-k, -k, -k, k, k, k, k});
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  });
  for (int i = 0; i < 300; ++i) {
    const std::vector<float> m = meters();
    ASSERT_EQ(m.size(), 8u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_EQ(m[k], -m[6]) << i;
    for (std::size_t k = 3; k < 6; ++k) EXPECT_EQ(m[k], m[6]) << i;
  }
  stop = true;
  writer.join();
}

TEST_F(SynthPatchCommands, LoudnessTrimRunsOnATaskAtTheEngineRate) {
  // A bare sine with every other source and effect off and full sustain gives the trim a steady
  // signal to measure.
  const nlohmann::json patch = {{"osc1_waveform", "sine"}, {"osc2_enabled", false}, {"sub_enabled", false},
                                {"noise_enabled", false}, {"filter_enabled", false}, {"reverb_enabled", false},
                                {"analog_enabled", false}, {"vel_to_amp", 0}, {"amp_sustain", 1}, {"osc1_level", 0.3}};
  const Answer melody = call("synth_autotrim_db", {{"params", patch}, {"role", 1}});
  ASSERT_TRUE(melody.ok) << melody.text;
  // The expected value is computed directly for role 1 at the voice manager's sample rate.
  auto params = synth::synth_params_from_json(*json::parse(patch.dump()));
  ASSERT_TRUE(params.ok());
  const float rate = vm().read()->sample_rate;
  EXPECT_FLOAT_EQ(melody.json().get<float>(), static_cast<float>(synth::synth_autotrim_db(*params, 1, rate)));
  // Chords, the default, trims to a different value than melody, so the role takes part in the
  // result.
  EXPECT_NE(melody.json().get<float>(), call("synth_autotrim_db", {{"params", patch}}).json().get<float>());

  nlohmann::json silent = patch;
  silent["osc1_enabled"] = false;
  // With osc1 off too the patch is silent, and the trim is 0.
  EXPECT_EQ(call("synth_autotrim_db", {{"params", silent}}).text, "0");
  const Answer malformed = call("synth_autotrim_db", {{"params", {{"osc1_level", "loud"}}}});
  EXPECT_FALSE(malformed.ok);
  EXPECT_EQ(malformed.text.rfind("invalid args `params` for command `synth_autotrim_db`: ", 0), 0u) << malformed.text;
  const Answer bad_role = call("synth_autotrim_db", {{"params", patch}, {"role", 1.5}});
  EXPECT_EQ(bad_role.text.rfind("invalid args `role` for command `synth_autotrim_db`: ", 0), 0u) << bad_role.text;
}

TEST_F(SynthPatchCommands, StartUpPresetOrItsWarning) {
  {
    RecordingLogger logger(log::Level::Info);
    // Start-up loads "pluck 1" into chords and logs that at Info.
    commands::load_startup_synth_preset(vm());
    EXPECT_EQ(logger.count("Loaded pluck 1 synth preset on startup"), 1u);
  }
  EXPECT_EQ(patch_of(0), call("load_synth_preset", {{"name", "pluck 1"}}).text);

  ASSERT_TRUE(call("set_synth_params", {{"params", {{"osc1_level", 0.25}}}}).ok);
  const std::string playing = patch_of(0);
  const auto root = paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets);
  fs::remove_all(root);
  // A file where the presets folder belongs makes the start-up load fail. It logs a Warn, and the
  // chords patch stays as it was.
  write_file(root, "a file where the folder belongs");
  RecordingLogger logger(log::Level::Info);
  commands::load_startup_synth_preset(vm());
  const auto records = logger.records();
  ASSERT_EQ(logger.count("Could not load pluck 1 preset: Failed to create"), 1u);
  for (const auto& r : records) {
    if (r.message.starts_with("Could not load")) {
      EXPECT_EQ(r.level, log::Level::Warn);
    }
  }
  EXPECT_EQ(patch_of(0), playing);
}

}  // namespace
}  // namespace quiravo::testing
