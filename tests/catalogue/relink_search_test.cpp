// Relinking an instrument's external samples from a search folder: the choice
// among candidates, the rule learned from the move and its storage (cap, move
// to front), the sweep of the other instruments, what the search skips, each
// error, and a scan healing the same map at the same time losing nothing.
#include "catalogue/relink.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "catalogue/filemap.h"
#include "common/json_read.h"
#include "paths_log/app_paths.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue::relink {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

std::string map_value(const fs::path& folder, const std::string& key) {
  const auto map = filemap::read_filemap(folder);
  if (!map || map->find(key) == nullptr || !map->find(key)->is_string()) return "<none>";
  return map->find(key)->as_string();
}

// Builds the JSON by hand: a comma goes before every entry after the first, which is detected by
// the text already being longer than the opening brace; for {{"a", "/x"}, {"b", "/y"}} the result
// is {"a":"/x","b":"/y"}. An empty instrument.json is written beside the map as well, matching how
// every instrument folder in these tests is laid out.
void write_map(const fs::path& folder, const std::vector<std::pair<std::string, fs::path>>& entries) {
  std::string text = "{";
  for (const auto& [key, path] : entries) text += (text.size() > 1 ? ",\"" : "\"") + key + "\":\"" + path.string() + "\"";
  write_file(folder / filemap::kFilemapFileName, text + "}");
  write_file(folder / "instrument.json", "{}");
}

class RelinkSearch : public ::testing::Test {
 protected:
  // The app paths are reset before the writable root is set, so the stored rules file lands inside
  // this test's temporary folder; the rebase cache is cleared so rules learned by an earlier test
  // cannot heal paths here.
  RelinkSearch() {
    paths_log::app_paths::testing::reset_for_tests();
    paths_log::app_paths::set_writable_root(dir / "Quiravo");
    testing::reset_path_rebase_cache();
  }
  // Both resets run again so later tests see neither this temporary root nor the rules cached from
  // it.
  ~RelinkSearch() override {
    testing::reset_path_rebase_cache();
    paths_log::app_paths::testing::reset_for_tests();
  }
  // Dereferences the data dir, relying on the writable root the constructor set.
  fs::path stored_rules_file() const { return *paths_log::app_paths::data_dir() / kPathMapFileName; }

  TempDir dir;
  // library and keys are built from dir, so they must stay declared after it, since members are
  // initialised in declaration order.
  fs::path library = dir / "audio";
  fs::path keys = library / "chords" / "keys" / "Soft";
};

TEST_F(RelinkSearch, BestCandidateWinsRuleIsStoredAndHealsOtherInstruments) {
  // The "_note" entry is not a sample and must survive the rewrite of the map untouched.
  write_map(keys, {{"060_C4", dir / "Old/Keys/Soft/060_C4.wav"}, {"_note", "kept"}});
  // Two candidates with the same file name: counting from the end, New/Keys/Soft/060_C4.wav shares
  // Keys, Soft and the file name with the old path (3), while New/Other/Soft shares only Soft and
  // the file name (2).
  write_file(dir / "New/Other/Soft/060_C4.wav", "RIFF");
  write_file(dir / "New/Keys/Soft/060_C4.wav", "RIFF");
  const fs::path strings = library / "chords" / "strings" / "Warm";
  // The strings instrument sits under the sweep root with a missing sample whose new place the
  // learned rule Old to New predicts.
  write_map(strings, {{"062_D4", dir / "Old/Strings/062_D4.wav"}});
  write_file(dir / "New/Strings/062_D4.wav", "RIFF");
  const fs::path complete = library / "melody" / "Flute";
  write_file(dir / "Flute/070_x.wav", "RIFF");
  // This instrument's sample exists, so the sweep finds nothing missing in it and does not count
  // it.
  write_map(complete, {{"070_x", dir / "Flute/070_x.wav"}});

  RecordingLogger log;
  const auto counts = relink_from_search_folder(keys, dir / "New", {library});
  ASSERT_TRUE(counts.ok()) << counts.error().message;
  // One sample relinked in keys and one entry healed by the sweep, the one in strings.
  EXPECT_EQ(counts.value(), (RelinkCounts{1, 1}));
  EXPECT_EQ(map_value(keys, "060_C4"), (dir / "New/Keys/Soft/060_C4.wav").string()) << "3 shared components beat 2";
  EXPECT_EQ(map_value(keys, "_note"), "kept");
  EXPECT_EQ(map_value(strings, "062_D4"), (dir / "New/Strings/062_D4.wav").string());
  EXPECT_EQ(log.count("[relink] swept 1 paths in " + strings.string()), 1u);

  // The stored rule is the part of each path before the shared tail Keys/Soft/060_C4.wav, i.e. Old
  // to New, written as two-space indented JSON ending in a newline.
  const std::string expected_rules = "{\n  \"mappings\": [\n    {\n      \"oldPrefix\": \"" + (dir / "Old").string() +
                                     "\",\n      \"newPrefix\": \"" + (dir / "New").string() + "\"\n    }\n  ]\n}\n";
  EXPECT_EQ(read_file(stored_rules_file()), expected_rules);
  EXPECT_EQ(load_path_rebases(), (std::vector<PathRebase>{{(dir / "Old").string(), (dir / "New").string()}}));

  // Without roots nothing else is read; with roots but nothing left missing, nothing is swept.
  write_map(keys, {{"060_C4", dir / "Old/Keys/Soft/060_C4.wav"}});
  // The rule stored above is still in place, so the rewritten old path is healed from it.
  const auto again = relink_from_search_folder(keys, dir / "New", {});
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again.value(), (RelinkCounts{1, 0})) << "the stored rule heals it before any search";
}

TEST_F(RelinkSearch, HiddenFoldersAndLinksAreNotSearched) {
  write_map(keys, {{"060_C4", dir / "Old/060_C4.wav"}});
  // The only real copy inside the search folder lies in a hidden folder, and every other match is
  // reached through a link, so the search must fail.
  write_file(dir / "New/.cache/060_C4.wav", "RIFF");
  write_file(dir / "Elsewhere/060_C4.wav", "RIFF");
  fs::create_directory_symlink(dir / "Elsewhere", dir / "New/linked");
  fs::create_symlink(dir / "Elsewhere/060_C4.wav", dir / "New/060_C4.wav");
  const auto counts = relink_from_search_folder(keys, dir / "New", {});
  ASSERT_FALSE(counts.ok());
  EXPECT_EQ(counts.error().message, "no matching files found there");
  EXPECT_EQ(map_value(keys, "060_C4"), (dir / "Old/060_C4.wav").string());
  // A failed search learns and stores no rule.
  EXPECT_FALSE(fs::exists(stored_rules_file()));

  // A link as the search folder itself is followed.
  fs::create_directory_symlink(dir / "Elsewhere", dir / "via-link");
  // The search folder is itself a link to Elsewhere, which holds the file directly.
  const auto through_link = relink_from_search_folder(keys, dir / "via-link", {});
  ASSERT_TRUE(through_link.ok()) << through_link.error().message;
  EXPECT_EQ(through_link.value().relinked, 1u);
}

TEST_F(RelinkSearch, Errors) {
  // A regular file given as the search folder is reported the same way as an absent folder.
  write_file(dir / "file.txt", "x");
  write_file(dir / "Plain/instrument.json", "{}");
  write_file(dir / "Done/have.wav", "RIFF");
  // Done's only entry points at a file that exists, so it has nothing missing.
  write_map(dir / "Done", {{"060_C4", dir / "Done/have.wav"}});
  write_map(keys, {{"060_C4", dir / "Old/060_C4.wav"}});
  fs::create_directories(dir / "Empty");
  const struct {
    fs::path instrument;
    fs::path search;
    const char* error;
  } cases[] = {
      {keys, dir / "file.txt", "search folder not found"},
      {keys, dir / "missing", "search folder not found"},
      {dir / "Plain", dir / "Empty", "no external sample map for this instrument"},
      {dir / "Done", dir / "Empty", "nothing to relink"},
      {keys, dir / "Empty", "no matching files found there"},
  };
  for (const auto& c : cases) {
    const auto counts = relink_from_search_folder(c.instrument, c.search, {library});
    ASSERT_FALSE(counts.ok()) << c.error;
    EXPECT_EQ(counts.error().message, c.error);
  }
  // Skipped when running as root, since root can write regardless of the permission bits.
  if (::geteuid() != 0) {
    write_file(dir / "Found/060_C4.wav", "RIFF");
    // Read and exec only: the map can still be read, but the filemap cannot be written into the
    // folder.
    fs::permissions(keys, fs::perms::owner_read | fs::perms::owner_exec);
    RecordingLogger log;
    const auto counts = relink_from_search_folder(keys, dir / "Found", {});
    // The permissions are restored before any assertion can return early, so the temporary folder
    // can still be removed.
    fs::permissions(keys, fs::perms::owner_all);
    ASSERT_FALSE(counts.ok());
    EXPECT_EQ(counts.error().message, "could not write filemap");
    // Matched only up to the colon, as count matches a substring and the system error text after
    // it varies.
    EXPECT_EQ(log.count("[relink] could not write " + (keys / "filemap.json").string() + ": "), 1u);
  }
}

TEST(RelinkChoice, BestCandidate) {
  const std::vector<std::string> tied{"/B/x/060.wav", "/A/x/060.wav"};
  // Both candidates share only x/060.wav with the old path, so the tie goes to the earlier one in
  // the list.
  EXPECT_EQ(*best_candidate("/Old/x/060.wav", tied), "/B/x/060.wav") << "the first found among equals";
  const std::vector<std::string> better_later{"/New/Other/Soft/060.wav", "/New/Keys/Soft/060.wav"};
  EXPECT_EQ(*best_candidate("/Old/Keys/Soft/060.wav", better_later), "/New/Keys/Soft/060.wav");
  // The result is a pointer into the list, null when the list is empty.
  EXPECT_EQ(best_candidate("/Old/060.wav", {}), nullptr);
}

TEST(RelinkChoice, RuleFromMove) {
  const struct {
    const char* from;
    const char* to;
    std::optional<PathRebase> rule;
  } cases[] = {
      {"/Old/Keys/Soft/060_C4.wav", "/New/Keys/Soft/060_C4.wav", PathRebase{"/Old", "/New"}},
      {"/Volumes/A/Lib/x.wav", "/media/b/Lib/x.wav", PathRebase{"/Volumes/A", "/media/b"}},
      {"/a.wav", "/New/a.wav", std::nullopt},           // the old prefix is the bare root
      {"/New/a.wav", "/a.wav", std::nullopt},           // the new prefix is the bare root
      {"/Same/a.wav", "/Same//a.wav", std::nullopt},    // no move at all
      {"/Old/a.wav", "/New/b.wav", std::nullopt},       // nothing shared
  };
  // The shared tail of path components is dropped and what remains becomes the two prefixes; for
  // example /Volumes/A/Lib/x.wav and /media/b/Lib/x.wav share Lib/x.wav, which leaves /Volumes/A
  // to /media/b.
  for (const auto& c : cases) EXPECT_EQ(rule_from_move(c.from, c.to), c.rule) << c.from << " -> " << c.to;
}

TEST(RelinkChoice, RuleListCapAndMoveToFront) {
  std::vector<PathRebase> sixteen;
  // Sixteen rules: at the cap, as the size checks below show.
  for (int i = 0; i < 16; ++i) sixteen.push_back({"/o" + std::to_string(i), "/n" + std::to_string(i)});
  const auto added = with_rule_in_front({"/fresh", "/new"}, sixteen);
  ASSERT_EQ(added.size(), kMaxPathRebases);
  EXPECT_EQ(added.front(), (PathRebase{"/fresh", "/new"}));
  // The new rule goes in front and sixteen[15] is dropped, so the last entry is sixteen[14].
  EXPECT_EQ(added.back(), sixteen[14]) << "the oldest rule drops out";

  // "/o5/" counts as equal to "/o5" despite the trailing slash, and the front takes the new form;
  // the result is [o5/, o0..o4, o6..o15], so moved[5] is o4 and moved[6] is o6.
  const auto moved = with_rule_in_front({"/o5/", "/n5"}, sixteen);
  ASSERT_EQ(moved.size(), 16u) << "an equal rule is not duplicated";
  EXPECT_EQ(moved.front(), (PathRebase{"/o5/", "/n5"}));
  EXPECT_EQ(moved[5], sixteen[4]);
  EXPECT_EQ(moved[6], sixteen[6]);
}

// The sample scan heals the same map through store_healed_paths while the
// relink rewrites it: each writer keeps the other's entries.
TEST_F(RelinkSearch, ConcurrentHealOfTheSameMapLosesNothing) {
  write_file(dir / "New/060_C4.wav", "RIFF");
  write_file(dir / "Scan/062_D4.wav", "RIFF");
  for (int round = 0; round < 25; ++round) {
    // Each round starts with an empty rule cache and a map in which both samples are missing.
    testing::reset_path_rebase_cache();
    write_map(keys, {{"060_C4", dir / "Gone/060_C4.wav"}, {"062_D4", dir / "Lost/062_D4.wav"}});
    // The scan thread spins until the flag is set, so both writers start as close together as
    // possible; 25 rounds give different interleavings a chance to occur.
    std::atomic<bool> go{false};
    std::thread scan([&] {
      while (!go.load()) std::this_thread::yield();
      // Passes the healed path for 062_D4 together with the Lost path the map held for it.
      const auto stored = filemap::store_healed_paths(keys, {{"062_D4", (dir / "Scan/062_D4.wav").string()}},
                                                      {{"062_D4", (dir / "Lost/062_D4.wav").string()}});
      EXPECT_TRUE(stored.ok());
    });
    go.store(true);
    const auto counts = relink_from_search_folder(keys, dir / "New", {});
    // Joined before checking, so the map read afterwards holds the result of both writes.
    scan.join();
    ASSERT_TRUE(counts.ok()) << counts.error().message;
    // Both entries must hold whichever writer finished last.
    ASSERT_EQ(map_value(keys, "060_C4"), (dir / "New/060_C4.wav").string()) << "round " << round;
    ASSERT_EQ(map_value(keys, "062_D4"), (dir / "Scan/062_D4.wav").string()) << "round " << round;
  }
}

}  // namespace
}  // namespace quiravo::catalogue::relink
