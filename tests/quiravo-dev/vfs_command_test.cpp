// The developer command lists and reads pack members as if they were files.
#include "vfs_command.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/pack_writer.h"

namespace quiravo::dev {
namespace {

using quiravo::testing::pack_of;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Holds what one run of the command produced: its exit status and the full text it wrote to each
// stream.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs the command against in-memory streams, so each check can compare status, stdout and stderr
// exactly.
Outcome run(std::vector<std::string> args) {
  std::ostringstream out, err;
  const int status = run_vfs_command(args, out, err);
  return {status, out.str(), err.str()};
}

TEST(VfsCommand, ListsReadsAndLocatesPackMembers) {
  TempDir dir;
  const auto f = dir / "Grand";
  write_file(f / "Grand.quiravo", pack_of({{"048.wav", "RIFF"}, {"hi/060.wav", std::string("a\0b", 3)}}));
  write_file(f / "instrument.json", "{}\n");

  const Outcome ls = run({"ls", f.string()});
  EXPECT_EQ(ls.status, 0);
  // Pack members and real files share one listing: "f" lines carry the size in bytes ("RIFF" is 4,
  // "{}\n" is 3), and hi/060.wav shows only as the folder hi.
  EXPECT_EQ(ls.out, "f 048.wav 4\nd hi\nf instrument.json 3\n");

  const Outcome cat = run({"cat", (f / "hi/060.wav").string()});
  EXPECT_EQ(cat.status, 0);
  // The embedded NUL comes through, so cat passes the member's bytes on unchanged rather than as a
  // C string.
  EXPECT_EQ(cat.out, std::string("a\0b", 3));

  const Outcome st = run({"stat", (f / "hi").string()});
  EXPECT_EQ(st.status, 0);
  EXPECT_EQ(st.out, "member hi of " + (f / "Grand.quiravo").string() + "\nfolder\n");

  const Outcome missing = run({"cat", (f / "nope.wav").string()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("not found"), std::string::npos);
  // Status 1 means the path was not found; status 2 is given both for a missing path and for an
  // unknown subcommand.
  EXPECT_EQ(run({"ls"}).status, 2);
  EXPECT_EQ(run({"rm", f.string()}).status, 2);
}

}  // namespace
}  // namespace quiravo::dev
