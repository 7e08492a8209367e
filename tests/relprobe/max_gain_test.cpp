// The "maxGain" edit of instrument.json: the value, its anchors, comma handling
// that keeps the file valid JSON, line ends, and when nothing is written.
#include "max_gain.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fixtures.h"

namespace relprobe {
namespace {

using test::CapturedOutput;
using test::TempDir;
using test::open_folder;

// nlohmann::json::accept reports whether the text is valid JSON without throwing, so every edited
// text can be checked.
bool parses(const std::string& text) { return nlohmann::json::accept(text); }

TEST(MaxGainValue, TenthsOfADecibelToFullScale) {
  // The value is the gain that lifts the peak to full scale, -20·log10(peak), rounded to tenths:
  // 0.5 gives 6.02, so 6; 0.3 gives 10.46, so 10.5; a peak above 1 gives a negative value, and the
  // text drops a trailing ".0".
  EXPECT_EQ(max_gain_db(0.5f), 6.0f);
  EXPECT_EQ(max_gain_value_text(max_gain_db(0.5f)), "6");
  EXPECT_EQ(max_gain_value_text(max_gain_db(0.7f)), "3.1");
  EXPECT_EQ(max_gain_value_text(max_gain_db(1.0f)), "0");
  EXPECT_EQ(max_gain_value_text(max_gain_db(0.1f)), "20");
  EXPECT_EQ(max_gain_value_text(max_gain_db(2.0f)), "-6");
  EXPECT_EQ(max_gain_value_text(max_gain_db(0.3f)), "10.5");
}

// Per the table, the member goes on the line after a "gain" line at that line's indent, or else
// right after a "behavior" line two spaces deeper; a comma is added where the anchor was the last
// member, an existing "maxGain" is replaced in place with its comma kept, and a key must match
// whole, so "gain1" is no anchor.
TEST(EditMaxGain, InsertsAfterAnchorsAndStaysValid) {
  const struct {
    const char* name;
    const char* in;
    const char* out;
  } cases[] = {
      {"gain anchor",
       "{\n  \"name\": \"x\",\n  \"gain\": -2,\n  \"behavior\": {\n    \"a\": 1\n  }\n}\n",
       "{\n  \"name\": \"x\",\n  \"gain\": -2,\n  \"maxGain\": 6,\n  \"behavior\": {\n    \"a\": 1\n  }\n}\n"},
      {"behavior anchor",
       "{\n  \"name\": \"x\",\n  \"behavior\": {\n    \"a\": 1\n  }\n}\n",
       "{\n  \"name\": \"x\",\n  \"behavior\": {\n    \"maxGain\": 6,\n    \"a\": 1\n  }\n}\n"},
      {"anchor is the last member",
       "{\n  \"name\": \"x\",\n  \"gain\": -2\n}\n",
       "{\n  \"name\": \"x\",\n  \"gain\": -2,\n  \"maxGain\": 6\n}\n"},
      {"empty behavior object",
       "{\n  \"behavior\": {\n  }\n}",
       "{\n  \"behavior\": {\n    \"maxGain\": 6\n  }\n}"},
      {"gain1 is not gain", "{\n  \"gain1\": 1,\n  \"behavior\": 2\n}\n",
       "{\n  \"gain1\": 1,\n  \"behavior\": 2,\n    \"maxGain\": 6\n}\n"},
      {"existing value replaced", "{\n  \"maxGain\": 4.5\n}\n", "{\n  \"maxGain\": 6\n}\n"},
      {"existing value keeps its comma", "{\n  \"maxGain\": 4.5,\n  \"gain\": 0\n}\n",
       "{\n  \"maxGain\": 6,\n  \"gain\": 0\n}\n"},
      {"changed CRLF file comes back with LF", "{\r\n  \"gain\": 0,\r\n  \"x\": 1\r\n}\r\n",
       "{\n  \"gain\": 0,\n  \"maxGain\": 6,\n  \"x\": 1\n}\n"},
  };
  for (const auto& c : cases) {
    // The value arrives as text already formatted, as max_gain_value_text gives it.
    const GainEdit edit = edit_max_gain(c.in, "6");
    EXPECT_TRUE(edit.changed) << c.name;
    EXPECT_EQ(edit.text, c.out) << c.name;
    EXPECT_TRUE(parses(edit.text)) << c.name;
  }
}

TEST(EditMaxGain, UnchangedWhenNothingDiffersOrNoAnchor) {
  // The value is already 6, so nothing changes and the CRLF line ends are never rewritten.
  EXPECT_FALSE(edit_max_gain("{\r\n  \"maxGain\": 6,\r\n  \"gain\": 0\r\n}\r\n", "6").changed);
  EXPECT_FALSE(edit_max_gain("{\"gain\": 0}", "6").changed);  // one line: the line starts with "{"
  EXPECT_FALSE(edit_max_gain("{\n}\n", "6").changed);
  EXPECT_FALSE(edit_max_gain("", "6").changed);
}

TEST(WriteMaxGain, WritesOnlyAValidChangedFile) {
  TempDir dir;
  const std::string original = "{\n  \"name\": \"x\",\n  \"gain\": 0\n}\n";
  test::write_text(dir / "instrument.json", original);

  CapturedOutput dry;
  // A dry run only prints the indented line with the folder, the value and the peak to three
  // decimals; the file stays as it was.
  write_max_gain(open_folder(dir.path()), true, 0.5f, dry);
  EXPECT_EQ(test::read_text(dir / "instrument.json"), original);
  EXPECT_EQ(dry.out_text(), "    " + dir.path().string() + " -> maxGain=6 (peak 0.500)\n");

  CapturedOutput real;
  // A real write that succeeds prints nothing on either stream.
  write_max_gain(open_folder(dir.path()), false, 0.5f, real);
  EXPECT_EQ(test::read_text(dir / "instrument.json"), "{\n  \"name\": \"x\",\n  \"gain\": 0,\n  \"maxGain\": 6\n}\n");
  EXPECT_EQ(real.out_text(), "");
  EXPECT_EQ(real.err_text(), "");

  // Same gain again: nothing to do, nothing printed even in a dry run.
  CapturedOutput again;
  write_max_gain(open_folder(dir.path()), true, 0.5f, again);
  EXPECT_EQ(again.out_text(), "");

  // No peak: the file is left alone.
  write_max_gain(open_folder(dir.path()), false, 0.0f, real);
  EXPECT_NE(test::read_text(dir / "instrument.json").find("\"maxGain\": 6"), std::string::npos);

  // A full-scale peak: the dry-run line shows the value the file would get.
  CapturedOutput full_scale;
  write_max_gain(open_folder(dir.path()), true, 1.0f, full_scale);
  EXPECT_EQ(full_scale.out_text(), "    " + dir.path().string() + " -> maxGain=0 (peak 1.000)\n");
  write_max_gain(open_folder(dir.path()), false, 1.0f, real);
  // The existing 6 is replaced by 0, and the newline right after it shows it stays the last
  // member, without a comma.
  EXPECT_NE(test::read_text(dir / "instrument.json").find("\"maxGain\": 0\n"), std::string::npos);
}

TEST(WriteMaxGain, RefusesAnEditThatDoesNotParse) {
  TempDir dir;
  // The anchor opens an array: the inserted member would land inside it.
  const std::string original = "{\n  \"gain\": [\n    1\n  ]\n}\n";
  test::write_text(dir / "instrument.json", original);
  CapturedOutput output;
  // The edit lands inside the array and fails to parse, so the file is kept and exactly one error
  // line names it.
  write_max_gain(open_folder(dir.path()), false, 0.5f, output);
  EXPECT_EQ(test::read_text(dir / "instrument.json"), original);
  ASSERT_EQ(output.err_lines().size(), 1u);
  EXPECT_TRUE(output.err_lines()[0].starts_with("  ERROR writing maxGain to " + (dir / "instrument.json").string() +
                                                ": "));
}

TEST(WriteMaxGain, SilentWithoutAReadableUtf8File) {
  TempDir dir;
  CapturedOutput output;
  // Without instrument.json nothing is created and nothing is reported.
  write_max_gain(open_folder(dir.path()), false, 0.5f, output);
  EXPECT_FALSE(std::filesystem::exists(dir / "instrument.json"));
  // A name holding a byte that is not valid UTF-8 makes the file unreadable as text, so it is left
  // without maxGain.
  test::write_text(dir / "instrument.json", "{\n  \"name\": \"\xff\",\n  \"gain\": 0\n}\n");
  write_max_gain(open_folder(dir.path()), false, 0.5f, output);
  EXPECT_EQ(test::read_text(dir / "instrument.json").find("maxGain"), std::string::npos);
  // Both cases stay silent on both streams.
  EXPECT_EQ(output.out_text() + output.err_text(), "");
}

}  // namespace
}  // namespace relprobe
