// Library files that are links to files outside the library (the user's own
// JSON kept elsewhere, an order file shared with another tool): the pipeline's
// passes, the timbre pass and the run-time edits read them but never write
// the file they lead to, the links stay, and each is logged once.
#include <gtest/gtest.h>

#include "catalogue/library_pipeline.h"
#include "catalogue/sidecar_edit.h"
#include "support/generated_instrument.h"
#include "support/library_fixture.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::at;
using quiravo::testing::parse_file;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::snapshot;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

void write_measurable_samples(const fs::path& folder) {
  testing::write_generated_instrument(folder, testing::measurable_instrument());
}

TEST(LinksOutOfTheLibrary, NoPassWritesTheFileALinkLeadsTo) {
  TempDir dir;
  const fs::path lib = dir / "lib", outside = dir / "outside";
  const fs::path grand = lib / "chords/pianos/Grand_Piano", warm = lib / "chords/synth_pads/Warm";
  write_measurable_samples(grand);
  write_measurable_samples(warm);
  // Texts every writing pass would change if they were the library's own
  // files: a name and path to sync, a timbre to store, a trailing comma to
  // repair, an order file with a gone entry.
  write_file(outside / "grand.json", R"({"coreTone": 400, "id": "my-grand", "name": "mine", "libraryPath": "x"})");
  write_file(outside / "warm.json", R"({"coreTone": 401, "id": "my-warm"})");
  write_file(outside / "samples.json", R"({"048_dyn1": {"release_point": 5},})");
  write_file(outside / "order.txt", "Grand_Piano\nGone\n");
  const struct {
    fs::path link;
    fs::path target;
  } links[] = {
      {grand / "instrument.json", outside / "grand.json"},
      {warm / "instrument.json", outside / "warm.json"},
      {grand / "samples.json", outside / "samples.json"},
      {lib / "chords/pianos/_order.txt", outside / "order.txt"},
  };
  for (const auto& l : links) fs::create_symlink(l.target, l.link);
  // A link within the library is written at its target, as before.
  write_file(lib / "_shared/upright.json", R"({"coreTone": 402, "id": "my-upright", "libraryPath": "x"})");
  write_measurable_samples(lib / "chords/pianos/Upright");
  fs::create_symlink("../../../_shared/upright.json", lib / "chords/pianos/Upright/instrument.json");
  const auto before = snapshot(outside);

  RecordingLogger logger;
  run_library_pipeline(lib);
  run_library_pipeline(lib);
  // A setting the player saves is refused, not reported saved.
  const auto saved = set_behavior_number(grand / "instrument.json", "gain", -3.0f);
  ASSERT_FALSE(saved.ok());
  EXPECT_NE(saved.error().message.find("is a link to a file outside the library"), std::string::npos)
      << saved.error().message;

  EXPECT_EQ(snapshot(outside), before);
  for (const auto& l : links) {
    SCOPED_TRACE(l.link.string());
    EXPECT_EQ(fs::read_symlink(l.link), l.target);
    EXPECT_EQ(logger.count(l.link.string() + "\" is a link that leads out of the library"), 1u);
  }
  EXPECT_TRUE(fs::is_symlink(lib / "chords/pianos/Upright/instrument.json"));
  EXPECT_EQ(at(parse_file(lib / "_shared/upright.json"), {"libraryPath"}), json::Value("chords/pianos/Upright"));
  EXPECT_EQ(logger.count("Upright/instrument.json\" is a link"), 0u);
}

}  // namespace
}  // namespace quiravo::catalogue
