// Finding instrument folders: pre-order, hidden folders, audio names, links;
// and whether a folder lies within the folder a run may write in.
#include "discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <set>

#include "fixtures.h"

namespace relprobe {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  test::write_text(path, "x");
}

std::size_t index_of(const std::vector<fs::path>& list, const fs::path& path) {
  return static_cast<std::size_t>(std::find(list.begin(), list.end(), path) - list.begin());
}

TEST(DiscoverInstrumentFolders, PreOrderOverFoldersHoldingAudio) {
  TempDir dir;
  const fs::path root = dir.path();
  touch(root / "a" / "060.wav");
  touch(root / "a" / "b" / "061.flac");
  touch(root / "a" / "b" / "c" / "x.ogg");
  touch(root / "_old" / "060.wav");
  touch(root / ".git" / "060.wav");
  touch(root / "old" / "060.mp3");
  touch(root / "mixed" / "readme.txt");
  touch(root / "mixed" / "inner" / "060.aif");
  touch(root / "apple" / "._060.wav");
  touch(root / "upper" / "060.WAV");
  touch(root / "text" / "060.wave");
  touch(root / "a" / "_hidden" / "deep" / "060.wav");
  touch(root / "_\xff" / "060.wav");  // a name that is not UTF-8 is never hidden
  fs::create_directories(root / "folderext" / "inner.wav");  // a folder named like audio is no audio file

  std::vector<fs::path> list;
  discover_instrument_folders(root, list);
  const std::set<fs::path> found(list.begin(), list.end());
  EXPECT_EQ(list.size(), found.size());
  EXPECT_EQ(found, (std::set<fs::path>{root / "a", root / "a" / "b", root / "a" / "b" / "c", root / "old",
                                       root / "mixed" / "inner", root / "apple", root / "upper",
                                       root / "_\xff"}));
  EXPECT_LT(index_of(list, root / "a"), index_of(list, root / "a" / "b"));
  EXPECT_LT(index_of(list, root / "a" / "b"), index_of(list, root / "a" / "b" / "c"));
}

TEST(DiscoverInstrumentFolders, LinksBackUpOrToTheSameFolderAreWalkedOnce) {
  TempDir dir;
  const fs::path root = dir.path();
  touch(root / "a" / "060.wav");
  touch(root / "a" / "b" / "060.wav");
  fs::create_directory_symlink("..", root / "a" / "b" / "up");  // a loop back to a
  fs::create_directory_symlink("a", root / "alias");            // a second way into a
  std::vector<fs::path> list;
  discover_instrument_folders(root, list);
  std::set<std::pair<dev_t, ino_t>> ids;
  for (const auto& p : list) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_TRUE(ids.insert({st.st_dev, st.st_ino}).second) << p << " listed twice";
  }
  EXPECT_EQ(list.size(), 2u);
}

// As in the application's walk, a link to a folder is never entered, wherever
// it leads: out of the library, into a folder the walk skips, or to a folder
// that is met under its own name anyway.
TEST(DiscoverInstrumentFolders, FolderLinksAreNotFollowed) {
  TempDir dir;
  const fs::path root = dir / "audio";
  touch(root / "real" / "060.wav");
  touch(root / "_old" / "inst" / "060.wav");
  touch(dir / "outside" / "dir" / "inst" / "060.wav");
  fs::create_directory_symlink(dir / "outside" / "dir" / "inst", root / "linkdir");
  fs::create_directory_symlink(dir / "outside" / "dir", root / "linkparent");
  fs::create_directory_symlink("_old/inst", root / "revived");
  fs::create_directory_symlink("real", root / "alias");
  std::vector<fs::path> list;
  discover_instrument_folders(root, list);
  EXPECT_EQ(list, std::vector<fs::path>{root / "real"});

  // The root itself may be a link.
  fs::create_directory_symlink(root, dir / "root-link");
  list.clear();
  discover_instrument_folders(dir / "root-link", list);
  EXPECT_EQ(list, std::vector<fs::path>{dir / "root-link" / "real"});
}

TEST(DiscoverInstrumentFolders, UnlistableFolderAddsNothing) {
  TempDir dir;
  std::vector<fs::path> list;
  discover_instrument_folders(dir / "missing", list);
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace relprobe
