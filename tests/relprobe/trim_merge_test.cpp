// Trim merge mode: trims added to an existing samples.json, nothing else changed.
#include "trim_merge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "fixtures.h"
#include "shapes.h"

namespace relprobe {
namespace {

using namespace test;
using namespace test::shapes;
using Json = nlohmann::json;

// Audible from frame 0 (a cosine) and fading out linearly over one second: no
// trim applies.
std::vector<float> audible_at_once_fading() {
  // Two seconds of a cosine at kToneHz. The first second is full, then a linear fade reaches zero
  // at the end, so at frame 1.5 * kRate the fade is 0.5. The cosine is at kLevel on frame 0, so
  // there is nothing to trim at the start, and the fade leaves no abrupt end.
  std::vector<float> out(2 * kRate, 0.0f);
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double fade = n < kRate ? 1.0 : 1.0 - static_cast<double>(n - kRate) / kRate;
    out[n] = static_cast<float>(kLevel * fade * std::cos(2.0 * 3.141592653589793 * kToneHz * n / kRate));
  }
  return out;
}

// Each test starts from five files. 060 and 062 get trims. 064 gets none. The release sample
// 060_rel.wav is never trimmed in this mode. The undecodable 066.wav must not produce any error
// output.
class TrimFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    write_mono_wav(dir / "060.wav", drop_and_decay());       // start trim; fades out: no end trim
    write_mono_wav(dir / "062.wav", abrupt_stop());          // start trim and an abrupt end
    write_mono_wav(dir / "064.wav", audible_at_once_fading());  // nothing
    write_mono_wav(dir / "060_rel.wav", abrupt_stop());      // never trimmed here
    write_text(dir / "066.wav", "undecodable");
  }
  TempDir dir;
};

TEST_F(TrimFolder, AddsTrimsAndCodesOnlyWhereTheyApply) {
  // Existing fields, including release_point and end_trim of 060, and the unrelated top-level
  // "fade" key must be kept as they are.
  write_text(dir / "samples.json", R"({"060": {"release_point": 777, "end_trim": 5}, "fade": true})");
  CapturedOutput output;
  merge_trims_in_folder(dir.path(), false, output);
  Json expected = Json::parse(R"({"060": {"release_point": 777, "end_trim": 5, "calc": "w"}, "fade": true,
                                   "calc": "w"})");
  expected["060"]["start_trim"] = kStartTrim;
  // 062 had no entry, so one is created holding both trims and its code.
  expected["062"] = {{"start_trim", kStartTrim}, {"end_trim", kAbruptCut}, {"calc", "w"}};
  const std::string text = read_text(dir / "samples.json");
  EXPECT_EQ(text, expected.dump(2));  // no final line feed in this mode
  // The count is 2, for the two samples that gained trims, though three trim values were added in
  // all.
  EXPECT_EQ(output.out_lines(), std::vector<std::string>{"  " + dir.path().string() + ": merged 2 start/end trim(s)\n"});
  EXPECT_EQ(output.err_text(), "");
}

// A dry run reports the same count with "would merge" and leaves the file's bytes as they were.
TEST_F(TrimFolder, DryRunCountsAndWritesNothing) {
  const std::string original = R"({"064": {"tune_cents": 2}})";
  write_text(dir / "samples.json", original);
  CapturedOutput output;
  merge_trims_in_folder(dir.path(), true, output);
  EXPECT_EQ(output.out_lines(),
            std::vector<std::string>{"  " + dir.path().string() + " (dry-run): would merge 2 start/end trim(s)\n"});
  EXPECT_EQ(read_text(dir / "samples.json"), original);
}

// In every case nothing goes to standard output and the file is left as it was, or stays absent.
// Only the trailing-comma case writes to standard error. Unlike read_samples_json_for_update, this
// mode does not repair trailing commas.
TEST_F(TrimFolder, PassesOverFoldersItMustNotTouch) {
  const struct {
    const char* name;
    std::optional<std::string> content;
    std::string err_prefix;
  } cases[] = {
      {"no samples.json", std::nullopt, ""},
      {"skip mark of any type", R"({"skip_folder": 3})", ""},
      {"top level not an object", "[1]", ""},
      {"trailing comma is a parse failure here", R"({"060": {},})", "  [parse fail] " + dir.path().string() + ": "},
  };
  for (const auto& c : cases) {
    // Each case starts without samples.json. Removing an absent file is a no-op.
    std::filesystem::remove(dir / "samples.json");
    if (c.content) write_text(dir / "samples.json", *c.content);
    CapturedOutput output;
    merge_trims_in_folder(dir.path(), false, output);
    EXPECT_EQ(output.out_text(), "") << c.name;
    if (c.err_prefix.empty()) {
      EXPECT_EQ(output.err_text(), "") << c.name;
    } else {
      EXPECT_TRUE(output.err_text().starts_with(c.err_prefix)) << c.name << ": " << output.err_text();
    }
    if (c.content) {
      EXPECT_EQ(read_text(dir / "samples.json"), *c.content) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(dir / "samples.json")) << c.name;
    }
  }
}

}  // namespace
}  // namespace relprobe
