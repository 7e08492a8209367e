// The two folder walks over a fixture library: which folders count, their
// order and categories, reserved names, links that are never followed (one
// points back at the root), the listing steps they are made of, and what one
// listing of an instrument folder shows.
#include "catalogue/instrument_walk.h"

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace quiravo::catalogue {
using namespace quiravo::file_access;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

constexpr const char* kJson = R"({"coreTone": 300})";

TEST(CollectInstrumentFolders, FindsEveryInstrumentJsonInNameOrderSkippingReservedFoldersAndLinks) {
  TempDir lib;
  const fs::path root = lib.path();
  for (const char* rel : {"melody/a", "melody/B", "chords/pianos/Grand", "chords/pianos/Grand/hi", "bass/Upright",
                          "chords/pianos/_acoustic-piano-noises", "drums/Kit", "IR/Hall", "melody/GHOST", "other/Thing"}) {
    write_file(root / rel / "instrument.json", kJson);
  }
  fs::create_directories(root / "melody/dir/instrument.json");  // a folder, not a file
  fs::create_directory_symlink(root, root / "melody/loop");      // back to the root
  write_file(root / "elsewhere/Inst/instrument.json", kJson);
  fs::create_directory_symlink(root / "elsewhere/Inst", root / "melody/linked");
  fs::create_directories(root / "melody/viafile");
  fs::create_symlink(root / "elsewhere/Inst/instrument.json", root / "melody/viafile/instrument.json");

  const std::vector<fs::path> expected = {"bass/Upright",   "chords/pianos/Grand", "chords/pianos/Grand/hi",
                                          "elsewhere/Inst", "melody/B",            "melody/a",
                                          "melody/viafile", "other/Thing"};
  EXPECT_EQ(collect_instrument_folders(root, root), expected);

  // The start folder may lie deeper; paths stay relative to the root, and a
  // file in the root itself is the empty path.
  write_file(root / "instrument.json", kJson);
  EXPECT_EQ(collect_instrument_folders(root, root / "chords"),
            (std::vector<fs::path>{"chords/pianos/Grand", "chords/pianos/Grand/hi"}));
  EXPECT_EQ(collect_instrument_folders(root, root).front(), fs::path());
  // Folders outside the root are walked but not reported.
  EXPECT_TRUE(collect_instrument_folders(root / "melody", root / "bass").empty());
  EXPECT_TRUE(collect_instrument_folders(root, root / "missing").empty());
}

TEST(WalkInstrumentFolders, FindsInstrumentsByContentsWithTheirCategories) {
  TempDir lib;
  const fs::path root = lib.path();
  add_samples(root / "chords/pianos/Grand", {"048_C3.wav", "060_C4.wav"});
  add_samples(root / "chords/pianos/Grand/hi", {"048_C3.wav"});  // inside an instrument: not walked
  add_samples(root / "chords/pianos/Split/hi", {"048_C3.wav"});
  add_samples(root / "chords/pianos/Split/lo", {"036_C2.wav"});
  add_samples(root / "chords/pianos/OnlyHi/hi", {"048_C3.wav"});  // no lo: hi is the instrument
  add_samples(root / "chords/pianos/_acoustic-piano-noises", {"048_noise.wav"});
  for (const char* v : {"S", "A", "T", "B"}) add_samples(root / "chords/choir/Choir" / v, {"060_x.wav"});
  write_file(root / "bass/Upright/instrument.json", kJson);  // no samples needed
  add_samples(root / "melody/wind/Flute", {"072_C5.mp3"});
  add_samples(root / "melody/Layered/1", {"048_C3.wav"});
  write_file(root / "melody/Mapped/2/filemap.json", "{}");
  add_samples(root / "melody/NotNumbered", {"C3.wav", "48_C3.wav"});
  fs::create_directories(root / "melody/Empty");
  fs::create_directory_symlink(root, root / "melody/loop");
  write_file(root / "chords/048_top.wav", "RIFF");  // top-level folders are never instruments
  add_samples(root / "drums/Kit", {"036_kick.wav"});
  add_samples(root / "other/Thing", {"060_x.wav"});
  add_samples(root / "melody/stac", {"060_x.wav"});

  std::vector<InstrumentFolder> expected = {
      {root / "bass/Upright", "bass"},
      {root / "chords/choir/Choir", "choir"},
      {root / "chords/pianos/Grand", "pianos"},
      {root / "chords/pianos/OnlyHi/hi", "pianos"},
      {root / "chords/pianos/Split", "pianos"},
      {root / "melody/Layered", "melody"},
      {root / "melody/Mapped", "melody"},
      {root / "melody/wind/Flute", "melody"},
      {root / "other/Thing", "other"},
  };
  EXPECT_EQ(walk_instrument_folders(root), expected);
  EXPECT_TRUE(walk_instrument_folders(root / "missing").empty());
}

TEST(WalkInstrumentFolders, SortsByPathComponentsNotByText) {
  TempDir lib;
  const fs::path root = lib.path();
  // As text "a-b" sorts before "a/b" ('-' < '/'); by components "a" comes first.
  add_samples(root / "melody/a/b", {"060_x.wav"});
  add_samples(root / "melody/a-b", {"060_x.wav"});
  const auto found = walk_instrument_folders(root);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0].folder, root / "melody/a/b");
  EXPECT_EQ(found[1].folder, root / "melody/a-b");
}

TEST(FolderListingSteps, SubfoldersSkipReservedNamesAndLinksWhileFolderEntriesFollowLinks) {
  TempDir lib;
  const fs::path dir = lib / "cat";
  for (const char* name : {"b", "a", "_old", "IR", "Har", "Drums"}) fs::create_directories(dir / name);
  write_file(dir / "file.txt", "x");
  fs::create_directory_symlink(dir / "a", dir / "link");
  fs::create_symlink(dir / "file.txt", dir / "filelink");
  EXPECT_EQ(list_subfolders(dir), (std::vector<fs::path>{dir / "Drums", dir / "a", dir / "b"}));
  EXPECT_TRUE(list_subfolders(lib / "missing").empty());

  auto listing = file_access::vfs::DirListing::open(dir);
  ASSERT_TRUE(listing.ok());
  std::vector<std::string> names;
  while (auto entry = next_folder_entry(*listing)) names.push_back(entry->name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Drums", "Har", "IR", "_old", "a", "b", "link"}));
}

TEST(ListInstrumentFolder, ShowsSubInstrumentFoldersLinksAndPackFiles) {
  TempDir lib;
  const fs::path f = lib.path() / "Grand";
  add_samples(f / "hi", {"060_x.wav"});
  fs::create_directory_symlink(f / "hi", f / "lo");
  write_file(f / "S", "not a folder");
  fs::create_directories(f / "x");
  write_file(f / "Other.quiravo", "pack");
  fs::create_directories(f / "Folder.quiravo");
  write_file(lib.path() / "elsewhere.quiravo", "pack");
  fs::create_symlink(lib.path() / "elsewhere.quiravo", f / "Grand.quiravo");

  const auto listing = list_instrument_folder(f);
  ASSERT_NE(listing, nullptr);
  EXPECT_EQ(listing->folders, std::vector<std::string>{"hi"});
  EXPECT_EQ(listing->links, std::vector<std::string>{"lo"});
  EXPECT_TRUE(listing->packs_known);
  EXPECT_TRUE(listing->canonical_pack);  // a link to a regular file counts
  EXPECT_EQ(listing->pack_files, std::vector<fs::path>{f / "Other.quiravo"});
  EXPECT_EQ(list_instrument_folder(lib.path() / "missing"), nullptr);

  // What the listing says of each sub-instrument name, and that without one
  // every name may be there.
  const InstrumentFolder listed(f, "pianos", listing);
  const InstrumentFolder unlisted(f, "pianos");
  struct Case {
    const char* sub;
    std::optional<bool> folder;
    bool may_hold;
  };
  const Case cases[] = {{"hi", true, true}, {"lo", std::nullopt, true}, {"S", false, false}, {"T", false, false}};
  for (const Case& c : cases) {
    EXPECT_EQ(listed_as_folder(listed, c.sub), c.folder) << c.sub;
    EXPECT_EQ(may_hold_folder(listed, c.sub), c.may_hold) << c.sub;
    EXPECT_EQ(listed_as_folder(unlisted, c.sub), std::nullopt) << c.sub;
    EXPECT_TRUE(may_hold_folder(unlisted, c.sub)) << c.sub;
  }
}

TEST(PathRelativeBelow, ComparesWholeComponents) {
  EXPECT_EQ(path_relative_below("/lib/chords/x", "/lib"), fs::path("chords/x"));
  EXPECT_EQ(path_relative_below("/lib", "/lib/"), fs::path());
  EXPECT_EQ(path_relative_below("/library/x", "/lib"), std::nullopt);
  EXPECT_EQ(path_relative_below("/lib", "/lib/x"), std::nullopt);
}

}  // namespace
}  // namespace quiravo::catalogue
