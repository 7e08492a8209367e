// The worker pool: every folder handled once, and the same files whatever the
// number of workers.
#include "worker_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "fixtures.h"
#include "shapes.h"

namespace relprobe {
namespace {

using namespace test;
using namespace test::shapes;
namespace fs = std::filesystem;

// A small library: folders of drops, held tones and release samples, with
// instrument.json files, some with existing samples.json content.
std::vector<fs::path> make_library(const fs::path& root) {
  // Twelve folders, inst0 to inst11. Folder f gets 3 + f % 3 notes at 60, 62, 64, and so on. Notes
  // alternate between the drop and the held tone by the parity of note + f, scaled by 0.2 + 0.05 *
  // f (0.75 for f = 11). Folders 3, 7 and 11 get a release sample. Folders 1, 4, 7 and 10 get a
  // samples.json with trailing commas. Every folder gets an instrument.json with gain 0.
  std::vector<fs::path> folders;
  const auto drop = drop_and_decay();
  const auto held = held_to_end();
  for (int f = 0; f < 12; ++f) {
    const fs::path folder = root / ("inst" + std::to_string(f));
    fs::create_directories(folder);
    for (int note = 0; note < 3 + f % 3; ++note) {
      std::vector<float> frames = (note + f) % 2 == 0 ? drop : held;
      const float gain = 0.2f + 0.05f * static_cast<float>(f);
      for (float& x : frames) x *= gain;
      write_mono_wav(folder / (std::to_string(60 + 2 * note) + ".wav"), frames);
    }
    if (f % 4 == 3) write_mono_wav(folder / "060_rel.wav", held);
    if (f % 3 == 1) write_text(folder / "samples.json", R"({"062": {"loop_start": 100, "loop_end": 50000,},})");
    write_text(folder / "instrument.json", "{\n  \"name\": \"i\",\n  \"gain\": 0\n}\n");
    folders.push_back(folder);
  }
  return folders;
}

// The sidecar files of a library (the audio files carry a write time in their
// headers, and the runs never touch them).
std::map<fs::path, std::string> sidecars(const fs::path& root) {
  // Keys are paths relative to root, so sidecars of two libraries in different places can be
  // compared.
  std::map<fs::path, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto name = entry.path().filename();
    if (entry.is_regular_file() && (name == "samples.json" || name == "instrument.json")) {
      files[fs::relative(entry.path(), root)] = read_text(entry.path());
    }
  }
  return files;
}

// The sizes are asserted first so every path of a can be looked up in b. Contents are compared
// with == so that a mismatch prints only the path.
void expect_same_files(const std::map<fs::path, std::string>& a, const std::map<fs::path, std::string>& b) {
  ASSERT_EQ(a.size(), b.size());
  for (const auto& [path, text] : a) {
    const auto other = b.find(path);
    ASSERT_NE(other, b.end()) << path;
    EXPECT_TRUE(text == other->second) << path << " differs";
  }
}

std::vector<std::string> lines_without_root(const CapturedOutput& output, const fs::path& root) {
  std::vector<std::string> lines = output.out_lines();
  for (std::string& line : lines) {
    const std::string prefix = root.string();
    // Each occurrence of the root is replaced with "<root>". The lines are then sorted because
    // workers finish in no fixed order.
    for (std::size_t at; (at = line.find(prefix)) != std::string::npos;) line.replace(at, prefix.size(), "<root>");
  }
  std::sort(lines.begin(), lines.end());
  return lines;
}

// Before the run the library holds 16 sidecars: 12 instrument.json and 4 samples.json. After the
// run, one worker and eight must leave byte-equal sidecars and the same report lines.
TEST(RunWorkers, SameFilesWithOneWorkerAndWithMany) {
  TempDir one, many;
  make_library(one.path());
  const auto original = sidecars(one.path());
  make_library(many.path());
  std::vector<fs::path> folders_one, folders_many;
  for (int f = 0; f < 12; ++f) {
    folders_one.push_back(one / ("inst" + std::to_string(f)));
    folders_many.push_back(many / ("inst" + std::to_string(f)));
  }
  CapturedOutput out_one, out_many;
  RunOptions options;
  options.force = true;
  // Both runs are bound to their own library root, which the folders must lie within.
  ASSERT_TRUE(run_workers(folders_one, options, open_folder(one.path()), 1, out_one));
  ASSERT_TRUE(run_workers(folders_many, options, open_folder(many.path()), 8, out_many));

  const auto files_one = sidecars(one.path());
  expect_same_files(files_one, sidecars(many.path()));
  // The run wrote a samples.json into every folder, and a gain into every instrument.json.
  EXPECT_EQ(files_one.size(), 24u);
  // Every sidecar that existed before must have changed.
  for (const auto& [path, text] : original) {
    EXPECT_FALSE(files_one.at(path) == text) << path << " unchanged";
  }
  // Every folder reported exactly once.
  EXPECT_EQ(out_one.out_lines().size(), 12u);
  EXPECT_EQ(lines_without_root(out_one, one.path()), lines_without_root(out_many, many.path()));
}

TEST(RunWorkers, TrimsOnlyRunsTheMergeAndMoreWorkersThanFolders) {
  TempDir dir;
  write_mono_wav(dir / "060.wav", abrupt_stop());
  write_text(dir / "samples.json", "{}");
  CapturedOutput output;
  RunOptions options;
  options.trims_only = true;
  // Eight workers for a single folder still yields one report line, in the same form as
  // merge_trims_in_folder.
  ASSERT_TRUE(run_workers({dir.path()}, options, open_folder(dir.path()), 8, output));
  EXPECT_EQ(output.out_lines(), std::vector<std::string>{"  " + dir.path().string() + ": merged 1 start/end trim(s)\n"});
  // An empty folder list is not a failure.
  EXPECT_TRUE(run_workers({}, options, open_folder(dir.path()), 3, output));
}

// The queued folder reaches outside the library through a symbolic link, in both full and
// trims-only mode. The error names the path as queued and the canonical root. Nothing is reported
// on standard output.
TEST(RunWorkers, FoldersOutsideTheBoundAreReportedAndLeftAlone) {
  TempDir dir;
  fs::create_directories(dir / "library");
  fs::create_directories(dir / "outside");
  write_mono_wav(dir / "outside" / "060.wav", drop_and_decay());
  fs::create_directory_symlink(dir / "outside", dir / "library" / "linkdir");
  for (const bool trims_only : {false, true}) {
    if (trims_only) write_text(dir / "outside" / "samples.json", "{}");
    CapturedOutput output;
    RunOptions options;
    options.force = true;
    options.trims_only = trims_only;
    ASSERT_TRUE(run_workers({dir / "library" / "linkdir"}, options, open_folder(dir / "library"), 2, output));
    EXPECT_EQ(output.err_lines(), std::vector<std::string>{"  ERROR: " + (dir / "library" / "linkdir").string() +
                                                           " does not lie within " +
                                                           fs::canonical(dir / "library").string() +
                                                           " (left unchanged)\n"});
    EXPECT_TRUE(output.out_lines().empty());
    // samples.json exists outside only where the test wrote it itself, and in trims-only mode it
    // keeps its content "{}".
    EXPECT_EQ(fs::exists(dir / "outside" / "samples.json"), trims_only);
    if (trims_only) {
      EXPECT_EQ(read_text(dir / "outside" / "samples.json"), "{}");
    }
  }
}

// Somebody renames a folder of the library, or one above it, and puts a link to
// a folder of theirs in its place: before relprobe opens the folder, the link
// is refused; after, relprobe goes on in the folder it opened, wherever that
// now is, and writes nothing through the link.
TEST(RunWorkers, FolderSwappedForALinkIsNeverWrittenThrough) {
  enum class When { BeforeOpen, AfterOpen };
  const struct {
    const char* label;
    When when;
    const char* swapped;  // the folder, below the root, replaced by a link
    bool trims_only;
  } cases[] = {
      {"the folder, after it was opened", When::AfterOpen, "group/inst", false},
      {"a folder above, after it was opened", When::AfterOpen, "group", false},
      {"the folder, after it was opened, trims only", When::AfterOpen, "group/inst", true},
      {"a folder above, after it was opened, trims only", When::AfterOpen, "group", true},
      {"a folder above, before it was opened", When::BeforeOpen, "group", false},
  };
  const std::string theirs = "{\n  \"name\": \"theirs\",\n  \"gain\": 0\n}\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    const fs::path root = dir / "library";
    const fs::path outside = dir / "outside";
    // The library and outside hold identical trees, so a write through the link would land outside
    // and change its listing.
    for (const fs::path& inst : {root / "group" / "inst", outside / "group" / "inst"}) {
      fs::create_directories(inst);
      write_mono_wav(inst / "060.wav", drop_and_decay());
      write_text(inst / "instrument.json", theirs);
      write_text(inst / "samples.json", "{}");
    }
    const auto outside_before = entries_below(outside);
    // The real folder is renamed to "<name>.moved" and a link to the outside twin takes its old
    // name.
    const auto swap = [&] {
      fs::rename(root / c.swapped, root / (std::string(c.swapped) + ".moved"));
      fs::create_directory_symlink(outside / c.swapped, root / c.swapped);
    };
    if (c.when == When::BeforeOpen) swap();
    int opened = 0;
    const FolderHandle bound = open_folder(root);
    WorkQueue queue({root / "group" / "inst"});
    CapturedOutput output;
    RunOptions options;
    options.force = true;
    options.trims_only = c.trims_only;
    // The hook receives the opened folder. The test counts its calls, and in the AfterOpen cases
    // swaps there, between opening and writing.
    run_worker(queue, options, bound, output, [&](const FolderHandle&) {
      ++opened;
      if (c.when == When::AfterOpen) swap();
    });

    EXPECT_TRUE(entries_below(outside) == outside_before) << "written outside the library";
    // This is where the folder that was opened ends up after the rename.
    const fs::path moved = c.swapped == std::string("group") ? root / "group.moved" / "inst" : root / "group" / "inst.moved";
    // The link is found before opening: the hook never runs, one error is reported, and the moved
    // folder's samples.json keeps "{}".
    if (c.when == When::BeforeOpen) {
      EXPECT_EQ(opened, 0);
      EXPECT_EQ(output.err_lines(), std::vector<std::string>{"  ERROR: " + (root / "group" / "inst").string() +
                                                             " does not lie within " + fs::canonical(root).string() +
                                                             " (left unchanged)\n"});
      EXPECT_EQ(read_text(moved / "samples.json"), "{}");
      continue;
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(output.err_text(), "");
    // The report names the folder as it was queued; the results are in the
    // folder that was opened.
    ASSERT_EQ(output.out_lines().size(), 1u);
    EXPECT_TRUE(output.out_lines()[0].starts_with("  " + (root / "group" / "inst").string() + ": "))
        << output.out_lines()[0];
    // The results land in the opened folder, now under its moved path. instrument.json gains
    // maxGain unless the run is trims only.
    EXPECT_NE(read_text(moved / "samples.json"), "{}");
    if (!c.trims_only) {
      EXPECT_NE(read_text(moved / "instrument.json").find("maxGain"), std::string::npos);
    }
  }
}

// Folders are handed out in the order given, and nullopt follows the last one.
// default_worker_count gives at least one worker.
TEST(WorkQueue, HandsOutEachFolderOnceInOrder) {
  WorkQueue queue({"a", "b", "c"});
  EXPECT_EQ(queue.pop(), fs::path("a"));
  EXPECT_EQ(queue.pop(), fs::path("b"));
  EXPECT_EQ(queue.pop(), fs::path("c"));
  EXPECT_EQ(queue.pop(), std::nullopt);
  EXPECT_GE(default_worker_count(), 1u);
}

}  // namespace
}  // namespace relprobe
