// Sample sidecars: the fields of samples.json and their accepted forms, the
// folder keys, stems of keys, the trailing-comma repair and its rewrite, the
// older loops.json and releases.json, pack members, and the cache's stamp.
#include "catalogue/samples_sidecar.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/json_read.h"
#include "paths_log/app_paths.h"
#include "support/file_size_limit.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Parses text the test expects to be valid JSON and builds a sidecar from the parsed document.
SamplesSidecar from_text(std::string_view text) {
  auto doc = json::parse(text);
  EXPECT_TRUE(doc.ok()) << doc.error().message;
  return samples_sidecar_from_document(*doc);
}

// Sets both the access and modification times to the given whole second, which keeps stamp changes
// in the cache test under the test's control.
void set_mtime(const fs::path& path, std::int64_t seconds) {
  timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST(SamplesSidecar, EntryFieldsTakeOnlyTheirForms) {
  // Entry a has every field in an accepted form, plus an unknown key that is ignored, and its .wav
  // is dropped from the key. Entry b gives each field a wrong form: floats for integer fields, a
  // negative count, strings, a shape other than equal_power, and a non-string calc. Every one of
  // these is dropped, so b equals a default SampleMeta.
  const SamplesSidecar s = from_text(R"({
    "a.wav": {"start_trim": 100, "loop_start": 4294967297, "loop_end": 9, "loop_crossfade": 64,
              "loop_crossfade_shape": "equal_power", "release_point": 7, "end_trim": 8,
              "note_gain_correction": -1.5, "tune_cents": -7, "hammer_start": 3, "loop_decay_db": 2,
              "loop_lpf_hz": 1e39, "calc": "m", "unknown": [1]},
    "b": {"start_trim": 100.0, "loop_start": -5, "loop_end": "100", "loop_crossfade": 1e3,
          "loop_crossfade_shape": "linear", "tune_cents": 12.0, "note_gain_correction": "1", "calc": 5},
    "c": {"tune_cents": 12.5, "calc": "w", "release_point": null}
  })");
  ASSERT_EQ(s.entries.size(), 3u);
  const SampleMeta& a = s.entries.at("a");
  EXPECT_EQ(a.start_trim, 100u);
  // 4294967297 is 2^32 + 1, so keeping the low 32 bits leaves 1.
  EXPECT_EQ(a.loop_start, 1u);  // low 32 bits
  EXPECT_EQ(a.loop_end, 9u);
  EXPECT_EQ(a.loop_crossfade, 64u);
  EXPECT_TRUE(a.loop_crossfade_equal_power);
  EXPECT_EQ(a.release_point, 7u);
  EXPECT_EQ(a.end_trim, 8u);
  EXPECT_EQ(a.note_gain_correction, -1.5f);
  EXPECT_EQ(a.tune_cents, -7);
  EXPECT_EQ(a.hammer_start, 3u);
  EXPECT_EQ(a.loop_decay_db, 2.0f);
  // calc "m" gives 1105, the same as a folder with no calc key. calc "w" gives 0, as entry c
  // shows.
  EXPECT_EQ(a.calc_delay, 1105u);
  // 1e39 is beyond float range and becomes infinity rather than being rejected.
  EXPECT_EQ(a.loop_lpf_hz, std::numeric_limits<float>::infinity());
  EXPECT_EQ(a.loop_dips, std::nullopt);

  SampleMeta absent;
  const SampleMeta& b = s.entries.at("b");
  EXPECT_EQ(b, absent);
  const SampleMeta& c = s.entries.at("c");
  // 12.5 is not an integer, so tune_cents stays unset. A null release_point counts as absent.
  EXPECT_EQ(c.tune_cents, std::nullopt);
  EXPECT_EQ(c.calc_delay, 0u);
  EXPECT_EQ(c.release_point, std::nullopt);
}

TEST(SamplesSidecar, LoopDipsKeepTheFirstSixUsablePairs) {
  // In a, [0, 5] and the one-element [3] are passed over. The three-element pair keeps its first
  // two values, and [8, 8] is dropped because six pairs are already kept. In b every pair is
  // unusable: a negative value, a non-array, and a value beyond float range.
  const SamplesSidecar s = from_text(R"({
    "a": {"loop_dips": [[1, 2], [0, 5], [3], [1.5, 2.5, 9], [4, 4], [5, 5], [6, 6], [7, 7], [8, 8]]},
    "b": {"loop_dips": [[-1, 2], "x", [1e39, 1]]},
    "c": {"loop_dips": {"0": [1, 2]}}
  })");
  using Dips = std::vector<std::pair<float, float>>;
  EXPECT_EQ(s.entries.at("a").loop_dips, (Dips{{1, 2}, {1.5f, 2.5f}, {4, 4}, {5, 5}, {6, 6}, {7, 7}}));
  EXPECT_EQ(s.entries.at("b").loop_dips, Dips{});  // present but empty
  // An object in place of the list leaves loop_dips unset, unlike the empty list of b.
  EXPECT_EQ(s.entries.at("c").loop_dips, std::nullopt);
}

TEST(SamplesSidecar, FolderKeys) {
  struct Case {
    const char* text;
    bool skip;
    bool fade;
    std::uint32_t calc;
  };
  // skip_folder is set by any string, even an empty one, but not by true. A boolean "fade" wins
  // over "Fade", while a non-boolean "fade" lets "Fade" decide. Only calc "w" gives 0; "m", 0 and
  // a missing key give 1105. A top-level array yields all defaults.
  const std::vector<Case> cases = {
      {R"({})", false, false, 1105},
      {R"({"skip_folder": true})", false, false, 1105},
      {R"({"skip_folder": ""})", true, false, 1105},
      {R"({"skip_folder": "has_rel_samples"})", true, false, 1105},
      {R"({"fade": "yes", "Fade": true})", false, true, 1105},
      {R"({"fade": false, "Fade": true})", false, false, 1105},
      {R"({"Fade": true})", false, true, 1105},
      {R"({"calc": "m"})", false, false, 1105},
      {R"({"calc": "w"})", false, false, 0},
      {R"({"calc": 0})", false, false, 1105},
      {R"([1, 2])", false, false, 1105},
  };
  for (const Case& c : cases) {
    const SamplesSidecar s = from_text(c.text);
    EXPECT_EQ(s.skip_folder, c.skip) << c.text;
    EXPECT_EQ(s.fade, c.fade) << c.text;
    EXPECT_EQ(s.calc_delay, c.calc) << c.text;
    EXPECT_TRUE(s.entries.empty()) << c.text;
  }
  // Folder keys are never entries, even when they hold objects; other
  // non-object values are passed over.
  const SamplesSidecar s = from_text(R"({"calc": {"start_trim": 1}, "fade": {}, "x.wav": 5, "y": {}})");
  ASSERT_EQ(s.entries.size(), 1u);
  EXPECT_TRUE(s.entries.count("y"));
}

TEST(SamplesSidecar, KeysReduceToStemsAndTheLaterKeyWins) {
  // .WAV and .flac are stripped in any case but .ncw is not, so 048_C3 and 048_C3.WAV collide on
  // one stem.
  const SamplesSidecar s = from_text(R"({
    "048_C3": {"start_trim": 1}, "048_C3.WAV": {"start_trim": 2},
    "bell.ncw": {"start_trim": 3}, "x.flac": {"end_trim": 4}
  })");
  ASSERT_EQ(s.entries.size(), 3u);
  EXPECT_EQ(s.entries.at("048_C3").start_trim, 2u);  // "048_C3.WAV" sorts after "048_C3"
  EXPECT_EQ(s.entries.at("bell.ncw").start_trim, 3u);
  EXPECT_EQ(s.entries.at("x").end_trim, 4u);
}

TEST(SamplesSidecar, TrailingCommaRemoval) {
  // A comma is removed when only whitespace, including no-break and ideographic spaces, lies
  // before a closing brace or bracket; the whitespace itself stays. Commas inside strings are
  // kept, even after an escaped quote. A double comma and unclosed text come back unchanged. An
  // invalid UTF-8 byte comes back as the replacement character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"a": 1,})", R"({"a": 1})"},
      {"{\"a\": [1, 2 ,\n ] ,\t}", "{\"a\": [1, 2 \n ] \t}"},
      {R"({"a": "x,}", "b": "y,]",})", R"({"a": "x,}", "b": "y,]"})"},
      {R"({"a": "q\",}",})", R"({"a": "q\",}"})"},
      {R"([1,,])", R"([1,,])"},
      {R"([1,)", R"([1,)"},
      {"[1,\u00a0\u3000]", "[1\u00a0\u3000]"},
      {"{\"\xff\": 1,}", "{\"\xef\xbf\xbd\": 1}"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(remove_trailing_commas(in), want) << in;
}

TEST(SamplesSidecar, MalformedFileIsRepairedAndRewritten) {
  RecordingLogger logger;
  TempDir dir;
  const fs::path file = dir / "Inst" / "samples.json";
  // The text has two trailing commas, a ",}" inside a string that must survive, and keys out of
  // order.
  write_file(file, "{\"b.wav\": {\"start_trim\": 5, \"a\": \",}\"},\n \"a.wav\": {\"end_trim\": 9},\n}");
  auto s = load_samples_sidecar(dir / "Inst");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->entries.at("b").start_trim, 5u);
  EXPECT_EQ(s->entries.at("a").end_trim, 9u);
  // The rewrite is pretty-printed with sorted keys, a two-space indent and a trailing newline.
  EXPECT_EQ(read_file(file),
            "{\n  \"a.wav\": {\n    \"end_trim\": 9\n  },\n  \"b.wav\": {\n    \"a\": \",}\",\n    \"start_trim\": 5\n  }\n}\n");
  EXPECT_EQ(logger.count("[samples] recovered + rewrote malformed " + file.string() + " (trailing comma?): "), 1u);
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "Inst"), fs::directory_iterator()), 1);

  // Not repairable: empty data, warned, file left alone.
  write_file(file, "{\"a\": [}");
  logger.clear();
  // Unrepairable text still yields a value, with no entries and the default calc_delay of 1105.
  auto broken = load_samples_sidecar(dir / "Inst");
  ASSERT_TRUE(broken.has_value());
  EXPECT_TRUE(broken->entries.empty());
  EXPECT_EQ(broken->calc_delay, 1105u);
  EXPECT_EQ(logger.count("[samples] parse failed for " + file.string() + ": "), 1u);
  EXPECT_EQ(read_file(file), "{\"a\": [}");

  // Only a folder with no samples.json at all gives no value.
  EXPECT_FALSE(load_samples_sidecar(dir / "Missing").has_value());
}

// A repair that is not written back (the shipped library, reached directly or
// through a link, or a write that fails) serves the run and says so: the log
// claims a rewrite only when the file was rewritten.
TEST(SamplesSidecar, RepairNotWrittenBackIsLoggedAsSuch) {
  RecordingLogger logger;
  TempDir dir;
  // The resource root is reset here and again at the end, so the shipped-library path set below
  // does not leak into other tests.
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_resource_root(dir / "resources");
  const fs::path shipped = dir / "resources/audio";
  fs::create_directories(shipped / "chords/pianos");
  // A directory link to the shipped library checks that shipped files are recognised through it
  // too.
  fs::create_directory_symlink(shipped, dir / "Linked");
  const std::string malformed = "{\"048.wav\": {\"start_trim\": 5,},}";
  const struct {
    const char* what;
    fs::path folder;  // where samples.json is read
    fs::path file;    // where its bytes live
    bool write_fails;
  } cases[] = {
      {"the shipped library", shipped / "chords/pianos/Grand", shipped / "chords/pianos/Grand/samples.json", false},
      {"a link to the shipped library", dir / "Linked/chords/pianos/Upright",
       shipped / "chords/pianos/Upright/samples.json", false},
      {"a write that fails", dir / "Mine/Grand", dir / "Mine/Grand/samples.json", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_file(c.file, malformed);
    logger.clear();
    std::optional<SamplesSidecar> s;
    {
      // The limit lives only inside this block, so it is lifted before the file is read back and
      // before the next case. Eight bytes is less than the repaired text, so the rewrite fails.
      std::optional<quiravo::testing::ScopedFileSizeLimit> limit;
      if (c.write_fails) limit.emplace(8);
      s = load_samples_sidecar(c.folder);
    }
    ASSERT_TRUE(s.has_value());
    EXPECT_EQ(s->entries.at("048").start_trim, 5u);
    // In every case the bytes on disk stay unchanged, even though the parsed entry is repaired.
    EXPECT_EQ(read_file(c.file), malformed);
    // The log names the path as it was reached, which in the second case is through the link, not
    // where the bytes live.
    const fs::path path = c.folder / "samples.json";
    EXPECT_EQ(logger.count("rewrote"), 0u);
    EXPECT_EQ(logger.count("[samples] recovered malformed " + path.string() +
                           " (trailing comma?) for this run, file left as it is: "),
              1u);
  }
  paths_log::app_paths::testing::reset_for_tests();
}

TEST(SamplesSidecar, OlderLoopsFile) {
  // Entries may be start/end objects with extra keys, or two-element arrays. c has start equal to
  // end and is dropped, leaving a and b.
  auto pairs = parse_loops_file(R"({"a.wav": {"start": 5, "end": 9, "x": 1}, "b": [5, 9], "c": {"start": 9, "end": 9}})");
  ASSERT_TRUE(pairs.ok()) << pairs.error().message;
  ASSERT_EQ(pairs->size(), 2u);
  EXPECT_EQ((*pairs)[0].first, "a.wav");
  EXPECT_EQ((*pairs)[1].second, (std::pair<std::uint32_t, std::uint32_t>{5, 9}));

  // Any one of these rejects the whole file: a missing end, a duplicate key, a three-element
  // array, a float, a negative start, an end past 32 bits, a bare number entry, a top-level array,
  // or truncated text.
  for (const char* bad : {R"({"a": {"start": 5}})", R"({"a": {"start": 5, "end": 9, "end": 10}})",
                          R"({"a": [5, 9, 10]})", R"({"a": [5.0, 9]})", R"({"a": {"start": -1, "end": 9}})",
                          R"({"a": {"start": 0, "end": 4294967296}})", R"({"a": 5})", R"([])", R"({"a": [1,)"}) {
    EXPECT_FALSE(parse_loops_file(bad).ok()) << bad;
  }
}

TEST(SamplesSidecar, FolderFallsBackOnOlderFiles) {
  RecordingLogger logger;
  TempDir dir;
  const fs::path f = dir / "Old";
  // 050.wav has start equal to end and gives no pair, so only one pair is logged.
  write_file(f / "loops.json", R"({"048_C3.wav": {"start": 10, "end": 20}, "050.wav": [1, 1]})");
  // 048_C3.WAV here and 048_C3.wav in loops.json merge into one entry under the stem 048_C3.
  write_file(f / "releases.json",
             R"({"Fade": true, "048_C3.WAV": {"release_point": 30, "end_trim": 40}, "052": {"start_trim": 2}})");
  const auto s = load_folder_sidecars(f);
  EXPECT_TRUE(s->fade);
  EXPECT_FALSE(s->skip_folder);
  EXPECT_EQ(s->calc_delay, 1105u);
  ASSERT_EQ(s->entries.size(), 2u);
  const SampleMeta& m = s->entries.at("048_C3");
  EXPECT_EQ(m.loop_start, 10u);
  EXPECT_EQ(m.loop_end, 20u);
  EXPECT_EQ(m.release_point, 30u);
  EXPECT_EQ(m.end_trim, 40u);
  EXPECT_EQ(s->entries.at("052").start_trim, 2u);
  EXPECT_EQ(logger.count("[loops] loaded 1 pairs from " + (f / "loops.json").string()), 1u);
  EXPECT_EQ(logger.count("[releases] loaded 1 release_points, 1 end_trims, 1 start_trims from " +
                         (f / "releases.json").string() + " (fade=true)"),
            1u);

  // A skip mark takes no release data; a broken loops file gives no pairs.
  const fs::path g = dir / "Skip";
  write_file(g / "loops.json", R"({"a": {"start": 5}})");
  // With skip_folder set, a's release data is not taken, and the broken loops file gives no pairs,
  // so entries stay empty.
  write_file(g / "releases.json", R"({"skip_folder": "has_rel_samples", "a": {"release_point": 3}})");
  const auto t = load_folder_sidecars(g);
  EXPECT_TRUE(t->skip_folder);
  EXPECT_TRUE(t->entries.empty());
  EXPECT_EQ(logger.count("[loops] parse failed for " + (g / "loops.json").string()), 1u);

  // samples.json present: the older files are never read.
  const fs::path h = dir / "Both";
  write_file(h / "samples.json", R"({"a": {"start_trim": 1}})");
  write_file(h / "loops.json", R"({"b": [1, 2]})");
  const auto u = load_folder_sidecars(h);
  EXPECT_EQ(u->entries.size(), 1u);
  // No log line mentions loops.json, which shows it was never read.
  EXPECT_EQ(logger.count((h / "loops.json").string()), 0u);

  // With no sidecar files at all, the result is still a value with empty entries.
  EXPECT_TRUE(load_folder_sidecars(dir / "Nothing")->entries.empty());
}

TEST(SamplesSidecar, CacheFollowsTheStampOfSamplesJson) {
  TempDir dir;
  const fs::path f = dir / "Inst";
  write_file(f / "samples.json", R"({"a": {"start_trim": 1}})");
  set_mtime(f / "samples.json", 1000000);
  const auto first = load_folder_sidecars(f);
  // An unchanged stamp returns the very same shared object.
  EXPECT_EQ(load_folder_sidecars(f).get(), first.get());

  write_file(f / "samples.json", R"({"a": {"start_trim": 2}})");  // same length
  // Because the length is kept equal, only the new modification time can reveal the change.
  set_mtime(f / "samples.json", 1000001);
  const auto second = load_folder_sidecars(f);
  EXPECT_NE(second.get(), first.get());
  EXPECT_EQ(second->entries.at("a").start_trim, 2u);
  EXPECT_EQ(first->entries.at("a").start_trim, 1u);  // old handles stay valid

  // Without samples.json only its absence counts: releases.json edits go unseen.
  const fs::path g = dir / "Old";
  write_file(g / "releases.json", R"({"a": {"release_point": 1}})");
  EXPECT_EQ(load_folder_sidecars(g)->entries.at("a").release_point, 1u);
  write_file(g / "releases.json", R"({"a": {"release_point": 2}})");
  EXPECT_EQ(load_folder_sidecars(g)->entries.at("a").release_point, 1u);
  // Creating samples.json changes the stamp, and the new file then takes over from releases.json.
  write_file(g / "samples.json", R"({})");
  EXPECT_TRUE(load_folder_sidecars(g)->entries.empty());
}

TEST(SamplesSidecar, ReadsPackMembers) {
  TempDir dir;
  const fs::path f = dir / "Packed";
  // The top folder's pack also holds the hi sub folder's samples.json under a hi/ prefix.
  write_file(f / "Packed.quiravo", pack_of({{"samples.json", R"({"calc": "x", "048.wav": {"loop_start": 3}})"},
                                            {"hi/samples.json", R"({"060": {"end_trim": 6}})"}}));
  const auto s = load_folder_sidecars(f);
  // calc "x" gives calc_delay 0.
  EXPECT_EQ(s->calc_delay, 0u);
  EXPECT_EQ(s->entries.at("048").loop_start, 3u);
  EXPECT_EQ(load_folder_sidecars(f / "hi")->entries.at("060").end_trim, 6u);
  // Results read from a pack are cached as well.
  EXPECT_EQ(load_folder_sidecars(f).get(), s.get());
}

}  // namespace
}  // namespace quiravo::catalogue
