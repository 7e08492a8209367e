// Menu order files: the line grammar, the header refresh, reading an order
// (sort_by_order_file), creating and repairing a file (descriptions from
// _credit.txt, notes, duplicates, CRLF, the fixed row, the timbre order),
// that a file already in shape is never rewritten, and that a repair never
// replaces an edit saved while it was made.
#include "catalogue/preset_order.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/atomic_file.h"
#include "support/file_call_journal.h"
#include "support/pack_writer.h"

namespace quiravo::catalogue::preset_order {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

const std::string kHeader = "# " + std::string(ORDER_FILE_HEADER);

// Inode and modification time: an atomic rewrite changes both.
struct FileStamp {
  ino_t inode = 0;
  timespec mtime{};
  friend bool operator==(const FileStamp& a, const FileStamp& b) {
    return a.inode == b.inode && a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec;
  }
};

FileStamp stamp(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return FileStamp{st.st_ino, st.st_mtim};
}

// Syncs once and checks that a second sync with the same input leaves the file alone.
std::string sync_twice(const fs::path& folder, const std::vector<std::string>& names, const SyncOrderOptions& options) {
  sync_order_file(folder, names, options);
  const fs::path path = folder / kOrderFileName;
  const std::string first = read_file(path);
  const FileStamp before = stamp(path);
  sync_order_file(folder, names, options);
  EXPECT_EQ(stamp(path), before) << "second run rewrote " << path;
  EXPECT_EQ(read_file(path), first);
  return first;
}

SyncOrderOptions category_options() { return SyncOrderOptions{true, std::nullopt, std::nullopt}; }

TEST(ParseOrderEntry, RecognisesEntriesNotesAndLayout) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"Grand", "Grand"},
      {"  Grand Piano \t", "Grand Piano"},
      {"# a note", std::nullopt},
      {"   #indented note", std::nullopt},
      {"", std::nullopt},
      {" \t ", std::nullopt},
      {"Grand // my favourite", "Grand"},
      {"Grand//x//y", "Grand"},
      {"// only a note", std::nullopt},
      {"  // only a note", std::nullopt},
      {"Pads.txt", "Pads"},
      {"Pads.TxT", "Pads"},
      {".txt", ""},
      {"txt", "txt"},
      {"a.txt // note", "a"},
      {"A#", "A#"},
  };
  for (const auto& [line, entry] : cases) EXPECT_EQ(parse_order_entry(line), entry) << line;
}

TEST(RefreshOrderHeaderLine, ReplacesOnlyEarlierWordingsOfTheHeader) {
  EXPECT_EQ(refresh_order_header_line("# user can REORDER this freely to control menu order. old text"), kHeader);
  EXPECT_EQ(refresh_order_header_line("  #User can reorder this freely to control menu order"), kHeader);
  for (const char* line : {"# User can reorder this freely to control menu orders. x", "# something else", "Grand",
                           "#", "# . User can reorder this freely to control menu order"}) {
    EXPECT_EQ(refresh_order_header_line(line), line);
  }
}

TEST(SortByOrderFile, ListedNamesFirstThenTheRestWithoutCase) {
  TempDir dir;
  EXPECT_EQ(sort_by_order_file(dir.path(), "_order.txt", {"b", "C", "a"}), (std::vector<std::string>{"a", "b", "C"}));
  write_file(dir / "_order.txt", "c\nzz\n# c\nc\n");
  EXPECT_EQ(sort_by_order_file(dir.path(), "_order.txt", {"a", "B", "c"}), (std::vector<std::string>{"c", "a", "B"}));
  write_file(dir / "__order.txt", "Lead.txt\r\nBass // mine\r\n");
  EXPECT_EQ(sort_by_order_file(dir.path(), "__order.txt", {"bass", "Bass", "Lead", "alpha"}),
            (std::vector<std::string>{"Lead", "Bass", "alpha", "bass"}));
  EXPECT_TRUE(sort_by_order_file(dir.path(), "_order.txt", {}).empty());
  // Invalid bytes elsewhere in the file do not cost the order.
  write_file(dir / "_order.txt", "# caf\xE9\nc\nb\n");
  EXPECT_EQ(sort_by_order_file(dir.path(), "_order.txt", {"a", "b", "c"}), (std::vector<std::string>{"c", "b", "a"}));
}

TEST(SyncOrderFile, CreatesACategoryFileWithDescriptions) {
  TempDir dir;
  write_file(dir / "A" / "_credit.txt", "DESCRIPTION:  Felt upright (CC BY 4.0)  \nsecond line\n");
  const std::string text = sync_twice(dir.path(), {"b", "A", "c"}, category_options());
  EXPECT_EQ(text, kHeader + "\n\nA\n# Felt upright (CC BY 4.0)\nb\nc\n");
}

TEST(SyncOrderFile, WritesNothingWithoutNamesOrFile) {
  TempDir dir;
  sync_order_file(dir.path(), {}, category_options());
  EXPECT_FALSE(fs::exists(dir / kOrderFileName));
}

TEST(SyncOrderFile, RepairsTheUsersFileKeepingOrderAndNotes) {
  TempDir dir;
  write_file(dir / "y" / "_credit.txt", "DESCRIPTION: Y strings\n");
  write_file(dir / kOrderFileName,
             "# my own preamble\n"
             "\n"
             "z // my note\n"
             "# kept note under z\n"
             "\n"
             "x\n"
             "# first x\n"
             "y\n"
             "# user text replaced by the credit\n"
             "# second user line\n"
             "x\n"
             "# comment of the repeated x\n"
             "gone\n"
             "# comment of a vanished folder\n"
             "\n"
             "# trailing note\n");
  const std::string text = sync_twice(dir.path(), {"x", "y", "z", "new", "Another"}, category_options());
  EXPECT_EQ(text,
            "# my own preamble\n"
            "\n"
            "z\n"
            "# kept note under z\n"
            "\n"
            "x\n"
            "# first x\n"
            "y\n"
            "# Y strings\n"
            "\n"
            "# trailing note\n"
            "Another\n"
            "new\n");
}

TEST(SyncOrderFile, NormalisesLineEndsAndKeepsAMissingBlankLine) {
  TempDir dir;
  // No blank line after the header, CRLF line ends, no final newline.
  write_file(dir / kOrderFileName, kHeader + "\r\nb\r\na");
  const std::string text = sync_twice(dir.path(), {"a", "b"}, category_options());
  EXPECT_EQ(text, kHeader + "\nb\na\n");

  // Stray carriage returns at line ends go at once, so the next run reads the same text.
  TempDir stray;
  write_file(stray / kOrderFileName, "# note\r\r\nb\r\r\r\na\r");
  EXPECT_EQ(sync_twice(stray.path(), {"a", "b"}, category_options()), "# note\nb\na\n");

  TempDir bare;
  write_file(bare / kOrderFileName, "b\n");
  EXPECT_EQ(sync_twice(bare.path(), {"a", "b"}, category_options()), "b\na\n");  // no header added
}

TEST(SyncOrderFile, RefreshesAnOldHeaderOnlyBeforeTheFirstEntry) {
  TempDir dir;
  write_file(dir / kOrderFileName,
             "# USER CAN REORDER THIS FREELY TO CONTROL MENU ORDER. Older words.\n\na\n"
             "# User can reorder this freely to control menu order. Older words.\n");
  EXPECT_EQ(sync_twice(dir.path(), {"a"}, category_options()),
            kHeader + "\n\na\n# User can reorder this freely to control menu order. Older words.\n");
}

TEST(SyncOrderFile, RefreshesAnOldHeaderAfterDroppedEntriesInOnePass) {
  TempDir dir;
  write_file(dir / kOrderFileName,
             "gone\nalso gone\n\n# User can reorder this freely to control menu order. Older words.\na\n");
  EXPECT_EQ(sync_twice(dir.path(), {"a"}, category_options()), "\n" + kHeader + "\na\n");
}

TEST(SyncOrderFile, TxtSuffixesReadBackWithoutTheSuffix) {
  TempDir dir;
  write_file(dir / kOrderFileName, ".txt\nPads.TXT\nkeys\n");
  EXPECT_EQ(sync_twice(dir.path(), {"Pads", "keys"}, category_options()), "Pads\nkeys\n");
  // A folder whose name ends in ".txt" cannot be placed: it goes to the end.
  write_file(dir / kOrderFileName, "notes.txt\nkeys\n");
  sync_order_file(dir.path(), {"notes.txt", "keys"}, category_options());
  EXPECT_EQ(read_file(dir / kOrderFileName), "keys\nnotes.txt\n");
}

TEST(SyncOrderFile, KeepsTheFixedRowAfterTheSynthCategories) {
  const FixedOrderRow row{"synth_custom", "built in synth engine presets, not sample based"};
  const SyncOrderOptions top{false, row, std::nullopt};
  {
    TempDir dir;
    EXPECT_EQ(sync_twice(dir.path(), {"synths", "pads", "synth leads"}, top),
              kHeader + "\n\npads\nsynth leads\nsynths\nsynth_custom // " + row.description + "\n");
  }
  {
    TempDir dir;
    EXPECT_EQ(sync_twice(dir.path(), {}, top), kHeader + "\n\nsynth_custom // " + row.description + "\n");
  }
  {
    TempDir dir;  // an existing file without the row: it goes after the last "synth" entry
    write_file(dir / kOrderFileName, "synth_b\n\npianos // mine\nsynth_a\n\nguitars\n");
    EXPECT_EQ(sync_twice(dir.path(), {"pianos", "synth_a", "synth_b", "guitars"}, top),
              "synth_b\n\npianos\nsynth_a\n\nsynth_custom // " + row.description + "\nguitars\n");
  }
  {
    TempDir dir;  // the row's own note survives whatever the user wrote there
    write_file(dir / kOrderFileName, "  synth_custom // my words\npianos\n");
    EXPECT_EQ(sync_twice(dir.path(), {"pianos"}, top), "synth_custom // my words\npianos\n");
  }
}

TEST(SyncOrderFile, AppliesTheTimbreOrderWhileTheFileFollowsIt) {
  TempDir dir;
  write_file(dir / "bright" / "_credit.txt", "DESCRIPTION: very bright\n");
  auto with_timbre = [](std::vector<std::string> order, bool forced) {
    return SyncOrderOptions{true, std::nullopt, TimbreOrder{std::move(order), forced}};
  };
  // New file: measured names in timbre order, the others after them.
  EXPECT_EQ(sync_twice(dir.path(), {"alpha", "bright", "dark", "mid"}, with_timbre({"dark", "mid", "bright"}, false)),
            kHeader + "\n\ndark\nmid\nbright\n# very bright\nalpha\n");

  // The file still lists the measured instruments in timbre order: they move
  // before the others, each with its block, blank-line layout kept.
  write_file(dir / kOrderFileName, kHeader + "\n\nalpha\n\ndark\n\nmid\n# my mid\n\nbright\n# old\n");
  EXPECT_EQ(sync_twice(dir.path(), {"alpha", "bright", "dark", "mid"}, with_timbre({"dark", "mid"}, false)),
            kHeader + "\n\ndark\n\nmid\n# my mid\n\nalpha\n\nbright\n# very bright\n");
  // A newly measured instrument placed elsewhere by the timbre order: the
  // file no longer follows it, so nothing moves.
  EXPECT_EQ(sync_twice(dir.path(), {"alpha", "bright", "dark", "mid"}, with_timbre({"dark", "alpha", "mid"}, false)),
            kHeader + "\n\ndark\n\nmid\n# my mid\n\nalpha\n\nbright\n# very bright\n");

  // The user moved measured instruments: their order stays unless forced.
  write_file(dir / kOrderFileName, "mid\ndark\nalpha\n");
  EXPECT_EQ(sync_twice(dir.path(), {"alpha", "dark", "mid"}, with_timbre({"dark", "mid"}, false)),
            "mid\ndark\nalpha\n");
  EXPECT_EQ(sync_twice(dir.path(), {"alpha", "dark", "mid"}, with_timbre({"dark", "mid"}, true)),
            "dark\nmid\nalpha\n");
}

TEST(SyncOrderFile, KeepsAFileWithInvalidBytesAndNeverReplacesAnUnreadableOne) {
  TempDir dir;
  write_file(dir / kOrderFileName, "# notes caf\xE9\nzeta\nalpha\n");
  sync_order_file(dir.path(), {"alpha", "zeta"}, category_options());
  EXPECT_EQ(read_file(dir / kOrderFileName), "# notes caf\xE9\nzeta\nalpha\n");  // nothing to change
  sync_order_file(dir.path(), {"alpha", "zeta", "beta"}, category_options());
  EXPECT_EQ(read_file(dir / kOrderFileName), "# notes caf\xEF\xBF\xBD\nzeta\nalpha\nbeta\n");

  TempDir other;
  fs::create_directories(other / kOrderFileName);  // exists, cannot be read as a file
  RecordingLogger logger;
  sync_order_file(other.path(), {"a"}, category_options());
  EXPECT_TRUE(fs::is_directory(other / kOrderFileName));
  EXPECT_EQ(logger.count("Failed to read "), 1u);
}

// The user may edit an order file at any moment, also while a pass repairs
// it: an edit saved after the pass read the file (or found none) is never
// replaced by what the pass made of the older state. The pass leaves the file
// and says so, and the next pass repairs the edit; with nobody editing, the
// repair goes in at once.
TEST(SyncOrderFile, NeverReplacesAnEditSavedWhileItRepairs) {
  TempDir dir;
  const fs::path path = dir / kOrderFileName;
  const std::vector<std::string> names = {"alpha", "zeta", "beta"};
  write_file(path, "zeta\nalpha\ngone\n");
  {
    test_support::JournalFileCalls journal;
    journal.after_next_read_open(fs::weakly_canonical(path).string(),
                                 [&] { ASSERT_TRUE(write_file_atomic(path, "# mine\nalpha\nzeta\n")); });
    RecordingLogger logger;
    sync_order_file(dir.path(), names, category_options());
    EXPECT_EQ(read_file(path), "# mine\nalpha\nzeta\n");
    EXPECT_EQ(logger.count(path.string() + " left for the next pass: the file changed since it was read"), 1u);
  }
  EXPECT_EQ(sync_twice(dir.path(), names, category_options()), "# mine\nalpha\nzeta\nbeta\n");

  // A file the user makes while the pass writes one where it found none.
  TempDir fresh;
  write_file(fresh / "alpha" / "_credit.txt", "DESCRIPTION: First\n");
  const fs::path made = fresh / kOrderFileName;
  test_support::JournalFileCalls journal;
  journal.after_next_read_open(fs::weakly_canonical(fresh / "alpha" / "_credit.txt").string(),
                               [&] { write_file(made, "zeta\n"); });
  RecordingLogger logger;
  sync_order_file(fresh.path(), {"alpha", "zeta"}, category_options());
  EXPECT_EQ(read_file(made), "zeta\n");
  EXPECT_EQ(logger.count(made.string() + " left for the next pass: it was made while the pass made its own"), 1u);
  EXPECT_EQ(sync_twice(fresh.path(), {"alpha", "zeta"}, category_options()), "zeta\nalpha\n# First\n");
}

TEST(SyncOrderFile, LogsAFailedCreate) {
  TempDir dir;
  RecordingLogger logger;
  sync_order_file(dir / "missing-folder", {"a"}, category_options());
  ASSERT_EQ(logger.records().size(), 1u);
  EXPECT_EQ(logger.records()[0].target, "quiravo::preset_order");
  EXPECT_TRUE(logger.records()[0].message.starts_with("Failed to create " + (dir / "missing-folder" / kOrderFileName).string() + ": "))
      << logger.records()[0].message;
}

TEST(OrderHelpers, PreferredOrderAndBlocks) {
  EXPECT_EQ(apply_preferred_order({"a", "b", "c", "d"}, {"d", "x", "b"}), (std::vector<std::string>{"d", "b", "a", "c"}));
  const OrderFileLayout layout = split_order_blocks({"# head", "", "a", "# a note", "", " ", "b", "c", ""});
  EXPECT_EQ(layout.preamble, (std::vector<std::string>{"# head", ""}));
  ASSERT_EQ(layout.blocks.size(), 3u);
  EXPECT_EQ(layout.blocks[0].lines, (std::vector<std::string>{"a", "# a note"}));
  EXPECT_EQ(layout.blocks[2].lines, (std::vector<std::string>{"c"}));
  EXPECT_TRUE(layout.blank_separated);
  EXPECT_FALSE(split_order_blocks({"a", "b"}).blank_separated);
  std::vector<std::string> names{"b", "\xC3\x89t\xC3\xA9", "A", "a", "\xC3\xA9t\xC3\xA9"};
  sort_case_insensitive(names);
  EXPECT_EQ(names, (std::vector<std::string>{"A", "a", "b", "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}));
}

}  // namespace
}  // namespace quiravo::catalogue::preset_order
