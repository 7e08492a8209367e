// Sidecar editing helpers: entry lookup and the MP3 decoder-delay shift, the
// identity of an instrument.json, rewriting one behaviour number (rounding,
// sorted output, refusals that leave the file alone, the edit lock), and the
// dynamic-layer scan over loose files and pack members.
#include "catalogue/sidecar_edit.h"

#include <gtest/gtest.h>

#include <thread>

#include "common/json_read.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The positions are consecutive values from base, so each shifted field can be checked. The
// crossfade and tune are not positions and must come through unchanged.
SampleMeta positions(std::uint32_t base) {
  SampleMeta m;
  m.start_trim = base;
  m.end_trim = base + 1;
  m.loop_start = base + 2;
  m.loop_end = base + 3;
  m.release_point = base + 4;
  m.hammer_start = base + 5;
  m.loop_crossfade = 77;
  m.tune_cents = -3;
  return m;
}

TEST(SampleMetaForFile, ShiftsPositionsByTheDecoderDelayDifference) {
  SamplesSidecar folder_mp3;  // calc_delay 1105
  folder_mp3.entries["048_C3"] = positions(1000);
  auto wav = sample_meta_for_file(folder_mp3, "048_C3.wav", "/lib/048_C3.wav");
  ASSERT_TRUE(wav.has_value());
  // A wav file skips the MP3 decoder delay, so 1105 is subtracted. 1000 - 1105 clamps to 0, and
  // hammer_start (1005) clamps too.
  EXPECT_EQ(wav->start_trim, 0u);  // 1000 - 1105 stops at 0
  EXPECT_EQ(wav->hammer_start, 0u);
  folder_mp3.entries["050"] = positions(2000);
  EXPECT_EQ(sample_meta_for_file(folder_mp3, "050.wav", "050.wav")->release_point, 2004u - 1105u);
  // Played as MP3: no shift, an exact copy.
  EXPECT_EQ(sample_meta_for_file(folder_mp3, "048_C3.mp3", "/lib/048_C3.mp3"), folder_mp3.entries["048_C3"]);

  SamplesSidecar folder_wav;
  folder_wav.calc_delay = 0;
  SampleMeta partial;
  partial.loop_start = 10;
  partial.loop_crossfade = 64;
  folder_wav.entries["Bell"] = partial;
  auto mp3 = sample_meta_for_file(folder_wav, "Bell.MP3", "/x/Bell.MP3");
  ASSERT_TRUE(mp3.has_value());
  // This folder measured on wav, so playing the sample as MP3 adds the delay: 10 + 1105 = 1115.
  // Fields that were unset stay unset.
  EXPECT_EQ(mp3->loop_start, 1115u);
  EXPECT_EQ(mp3->loop_crossfade, 64u);
  EXPECT_EQ(mp3->start_trim, std::nullopt);
  EXPECT_EQ(mp3->release_point, std::nullopt);

  folder_wav.entries["Bell.mp3"] = partial;  // key of the stem of "Bell.mp3.wav"
  EXPECT_EQ(sample_meta_for_file(folder_wav, "Bell.mp3.wav", "/x/Bell.mp3.wav")->loop_start, 10u);
  folder_wav.entries["mp3"] = partial;
  // A name with no extension is looked up by the whole name.
  EXPECT_EQ(sample_meta_for_file(folder_wav, "mp3", "/x/mp3")->loop_start, 10u);
  folder_wav.entries[".mp3"] = partial;
  // ".mp3x" carries no audio extension: its stem is the whole name, which no entry has.
  EXPECT_EQ(sample_meta_for_file(folder_wav, ".mp3x", "/x/.mp3"), std::nullopt);

  // The entry's own calc delay wins over the folder's; positions saturate.
  SampleMeta own = positions(4294967290u);
  own.calc_delay = 0;
  folder_mp3.entries["high"] = own;
  auto high = sample_meta_for_file(folder_mp3, "high.mp3", "high.mp3");
  EXPECT_EQ(high->start_trim, 4294967295u);
  EXPECT_EQ(high->calc_delay, 0u);

  EXPECT_EQ(sample_meta_for_file(folder_mp3, "missing.wav", "missing.wav"), std::nullopt);
  EXPECT_EQ(lookup_sample_meta(folder_mp3, "048_c3.wav"), nullptr);  // keys compare with case
  // Only the extension ignores case; the stem must match exactly.
  EXPECT_NE(lookup_sample_meta(folder_mp3, "048_C3.Wav"), nullptr);
  EXPECT_EQ(lookup_sample_meta(SamplesSidecar{}, "a.wav"), nullptr);
}

// The id must be a string, and coreTone a non-negative integer, with 70000 accepted. menuHidden is
// true only when it is the boolean true, so "yes" reads as false. An array root, a parse error or
// a missing file gives nullopt.
TEST(ReadSidecarIdentity, NeedsAStringIdAndAnUnsignedTone) {
  TempDir dir;
  const std::vector<std::pair<std::string, std::optional<SidecarIdentity>>> cases = {
      {R"({"id": "grand", "coreTone": 256, "menuHidden": true})", SidecarIdentity{"grand", 256, true}},
      {R"({"id": "grand", "coreTone": 70000, "menuHidden": "yes"})", SidecarIdentity{"grand", 70000, false}},
      {R"({"id": "grand", "coreTone": -3})", std::nullopt},
      {R"({"id": "grand", "coreTone": 12.5})", std::nullopt},
      {R"({"id": 5, "coreTone": 12})", std::nullopt},
      {R"({"coreTone": 12})", std::nullopt},
      {R"([{"id": "a", "coreTone": 1}])", std::nullopt},
      {R"({"id": "a", "coreTone": 1,)", std::nullopt},
  };
  for (const auto& [text, want] : cases) {
    write_file(dir / "instrument.json", text);
    EXPECT_EQ(read_sidecar_identity(dir / "instrument.json"), want) << text;
  }
  EXPECT_EQ(read_sidecar_identity(dir / "none.json"), std::nullopt);
  // Pack members are not consulted.
  write_file(dir / "P" / "P.quiravo", pack_of({{"instrument.json", R"({"id": "p", "coreTone": 1})"}}));
  EXPECT_EQ(read_sidecar_identity(dir / "P" / "instrument.json"), std::nullopt);
}

TEST(BehaviorObjectMut, CreatesOrRefuses) {
  auto doc = json::parse(R"({"coreTone": 1})");
  // Adds an empty "behavior" object when the key is absent. When "behavior" is not an object, or
  // the root is not an object, it returns null and changes nothing.
  json::Value* b = behavior_object_mut(*doc);
  ASSERT_NE(b, nullptr);
  b->set("gain", json::Value(1.0));
  EXPECT_EQ(doc->find("behavior")->find("gain")->as_float(), 1.0);
  auto number = json::parse(R"({"behavior": 5})");
  EXPECT_EQ(behavior_object_mut(*number), nullptr);
  EXPECT_EQ(*number, *json::parse(R"({"behavior": 5})"));
  auto array = json::parse("[]");
  EXPECT_EQ(behavior_object_mut(*array), nullptr);
}

TEST(SetBehaviorNumber, RoundsAndRewritesSorted) {
  TempDir dir;
  const fs::path file = dir / "instrument.json";
  write_file(file, R"({"name": "X", "coreTone": 5, "behavior": {"zeta": true, "gain": 1}, "id": "a", "z": [1, 2.5]})");
  // The whole document is written back with sorted keys, two-space indents and a final newline.
  // The behaviour value becomes 0.3, and other numbers keep their form.
  ASSERT_TRUE(set_behavior_number(file, "gain", 0.25f).ok());
  EXPECT_EQ(read_file(file),
            "{\n  \"behavior\": {\n    \"gain\": 0.3,\n    \"zeta\": true\n  },\n  \"coreTone\": 5,\n  \"id\": \"a\",\n"
            "  \"name\": \"X\",\n  \"z\": [\n    1,\n    2.5\n  ]\n}\n");

  // Values are rounded to one decimal, away from zero on a tie: 0.25 gives 0.3 and -0.25 gives
  // -0.3. 1.05f lies just below 1.05, so it gives 1.0. Whole values still get ".0". A large value
  // prints in exponent form with the float's full digits.
  const std::vector<std::pair<float, std::string>> roundings = {
      {2.0f, "2.0"}, {1.05f, "1.0"}, {-0.25f, "-0.3"}, {0.04f, "0.0"}, {-12.34f, "-12.3"}, {1e20f, "1.0000000200408773e20"}};
  for (const auto& [value, text] : roundings) {
    ASSERT_TRUE(set_behavior_number(file, "brightness", value).ok());
    // "brightness" sorts before "gain" inside behavior, so its line ends with a comma.
    EXPECT_NE(read_file(file).find("\"brightness\": " + text + ",\n"), std::string::npos) << value << read_file(file);
  }

  write_file(dir / "bare.json", R"({"coreTone": 1})");
  // The behavior object is created, and the whole number is written as -3.0.
  ASSERT_TRUE(set_behavior_number(dir / "bare.json", "gain1", -3).ok());
  EXPECT_EQ(read_file(dir / "bare.json"), "{\n  \"behavior\": {\n    \"gain1\": -3.0\n  },\n  \"coreTone\": 1\n}\n");
}

TEST(SetBehaviorNumber, RefusalsLeaveTheFileAlone) {
  TempDir dir;
  struct Case {
    std::string text;
    float value;
    std::string error;  // after the path where the message starts with it
  };
  const fs::path file = dir / "instrument.json";
  const std::string p = file.string();
  const std::vector<Case> cases = {
      {"[1, 2]", 1.0f, p + " is not a JSON object"},
      {R"({"behavior": 5})", 1.0f, "behavior is not a JSON object"},
      {R"({"behavior": {"gain": 1}})", std::numeric_limits<float>::infinity(),
       p + ": behavior gain must be a finite number, not inf"},
      {R"({"behavior": {"gain": 1}})", -std::numeric_limits<float>::infinity(),
       p + ": behavior gain must be a finite number, not -inf"},
      {R"({"behavior": {"gain": 1}})", std::numeric_limits<float>::quiet_NaN(),
       p + ": behavior gain must be a finite number, not nan"},
  };
  // Each refusal leaves the file byte for byte as it was. Non-finite values are named in the
  // message.
  for (const Case& c : cases) {
    write_file(file, c.text);
    auto r = set_behavior_number(file, "gain", c.value);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_EQ(read_file(file), c.text);
  }
  write_file(file, R"({"behavior": )");
  auto parse = set_behavior_number(file, "gain", 1);
  ASSERT_FALSE(parse.ok());
  // Parse errors start with "parse <path>: " and give the line and column.
  EXPECT_EQ(parse.error().message.rfind("parse " + p + ": ", 0), 0u) << parse.error().message;
  EXPECT_NE(parse.error().message.find("line 1 column"), std::string::npos);

  auto missing = set_behavior_number(dir / "none.json", "gain", 1);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "read " + (dir / "none.json").string() + ": No such file or directory (os error 2)");
  // A missing file is reported as a read error and is not created.
  EXPECT_FALSE(fs::exists(dir / "none.json"));

  EXPECT_EQ(write_failed_message("/a/b.json", Error("Disk full (os error 28)")), "write /a/b.json: Disk full (os error 28)");
}

// Two threads each write 40 rounds to different keys of one file. Without the edit lock, one
// thread's read-modify-write could drop the other's key, so both keys must end at 40.
TEST(SetBehaviorNumber, ConcurrentEditorsKeepEachOthersChanges) {
  TempDir dir;
  const fs::path file = dir / "instrument.json";
  write_file(file, R"({"coreTone": 1})");
  constexpr int kRounds = 40;
  auto editor = [&](const char* key) {
    for (int i = 1; i <= kRounds; ++i) ASSERT_TRUE(set_behavior_number(file, key, static_cast<float>(i)).ok());
  };
  std::thread a(editor, "gain1");
  std::thread b(editor, "gain3");
  a.join();
  b.join();
  auto doc = json::parse(read_file(file));
  ASSERT_TRUE(doc.ok());
  EXPECT_EQ(doc->find("behavior")->find("gain1")->as_float(), kRounds);
  EXPECT_EQ(doc->find("behavior")->find("gain3")->as_float(), kRounds);
}

TEST(ScanDynLayers, SetsFlagsFromFileNames) {
  TempDir dir;
  const fs::path f = dir / "Guitar";
  write_file(f / "060_C4_dyn1.wav", "");
  write_file(f / "060_C4_REL.wav", "");
  write_file(f / "S2X_E2.wav", "");
  write_file(f / "sub_dyn3" / "x.wav", "");  // folders are passed over
  DynLayerFlags flags;
  scan_dyn_layers(f, flags);
  // Three flags are set: the first from dyn1, the fourth from the uppercase "_REL", and mute from
  // S2X.
  EXPECT_EQ(flags, (DynLayerFlags{true, false, false, true, true}));

  const fs::path g = dir / "Only2";
  write_file(g / "060_C4_dyn2.wav", "");
  DynLayerFlags none;
  scan_dyn_layers(g, none);
  // dyn2 alone sets no flag.
  EXPECT_EQ(none, DynLayerFlags{});

  // Muted-string names, and a pack's members counting like loose files.
  const fs::path h = dir / "Muted";
  write_file(h / "Muted.quiravo", pack_of({{"s0x", ""}, {"x_DYN4.flac", ""}, {"a.b_dyn3.wav", ""}}));
  DynLayerFlags packed;
  scan_dyn_layers(h, packed);
  // "_DYN4" and "_dyn3" set the second and third flags, ignoring case. The extension-less member
  // s0x sets mute here.
  EXPECT_EQ(packed, (DynLayerFlags{false, true, true, false, true}));

  // None of these names counts as a muted string.
  for (const char* name : {"S7X.wav", "s1xa.wav", "sx1.wav", "ss1x.wav", "S1.wav"}) {
    const fs::path k = dir / (std::string("k_") + name);
    write_file(k / name, "");
    DynLayerFlags flag;
    scan_dyn_layers(k, flag);
    EXPECT_FALSE(flag.mute) << name;
  }
  // Flags already set stay set; a folder that cannot be listed changes nothing.
  DynLayerFlags kept{true, true, true, true, true};
  scan_dyn_layers(dir / "missing", kept);
  scan_dyn_layers(g, kept);
  // Flags are only ever set, never cleared. A folder that cannot be listed leaves them as they
  // were.
  EXPECT_EQ(kept, (DynLayerFlags{true, true, true, true, true}));
}

}  // namespace
}  // namespace quiravo::catalogue
