// Repair pass 1: a lone pack takes its folder's name (also in hi/lo members
// and the solfege folder), a canonical pack or several candidates leave the
// folder alone, non-candidates are ignored, and the mount registry is cleared
// only after a rename.
#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "catalogue/sidecar_sync.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::pack_of;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

constexpr const char* kJson = R"({"coreTone": 300, "id": "x"})";

TEST(SyncPackNames, RenamesALonePackToTheFolderName) {
  TempDir lib;
  const fs::path grand = lib / "chords/pianos/Grand";
  write_file(grand / "instrument.json", kJson);
  write_file(grand / "old.QUIRAVO", pack_of({{"060_C4.wav", "x"}}));
  const fs::path split = lib / "chords/pianos/Split";
  write_file(split / "instrument.json", kJson);
  write_file(split / "hi/instrument.json", kJson);
  write_file(split / "hi/upper.quiravo", pack_of({{"060_C4.wav", "x"}}));
  write_file(split / "lo/lower.quiravo", pack_of({{"036_C2.wav", "x"}}));  // no instrument.json: not visited
  write_file(lib / "solfege/voice.quiravo", pack_of({{"060_do.wav", "x"}}));

  // A folder decision made before the rename must not survive it.
  EXPECT_TRUE(file_access::vfs::pack_for_folder(grand).has_value());
  const std::uint64_t generation = file_access::vfs::mount_generation();
  RecordingLogger logger;
  sync_pack_names(lib.path());

  EXPECT_TRUE(fs::is_regular_file(grand / "Grand.quiravo"));
  EXPECT_FALSE(fs::exists(grand / "old.QUIRAVO"));
  EXPECT_TRUE(fs::is_regular_file(split / "hi/hi.quiravo"));
  EXPECT_TRUE(fs::is_regular_file(split / "lo/lower.quiravo"));
  EXPECT_TRUE(fs::is_regular_file(lib / "solfege/solfege.quiravo"));
  EXPECT_GT(file_access::vfs::mount_generation(), generation);
  EXPECT_EQ(logger.count("[pack] renamed \"" + (grand / "old.QUIRAVO").string() + "\" \u2192 \"" +
                         (grand / "Grand.quiravo").string() + "\" (the folder names the pack)"),
            1u);
  EXPECT_EQ(file_access::vfs::vfs_read_to_string(grand / "060_C4.wav").value(), "x");

  // Nothing left to do: no rename, no message, mounts kept.
  logger.clear();
  const std::uint64_t after = file_access::vfs::mount_generation();
  sync_pack_names(lib.path());
  EXPECT_TRUE(logger.records().empty());
  EXPECT_EQ(file_access::vfs::mount_generation(), after);
}

TEST(SyncPackNames, LeavesCanonicalAndAmbiguousFoldersAlone) {
  TempDir lib;
  const fs::path kept = lib / "melody/Kept";
  write_file(kept / "instrument.json", kJson);
  write_file(kept / "Kept.quiravo", pack_of({}));
  write_file(kept / "old.quiravo", pack_of({}));
  const fs::path two = lib / "melody/Two";
  write_file(two / "instrument.json", kJson);
  write_file(two / "a.quiravo", pack_of({}));
  write_file(two / "b.quiravo", pack_of({}));
  const fs::path odd = lib / "melody/Odd";
  write_file(odd / "instrument.json", kJson);
  write_file(odd / ".quiravo", pack_of({}));          // a leading dot and the extension only
  fs::create_directories(odd / "dir.quiravo");        // a folder
  write_file(lib / "target.quiravo", pack_of({}));
  fs::create_symlink(lib / "target.quiravo", odd / "link.quiravo");  // a link

  const std::uint64_t generation = file_access::vfs::mount_generation();
  RecordingLogger logger;
  sync_pack_names(lib.path());
  EXPECT_TRUE(fs::exists(kept / "old.quiravo"));
  EXPECT_TRUE(fs::exists(two / "a.quiravo"));
  EXPECT_TRUE(fs::exists(two / "b.quiravo"));
  EXPECT_FALSE(fs::exists(odd / "Odd.quiravo"));
  EXPECT_EQ(file_access::vfs::mount_generation(), generation);
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].level, log::Level::Warn);
  EXPECT_EQ(logger.records()[0].target, "quiravo::sample_loader::sidecar_sync");
  EXPECT_EQ(logger.records()[0].message, "[pack] \"" + two.string() +
                                             "\" holds 2 .quiravo files and none is named Two.quiravo \u2014 leave one "
                                             "and delete the rest");
}

}  // namespace
}  // namespace quiravo::catalogue
