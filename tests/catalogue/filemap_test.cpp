// External sample maps and path rebases: the key grammar, the classification of
// a map, writing maps (format, temporary file, one writer at a time, other
// writers' changes kept), the rule file's two forms, applying rules by whole
// path components, the rule cache, and the status object's JSON form.
#include "catalogue/filemap.h"

#include <gtest/gtest.h>

#include <thread>

#include "paths_log/app_paths.h"
#include "catalogue/relink.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue::filemap {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Parses text expected to be valid JSON, reports the text on failure and falls back to an empty
// object so the test keeps running.
json::Value parse_object(std::string_view text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : json::Value::object();
}

// Accepted shapes include a three-digit note number up to 255 with a note from C-1 to G9 (sharps
// as s, flats as b), numbered rr, dyn and rel suffixes, short lowercase suffixes such as a, p, z,
// pm and stab, pedalDown and pedalUp keys, and s0x to s6x names in either case.
TEST(FilemapKeys, UsableAndUnusable) {
  for (const char* key : {"060_C4", "061_Cs4", "058_Bb3", "000_C-1", "255_G9", "060_C4_rr2", "060_C4_dyn3_rr1",
                          "060_C4_rel", "060_C4_rel2", "060_C4_stab_pm", "060_C4_a", "060_C4_pm_dyn1_z", "pedalDown",
                          "pedalUp_rr1", "pedalDown_rel", "s3x", "S6X_rr2", "s0x", "060_C4_rel2_stab", "060_C4_p"})
    EXPECT_TRUE(is_usable_key(key)) << key;
  // Rejected examples: 256 and two-digit numbers, note H, lowercase note letters, dyn5, a bare rr,
  // uppercase A, s7x, spaces, tabs, slashes, extensions, non-ASCII letters, an rr after rel or a,
  // and unknown suffixes such as ab or relx.
  for (const char* key : {"060_C4_rel_rr1", "256_C4", "60_C4", "060_H4", "060_C", "060_C4_dyn5", "060_C4_rr",
                          "060_C4_A", "s7x", "060_C4 x", "060_C4.wav", "", "060_C4_a_rr1", "060-C4", "060_c4",
                          "pedaldown", "pedalDownX", "s3x_", "060_C4_relx", "060_C4/x", "060_C4\tb", "060_C4_ab",
                          "060_Cé4"})
    EXPECT_FALSE(is_usable_key(key)) << key;
}

// 060_C4 appears twice and its later, missing path counts; 063_Ds4 exists only as a relative path
// and is missing; 065 to 067 are a number, a non-audio extension and an empty string, so they are
// unusable along with bad key; _comment lands in no list; extensions match ignoring case (b.NCW,
// c.Wav).
TEST(FilemapParse, SortsEntriesIntoThreeListsInKeyOrder) {
  const std::set<std::string> existing{"/lib/a.wav", "/lib/b.NCW", "/lib/c.Wav", "rel.wav"};
  const auto exists = [&](const std::string& p) { return existing.contains(p); };
  const auto map = parse_object(R"({
    "_comment": 1,
    "062_D4": "/lib/c.Wav",
    "060_C4": "/lib/a.wav",
    "061_Cs4": "/lib/b.NCW",
    "063_Ds4": "rel.wav",
    "064_E4": "/lib/gone.flac",
    "065_F4": 7,
    "066_Fs4": "/lib/notes.txt",
    "067_G4": "",
    "bad key": "/lib/a.wav",
    "060_C4": "/lib/gone.wav"
  })");
  const auto parse = parse_filemap(map, exists);
  using Pair = std::pair<std::string, std::string>;
  EXPECT_EQ(parse.resolved, (std::vector<Pair>{{"061_Cs4", "/lib/b.NCW"}, {"062_D4", "/lib/c.Wav"}}));
  // Of repeated keys the last counts; a relative path is missing even when it exists.
  EXPECT_EQ(parse.missing, (std::vector<std::string>{"060_C4", "063_Ds4", "064_E4"}));
  EXPECT_EQ(parse.unusable, (std::vector<std::string>{"065_F4", "066_Fs4", "067_G4", "bad key"}));

  // A non-object map yields three empty lists rather than an error.
  const auto none = parse_filemap(json::Value::array(), exists);
  EXPECT_TRUE(none.resolved.empty() && none.missing.empty() && none.unusable.empty());
}

// Healing replaces only b's value; the written file has sorted keys (underscore first), two-space
// indent and a trailing newline, and the single folder entry afterwards shows no temporary file
// was left behind.
TEST(FilemapWrite, SortedTwoSpaceFileWithFinalNewlineThroughATemporaryFile) {
  TempDir dir;
  auto map = parse_object(R"({"b": "/2.wav", "_a": "note", "a": "/1.wav"})");
  apply_healed_paths(map, {{"b", "/new/2.wav"}});
  ASSERT_TRUE(write_filemap(dir.path(), map).ok());
  EXPECT_EQ(read_file(dir / "filemap.json"), "{\n  \"_a\": \"note\",\n  \"a\": \"/1.wav\",\n  \"b\": \"/new/2.wav\"\n}\n");
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 1u);
  // Writing into a folder that does not exist reports failure.
  EXPECT_FALSE(write_filemap(dir / "absent", map).ok());
}

TEST(FilemapWrite, ReadRefusesWhatIsNotAnObject) {
  TempDir dir;
  // A missing file, a JSON array and truncated JSON all give nullopt; only an object is returned.
  EXPECT_FALSE(read_filemap(dir.path()).has_value());
  write_file(dir / "filemap.json", "[1]");
  EXPECT_FALSE(read_filemap(dir.path()).has_value());
  write_file(dir / "filemap.json", "{\"a\": ");
  EXPECT_FALSE(read_filemap(dir.path()).has_value());
  write_file(dir / "filemap.json", "{\"a\": \"/x.wav\"}");
  EXPECT_TRUE(read_filemap(dir.path()).has_value());
}

TEST(FilemapWrite, HealingKeepsAValueAnotherWriterChangedMeanwhile) {
  TempDir dir;
  write_file(dir / "filemap.json", R"({"060_C4": "/user/relinked.wav", "061_Cs4": "/old/b.wav"})");
  // The healer saw both keys pointing below /old.
  const auto written = store_healed_paths(dir.path(), {{"060_C4", "/new/a.wav"}, {"061_Cs4", "/new/b.wav"}},
                                          {{"060_C4", "/old/a.wav"}, {"061_Cs4", "/old/b.wav"}});
  ASSERT_TRUE(written.ok());
  // The boolean result tells whether the file was rewritten.
  EXPECT_TRUE(*written);
  const auto map = read_filemap(dir.path());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->find("060_C4")->as_string(), "/user/relinked.wav");
  EXPECT_EQ(map->find("061_Cs4")->as_string(), "/new/b.wav");

  // Nothing left to heal: the file is not written again.
  const auto again = store_healed_paths(dir.path(), {{"061_Cs4", "/new/b.wav"}}, {{"061_Cs4", "/old/b.wav"}});
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  // A map that vanished is not recreated.
  fs::remove(dir / "filemap.json");
  EXPECT_FALSE(store_healed_paths(dir.path(), {{"061_Cs4", "/n.wav"}}, {{"061_Cs4", "/new/b.wav"}}).ok());
  EXPECT_FALSE(fs::exists(dir / "filemap.json"));
}

// Eight threads each add 25 distinct keys through update_filemap, whose callback returns true to
// have the edit written; ending with exactly 200 members shows no read-modify-write lost another
// thread's key, and the successful read shows the file was never left half-written.
TEST(FilemapWrite, ConcurrentEditsAreNeitherLostNorTorn) {
  TempDir dir;
  constexpr int kThreads = 8;
  constexpr int kEditsEach = 25;
  write_file(dir / "filemap.json", "{}");
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEditsEach; ++i) {
        const auto r = update_filemap(dir.path(), [&](json::Value& map) {
          map.set("k" + std::to_string(t) + "_" + std::to_string(i), json::Value("/x.wav"));
          return true;
        });
        EXPECT_TRUE(r.ok());
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto map = read_filemap(dir.path());
  ASSERT_TRUE(map.has_value());
  EXPECT_EQ(map->members().size(), static_cast<std::size_t>(kThreads * kEditsEach));
}

// Serialises nullopt as null, and otherwise as compact JSON with name, expected, resolved and
// external in that order, escaping quotes in the name.
TEST(FilemapStatus, JsonFormKeepsItsKeyOrder) {
  EXPECT_EQ(external_map_status_json(std::nullopt), "null");
  EXPECT_EQ(external_map_status_json(ExternalMapStatus{"Grand \"A\"", 88, 80, true}),
            R"({"name":"Grand \"A\"","expected":88,"resolved":80,"external":true})");
}

// Two accepted forms: an array of two-string pairs, or an object whose mappings array holds
// oldPrefix/newPrefix objects, with other keys ignored and surrounding spaces allowed; short
// pairs, missing or duplicated keys, trailing text, a missing mappings key, non-string values, a
// bare string and empty text are all rejected.
TEST(PathRebaseFile, BothFormsAndMalformedFiles) {
  using relink::PathRebase;
  const std::vector<PathRebase> one{{"/a", "/b"}};
  EXPECT_EQ(relink::parse_path_rebases(R"([["/a", "/b"]])"), one);
  EXPECT_EQ(relink::parse_path_rebases(R"({"mappings": [{"oldPrefix": "/a", "newPrefix": "/b", "x": 1}], "v": 2})"),
            one);
  EXPECT_EQ(relink::parse_path_rebases("  []  "), std::vector<PathRebase>{});
  for (const char* bad : {R"([["/a", "/b"], ["/c"]])", R"([{"oldPrefix": "/a"}])", R"({"mappings": []} x)",
                          R"({"other": []})", R"({"mappings": [], "mappings": []})", R"([["/a", 2]])",
                          R"([{"oldPrefix": "/a", "newPrefix": "/b", "newPrefix": "/c"}])", "\"x\"", ""})
    EXPECT_FALSE(relink::parse_path_rebases(bad).has_value()) << bad;
}

// Rules are tried in order for each listed key: 060_C4 finds nothing under B and takes C, whose
// trailing-slash prefix still matches by components; 061_Cs4 takes B; 062_D4 meets only a folder
// and is left out; Aa is not A as a whole component; and the number value and the absent 065_F4
// are ignored.
TEST(PathRebaseApply, FirstRuleGivingAnExistingFileWins) {
  TempDir dir;
  write_file(dir / "C" / "Keys" / "060.wav", "");
  write_file(dir / "B" / "Keys" / "061.wav", "");
  fs::create_directories(dir / "B" / "Keys" / "062.wav");  // a folder is not a file
  const std::string a = (dir / "A").string();
  const auto map = parse_object(R"({
    "060_C4": ")" + a + R"(/Keys/060.wav",
    "061_Cs4": ")" + a + R"(/Keys/061.wav",
    "062_D4": ")" + a + R"(/Keys/062.wav",
    "063_Ds4": ")" + (dir / "Aa").string() + R"(/Keys/061.wav",
    "064_E4": 5
  })");
  const std::vector<relink::PathRebase> rules{{a, (dir / "B").string()}, {a + "/", (dir / "C").string()}};
  const auto healed =
      relink::apply_path_rebases(map, {"064_E4", "063_Ds4", "062_D4", "061_Cs4", "060_C4", "065_F4"}, rules);
  const std::map<std::string, std::string> expected{
      {"060_C4", (dir / "C" / "Keys" / "060.wav").string()},
      {"061_Cs4", (dir / "B" / "Keys" / "061.wav").string()},
  };
  EXPECT_EQ(healed, expected);
  // No rules, a non-object map or an empty old prefix each heal nothing.
  EXPECT_TRUE(relink::apply_path_rebases(map, {"060_C4"}, {}).empty());
  EXPECT_TRUE(relink::apply_path_rebases(json::Value::array(), {"060_C4"}, rules).empty());
  EXPECT_TRUE(relink::apply_path_rebases(map, {"060_C4"}, {{"", (dir / "C").string()}}).empty());
}

// Counts matching trailing path components: the root counts as one (3 for /a/b against itself),
// redundant separators are ignored, a relative path has one fewer, and a differing last name gives
// 0.
TEST(PathRebaseApply, CommonSuffixLength) {
  EXPECT_EQ(relink::common_suffix_len("/a/b/c.wav", "/x/b/c.wav"), 2u);
  EXPECT_EQ(relink::common_suffix_len("/a/b", "/a/b"), 3u);
  EXPECT_EQ(relink::common_suffix_len("/a/b/", "/a//b"), 3u);
  EXPECT_EQ(relink::common_suffix_len("a/b", "/a/b"), 2u);
  EXPECT_EQ(relink::common_suffix_len("/a/b", "/a/c"), 0u);
  EXPECT_EQ(relink::common_suffix_len("", "/a"), 0u);
}

TEST(PathRebaseCache, ReadsTheDataFolderOnceUntilRelinkingReplacesIt) {
  TempDir dir;
  paths_log::app_paths::testing::reset_for_tests();
  // The rule file lives in data_dir under the writable root, so paths and the cache are reset
  // before use and again at the end.
  ASSERT_TRUE(paths_log::app_paths::set_writable_root(dir.path()));
  const auto data = paths_log::app_paths::data_dir();
  ASSERT_TRUE(data.has_value());
  write_file(*data / "sample_path_map.json", R"({"mappings": [["/old", "/new"]]})");
  relink::testing::reset_path_rebase_cache();

  const std::vector<relink::PathRebase> first{{"/old", "/new"}};
  EXPECT_EQ(relink::load_path_rebases(), first);
  write_file(*data / "sample_path_map.json", R"([["/other", "/x"]])");
  EXPECT_EQ(relink::load_path_rebases(), first);  // cached for the run
  relink::set_path_rebases({{"/r", "/s"}});
  // set_path_rebases replaces the cached rules without reading the file.
  EXPECT_EQ(relink::load_path_rebases(), (std::vector<relink::PathRebase>{{"/r", "/s"}}));

  relink::testing::reset_path_rebase_cache();
  write_file(*data / "sample_path_map.json", R"([["/a"]])");
  EXPECT_TRUE(relink::load_path_rebases().empty());  // malformed: no rules, and that is cached too
  write_file(*data / "sample_path_map.json", R"([["/a", "/b"]])");
  // The cached empty result hides the now valid file until the cache is reset.
  EXPECT_TRUE(relink::load_path_rebases().empty());
  relink::testing::reset_path_rebase_cache();
  paths_log::app_paths::testing::reset_for_tests();
}

}  // namespace
}  // namespace quiravo::catalogue::filemap
