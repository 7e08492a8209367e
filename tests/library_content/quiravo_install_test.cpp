// The pack installer's rules taken one by one: which role a pack plays in a
// set, where its category sends it, how a libraryPath is cleaned or refused,
// which destinations are unusable, and the all-or-nothing placement of a
// plan's files (destinations already taken are left alone; a failure puts
// every file back and leaves no temporary or new folder behind; names taken by
// leftovers of our own process id are passed over), and what an install cut
// short by a killed process left behind.
#include "library_content/quiravo_install.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/file_call_journal.h"
#include "support/pack_writer.h"

namespace quiravo::library_content::quiravo_install {
namespace {

namespace fs = std::filesystem;
using testing::read_file;
using testing::tree_snapshot;
using testing::TempDir;
using testing::write_file;

// Dereferences without a check, so this helper is only for literal JSON that parses.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// Cases in order of precedence. First, the parent folder named exactly as an SATB part or
// "hi"/"lo"; then the stem. Then, in the JSON, a voicing.satb object (part S), a
// voicing.layerSplit (hi), or a behavior.layerSplitPartner (lo). Anything else, including a
// differently cased name, is a single pack.
TEST(PackRole, FirstMatchingRuleDecides) {
  const PackRole single{};
  const auto satb = [](const char* part) { return PackRole{SetKind::Satb, part}; };
  const auto pair = [](const char* part) { return PackRole{SetKind::Pair, part}; };
  const struct {
    const char* parent;
    const char* stem;
    const char* instrument;
    PackRole role;
  } cases[] = {
      {"T", "Choir", "{}", satb("T")},
      {"lo", "S", "{}", pair("lo")},                    // the folder before the stem
      {"Pads", "hi", R"({"voicing": {"satb": 1}})", pair("hi")},  // the stem before the JSON
      {"Pads", "B", "{}", satb("B")},
      {"Pads", "Warm", R"({"voicing": {"satb": {}}})", satb("S")},
      {"Pads", "Warm", R"({"voicing": {"satb": null, "layerSplit": 60}})", pair("hi")},
      {"Pads", "Warm", R"({"behavior": {"layerSplitPartner": 12}})", pair("lo")},
      {"Pads", "Warm", R"({"voicing": "satb", "behavior": {"layerSplitPartner": null}})", single},
      {"s", "Hi", "{}", single},  // exact names only
      {"", "", "[]", single},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decide_pack_role(c.parent, c.stem, parsed(c.instrument)), c.role) << c.parent << " " << c.stem << " " << c.instrument;
  }
}

// The categories "bass" and "melody" go under <category>/imported and "pads" under chords/pads. An
// empty, non-string or missing category, or a non-object document, falls to chords/imported.
TEST(ImportDestination, CategoryChoosesTheFolder) {
  const struct {
    const char* instrument;
    const char* folder;
  } cases[] = {
      {R"({"category": "bass"})", "bass/imported/Name"},
      {R"({"category": "melody"})", "melody/imported/Name"},
      {R"({"category": "pads"})", "chords/pads/Name"},
      {R"({"category": ""})", "chords/imported/Name"},
      {R"({"category": 3})", "chords/imported/Name"},
      {"{}", "chords/imported/Name"},
      {"[]", "chords/imported/Name"},
  };
  for (const auto& c : cases) EXPECT_EQ(import_destination(parsed(c.instrument), "Name"), c.folder) << c.instrument;
  // Only a top-level string libraryPath is read; a number or a nested key gives none.
  EXPECT_EQ(read_library_path(parsed(R"({"libraryPath": "chords/x"})")), "chords/x");
  EXPECT_EQ(read_library_path(parsed(R"({"libraryPath": 5})")), std::nullopt);
  EXPECT_EQ(read_library_path(parsed(R"({"behavior": {"libraryPath": "x"}})")), std::nullopt);
}

// Backslashes become slashes. Parent steps, absolute or drive-letter paths, empty parts, "."
// parts, a trailing slash and the empty path are all refused. The set folder drops the last part,
// but a one-part path such as "Solo" is its own set folder.
TEST(LibraryPath, CleanedOrRefused) {
  const struct {
    const char* path;
    const char* cleaned;  // null: refused
    const char* set_folder;
  } cases[] = {
      {"chords\\strings\\Viola", "chords/strings/Viola", "chords/strings"},
      {"chords/pads/Warm", "chords/pads/Warm", "chords/pads"},
      {"Solo", "Solo", "Solo"},
      {"..\\up", nullptr, nullptr},
      {"/abs/x", nullptr, nullptr},
      {"\\abs", nullptr, nullptr},
      {"C:\\x", nullptr, nullptr},
      {"a//b", nullptr, nullptr},
      {"a/b/", nullptr, nullptr},
      {"a/./b", nullptr, nullptr},
      {"a/../b", nullptr, nullptr},
      {"", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto cleaned = normalise_library_path(c.path, "p.quiravo");
    auto set_folder = library_path_set_folder(c.path, "p.quiravo");
    if (c.cleaned == nullptr) {
      ASSERT_FALSE(cleaned.ok()) << c.path;
      // The message quotes the pack name and the path exactly as given, before any backslash
      // conversion.
      EXPECT_EQ(cleaned.error().message, std::string("p.quiravo has a libraryPath that points outside the library (") +
                                             c.path + ") \u2014 it cannot be installed");
      EXPECT_FALSE(set_folder.ok()) << c.path;
    } else {
      ASSERT_TRUE(cleaned.ok()) << c.path;
      EXPECT_EQ(*cleaned, c.cleaned);
      ASSERT_TRUE(set_folder.ok()) << c.path;
      EXPECT_EQ(*set_folder, c.set_folder);
    }
  }
}

// Every part of the destination is checked. A part starting with '.' or '_' is refused, including
// "." itself; a dot inside a name such as "a.b" is fine.
TEST(InstallDestination, PartsBeginningWithDotOrUnderscoreAreRefused) {
  for (const char* usable : {"chords/imported/Warm", "bass/imported/a.b", "x"}) {
    EXPECT_TRUE(check_install_destination(usable, "p.quiravo").ok()) << usable;
  }
  for (const char* refused : {"chords/imported/_Warm", "_x", "chords/.hidden/x", "chords/imported/."}) {
    auto checked = check_install_destination(refused, "p.quiravo");
    ASSERT_FALSE(checked.ok()) << refused;
    EXPECT_EQ(checked.error().message,
              std::string("p.quiravo would install to ") + refused + ", which is not a usable library folder");
  }
}

// Both a folder holding a pack and a folder holding a numbered sample count. A folder with only
// other files, a missing path, or a plain file do not.
TEST(InstalledInstrument, APackOrNumberedSamplesMakeAnInstrument) {
  TempDir dir;
  write_file(dir / "Packed/Packed.quiravo", testing::pack_of({{"instrument.json", "{}"}}));
  write_file(dir / "Loose/060_C4.wav", "RIFF");
  write_file(dir / "Other/readme.txt", "text");
  write_file(dir / "file.quiravo", "x");
  EXPECT_TRUE(holds_installed_instrument(dir / "Packed"));
  EXPECT_TRUE(holds_installed_instrument(dir / "Loose"));
  EXPECT_FALSE(holds_installed_instrument(dir / "Other"));
  EXPECT_FALSE(holds_installed_instrument(dir / "Missing"));
  EXPECT_FALSE(holds_installed_instrument(dir / "file.quiravo"));
}

// a.quiravo is moved and its destination folders are made. b's destination is already taken, so
// that file is left untouched, its source stays, and it counts as skipped. moved stays false here,
// where no copy was needed.
TEST(PlaceFiles, MovesEveryFileAndLeavesTakenDestinationsAlone) {
  TempDir dir;
  write_file(dir / "in/a.quiravo", "A");
  write_file(dir / "in/b.quiravo", "B");
  write_file(dir / "lib/x/B/b.quiravo", "already here");
  auto placed = place_files({{dir / "in/a.quiravo", dir / "lib/x/A/a.quiravo"}, {dir / "in/b.quiravo", dir / "lib/x/B/b.quiravo"}});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_EQ(placed->installed, 1u);
  EXPECT_EQ(placed->skipped, 1u);
  EXPECT_FALSE(placed->moved);
  // "<dir>" marks a folder. in/a.quiravo is gone, in/b.quiravo remains, and the existing b keeps
  // its text.
  EXPECT_EQ(tree_snapshot(dir.path()), (std::map<std::string, std::string>{{"in", "<dir>"},
                                                                            {"in/b.quiravo", "B"},
                                                                            {"lib", "<dir>"},
                                                                            {"lib/x", "<dir>"},
                                                                            {"lib/x/A", "<dir>"},
                                                                            {"lib/x/A/a.quiravo", "A"},
                                                                            {"lib/x/B", "<dir>"},
                                                                            {"lib/x/B/b.quiravo", "already here"}}));
}

// The first two files are placed before the third destination's folder fails. The expected result
// is the tree exactly as it was before the call.
TEST(PlaceFiles, AFailurePutsEverythingBack) {
  TempDir dir;
  write_file(dir / "in/S/S.quiravo", "S");
  write_file(dir / "in/A/A.quiravo", "A");
  write_file(dir / "in/T/T.quiravo", "T");
  // A file where the third file's folder must go: its folder cannot be made.
  write_file(dir / "lib/set/T", "in the way");
  const auto before = tree_snapshot(dir.path());
  auto placed = place_files({{dir / "in/S/S.quiravo", dir / "lib/set/S/S.quiravo"},
                             {dir / "in/A/A.quiravo", dir / "lib/set/A/A.quiravo"},
                             {dir / "in/T/T.quiravo", dir / "lib/set/T/T.quiravo"}});
  ASSERT_FALSE(placed.ok());
  // The error names the folder that could not be created, followed by the system's reason.
  EXPECT_TRUE(placed.error().message.starts_with("could not create " + (dir / "lib/set/T").string() + ": "))
      << placed.error().message;
  EXPECT_EQ(tree_snapshot(dir.path()), before) << "sources back, temporaries and new folders gone";
}

// Renames out of "in" are refused, so the file must be copied. The journal then checks the order
// of calls: the copy is flushed, then renamed to its final name, then its folder and each new
// folder above it are flushed, and only then is the source removed.
TEST(PlaceFiles, ACopyAndItsNameReachTheDiskBeforeItsSourceIsRemoved) {
  TempDir scratch;
  // The canonical path lets strings built here match the paths recorded in the journal.
  const fs::path dir = fs::canonical(scratch.path());
  write_file(dir / "in/a.quiravo", "A");
  test_support::JournalFileCalls journal;
  journal.refuse_renames_from((dir / "in").string());  // as from another file system
  auto placed = place_files({{dir / "in/a.quiravo", dir / "lib/x/A/a.quiravo"}});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  EXPECT_TRUE(placed->moved);
  EXPECT_EQ(read_file(dir / "lib/x/A/a.quiravo"), "A");
  EXPECT_FALSE(fs::exists(dir / "in/a.quiravo"));
  const auto calls = journal.calls();
  const std::size_t named = test_support::find_call(calls, "rename", (dir / "lib/x/A/a.quiravo").string());
  ASSERT_LT(named, calls.size());
  const std::size_t copy_flushed = test_support::find_call(calls, "fsync", calls[named].path);
  const std::size_t removed = test_support::find_call(calls, "remove", (dir / "in/a.quiravo").string());
  ASSERT_LT(removed, calls.size());
  EXPECT_LT(copy_flushed, named) << "the copy's bytes before its name";
  // Its folder and the folders made for it hold the new entries.
  for (const fs::path& folder : {dir / "lib/x/A", dir / "lib/x", dir / "lib"}) {
    // The search starts after the rename, so only flushes made once the name exists count, and
    // each must come before the removal.
    EXPECT_LT(test_support::find_call(calls, "fsync", folder.string(), named + 1), removed) << folder;
  }
}

// A process that had our id before us (killed, then the id reused) may have
// left a file and its note under the very names an install would take next:
// the install takes free names instead, and leaves theirs alone.
TEST(PlaceFiles, NamesLeftUnderOurOwnIdArePassedOver) {
  TempDir scratch;
  const fs::path dir = fs::canonical(scratch.path());
  write_file(dir / "in/a.quiravo", "A");
  write_file(dir / "in/b.quiravo", "B");
  // The counter's next value, read off the temporary name of one placing.
  std::uint64_t next = 0;
  {
    test_support::JournalFileCalls journal;
    ASSERT_TRUE(place_files({{dir / "in/a.quiravo", dir / "lib/x/A/a.quiravo"}}).ok());
    const std::string prefix = (dir / "lib/x/A/.a.quiravo.").string() + std::to_string(::getpid()) + "-";
    const auto calls = journal.calls();
    const auto staged = std::find_if(calls.begin(), calls.end(), [&](const test_support::FileCall& c) {
      return c.path.starts_with(prefix) && c.path.ends_with(".installing");
    });
    ASSERT_NE(staged, calls.end());
    // stoull reads the counter's digits and stops at the '.'. One more than that is the value the
    // next placing would use.
    next = std::stoull(staged->path.substr(prefix.size())) + 1;
  }
  const fs::path folder = dir / "lib/x/B";
  std::map<std::string, std::string> leftovers;
  // Taking the next 100 names in a row makes the install skip past all of them. When n%3 is 0 both
  // entries are written, when it is 1 only the note, and when it is 2 only the file.
  for (std::uint64_t n = next; n < next + 100; ++n) {
    const std::string name = ".b.quiravo." + std::to_string(::getpid()) + "-" + std::to_string(n) + ".installing";
    // Some left both entries, some only one of them.
    if (n % 3 != 1) leftovers[name] = "half a pack " + std::to_string(n);
    if (n % 3 != 2) leftovers[name + "-from"] = "/elsewhere/b.quiravo";
  }
  for (const auto& [name, text] : leftovers) write_file(folder / name, text);

  auto placed = place_files({{dir / "in/b.quiravo", folder / "b.quiravo"}});
  ASSERT_TRUE(placed.ok()) << placed.error().message;
  // The pack arrives under its real name, and every leftover must remain with its text unchanged.
  EXPECT_EQ(placed->installed, 1u);
  std::map<std::string, std::string> expected;
  for (const auto& [name, text] : leftovers) expected["lib/x/B/" + name] = text;
  expected["lib/x/B/b.quiravo"] = "B";
  std::map<std::string, std::string> found;
  for (const auto& [path, text] : tree_snapshot(dir)) {
    if (path.starts_with("lib/x/B/")) found[path] = text;
  }
  EXPECT_EQ(found, expected);
  EXPECT_FALSE(fs::exists(dir / "in/b.quiravo"));
}

// The id of a process that has ended.
pid_t ended_process() {
  // The child exits at once and is reaped, so its id belongs to no running process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

// A leftover whose note points to a missing source goes back there. When the source holds the full
// pack, a leftover that is all of it or only its start is dropped. When the source holds something
// else, the leftover and its note are kept.
TEST(InstallLeftovers, AMovedPackGoesBackAndOnlyACopyOfWhatStandsThereIsDropped) {
  // The pack is large enough that a 4096-byte prefix is a real partial copy.
  const std::string pack(100000, 'p');
  const struct {
    const char* label;
    std::optional<std::string> at_source;  // what stands where the pack came from now
    std::string leftover;                  // the file under its temporary name
    bool leftover_kept;
  } cases[] = {
      {"moved in, never placed", std::nullopt, pack, false},
      {"a copy cut short", pack, pack.substr(0, 4096), false},
      {"a whole copy", pack, pack, false},
      {"moved in, and another file took its old place", std::string("another"), pack, true},
  };
  const pid_t gone = ended_process();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path source = dir / "Downloads" / "Banjo.quiravo";
    const fs::path folder = dir / "audio" / "chords" / "strings" / "Banjo";
    // The name uses the ended process's id with counter 0, as a cut-short install would have left
    // it.
    const fs::path leftover = folder / (".Banjo.quiravo." + std::to_string(gone) + "-0.installing");
    write_file(leftover, c.leftover);
    write_file(fs::path(leftover.native() + "-from"), source.string());
    if (c.at_source) write_file(source, *c.at_source);

    clean_install_leftovers(dir / "audio");
    // The source ends up holding the full pack in every case except the last, where the other file
    // stays.
    EXPECT_EQ(read_file(source), c.at_source && c.leftover_kept ? *c.at_source : pack);
    EXPECT_EQ(fs::exists(leftover), c.leftover_kept);
    if (c.leftover_kept) {
      EXPECT_EQ(read_file(leftover), c.leftover);
    }
    // The "-from" note goes with its leftover: it is removed or kept along with it.
    EXPECT_EQ(fs::exists(fs::path(leftover.native() + "-from")), c.leftover_kept);
  }
}

}  // namespace
}  // namespace quiravo::library_content::quiravo_install
