// The virtual file system: loose files win over pack members, members resolve
// up to four folders below their pack, folder listings merge both, and the
// choice of a folder's pack (canonical name, a single pack, several packs,
// an unreadable pack) is made, cached, reported once and cleared, and a pack
// snapshot keeps a thread's answers until it ends or the mounts are cleared.
#include "file_access/vfs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "common/debug_quote.h"
#include "support/pack_writer.h"

namespace quiravo::file_access::vfs {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Reduces a directory entry to its file name and a one-letter kind so that whole listings compare
// as plain vectors; the defaulted equality compares name, then kind, and the stream operator lets
// gtest print both sides of a mismatch.
struct Listed {
  std::string name;
  char kind;  // 'f' file, 'd' folder, 'l' link
  friend bool operator==(const Listed&, const Listed&) = default;
  friend std::ostream& operator<<(std::ostream& os, const Listed& l) { return os << l.name << ':' << l.kind; }
};

// Lists a folder through vfs_read_dir in the order it returns, so the expected lists below, sorted
// by name, rely on that order. Each entry must sit directly in the folder and set exactly one of
// its three kind flags; an error fails the expectation and yields an empty list.
std::vector<Listed> listing(const fs::path& folder) {
  auto entries = vfs_read_dir(folder);
  EXPECT_TRUE(entries.ok()) << entries.error().message;
  std::vector<Listed> out;
  if (!entries.ok()) return out;
  for (const VfsDirEntry& e : *entries) {
    EXPECT_EQ(e.path.parent_path(), folder);
    EXPECT_EQ(int(e.is_dir) + int(e.is_file) + int(e.is_symlink), 1) << e.path;
    out.push_back({e.path.filename().string(), e.is_dir ? 'd' : e.is_file ? 'f' : 'l'});
  }
  return out;
}

// Records the folder's access and modification times, runs the change, then writes both times
// back, so a cache keyed on the folder's time sees no change. A failed stat returns before the
// change runs.
void keep_mtime(const fs::path& folder, const std::function<void()>& change) {
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  change();
  timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, folder.c_str(), times, 0), 0);
}

// The logger records every report so tests can count them; the temporary folder gives each test
// its own tree.
class VfsTest : public ::testing::Test {
 protected:
  RecordingLogger logger;
  TempDir dir;
};

// Grand.quiravo carries the folder's own name, so it is the pack used. The loose samples.json is
// 11 bytes and the member 048_C3.wav ("RIFFpacked") is 10.
TEST_F(VfsTest, LooseFilesWinOverPackMembers) {
  const fs::path f = dir / "Grand";
  write_file(f / "Grand.quiravo", pack_of({{"samples.json", "{\"packed\":1}"}, {"048_C3.wav", "RIFFpacked"}}));
  write_file(f / "samples.json", "{\"loose\":1}");

  EXPECT_TRUE(std::holds_alternative<VfsReal>(vfs_resolve(f / "samples.json")));
  EXPECT_EQ(*vfs_read_to_string(f / "samples.json"), "{\"loose\":1}");
  EXPECT_EQ(*vfs_file_size(f / "samples.json"), 11u);

  auto member = vfs_resolve(f / "048_C3.wav");
  ASSERT_TRUE(std::holds_alternative<VfsMember>(member));
  // The member path is relative to the pack's folder, not the full path asked for.
  EXPECT_EQ(std::get<VfsMember>(member).member_path, "048_C3.wav");
  EXPECT_EQ(*vfs_read_to_string(f / "048_C3.wav"), "RIFFpacked");
  EXPECT_EQ(*vfs_file_size(f / "048_C3.wav"), 10u);

  auto stream = vfs_open(f / "048_C3.wav");
  ASSERT_TRUE(stream.ok());
  char buf[16];
  // Seeking to byte 4 of the 10-byte member leaves 6 bytes, so a 16-byte read returns only
  // "packed".
  ASSERT_EQ(*(*stream)->seek(SeekFrom::Start, 4), 4u);
  ASSERT_EQ(*(*stream)->read(buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "packed");

  auto loose = vfs_open(f / "samples.json");
  ASSERT_TRUE(loose.ok());
  EXPECT_EQ(*(*loose)->size(), 11u);
  // From the end of the 11-byte loose file, -2 lands at offset 9, leaving the final two bytes.
  ASSERT_EQ(*(*loose)->seek(SeekFrom::End, -2), 9u);
  ASSERT_EQ(*(*loose)->read(buf, sizeof buf), 2u);
  EXPECT_EQ(std::string(buf, 2), "1}");
}

TEST_F(VfsTest, MembersResolveUpToFourFoldersBelowTheirPack) {
  const fs::path f = dir / "Strings";
  write_file(f / "Strings.quiravo", pack_of({{"a/b/c/d.wav", "four"}, {"a/b/c/d/e.wav", "five"}}));

  // Three folders above the file still resolve; one more folder, in e.wav, gives VfsMissing.
  auto four = vfs_resolve(f / "a/b/c/d.wav");
  ASSERT_TRUE(std::holds_alternative<VfsMember>(four));
  EXPECT_EQ(std::get<VfsMember>(four).member_path, "a/b/c/d.wav");
  EXPECT_EQ(*vfs_read_to_string(f / "a/b/c/d.wav"), "four");
  EXPECT_TRUE(std::holds_alternative<VfsMissing>(vfs_resolve(f / "a/b/c/d/e.wav")));
  // Redundant separators and "." components do not count as folders.
  EXPECT_EQ(*vfs_read_to_string(f / "a/./b//c/d.wav"), "four");

  // A folder that exists on disk with a pack of its own reaches deeper.
  write_file(f / "a" / "a.quiravo", pack_of({{"b/c/d/e.wav", "own"}}));
  // Now the pack in f/a answers, and for it the member path b/c/d/e.wav is shallow enough.
  EXPECT_EQ(*vfs_read_to_string(f / "a/b/c/d/e.wav"), "own");
}

TEST_F(VfsTest, FoldersSizesAndErrors) {
  const fs::path f = dir / "Harp";
  write_file(f / "Harp.quiravo", pack_of({{"hi/048.wav", "x"}}));

  // A member folder and the real folder both count as folders; neither a member file nor an absent
  // name does.
  EXPECT_TRUE(vfs_is_dir(f / "hi"));
  EXPECT_FALSE(vfs_is_dir(f / "hi/048.wav"));
  EXPECT_TRUE(vfs_is_dir(f));
  EXPECT_FALSE(vfs_is_dir(f / "nothing"));

  // A member folder is no file: the error names the member path relative to the pack, while a path
  // with neither disk nor pack entry reports its full quoted path as not found.
  auto folder_size = vfs_file_size(f / "hi");
  ASSERT_FALSE(folder_size.ok());
  EXPECT_EQ(folder_size.error().message, "hi not in pack");
  auto folder_read = vfs_read_to_string(f / "hi");
  ASSERT_FALSE(folder_read.ok());
  EXPECT_EQ(folder_read.error().message, "hi not in pack");
  EXPECT_FALSE(vfs_open(f / "hi").ok());

  auto missing = vfs_open(f / "lo/048.wav");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, debug_quote(f / "lo/048.wav") + " not found");
  EXPECT_EQ(vfs_file_size(f / "lo").error().message, debug_quote(f / "lo") + " not found");
}

TEST_F(VfsTest, ReadDirMergesLooseEntriesAndPackChildren) {
  const fs::path f = dir / "Organ";
  // b_file_or_dir is both a member file and the prefix of another member, so it must list once, as
  // a folder.
  write_file(f / "Organ.quiravo", pack_of({{"048.wav", "p"},
                                           {"samples.json", "{}"},
                                           {"hi/060.wav", "p"},
                                           {"hi/deep/x.wav", "p"},
                                           {"stac/050.wav", "p"},
                                           {"b_file_or_dir", "p"},
                                           {"b_file_or_dir/x", "p"}}));
  write_file(f / "samples.json", "{}");
  write_file(f / "050.wav", "loose");
  fs::create_directories(f / "stac");
  write_file(f / "other.quiravo", "not even a pack");
  fs::create_directory_symlink(f / "stac", f / "link");

  // Each name appears once even when both loose and packed; neither .quiravo file is listed, the
  // link keeps kind 'l', and other.quiravo is ignored because the canonical pack is present.
  const std::vector<Listed> want = {{"048.wav", 'f'}, {"050.wav", 'f'},      {"b_file_or_dir", 'd'},
                                    {"hi", 'd'},      {"link", 'l'},         {"samples.json", 'f'},
                                    {"stac", 'd'}};
  EXPECT_EQ(listing(f), want);

  // A member folder without a loose counterpart lists the pack's children only.
  EXPECT_EQ(listing(f / "hi"), (std::vector<Listed>{{"060.wav", 'f'}, {"deep", 'd'}}));
  EXPECT_EQ(listing(f / "hi/deep"), (std::vector<Listed>{{"x.wav", 'f'}}));
  // A loose folder that is also a member folder merges both.
  write_file(f / "stac/051.wav", "loose");
  // The loose folder stac now holds 051.wav beside the pack's 050.wav, and both are listed.
  EXPECT_EQ(listing(f / "stac"), (std::vector<Listed>{{"050.wav", 'f'}, {"051.wav", 'f'}}));

  // A name neither on disk nor in the pack, and a folder outside any pack, both fail to list.
  EXPECT_FALSE(vfs_read_dir(f / "nothing").ok());
  EXPECT_FALSE(vfs_read_dir(dir / "no-such-folder").ok());
}

// The pack named after the folder wins over any other pack, and choosing it logs nothing.
TEST_F(VfsTest, CanonicalPackBeatsOthersWithoutReport) {
  const fs::path f = dir / "Piano";
  write_file(f / "Piano.quiravo", pack_of({{"a.wav", "canonical"}}));
  write_file(f / "Extra.quiravo", pack_of({{"a.wav", "extra"}}));
  EXPECT_EQ(*vfs_read_to_string(f / "a.wav"), "canonical");
  EXPECT_TRUE(logger.records().empty());
}

TEST_F(VfsTest, SinglePackUnderAnyNameIsUsed) {
  const fs::path f = dir / "Piano";
  // With only one pack present its name does not matter, and the extension matches in any case;
  // the pack file itself stays out of the listing.
  write_file(f / "Something.QUIRAVO", pack_of({{"a.wav", "only"}}));
  EXPECT_EQ(*vfs_read_to_string(f / "a.wav"), "only");
  EXPECT_EQ(listing(f), (std::vector<Listed>{{"a.wav", 'f'}}));
}

TEST_F(VfsTest, SeveralPacksAreReportedOnceAndIgnored) {
  const fs::path f = dir / "Choir";
  write_file(f / "One.quiravo", pack_of({{"a.wav", "1"}}));
  write_file(f / "Two.quiravo", pack_of({{"a.wav", "2"}}));
  write_file(f / "loose.wav", "l");
  // Three rounds, two of them after clearing the mounts: the member stays missing, the loose file
  // still lists, and only one warning is ever recorded.
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::holds_alternative<VfsMissing>(vfs_resolve(f / "a.wav")));
    EXPECT_EQ(listing(f), (std::vector<Listed>{{"loose.wav", 'f'}}));
    vfs_clear_mounts();  // even a fresh decision does not repeat the report
  }
  const std::string message = "[pack] " + debug_quote(f) +
                              " holds 2 .quiravo files and none is named Choir.quiravo \u2014 none of them is used";
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].message, message);
  EXPECT_EQ(logger.records()[0].target, "quiravo::vfs");
  EXPECT_EQ(logger.records()[0].level, log::Level::Warn);
}

TEST_F(VfsTest, UnreadableCanonicalPackIsReportedOnceAndNotReplaced) {
  const fs::path f = dir / "Bells";
  // The canonical pack exists but fails to open, so the valid Spare.quiravo is not used in its
  // place and the listing shows neither pack.
  write_file(f / "Bells.quiravo", "NOTAPACK0000000000");
  write_file(f / "Spare.quiravo", pack_of({{"a.wav", "spare"}}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(std::holds_alternative<VfsMissing>(vfs_resolve(f / "a.wav")));
    EXPECT_TRUE(listing(f).empty());
  }
  const std::string message = "[pack] " + debug_quote(f / "Bells.quiravo") + " is not a readable pack (" +
                              debug_quote(f / "Bells.quiravo") + ": bad magic) \u2014 ignoring it";
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].message, message);
}

TEST_F(VfsTest, FolderDecisionIsCachedUntilClearedOrTheFolderChanges) {
  const fs::path f = dir / "Kalimba";
  write_file(f / "A.quiravo", pack_of({{"a.wav", "A"}}));
  EXPECT_EQ(*vfs_read_to_string(f / "a.wav"), "A");

  // A second pack appears without the folder's time changing: the cached
  // decision still stands.
  keep_mtime(f, [&] { write_file(f / "B.quiravo", pack_of({{"a.wav", "B"}})); });
  EXPECT_EQ(*vfs_read_to_string(f / "a.wav"), "A");

  // Clearing the mounts raises the generation by exactly one; the next read then finds two packs,
  // neither canonical, and fails.
  const std::uint64_t before = mount_generation();
  vfs_clear_mounts();
  EXPECT_EQ(mount_generation(), before + 1);
  EXPECT_FALSE(vfs_read_to_string(f / "a.wav").ok());

  // Renaming one of them to the canonical name takes effect at once.
  fs::rename(f / "B.quiravo", f / "Kalimba.quiravo");
  // The rename changes the folder, so the decision is made again and the newly canonical pack
  // answers.
  EXPECT_EQ(*vfs_read_to_string(f / "a.wav"), "B");
}

TEST_F(VfsTest, PackSnapshotAnswersFromWhatItFoundOnItsThread) {
  const fs::path f = dir / "Harp";
  fs::create_directories(f / "hi");
  {
    // Inside a snapshot this thread's first miss for hi/a.wav is kept; ending the inner snapshot
    // does not drop the outer one's answers.
    PackSnapshot snapshot;
    EXPECT_FALSE(vfs_read_to_string(f / "hi/a.wav").ok());
    // A pack appears: this thread keeps its first answer, even through an
    // inner snapshot's end...
    write_file(f / "Harp.quiravo", pack_of({{"hi/a.wav", "F"}}));
    { PackSnapshot inner; }
    EXPECT_FALSE(vfs_read_to_string(f / "hi/a.wav").ok());
    EXPECT_EQ(listing(f / "hi"), std::vector<Listed>{});
    // ...while another thread asks the disk.
    std::string other;
    // The new thread holds no snapshot, so it reads the pack now on disk.
    std::thread([&] { other = vfs_read_to_string(f / "hi/a.wav").value_or("missing"); }).join();
    EXPECT_EQ(other, "F");
    // Clearing the mounts forgets the answers.
    vfs_clear_mounts();
    EXPECT_EQ(vfs_read_to_string(f / "hi/a.wav").value_or("missing"), "F");
    EXPECT_EQ(listing(f / "hi"), (std::vector<Listed>{{"a.wav", 'f'}}));
  }
  // Without a snapshot every call looks again.
  fs::remove(f / "Harp.quiravo");
  // With no snapshot left, removing the pack is seen at once.
  EXPECT_FALSE(vfs_read_to_string(f / "hi/a.wav").ok());
}

TEST_F(VfsTest, LinksAreNeitherPacksNorPackFolders) {
  const fs::path real = dir / "Real";
  write_file(real / "Real.quiravo", pack_of({{"a.wav", "r"}}));
  fs::create_directory_symlink(real, dir / "Linked");
  // A folder reached through a symbolic link gets no pack, though its target has a canonical one.
  EXPECT_FALSE(pack_for_folder(dir / "Linked").has_value());
  EXPECT_TRUE(pack_for_folder(real).has_value());

  const fs::path g = dir / "G";
  fs::create_directories(g);
  // A link to a pack file does not count as a pack even under the canonical name.
  fs::create_symlink(real / "Real.quiravo", g / "G.quiravo");
  EXPECT_FALSE(pack_for_folder(g).has_value());
}

TEST(PackExtension, NamesWithThePackExtension) {
  // The match follows path extension rules: ..quiravo has stem "." and so an extension, while a
  // bare .quiravo is a stem only; a later suffix, a missing dot or non-ASCII final bytes do not
  // match.
  EXPECT_TRUE(has_pack_extension("F/F.quiravo"));
  EXPECT_TRUE(has_pack_extension("F/X.QuIrAvO"));
  EXPECT_TRUE(has_pack_extension("..quiravo"));
  EXPECT_FALSE(has_pack_extension("F/.quiravo"));
  EXPECT_FALSE(has_pack_extension("F/x.quiravo.bak"));
  EXPECT_FALSE(has_pack_extension("F/quiravo"));
  EXPECT_FALSE(has_pack_extension(".."));
  EXPECT_FALSE(has_pack_extension("x.quirav\xc3\xb6"));
}

}  // namespace
}  // namespace quiravo::file_access::vfs
