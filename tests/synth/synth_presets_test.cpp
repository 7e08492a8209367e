// The synth preset store in a scratch writable root: the factory table and
// its texts, seeding (order, log lines, user files kept, an interrupted write),
// the name cleaning and the folder search, listing, reading with version
// migration, the sanitiser's ranges, and the error texts.
#include "synth/synth_presets.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "paths_log/app_paths.h"
#include "common/json_read.h"
#include "support/file_size_limit.h"
#include "support/scratch.h"
#include "synth/factory_synth_presets.h"
#include "synth/synth_params_json.h"
#include "synth/synth_sanitize.h"

namespace quiravo::synth {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Each test gets its own TempDir as the writable root. The paths state is reset before the root is
// set here and reset again when the test ends, so a root set by one test never carries into the
// next.
class SynthPresetStore : public ::testing::Test {
 protected:
  // dir is constructed before this body runs, so its path already exists when it becomes the root;
  // the reset first clears any root an earlier test left behind.
  SynthPresetStore() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(dir.path());
  }
  // Members are destroyed after this body, so the paths are reset before dir removes the folder
  // they pointed at.
  ~SynthPresetStore() override { paths_log::app_paths::testing::reset_for_tests(); }

  // Role folders sit directly below this synth presets root and are named by plain strings such as
  // "chords", "melody" and "bass".
  fs::path root() const { return paths_log::app_paths::presets_dir(paths_log::app_paths::PresetKind::SynthPresets); }
  fs::path folder(std::string_view role) const { return root() / role; }

  // Sorted because directory_iterator order is unspecified. Without an error_code the iterator
  // throws if the folder is missing.
  std::vector<std::string> files(std::string_view role) const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder(role))) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A preset text that marks where it was read from.
  static std::string marked(float level) { return R"({"schema_version": 3, "osc1_level": )" + std::to_string(level) + "}"; }

  // Records a test failure with the error text when the load fails, then returns a default record
  // so the caller's field checks can still run.
  SynthParams load_ok(std::string_view name, SynthPresetRole role) {
    auto loaded = load_synth_preset_by_name(name, role);
    EXPECT_TRUE(loaded.ok()) << name << ": " << (loaded ? "" : loaded.error().message);
    return loaded.ok() ? *loaded : SynthParams{};
  }

  // The mirror of load_ok: it expects a failure and returns its message, or an empty string if the
  // load succeeded.
  std::string load_error(std::string_view name, SynthPresetRole role) {
    auto loaded = load_synth_preset_by_name(name, role);
    EXPECT_FALSE(loaded.ok()) << name;
    return loaded.ok() ? "" : loaded.error().message;
  }

  TempDir dir;
};

// Goes through json::parse and synth_params_from_json directly rather than parse_synth_preset.
// Failures are flagged, but a default record still comes back.
SynthParams from_text(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok());
  auto params = synth_params_from_json(*doc);
  EXPECT_TRUE(params.ok());
  return params.ok() ? *params : SynthParams{};
}

// The table holds these 21 rows in exactly this order. Each text must parse at schema 3 and print
// back through synth_params_to_pretty_json byte for byte.
TEST(FactorySynthPresets, TableOrderAndTexts) {
  const std::vector<std::string> expected = {
      "[init]", "pluck 1", "pluck 2",    "pluck 3",    "simple",  "pure vibe", "80s 1",   "80s 2",  "mellow 1", "mellow 2", "lofi",
      "eerie",  "supersaw 1", "supersaw 2", "swell 1", "harsh 1",  "harsh 2", "harsh 3", "pad 1",    "pad 2",    "pad 3"};
  std::vector<std::string> names;
  for (const FactorySynthPreset& row : factory_synth_presets()) names.emplace_back(row.name);
  EXPECT_EQ(names, expected);

  for (const FactorySynthPreset& row : factory_synth_presets()) {
    SCOPED_TRACE(std::string(row.name));
    auto parsed = parse_synth_preset(row.text);
    ASSERT_TRUE(parsed.ok()) << parsed.error().message;
    EXPECT_EQ(parsed->schema_version, 3u);
    // The built-in text is the pretty form of its own patch, already in range;
    // three rows leave the glide keys out.
    std::string text(row.text);
    // For these three rows, the printer's output shows the four glide keys ahead of "filter_type"
    // with false, 0.1, true, false, which are the values parsing yields when the keys are absent;
    // inserting them makes the texts comparable.
    const bool without_glide = row.name == "[init]" || row.name == "pluck 2" || row.name == "pure vibe";
    if (without_glide) {
      EXPECT_EQ(text.find("glide"), std::string::npos);
      // The search includes the newline and the two-space indent, so it only matches the top-level
      // key line.
      const std::size_t at = text.find("\n  \"filter_type\"");
      ASSERT_NE(at, std::string::npos);
      text.insert(at, "\n  \"glide_enabled\": false,\n  \"glide_time\": 0.1,\n  \"glide_legato\": true,\n"
                      "  \"glide_retrig\": false,");
    }
    EXPECT_EQ(synth_params_to_pretty_json(*parsed), text);
  }
}

// Twelve means schema_version, osc1_level and the ten enable flags switched off below. Every other
// field must equal the SynthParams default.
TEST(FactorySynthPresets, InitDiffersFromTheDefaultsInTwelveFields) {
  const FactorySynthPreset* init = find_factory_synth_preset("[init]");
  ASSERT_NE(init, nullptr);
  SynthParams expected;
  expected.schema_version = 3;
  // Comparing the whole record uses exact float equality, so this literal must be exactly the
  // float the text produces.
  expected.osc1_level = 0.50039065f;
  for (bool* off : {&expected.osc2_enabled, &expected.filter_enabled, &expected.reverb_enabled, &expected.sub_enabled,
                    &expected.noise_enabled, &expected.filt_env_enabled, &expected.lfo1_enabled, &expected.lfo2_enabled,
                    &expected.mod_env1_enabled, &expected.mod_env2_enabled})
    *off = false;
  EXPECT_EQ(from_text(init->text), expected);
}

// Spot checks on three chords designs. The float checks are exact, so each literal is the stored
// float value, not a rounded one.
TEST(FactorySynthPresets, TellingValuesOfTheSeededDesigns) {
  const SynthParams pluck = from_text(find_factory_synth_preset("pluck 1")->text);
  const SynthParams mellow = from_text(find_factory_synth_preset("mellow 1")->text);
  const SynthParams pad = from_text(find_factory_synth_preset("pad 1")->text);
  EXPECT_EQ(pluck.osc1_waveform, SynthWaveform::Saw);
  EXPECT_EQ(mellow.osc1_waveform, SynthWaveform::Sine);
  EXPECT_EQ(pad.osc1_waveform, SynthWaveform::Saw);
  EXPECT_FALSE(pluck.osc2_enabled);
  EXPECT_TRUE(mellow.osc2_enabled);
  EXPECT_FALSE(pad.osc2_enabled);
  // osc2_waveform is Saw in all three, including pluck 1 and pad 1, where osc2 is off.
  for (const SynthParams* p : {&pluck, &mellow, &pad}) EXPECT_EQ(p->osc2_waveform, SynthWaveform::Saw);
  EXPECT_EQ(pluck.unison_voices, 1);
  EXPECT_EQ(mellow.unison_voices, 1);
  EXPECT_EQ(pad.unison_voices, 4);
  EXPECT_EQ(pluck.filter_type, SynthFilterType::Lp24);
  EXPECT_EQ(mellow.filter_type, SynthFilterType::Lp48);
  EXPECT_EQ(pad.filter_type, SynthFilterType::Lp48);
  EXPECT_EQ(pluck.filter_cutoff, 77.1997f);
  EXPECT_EQ(mellow.filter_cutoff, 3929.5957f);
  EXPECT_EQ(pad.filter_cutoff, 2381.614f);
  EXPECT_EQ(pluck.filter_env_amount, 0.396961f);
  EXPECT_EQ(mellow.filter_env_amount, 0.29411858f);
  EXPECT_EQ(pad.filter_env_amount, 0.06257445f);
  EXPECT_EQ((std::vector<float>{pluck.amp_attack, pluck.amp_decay, pluck.amp_sustain, pluck.amp_release}),
            (std::vector<float>{0.001f, 0.3f, 1.0f, 0.02f}));
  EXPECT_EQ((std::vector<float>{mellow.amp_attack, mellow.amp_decay, mellow.amp_sustain, mellow.amp_release}),
            (std::vector<float>{0.0029158457f, 1.0222098f, 0.735021f, 1.4820423f}));
  EXPECT_EQ((std::vector<float>{pad.amp_attack, pad.amp_decay, pad.amp_sustain, pad.amp_release}),
            (std::vector<float>{0.11689483f, 0.085538f, 0.9076477f, 1.3080674f}));
  EXPECT_FALSE(pluck.delay_enabled);
  EXPECT_EQ(pluck.delay_note, "");
  EXPECT_TRUE(mellow.delay_enabled);
  EXPECT_EQ(mellow.delay_note, "8d");
  EXPECT_TRUE(pad.delay_enabled);
  EXPECT_EQ(pad.delay_note, "16");
  EXPECT_TRUE(pluck.eq_bands.empty());
  EXPECT_TRUE(mellow.eq_bands.empty());
  // pad 1 carries 14 EQ bands, the same count the sanitiser trims a 15-band list down to below.
  EXPECT_EQ(pad.eq_bands.size(), 14u);
  EXPECT_EQ(pluck.auto_gain_db, 0.0f);
  EXPECT_EQ(mellow.auto_gain_db, -1.2285337f);
  EXPECT_EQ(pad.auto_gain_db, 0.0f);
}

// Any chords load seeds the chords rows first. It writes three files and logs them in table order
// (pluck 1, mellow 1, pad 1) under the "quiravo::synth_presets" target, while the folder listing
// is alphabetical.
TEST_F(SynthPresetStore, SeedingWritesTheRoleRowsInOrderOnce) {
  RecordingLogger logger;
  const SynthParams pluck = load_ok("pluck 1", SynthPresetRole::Chords);
  // The loaded record equals the parsed factory text, so seeding finishes before the name search
  // runs.
  EXPECT_EQ(pluck, *parse_synth_preset(find_factory_synth_preset("pluck 1")->text));
  EXPECT_EQ(files("chords"), (std::vector<std::string>{"mellow 1.json", "pad 1.json", "pluck 1.json"}));
  std::vector<std::string> lines;
  for (const auto& r : logger.records())
    if (r.target == "quiravo::synth_presets") lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{"Created factory preset [chords]: pluck 1",
                                             "Created factory preset [chords]: mellow 1",
                                             "Created factory preset [chords]: pad 1"}));
  // A chords file holds the table text byte for byte.
  EXPECT_EQ(testing::read_file(folder("chords") / "pluck 1.json"), find_factory_synth_preset("pluck 1")->text);
  // Seeding also creates the for_app_presets folder beside the role folders.
  EXPECT_TRUE(fs::is_directory(root() / "for_app_presets"));

  // A melody load writes only "[init]", with the glide keys the text left out.
  logger.clear();
  // Unlike the chords copy of pluck 1, the melody file for "[init]" is not the raw table text: it
  // contains glide_time although the table row has no glide keys.
  load_ok("[init]", SynthPresetRole::Melody);
  EXPECT_EQ(files("melody"), std::vector<std::string>{"[init].json"});
  EXPECT_EQ(logger.count("Created factory preset [melody]: [init]"), 1u);
  EXPECT_NE(testing::read_file(folder("melody") / "[init].json").find("\"glide_time\": 0.1,"), std::string::npos);

  // Later calls write nothing; a deleted factory file comes back, an edited one stays.
  write_file(folder("chords") / "pad 1.json", marked(0.25f));
  fs::remove(folder("chords") / "mellow 1.json");
  logger.clear();
  ASSERT_TRUE(ensure_factory_synth_presets(SynthPresetRole::Chords).ok());
  // Exactly one line: only the removed mellow 1 is written again, and pad 1 still exists, so its
  // edited level of 0.25 survives the reseed.
  EXPECT_EQ(logger.count("Created factory preset"), 1u);
  EXPECT_TRUE(fs::exists(folder("chords") / "mellow 1.json"));
  EXPECT_EQ(load_ok("pad 1", SynthPresetRole::Chords).osc1_level, 0.25f);
  // Seeding chords never creates the bass folder.
  EXPECT_FALSE(fs::exists(folder("bass")));
}

// A 512-byte size limit makes the first write fail with the OS error 27 text. The chords folder
// must be left empty afterwards, with no partial file under any name.
TEST_F(SynthPresetStore, InterruptedSeedingLeavesNothingUnderTheFinalName) {
  auto seeded = [] {
    // The limit lives only inside the lambda, so it is gone before the loads further down.
    testing::ScopedFileSizeLimit limit(512);  // less than one preset file
    return ensure_factory_synth_presets(SynthPresetRole::Chords);
  }();
  ASSERT_FALSE(seeded.ok());
  // rfind with position 0 returns 0 only when the message starts with the prefix.
  EXPECT_EQ(seeded.error().message.rfind("Failed to write preset: ", 0), 0u) << seeded.error().message;
  EXPECT_NE(seeded.error().message.find("File too large (os error 27)"), std::string::npos);
  EXPECT_TRUE(files("chords").empty());

  // The next run finds the names free and writes whole files.
  EXPECT_EQ(load_ok("pluck 1", SynthPresetRole::Chords), *parse_synth_preset(find_factory_synth_preset("pluck 1")->text));
  EXPECT_EQ(files("chords"), (std::vector<std::string>{"mellow 1.json", "pad 1.json", "pluck 1.json"}));
}

TEST_F(SynthPresetStore, FolderErrors) {
  // The writable root is a file, so no folder can be made below it.
  TempDir other;
  write_file(other / "root", "a file");
  paths_log::app_paths::testing::reset_for_tests();
  // The root is a regular file, so creating the presets directory fails with OS error 20. The
  // message names the synth presets directory rather than a role.
  paths_log::app_paths::set_writable_root(other / "root");
  const std::string error = load_error("pluck 1", SynthPresetRole::Chords);
  EXPECT_EQ(error, "Failed to create synth presets directory: Not a directory (os error 20)");

  // A role folder name taken by a file.
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir.path());
  write_file(folder("bass"), "a file");
  // The role's folder name appears in the message, here "bass".
  EXPECT_EQ(load_error("x", SynthPresetRole::Bass), "Failed to create bass presets directory: Not a directory (os error 20)");
  // A melody load searches the chords folder too and needs it.
  write_file(folder("chords"), "a file");
  EXPECT_EQ(load_error("x", SynthPresetRole::Melody),
            "Failed to create chords presets directory: Not a directory (os error 20)");
}

// In a melody load an exact file in the melody folder wins, then a case-insensitive match there,
// then the chords folder. Both roles are seeded first, so chords holds its own "pluck 1.json".
TEST_F(SynthPresetStore, NameSearch) {
  ASSERT_TRUE(ensure_factory_synth_presets(SynthPresetRole::Chords).ok());
  ASSERT_TRUE(ensure_factory_synth_presets(SynthPresetRole::Melody).ok());
  // A case-insensitive match in the melody folder comes before the chords folder's exact file.
  write_file(folder("melody") / "Pluck 1.JSON", marked(0.125f));
  // Only "Pluck 1.JSON" is in melody, and it still beats the exact chords file: 0.125.
  EXPECT_EQ(load_ok("pluck 1", SynthPresetRole::Melody).osc1_level, 0.125f);
  write_file(folder("melody") / "pluck 1.json", marked(0.375f));
  // The exact lower-case name now wins over the case-insensitive one in the same folder: 0.375.
  EXPECT_EQ(load_ok("pluck 1", SynthPresetRole::Melody).osc1_level, 0.375f);
  // Of two case-insensitive matches the first by name.
  write_file(folder("melody") / "LEAD.json", marked(0.5f));
  write_file(folder("melody") / "Lead.json", marked(0.625f));
  // "First by name" here is byte order: 'E' (0x45) sorts before 'e' (0x65), so "LEAD.json" at 0.5
  // wins over "Lead.json".
  EXPECT_EQ(load_ok("lead", SynthPresetRole::Melody).osc1_level, 0.5f);
  // Lower-casing beyond ASCII.
  write_file(folder("melody") / "ÉTÉ.json", marked(0.75f));
  EXPECT_EQ(load_ok("été", SynthPresetRole::Melody).osc1_level, 0.75f);

  // Nothing in melody: the chords folder's file.
  EXPECT_EQ(load_ok("pad 1", SynthPresetRole::Melody), *parse_synth_preset(find_factory_synth_preset("pad 1")->text));
  // Chords loads never look in melody or bass.
  EXPECT_EQ(load_error("lead", SynthPresetRole::Chords), "Preset 'lead' not found in chords");
  // synth_preset_role(7) maps to Bass, as any value above 2 does. A miss reports a not-found
  // message for that role, not a folder error.
  EXPECT_EQ(load_error("nothing here", synth_preset_role(7)), "Preset 'nothing here' not found in bass");

  // "for_app_presets" comes first for chords only.
  write_file(root() / "for_app_presets" / "pluck 1.json", marked(0.875f));
  // For chords, the for_app_presets copy (0.875) beats the seeded chords file.
  EXPECT_EQ(load_ok("pluck 1", SynthPresetRole::Chords).osc1_level, 0.875f);
  // The melody load still gets 0.375, from its own folder's exact file.
  EXPECT_EQ(load_ok("pluck 1", SynthPresetRole::Melody).osc1_level, 0.375f);
}

// The cases show what cleaning does. Slashes and backslashes become spaces. Control characters,
// including DEL and U+0085, are dropped, as are the characters "*:<>?|. Runs of dots shrink to one
// dot. Spaces (NBSP and U+3000 too) and dots are trimmed from both ends. A result with nothing
// left gives nullopt.
TEST_F(SynthPresetStore, NamesAreCleanedAndCannotLeaveTheFolder) {
  struct Case {
    const char* given;
    const char* cleaned;  // nullptr: nothing usable
  } cases[] = {
      {"  ../My..Pad?  ", "My.Pad"},
      {"a/b\\c", "a b c"},
      {"x\x01y\x7f\u0085z", "xyz"},
      {"\"*:<>?|pad", "pad"},
      {"\u00a0\u3000pad .", "pad"},
      {"...", nullptr},
      {" / ", nullptr},
      {"", nullptr},
      {"été..", "été"},
  };
  for (const Case& c : cases) {
    const auto cleaned = clean_synth_preset_name(c.given);
    if (c.cleaned) EXPECT_EQ(cleaned, std::optional<std::string>(c.cleaned)) << c.given;
    else EXPECT_FALSE(cleaned) << c.given;
  }

  write_file(folder("chords") / "My.Pad.json", marked(0.25f));
  // The given name is cleaned before the lookup, so it reaches My.Pad.json.
  EXPECT_EQ(load_ok("  ../My..Pad?  ", SynthPresetRole::Chords).osc1_level, 0.25f);
  // A name that cleans to nothing gets this message, which quotes the name as given.
  EXPECT_EQ(load_error("...", SynthPresetRole::Chords), "'...' is not a usable preset name");
  // A file beside the preset root is out of reach.
  write_file(root() / "outside.json", marked(0.5f));
  // The lookup stays inside the role folders, so root()/outside.json is never found; the message
  // quotes the raw name.
  EXPECT_EQ(load_error("../outside", SynthPresetRole::Chords), "Preset '../outside' not found in chords");
}

// The listed name is tried as given. "a:b" would clean to "ab" and "x..y" to "x.y", yet each
// reaches its own file: 0.25, then 0.5 rather than x.y's 0.75.
TEST_F(SynthPresetStore, ListedNamesLoadEvenWhenTheCleaningWouldChangeThem) {
  write_file(folder("chords") / "a:b.json", marked(0.25f));
  write_file(folder("chords") / "x..y.json", marked(0.5f));
  write_file(folder("chords") / "x.y.json", marked(0.75f));
  EXPECT_EQ(load_ok("a:b", SynthPresetRole::Chords).osc1_level, 0.25f);
  EXPECT_EQ(load_ok("x..y", SynthPresetRole::Chords).osc1_level, 0.5f);
  EXPECT_EQ(load_ok("x.y", SynthPresetRole::Chords).osc1_level, 0.75f);
}

// Only files ending in .json, in any letter case, are listed, without the extension. "_b",
// ".json", "c.txt", "e.json.bak", the "_samples" folder and the non-UTF-8 name are all left out.
// The order is byte order, so "D" comes before "a".
TEST_F(SynthPresetStore, Listing) {
  const fs::path f = dir / "listing";
  for (const char* name : {"a.json", "_b.json", "c.txt", "D.Json", ".json", "e.json.bak", "f.g.JSON"})
    write_file(f / name, "{}");
  fs::create_directories(f / "_samples");
  write_file(f / std::string("\xff\xfe.json"), "{}");
  EXPECT_EQ(list_synth_preset_names(f), (std::vector<std::string>{"D", "a", "f.g"}));
  // A missing folder yields an empty list rather than an error.
  EXPECT_TRUE(list_synth_preset_names(dir / "missing").empty());
}

// Factory membership depends on the role and the name's case: "pluck 2" is a chords row but not a
// melody row, and "[init]" belongs to both chords and bass.
TEST_F(SynthPresetStore, FactoryNamesPerRole) {
  EXPECT_TRUE(is_factory_synth_preset("pluck 2", SynthPresetRole::Chords));
  EXPECT_TRUE(is_factory_synth_preset("[init]", SynthPresetRole::Chords));
  EXPECT_FALSE(is_factory_synth_preset("pluck 2", SynthPresetRole::Melody));
  EXPECT_TRUE(is_factory_synth_preset("[init]", SynthPresetRole::Bass));
  EXPECT_FALSE(is_factory_synth_preset("Pluck 2", SynthPresetRole::Chords));
  EXPECT_EQ(synth_preset_role(0), SynthPresetRole::Chords);
  EXPECT_EQ(synth_preset_role(1), SynthPresetRole::Melody);
  EXPECT_EQ(synth_preset_role(2), SynthPresetRole::Bass);
  // Everything above 2 maps to Bass, up to 255.
  EXPECT_EQ(synth_preset_role(255), SynthPresetRole::Bass);
}

TEST_F(SynthPresetStore, ReadFailures) {
  const std::string bad = "{\"osc1_level\": 0.5,,}";
  write_file(folder("chords") / "broken.json", bad);
  const std::string error = load_error("broken", SynthPresetRole::Chords);
  // Bad JSON gives the "Failed to parse preset: " prefix followed by a non-empty detail.
  EXPECT_EQ(error.rfind("Failed to parse preset: ", 0), 0u) << error;
  EXPECT_GT(error.size(), std::string("Failed to parse preset: ").size());
  // A failed load leaves the file's bytes untouched.
  EXPECT_EQ(testing::read_file(folder("chords") / "broken.json"), bad);

  write_file(folder("chords") / "typed.json", R"({"osc1_enabled": 1})");
  EXPECT_EQ(load_error("typed", SynthPresetRole::Chords),
            "Failed to parse preset: invalid type: integer `1`, expected a boolean at line 1 column 18");
  write_file(folder("chords") / "latin1.json", "{\"noise_sample\": \"caf\xe9\"}");
  // The 0xE9 byte is not valid UTF-8, so this fails while reading, before any JSON parsing.
  EXPECT_EQ(load_error("latin1", SynthPresetRole::Chords), "Failed to read preset: stream did not contain valid UTF-8");
  fs::create_directories(folder("chords") / "folder.json");
  // A directory named folder.json gives OS error 21 from the read.
  EXPECT_EQ(load_error("folder", SynthPresetRole::Chords), "Failed to read preset: Is a directory (os error 21)");
}

TEST(SynthPresetText, VersionMigration) {
  struct Case {
    const char* text;
    std::uint32_t schema;
    float chorus_speed;
    float env_amount;
  } cases[] = {
      {R"({"schema_version": 1, "chorus_rate": 2.5})", 1, 0.5f, 0.0f},
      {R"({"schema_version": 1, "chorus_rate": 2.5, "chorus_speed": 0.9})", 1, 0.9f, 0.0f},
      {R"({"schema_version": 0, "chorus_rate": 50})", 0, 1.0f, 0.0f},
      {R"({"schema_version": 2, "chorus_rate": 2.5})", 2, 0.5f, 0.0f},
      {R"({"chorus_rate": 1.0})", 0, 0.2f, 0.0f},
      {R"({"schema_version": 1, "chorus_rate": "fast"})", 1, 0.5f, 0.0f},
      {R"({"schema_version": 2, "filter_cutoff": 1250, "filter_env_amount": 1.0})", 2, 0.5f, 0.25f},
      {R"({"schema_version": 2, "filter_cutoff": 80, "filter_env_amount": -0.5})", 2, 0.5f, -0.5f},
      {R"({"schema_version": 2, "filter_cutoff": 20000, "filter_env_amount": 3})", 2, 0.5f, 0.0f},
      {R"({"schema_version": 3, "filter_cutoff": 1250, "filter_env_amount": 1.0})", 3, 0.5f, 1.0f},
      {R"({"filter_cutoff": 1250, "filter_env_amount": 1.0})", 3, 0.5f, 1.0f},
      {"[2, true]", 3, 0.5f, 0.0f},
  };
  for (const Case& c : cases) {
    auto p = parse_synth_preset(c.text);
    ASSERT_TRUE(p.ok()) << c.text << ": " << p.error().message;
    EXPECT_EQ(p->schema_version, c.schema) << c.text;
    EXPECT_FLOAT_EQ(p->chorus_speed, c.chorus_speed) << c.text;
    EXPECT_FLOAT_EQ(p->filter_env_amount, c.env_amount) << c.text;
  }
  auto syntax = parse_synth_preset("{");
  ASSERT_FALSE(syntax.ok());
  // A truncated text is a syntax error carrying the same parse prefix.
  EXPECT_EQ(syntax.error().message.rfind("Failed to parse preset: EOF while parsing", 0), 0u) << syntax.error().message;
}

// Each field is brought into its own range, as the outcomes show. Finite values are clamped
// (detune 400 to 100, attack 0 to 0.001, feedback 1.5 to 0.9), while a non-finite value takes a
// fixed value (NaN cutoff to 20, -inf auto gain to 0). An unknown sync or delay text empties the
// field, and analog_enabled is forced on.
TEST(SynthSanitize, ValuesComeIntoRange) {
  SynthParams p;
  p.osc2_octave = 12;
  p.sub_octave = 0;
  p.unison_voices = 0;
  p.filter_cutoff = std::numeric_limits<float>::quiet_NaN();
  p.ott_xover_lo = 1500.0f;
  p.ott_xover_hi = 1000.0f;
  p.lfo1_sync_div = "1/64";
  p.lfo2_sync_div = "1/16T";
  p.delay_note = "32";
  p.osc1_detune = 400.0f;
  p.lfo1_to_pitch = -7.0f;
  p.lift_to_cutoff = 2.0f;
  p.vib_range_semis = 24.0f;
  p.amp_attack = 0.0f;
  p.auto_gain_db = -std::numeric_limits<float>::infinity();
  p.analog_enabled = false;
  p.osc1_oct = 5;
  p.osc2_semi = -40;
  p.delay_feedback = 1.5f;
  p.eq_bands.assign(15, SynthEqBand{});
  p.eq_bands[0] = {"notch", std::numeric_limits<float>::infinity(), 99.0f, std::numeric_limits<float>::quiet_NaN(),
                   "cut", "left", false, true};
  p.eq_bands[1] = {"lpf", 5.0f, -99.0f, 100.0f, "shelf", "side", true, false};
  sanitize_synth_params(p);
  EXPECT_EQ(p.osc2_octave, 7);
  EXPECT_EQ(p.sub_octave, -1);
  EXPECT_EQ(p.unison_voices, 1);
  EXPECT_EQ(p.filter_cutoff, 20.0f);
  // The high crossover, set below the low one (1000 against 1500), is moved up to 1800.
  EXPECT_EQ(p.ott_xover_hi, 1800.0f);
  EXPECT_EQ(p.lfo1_sync_div, "");
  EXPECT_EQ(p.lfo2_sync_div, "1/16T");
  EXPECT_EQ(p.delay_note, "");
  EXPECT_EQ(p.osc1_detune, 100.0f);
  EXPECT_EQ(p.lfo1_to_pitch, -1.0f);
  EXPECT_EQ(p.lift_to_cutoff, 1.0f);
  EXPECT_EQ(p.vib_range_semis, 12.0f);
  EXPECT_EQ(p.amp_attack, 0.001f);
  EXPECT_EQ(p.auto_gain_db, 0.0f);
  EXPECT_TRUE(p.analog_enabled);
  EXPECT_EQ(p.osc1_oct, 2);
  EXPECT_EQ(p.osc2_semi, -12);
  EXPECT_EQ(p.delay_feedback, 0.9f);
  // The list is cut from 15 bands to 14. Unknown band texts fall back to "peak", "filter" and
  // "stereo", a non-finite frequency or Q takes 1000 or 1.0, and finite values clamp to 10 Hz, ±30
  // dB and a Q of 20.
  ASSERT_EQ(p.eq_bands.size(), 14u);
  EXPECT_EQ(p.eq_bands[0], (SynthEqBand{"peak", 1000.0f, 30.0f, 1.0f, "filter", "stereo", false, true}));
  EXPECT_EQ(p.eq_bands[1], (SynthEqBand{"lpf", 10.0f, -30.0f, 20.0f, "shelf", "side", true, false}));

  // osc2_octave is snapped, not just clamped: 12 and 13 give 7, 3 and -100 give 0, and 22 and
  // INT_MAX give 24. sub_octave lands in -2..-1, with 0 and 7 giving -1, and unison voices stay
  // within 1..8.
  struct Snap {
    std::int32_t osc2_octave, expected_octave, sub_octave, expected_sub;
    std::uint8_t voices, expected_voices;
  } snaps[] = {{22, 24, -5, -2, 12, 8}, {13, 7, -1, -1, 8, 8}, {3, 0, -2, -2, 1, 1},
               {-100, 0, 7, -1, 255, 8}, {std::numeric_limits<std::int32_t>::max(), 24, std::numeric_limits<std::int32_t>::min(), -2, 5, 5}};
  for (const Snap& s : snaps) {
    SynthParams q;
    q.osc2_octave = s.osc2_octave;
    q.sub_octave = s.sub_octave;
    q.unison_voices = s.voices;
    sanitize_synth_params(q);
    EXPECT_EQ(q.osc2_octave, s.expected_octave) << s.osc2_octave;
    EXPECT_EQ(q.sub_octave, s.expected_sub) << s.sub_octave;
    EXPECT_EQ(q.unison_voices, s.expected_voices) << int(s.voices);
  }
}

// Every float whose key contains "_to_" (45 fields) is set to 3 and must come back as 1.
// vib_range_semis has no "_to_", keeps its 0.5 default and is not touched by this rule.
TEST(SynthSanitize, EveryRouteAmountIsClampedAndNothingElseByThatRule) {
  SynthParams p;
  std::size_t routes = 0;
  visit_synth_fields(p, [&](std::string_view key, auto& field) {
    // if constexpr keeps the float assignment out of the lambda's instantiations for the other
    // field types.
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, float>) {
      if (key.find("_to_") != std::string_view::npos) {
        field = 3.0f;
        ++routes;
      }
    }
  });
  EXPECT_EQ(routes, 45u);
  EXPECT_EQ(p.lfo1_to_pitch, 3.0f);
  EXPECT_EQ(p.press_to_dist_drive, 3.0f);
  EXPECT_EQ(p.lift_to_release, 3.0f);
  EXPECT_EQ(p.vib_range_semis, 0.5f);
  sanitize_synth_params(p);
  visit_synth_fields(p, [&](std::string_view key, auto& field) {
    if constexpr (std::is_same_v<std::remove_reference_t<decltype(field)>, float>) {
      if (key.find("_to_") != std::string_view::npos) {
        EXPECT_EQ(field, 1.0f) << key;
      }
    }
  });
  // A default record is already in range.
  SynthParams defaults;
  // Sanitising a default record must change nothing.
  sanitize_synth_params(defaults);
  EXPECT_EQ(defaults, SynthParams{});
}

}  // namespace
}  // namespace quiravo::synth
