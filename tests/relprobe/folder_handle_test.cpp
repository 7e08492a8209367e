// Opening a folder below the library's root: every component without
// following a link, never above the root, and the handle checked.
#include "folder_handle.h"

#include <gtest/gtest.h>

#include "fixtures.h"

namespace relprobe {
namespace {

using namespace test;

// Root "audio" holds a real folder with a file in it, a link leading out of the root ("linkdir"),
// a relative link that stays inside ("alias"), and beside the root a link to the root itself
// ("root-link").
TEST(FolderHandle, OpensBelowTheRootOnlyWithoutLinksOrClimbing) {
  TempDir dir;
  const fs::path root = dir / "audio";
  fs::create_directories(root / "real" / "inst");
  fs::create_directories(dir / "outside" / "inst");
  fs::create_directory_symlink(dir / "outside", root / "linkdir");
  fs::create_directory_symlink("real", root / "alias");
  fs::create_directory_symlink(root, dir / "root-link");
  write_text(root / "real" / "file", "x");
  // The root itself may be reached through a link.
  const FolderHandle bound = open_folder(dir / "root-link");
  ASSERT_TRUE(bound.location().ok());
  // location() reports where the handle really is, so opening through "root-link" gives the
  // canonical root and not the link's path.
  EXPECT_EQ(*bound.location(), fs::canonical(root));

  // Yes means a FolderHandle comes back; Outside means a FolderRefusal with outside set; Error
  // means a refusal with outside clear and the system's text for the failure.
  enum class Opens { Yes, Outside, Error };
  const struct {
    fs::path relative;
    Opens opens;
  } cases[] = {
      {"", Opens::Yes},
      {".", Opens::Yes},
      {"real/inst", Opens::Yes},
      {"real/./inst/..", Opens::Yes},
      {"alias/inst", Opens::Outside},  // a link, even one that stays inside
      {"linkdir", Opens::Outside},
      {"linkdir/inst", Opens::Outside},
      {"real/file", Opens::Outside},
      {"real/../../outside", Opens::Outside},
      {"..", Opens::Outside},
      {dir / "outside", Opens::Outside},
      {"missing", Opens::Error},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.relative.string());
    // The third argument is only the path the handle shows; the Yes case checks that path()
    // returns it while location() stays below the real root.
    auto opened = FolderHandle::open_below(bound, c.relative, "shown");
    const auto* folder = std::get_if<FolderHandle>(&opened);
    const auto* refused = std::get_if<FolderRefusal>(&opened);
    switch (c.opens) {
      case Opens::Yes:
        ASSERT_NE(folder, nullptr);
        EXPECT_EQ(folder->path(), fs::path("shown"));
        EXPECT_TRUE(lies_at_or_below(*folder->location(), fs::canonical(root)));
        break;
      case Opens::Outside:
        ASSERT_NE(refused, nullptr);
        EXPECT_TRUE(refused->outside);
        break;
      case Opens::Error:
        ASSERT_NE(refused, nullptr);
        EXPECT_FALSE(refused->outside);
        EXPECT_EQ(refused->text, "No such file or directory");
        break;
    }
  }
}

TEST(FolderHandle, LocationFollowsTheFolderAndNamesOnlyWholeComponents) {
  TempDir dir;
  fs::create_directories(dir / "a" / "inst");
  const FolderHandle root = open_folder(dir / "a");
  auto opened = FolderHandle::open_below(root, "inst", dir / "a" / "inst");
  ASSERT_TRUE(std::holds_alternative<FolderHandle>(opened));
  // The handle keeps the folder and not its name, so after the rename location() reports the new
  // path.
  fs::rename(dir / "a" / "inst", dir / "a" / "moved");
  EXPECT_EQ(*std::get<FolderHandle>(opened).location(), fs::canonical(dir / "a" / "moved"));

  EXPECT_TRUE(lies_at_or_below("/lib/audio/x", "/lib/audio"));
  EXPECT_TRUE(lies_at_or_below("/lib/audio", "/lib/audio/"));
  // A shared string prefix is not enough, since "audio2" is a different component from "audio";
  // the line above shows a trailing slash on the root changes nothing.
  EXPECT_FALSE(lies_at_or_below("/lib/audio2/x", "/lib/audio"));
  EXPECT_FALSE(lies_at_or_below("/lib", "/lib/audio"));
}

}  // namespace
}  // namespace relprobe
