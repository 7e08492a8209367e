// samples.json: the trailing-comma repair, reading, the written form, entry edits,
// "calc" codes, and the refusal to rewrite a file that cannot be read.
#include "sample_sidecar_io.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "atomic_write.h"
#include "fixtures.h"
#include "text.h"
#include "tests/support/names_made.h"

namespace relprobe::sample_sidecar_io {
namespace {

using quiravo::testing::names_made_in;
using test::TempDir;

// The cases pin the repair rule. A comma is dropped only when white space and then a closing
// bracket or brace follow it, and the white space stays. Commas inside strings are left, including
// after an escaped quote. A double comma such as "[1,,]" is kept whole, and so is an unterminated
// "[1,". In the last case both the inner and the outer comma go in a single call.
TEST(RemoveTrailingCommas, OnlyASingleCommaBeforeAClosingBracketGoes) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"[1, 2, ]", "[1, 2 ]"},
      {"{\"a\": 1,\n}", "{\"a\": 1\n}"},
      {"{\"a\": \"x, }\",}", "{\"a\": \"x, }\"}"},
      {"[1,,]", "[1,,]"},
      {"[1, 2]", "[1, 2]"},
      {"{\"a\": \"q\\\",}\",}", "{\"a\": \"q\\\",}\"}"},
      {"[1,\xC2\xA0]", "[1\xC2\xA0]"},  // no-break space is white space
      {"[1,", "[1,"},
      {"{\"a\":[1,],}", "{\"a\":[1]}"},
  };
  // Streaming c.in names the input whose expected output did not match.
  for (const auto& c : cases) EXPECT_EQ(remove_trailing_commas(c.in), c.out) << c.in;
}

// Reading for update has four outcomes. A missing file reads as an empty object. Trailing commas
// are repaired in memory. A top-level array is replaced by an empty object. Text that still does
// not parse, or a directory in the file's place, gives an error, so a caller never rewrites a file
// it could not read.
TEST(ReadSamplesJsonForUpdate, RepairsTrailingCommasAndRefusesWhatItCannotRead) {
  TempDir dir;
  // No samples.json exists yet, and that is not an error: the result is an empty object.
  auto none = read_samples_json_for_update(test::open_folder(dir.path()));
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, Json::object());

  // Two trailing commas, one closing the nested entry and one closing the top level, are both
  // removed before parsing.
  test::write_text(dir / "samples.json", "{\n  \"060\": {\n    \"loop_start\": 10,\n    \"loop_end\": 90,\n  },\n}\n");
  auto repaired = read_samples_json_for_update(test::open_folder(dir.path()));
  ASSERT_TRUE(repaired.ok()) << repaired.error();
  EXPECT_EQ(*repaired, Json::parse(R"({"060": {"loop_start": 10, "loop_end": 90}})"));
  // Reading never rewrites.
  EXPECT_NE(test::read_text(dir / "samples.json").find("90,"), std::string::npos);
  // The same repair on a single line, where the comma sits directly before the closing brace.
  test::write_text(dir / "samples.json", "{\"060\": {\"tune_cents\": 12},}");
  auto one_line = read_samples_json_for_update(test::open_folder(dir.path()));
  ASSERT_TRUE(one_line.ok());
  EXPECT_EQ(*one_line, Json::parse(R"({"060": {"tune_cents": 12}})"));

  // Arrays, empty or not, give an empty object rather than an error, so their contents are not
  // kept.
  for (const char* array : {"[]", "[1, 2]"}) {
    test::write_text(dir / "samples.json", array);
    auto object = read_samples_json_for_update(test::open_folder(dir.path()));
    ASSERT_TRUE(object.ok()) << array;
    EXPECT_EQ(*object, Json::object()) << array;
  }

  // The second text lacks a comma between two members, which comma removal cannot supply, so it
  // still fails to parse.
  for (const char* broken : {"{ not json", "{\"060\": {\"loop_start\": 1 \"loop_end\": 2}}"}) {
    test::write_text(dir / "samples.json", broken);
    EXPECT_FALSE(read_samples_json_for_update(test::open_folder(dir.path())).ok()) << broken;
  }

  // Putting a directory under the file's name makes the read fail, instead of the name being
  // treated as an absent file.
  std::filesystem::remove(dir / "samples.json");
  std::filesystem::create_directory(dir / "samples.json");
  EXPECT_FALSE(read_samples_json_for_update(test::open_folder(dir.path())).ok());
}

// Objects and arrays count alike toward the depth. 127 nested arrays parse and 128 do not. One
// outer object plus 125 arrays plus the innermost empty object is 127 levels and parses, while 126
// arrays make 128 and fail. The 200000-deep input must fail with the same message.
TEST(ParseJson, NestingIsLimitedAsTheApplicationLimitsIt) {
  const auto nested = [](std::size_t depth, const std::string& inner) {
    return std::string(depth, '[') + inner + std::string(depth, ']');
  };
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {nested(127, "1"), true},
      {nested(128, "1"), false},
      {"{\"a\": " + nested(125, "{}") + "}", true},
      {"{\"a\": " + nested(126, "{}") + "}", false},
      // Brackets inside strings, escaped quotes included, do not count.
      {nested(127, "\"[[\\\"{{\""), true},
      {nested(200000, ""), false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_json(c.text);
    // Only the first 300 characters are streamed, so the 200000-deep case does not flood the
    // failure output.
    EXPECT_EQ(parsed.ok(), c.parses) << c.text.substr(0, 300);
    if (!c.parses) {
      // The message is compared exactly, so depth failures stay distinguishable from other parse
      // errors.
      EXPECT_EQ(parsed.error(), "recursion limit exceeded");
    }
  }
}

TEST(WriteSamplesJson, SortedTwoSpacePrettyWithFinalLineFeed) {
  TempDir dir;
  // An empty object is still written, as "{}" followed by the final line feed.
  ASSERT_TRUE(write_samples_json(test::open_folder(dir.path()), Json::object()).ok());
  EXPECT_EQ(test::read_text(dir / "samples.json"), "{}\n");

  Json object = Json::parse(R"({"60": {"release_point": 5, "calc": "w", "x": []}, "100": {}, "calc": "w",
                                "090": {"name": "caf\u00e9", "g": 1.5}})");
  ASSERT_TRUE(write_samples_json(test::open_folder(dir.path()), object).ok());
  EXPECT_EQ(test::read_text(dir / "samples.json"),
            "{\n"
            "  \"090\": {\n"
            "    \"g\": 1.5,\n"
            "    \"name\": \"caf\xC3\xA9\"\n"
            "  },\n"
            "  \"100\": {},\n"
            "  \"60\": {\n"
            "    \"calc\": \"w\",\n"
            "    \"release_point\": 5,\n"
            "    \"x\": []\n"
            "  },\n"
            "  \"calc\": \"w\"\n"
            "}\n");
}

// A non-object entry ("060": 7) is replaced by an object holding only the new field. An absent
// entry ("063") is created. A nullopt value removes the field, and the entry too once it is left
// empty ("061"), but not while other fields remain ("062"). Removing from an absent entry does not
// create it.
TEST(SetSampleField, SetsReplacesAndRemoves) {
  Json object = Json::parse(R"({"060": 7, "061": {"release_point": 1}, "062": {"release_point": 1, "loop_end": 9}})");
  set_sample_field(object, "060", "end_trim", 500u);
  EXPECT_EQ(object["060"], Json::parse(R"({"end_trim": 500})"));
  set_sample_field(object, "063", "start_trim", 4u);
  EXPECT_EQ(object["063"], Json::parse(R"({"start_trim": 4})"));
  // The value is stored as an unsigned JSON number, not as a signed or floating one.
  EXPECT_TRUE(object["063"]["start_trim"].is_number_unsigned());

  set_sample_field(object, "061", "release_point", std::nullopt);
  EXPECT_FALSE(object.contains("061"));
  set_sample_field(object, "062", "release_point", std::nullopt);
  EXPECT_EQ(object["062"], Json::parse(R"({"loop_end": 9})"));
  set_sample_field(object, "missing", "release_point", std::nullopt);
  EXPECT_FALSE(object.contains("missing"));
}

// The extension is matched without regard to case: aif and aiff give "a", mp3 "m", ogg "o", flac
// "f", wav "w". Other extensions, even ".wave", give nullopt. set_folder_calc takes the first path
// in the list that has a code: a.txt has none, so b.flac sets "f" ahead of c.wav.
TEST(CalcCodes, ByExtensionAndFirstCodedFileForTheFolder) {
  EXPECT_EQ(calc_code("d/060.AIFF"), "a");
  EXPECT_EQ(calc_code("d/060.aif"), "a");
  EXPECT_EQ(calc_code("d/060.mp3"), "m");
  EXPECT_EQ(calc_code("d/060.Ogg"), "o");
  EXPECT_EQ(calc_code("d/060.flac"), "f");
  EXPECT_EQ(calc_code("d/060.wav"), "w");
  EXPECT_EQ(calc_code("d/060.wave"), std::nullopt);

  Json object = Json::object();
  set_folder_calc(object, {"d/a.txt", "d/b.flac", "d/c.wav"});
  EXPECT_EQ(object["calc"], "f");
  Json untouched = Json::object();
  // With no coded file among the paths, the top-level "calc" key is not added at all.
  set_folder_calc(untouched, {"d/a.txt"});
  EXPECT_FALSE(untouched.contains("calc"));

  // set_sample_calc replaces the non-object 3 with {"calc": "m"}. A file without a code leaves the
  // object as it was, without even creating the "061" entry.
  Json entries = Json::parse(R"({"060": 3})");
  set_sample_calc(entries, "060", "d/060.mp3");
  set_sample_calc(entries, "061", "d/061.txt");
  EXPECT_EQ(entries, Json::parse(R"({"060": {"calc": "m"}})"));
}

// Only JSON integers at or above zero pass, including values beyond 32 bits such as 4294967296.
// Negatives, fractions, whole numbers written as floats (1000.0, 1e3) and numeric strings all give
// nullopt.
TEST(NonNegativeInteger, OnlyWholeNumbersWrittenAsIntegers) {
  EXPECT_EQ(non_negative_integer(Json::parse("0")), 0u);
  EXPECT_EQ(non_negative_integer(Json::parse("4294967296")), 4294967296u);
  EXPECT_EQ(non_negative_integer(Json::parse("-3")), std::nullopt);
  EXPECT_EQ(non_negative_integer(Json::parse("1.5")), std::nullopt);
  EXPECT_EQ(non_negative_integer(Json::parse("1000.0")), std::nullopt);
  EXPECT_EQ(non_negative_integer(Json::parse("1e3")), std::nullopt);
  EXPECT_EQ(non_negative_integer(Json::parse("\"5\"")), std::nullopt);
}

// Writing to link.json must replace the whole content of real.json while link.json stays a
// symbolic link. The permission bits 0640 set before the write must survive the replacement.
TEST(AtomicWrite, ReplacesWholeKeepsModeAndWritesThroughLinks) {
  TempDir dir;
  test::write_text(dir / "real.json", "old");
  ::chmod((dir / "real.json").c_str(), 0640);
  // The link target is relative, so it resolves inside dir.
  std::filesystem::create_symlink("real.json", dir / "link.json");
  ASSERT_TRUE(write_sidecar_file(test::open_folder(dir.path()).fd(), "link.json", "new").ok());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.json"));
  EXPECT_EQ(test::read_text(dir / "real.json"), "new");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "real.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  // No temporary file is left behind.
  std::size_t entries = 0;
  // Exactly two entries, real.json and link.json, means the temporary file used for the write did
  // not remain.
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);

  // A folder removed after it was opened takes nothing.
  std::filesystem::create_directory(dir / "gone");
  // The handle still refers to the directory after its name is removed, and creating a file in
  // that removed directory fails, so the write reports an error.
  const FolderHandle gone = test::open_folder(dir / "gone");
  std::filesystem::remove(dir / "gone");
  EXPECT_FALSE(write_sidecar_file(gone.fd(), "x.json", "new").ok());
}

// The temporary file's name starts with a dot and carries ".tmp-<pid>-" plus a counter. For
// targets of 251 to 255 bytes, that name cannot simply extend the target's name within the
// 255-byte limit. The tests require such a save to still work, with one temporary file whose name
// is valid UTF-8.
TEST(AtomicWrite, NamesUpToTheFileSystemLimitAreWritten) {
  const std::string three_byte = "\xE9\x9F\xB3";  // one character in three bytes
  std::string multi_byte = "a";
  while (multi_byte.size() + three_byte.size() + 5 <= 255) multi_byte += three_byte;
  multi_byte += ".json";
  const struct {
    const char* label;
    std::string name;  // the file the bytes end up in
    bool through_link;  // written as instrument.json, a link to `name`
  } cases[] = {
      {"255 bytes", std::string(250, 'n') + ".json", false},
      {"three-byte characters", multi_byte, false},
      {"through a link", multi_byte, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // These checks keep every name within the limit but long enough that the temporary name must
    // be shortened.
    ASSERT_LE(c.name.size(), 255u);
    ASSERT_GT(c.name.size(), 250u);
    TempDir dir;
    test::write_text(dir / c.name, "old");
    // In the link case the bytes must land in the long-named target through the short name
    // instance.json.
    if (c.through_link) std::filesystem::create_symlink(c.name, dir / "instrument.json");
    // The write runs inside names_made_in, and the test expects the resulting list to hold exactly
    // one name, the temporary file.
    const auto made = names_made_in(dir.path(), [&] {
      const auto written =
          write_sidecar_file(test::open_folder(dir.path()).fd(), c.through_link ? "instrument.json" : c.name, "new");
      // error() is only called when the write failed.
      EXPECT_TRUE(written.ok()) << (written.ok() ? std::string() : written.error());
    });
    EXPECT_EQ(test::read_text(dir / c.name), "new");
    ASSERT_EQ(made.size(), 1u) << "one temporary file";
    EXPECT_TRUE(made[0].starts_with(".") && made[0].find(".tmp-" + std::to_string(::getpid()) + "-") != std::string::npos)
        << made[0];
    EXPECT_TRUE(is_valid_utf8(made[0])) << "no character cut in half: " << made[0];
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
    // After the write only the target remains, plus the link when one was made.
    EXPECT_EQ(entries, c.through_link ? 2u : 1u) << "no temporary file left behind";
  }
}

// A process of our id space that had our id before us (killed, then the id
// reused) may have left temporaries under the very names we would take next:
// each save takes a free name instead, and leaves theirs alone.
TEST(AtomicWrite, LeftoverTemporariesUnderOurOwnIdDoNotBlockSaves) {
  // Each save's temporary name ends in a counter. The test learns the counter's next value and
  // plants 300 leftover files for each of the two targets under exactly the names the following
  // saves would try first.
  TempDir dir;
  const std::string own_id = std::to_string(::getpid());
  // The counter's next value, read off the name of one save's temporary file.
  const auto made = names_made_in(dir.path(), [&] {
    EXPECT_TRUE(write_sidecar_file(test::open_folder(dir.path()).fd(), "samples.json", "{}\n").ok());
  });
  ASSERT_EQ(made.size(), 1u);
  const std::string prefix = ".samples.json.tmp-" + own_id + "-";
  ASSERT_TRUE(made[0].starts_with(prefix)) << made[0];
  std::size_t counted = 0;
  // stoul parses the counter digits that follow the prefix, and counted gives their length.
  // Whatever comes after them is kept as `space`, so the planted names match the writer's names
  // character for character.
  const unsigned next = static_cast<unsigned>(std::stoul(made[0].substr(prefix.size()), &counted)) + 1;
  // The id space that follows the counter, if any.
  const std::string space = made[0].substr(prefix.size() + counted);

  constexpr unsigned kLeftovers = 300;
  std::vector<std::filesystem::path> leftovers;
  for (const char* target : {"samples.json", "instrument.json"}) {
    for (unsigned n = next; n < next + kLeftovers; ++n) {
      leftovers.push_back(dir / ("." + std::string(target) + ".tmp-" + own_id + "-" + std::to_string(n) + space));
      // Each leftover holds half a JSON text, so any save that used or clobbered one would show up
      // in the final check.
      test::write_text(leftovers.back(), "{\"half\": ");
    }
  }
  const FolderHandle folder = test::open_folder(dir.path());
  // Three rounds for each target must each find a free name past the 300 leftovers, and each must
  // read back whole.
  for (int save = 0; save < 3; ++save) {
    SCOPED_TRACE(save);
    for (const char* target : {"samples.json", "instrument.json"}) {
      const std::string text = "{\"save\": " + std::to_string(save) + "}\n";
      const auto written = write_sidecar_file(folder.fd(), target, text);
      ASSERT_TRUE(written.ok()) << target << ": " << written.error();
      EXPECT_EQ(test::read_text(dir / target), text);
    }
  }
  // Nothing of ours is left, and nothing of theirs went.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  // 600 leftovers plus the two targets gives 602 entries, so no temporary file of these saves
  // remains.
  EXPECT_EQ(entries, leftovers.size() + 2);
  for (const auto& leftover : leftovers) EXPECT_EQ(test::read_text(leftover), "{\"half\": ") << leftover;
}

}  // namespace
}  // namespace relprobe::sample_sidecar_io
