// The sample count summary: "sampleCount" written once when missing and never
// rewritten, a shortfall against it reported, counts from external sample maps
// over the instrument's layer and articulation folders, and the name.
#include "catalogue/sample_summary.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::at;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

TEST(SampleSummary, StoresTheCountOnceThenReportsAShortfall) {
  TempDir lib;
  const fs::path f = lib / "melody/Cello_Solo";
  add_samples(f, {"048_C3.wav", "050_D3.wav", "readme.txt"});
  add_samples(f / "2", {"048_C3.wav"});
  add_samples(f / "har", {"060_C4.wav"});
  write_file(f / "instrument.json", R"({"zz": 1, "coreTone": 300, "behavior": {"gain": 1}})");

  EXPECT_EQ(read_instrument_json_summary(f), std::nullopt);
  EXPECT_EQ(read_file(f / "instrument.json"), R"({
  "behavior": {
    "gain": 1,
    "sampleCount": 4
  },
  "coreTone": 300,
  "zz": 1
}
)");
  const auto stored = snapshot(lib.path());
  EXPECT_EQ(read_instrument_json_summary(f), std::nullopt);  // the count did not drop: nothing written
  EXPECT_EQ(snapshot(lib.path()), stored);

  fs::remove(f / "har/060_C4.wav");
  EXPECT_EQ(read_instrument_json_summary(f), (InstrumentSampleSummary{"Cello_Solo", 4, 3, false}));
  write_file(f / "instrument.json", R"({"name": "Cello", "behavior": {"sampleCount": 10}})");
  EXPECT_EQ(read_instrument_json_summary(f), (InstrumentSampleSummary{"Cello", 10, 3, false}));
}

TEST(SampleSummary, ExternalMapsGiveTheCounts) {
  TempDir lib;
  TempDir outside;
  write_file(outside / "a.wav", "RIFF");
  const fs::path f = lib / "melody/Mapped";
  add_samples(f, {"048_C3.wav"});
  write_file(f / "1/filemap.json", R"({"060_C4": ")" + (outside / "a.wav").string() + R"(", "062_D4": ")" +
                                       (outside / "gone.wav").string() + R"("})");
  write_file(f / "instrument.json", R"({"name": "Mapped", "behavior": {"sampleCount": 1}})");
  // 1 local file and 1 external one found, and 1 map entry missing; the present
  // external file is counted once.
  EXPECT_EQ(read_instrument_json_summary(f), (InstrumentSampleSummary{"Mapped", 3, 2, true}));
  write_file(outside / "gone.wav", "RIFF");
  EXPECT_EQ(read_instrument_json_summary(f), (InstrumentSampleSummary{"Mapped", 3, 3, true}))
      << "a map whose entries are all found still reports them";

  write_file(f / "1/filemap.json", "{}");  // a map without entries gives no summary
  EXPECT_EQ(read_instrument_json_summary(f), std::nullopt);
  EXPECT_EQ(at(parse_file(f / "instrument.json"), {"behavior", "sampleCount"}), json::Value(1));
}

TEST(SampleSummary, WithoutAnInstrumentJsonNothingIsWritten) {
  TempDir lib;
  const fs::path f = lib / "melody/Bare";
  add_samples(f, {"048_C3.wav"});
  EXPECT_EQ(read_instrument_json_summary(f), std::nullopt);
  EXPECT_FALSE(fs::exists(f / "instrument.json"));
  write_file(f / "instrument.json", R"({"behavior": 3})");  // not editable: left as it is
  EXPECT_EQ(read_instrument_json_summary(f), std::nullopt);
  EXPECT_EQ(read_file(f / "instrument.json"), R"({"behavior": 3})");
}

}  // namespace
}  // namespace quiravo::catalogue
