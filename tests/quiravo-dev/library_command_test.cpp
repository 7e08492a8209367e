// `quiravo-dev library`: the pipeline runs over the given root, the registry
// comes out as JSON with the derived values, step times and log lines go to
// the error stream, and bad arguments are refused without touching anything.
#include "library_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "common/json_read.h"
#include "support/pack_writer.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The Grand folder holds only a WAV and no instrument.json, so the run must generate one for it,
// while Flute supplies its own file with a core tone and a release-only reverb.
TEST(LibraryCommand, RunsThePipelineAndPrintsTheRegistry) {
  TempDir lib;
  write_file(lib / "chords/pianos/Grand/048_C3.wav", "RIFF");
  write_file(lib / "melody/Flute/instrument.json",
             R"({"coreTone": 300, "behavior": {"reverb": {"mode": "releaseOnly", "decaySecs": 1.6}}})");
  std::ostringstream out, err;
  // A result of 0 means the run succeeded; on any other result the error stream is printed to show
  // why.
  ASSERT_EQ(run_library_command({lib.path().string()}, out, err), 0) << err.str();

  auto dump = json::parse(out.str());
  ASSERT_TRUE(dump.ok()) << out.str();
  ASSERT_EQ(dump->items().size(), 2u);
  // The Flute's coreTone of 300 places it after the Grand's generated tone of 256.
  const json::Value& grand = dump->items()[0];  // tone 256 sorts first
  EXPECT_EQ(grand.find("folder")->as_string(), "chords/pianos/Grand");
  EXPECT_EQ(grand.find("tone")->as_string(), "Dynamic(256)");
  EXPECT_EQ(grand.find("minHoldMsLow")->get_u64(), 300u);
  const json::Value& flute = dump->items()[1];
  EXPECT_EQ(flute.find("releaseTailOn")->as_bool(), true);
  EXPECT_EQ(flute.find("releaseTailSize")->as_string(), "long");
  // The generated sidecar is written to disk, not just kept in the printed registry.
  EXPECT_TRUE(fs::exists(lib / "chords/pianos/Grand/instrument.json"));
  EXPECT_NE(err.str().find("[auto-sidecar] generated flat (tone 256)"), std::string::npos);
  EXPECT_NE(err.str().find(" ms  build_registry_from_disk (read all instrument.json)"), std::string::npos);
  EXPECT_NE(err.str().find("2 instruments"), std::string::npos);
}

TEST(LibraryCommand, RefusesBadArguments) {
  TempDir lib;
  // Each case pairs an argument list with the text its refusal must contain.
  const struct {
    std::vector<std::string> args;
    const char* problem;
  } cases[] = {
      {{}, "no library root given"},
      {{(lib / "missing").string()}, "is not a folder"},
      {{lib.path().string(), "--bogus"}, "unexpected argument --bogus"},
      {{lib.path().string(), lib.path().string()}, "unexpected argument"},
  };
  for (const auto& c : cases) {
    std::ostringstream out, err;
    // Every refusal returns 2, prints the usage line and leaves the output stream empty.
    EXPECT_EQ(run_library_command(c.args, out, err), 2);
    EXPECT_NE(err.str().find(c.problem), std::string::npos) << err.str();
    EXPECT_NE(err.str().find("usage: quiravo-dev library"), std::string::npos);
    EXPECT_TRUE(out.str().empty());
  }
  // No refusal may create anything under the root, including the missing folder.
  EXPECT_TRUE(fs::is_empty(lib.path()));
}

}  // namespace
}  // namespace quiravo::dev
