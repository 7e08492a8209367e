// What writes cut off by a kill or a power cut leave in a library: the
// temporary files of a process of our id space that no longer runs are
// removed by the next start's walk, each named in a debug line and counted in
// its log line; those of a process that still runs (this one, relprobe beside
// it, another user's) stay, and so do the recent ones of a writer whose id
// runs nowhere here (a container's, another machine's), and everything that
// only resembles a temporary file: another program's temporaries named like
// ours, and anything in a hidden folder. Age decides what no id can: past the
// longest a writer holds one, an id that runs nowhere here is nobody's; after
// a day, any id. The second audio location, a folder of the user's, is
// cleaned the same way.
#include "catalogue/library_pipeline.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalogue/library_temporaries.h"
#include "support/library_fixture.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::add_samples;
using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// The id of a process that has ended and been reaped, and that no other
// process has taken since.
pid_t ended_process() {
  for (;;) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(0);
    ::waitpid(pid, nullptr, 0);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return pid;
  }
}

// A process that runs until the test ends it.
class RunningProcess {
 public:
  RunningProcess() : pid_(::fork()) {
    if (pid_ == 0) {
      for (;;) ::pause();
    }
  }
  ~RunningProcess() {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  RunningProcess(const RunningProcess&) = delete;
  RunningProcess& operator=(const RunningProcess&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

// Named as a writer of this id space names it, or as one of `space` does (an
// empty space: as older versions did).
std::string temporary(const char* target, pid_t pid, const char* counter,
                      std::string_view space = process_id_space()) {
  std::string name = "." + std::string(target) + ".tmp-" + std::to_string(pid) + "-" + counter;
  if (!space.empty()) name += "-" + std::string(space);
  return name;
}

// The file as last changed `ago` (a negative time: in the future).
void set_unchanged_for(const fs::path& path, std::chrono::nanoseconds ago) {
  const auto when = std::chrono::system_clock::now().time_since_epoch() - ago;
  const auto seconds = std::chrono::floor<std::chrono::seconds>(when);
  const timespec at{static_cast<time_t>(seconds.count()), static_cast<long>((when - seconds).count())};
  const timespec times[2] = {at, at};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// How many debug lines name the file (quoted, so one name that begins another
// does not count).
std::size_t debug_lines_naming(const RecordingLogger& logger, const fs::path& path) {
  const std::string quoted = "\"" + path.string() + "\"";
  std::size_t n = 0;
  for (const auto& record : logger.records()) {
    n += record.level == log::Level::Debug && record.message.find(quoted) != std::string::npos;
  }
  return n;
}

TEST(LeftoverTemporaries, ThoseOfEndedProcessesGoAtTheNextStartAndAreCounted) {
  TempDir lib;
  const fs::path root = lib.path();
  const fs::path piano = root / "chords" / "keys" / "Piano";
  const fs::path organ = root / "chords" / "keys" / "Organ";
  int tone = 300;
  for (const fs::path& folder : {piano, organ}) {
    write_file(folder / "instrument.json", "{\"coreTone\": " + std::to_string(tone++) + "}");
    add_samples(folder, {"060_C4.wav"});
  }
  const pid_t ended = ended_process();
  const RunningProcess running;
  struct Case {
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      // The application's batch, relprobe's sidecar writer, an order file, a
      // sample map, a credit restored from a pack.
      {piano / temporary("instrument.json", ended, "0"), true},
      {organ / temporary("samples.json", ended, "17"), true},
      {root / "chords" / temporary("_order.txt", ended, "2"), true},
      {organ / temporary("filemap.json", ended, "4"), true},
      {piano / temporary("_credit.txt", ended, "5"), true},
      // A folder below an instrument that the walk enters.
      {piano / "extra" / temporary("instrument.json", ended, "3"), true},
      // Other programs' temporaries, named as ours are.
      {piano / temporary("report.odt", ended, "1"), false},
      {root / "chords" / temporary("instrument.json.bak", ended, "1"), false},
      {organ / temporary("samples", ended, "1"), false},
      // Hidden folders: a version store, a sync tool's state.
      {piano / ".git" / "objects" / "ab" / temporary("instrument.json", ended, "6"), false},
      {root / ".sync" / temporary("_order.txt", ended, "7"), false},
      // Processes that still run: another program's, and this one's own.
      {piano / temporary("instrument.json", running.pid(), "0"), false},
      {organ / temporary("samples.json", ::getpid(), "5"), false},
      // Names that only resemble a temporary's.
      {piano / ("instrument.json.tmp-" + std::to_string(ended) + "-0"), false},
      {piano / (".instrument.json.tmp-" + std::to_string(ended)), false},
      {piano / (".instrument.json.tmp-" + std::to_string(ended) + "-x"), false},
      {piano / (".instrument.json.tmp--" + std::to_string(ended) + "-1"), false},
      {piano / (".tmp-" + std::to_string(ended) + "-1"), false},
      {piano / (temporary("instrument.json", ended, "1", "") + "-0123456789ABCDEF"), false},
      {piano / (temporary("instrument.json", ended, "1", "") + "-0123456789abcde"), false},
      {piano / (temporary("instrument.json", ended, "1") + "-2"), false},
      // A folder the walk never enters.
      {root / "chords" / "_audio_unused" / temporary("a.wav", ended, "0"), false},
  };
  for (const Case& c : cases) write_file(c.path, "{\"half\": ");
  // A folder named like a temporary is nobody's temporary file.
  const fs::path folder_named_so = piano / temporary("instrument.json", ended, "9");
  fs::create_directories(folder_named_so);

  // The library played as it ships is never written to.
  LibraryPipelineOptions read_only;
  read_only.read_only = true;
  EXPECT_EQ(run_library_pipeline(root, read_only).removed_temporaries, 0u);
  for (const Case& c : cases) EXPECT_TRUE(fs::exists(c.path)) << c.path;

  RecordingLogger logger(log::Level::Debug);
  const LibraryPipelineResult result = run_library_pipeline(root);
  EXPECT_EQ(result.removed_temporaries, 6u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_EQ(debug_lines_naming(logger, c.path), c.removed ? 1u : 0u) << c.path;
  }
  EXPECT_TRUE(fs::is_directory(folder_named_so));
  EXPECT_EQ(logger.count("removed 6 temporary files left by processes that no longer run, kept 2 that a writer may "
                         "still be using"),
            1u);
  EXPECT_EQ(result.records.size(), 2u);

  // Nothing left to count: no line.
  logger.clear();
  fs::remove(piano / temporary("instrument.json", running.pid(), "0"));
  fs::remove(organ / temporary("samples.json", ::getpid(), "5"));
  EXPECT_EQ(run_library_pipeline(root).removed_temporaries, 0u);
  EXPECT_EQ(logger.count("[cleanup]"), 0u);
}

// The second audio location may be any folder of the user's: documents and
// photos beside the category folders, another program's temporaries among
// them, a version store. Only our own temporaries go, and only from the
// category folders: nothing of ours writes anywhere else there.
TEST(LeftoverTemporaries, TheSecondLocationLosesOnlyOurOwnTemporaries) {
  TempDir home;
  const fs::path root = home.path();
  const fs::path harp = root / "chords" / "harps" / "Harp";
  write_file(harp / "instrument.json", "{\"coreTone\": 410}");
  add_samples(harp, {"060_C4.wav"});
  write_file(root / "Documents" / "report.odt", "PK");
  write_file(root / "Photos" / "2019" / "img_001.jpg", "JFIF");
  const pid_t ended = ended_process();
  struct Case {
    fs::path path;
    bool removed;
  };
  const Case cases[] = {
      {harp / temporary("instrument.json", ended, "0"), true},
      {harp / temporary("samples.json", ended, "1"), true},
      {root / "chords" / temporary("_order.txt", ended, "2"), true},
      // Ours by name, in a folder beside the categories: another program's.
      {root / "Documents" / temporary("instrument.json", ended, "3"), false},
      {root / "Documents" / temporary("report.odt", ended, "1"), false},
      {root / "Photos" / "2019" / temporary("img_001.jpg", ended, "7"), false},
      {harp / temporary("060_C4.wav", ended, "1"), false},
      {root / "Documents" / ".git" / "objects" / "3f" / temporary("instrument.json", ended, "4"), false},
      {root / ".cache" / temporary("samples.json", ended, "5"), false},
  };
  for (const Case& c : cases) write_file(c.path, "half");

  RecordingLogger logger(log::Level::Debug);
  LibraryPipelineOptions second;
  second.second_location = true;
  const LibraryPipelineResult result = run_library_pipeline(root, second);
  EXPECT_EQ(result.removed_temporaries, 3u);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(c.path), !c.removed) << c.path;
    EXPECT_EQ(debug_lines_naming(logger, c.path), c.removed ? 1u : 0u) << c.path;
  }
  EXPECT_TRUE(fs::exists(root / "Documents" / "report.odt"));
  EXPECT_TRUE(fs::exists(root / "Photos" / "2019" / "img_001.jpg"));
  EXPECT_EQ(logger.count("removed 3 temporary files left by processes that no longer run, kept 0 that a writer may "
                         "still be using"),
            1u);
  EXPECT_EQ(result.records.size(), 1u);
}

// Which leftovers a start may take, by the writer's id (ended, running here,
// our own, 1), its id space (ours, another's, none in the name) and how long
// the file has gone unchanged. A writer in a container or on another machine
// sharing the library has an id that runs nowhere here: its recent temporary
// may be mid-write and stays until it is older than any writer keeps one.
TEST(LeftoverTemporaries, ThoseAWriterMayStillBeUsingStayByIdSpaceAndAge) {
  const std::string ours(process_id_space());
  ASSERT_EQ(ours.size(), 16u) << "this system tells no id space";
  const std::string other = ours == "0123456789abcdef" ? "fedcba9876543210" : "0123456789abcdef";
  TempDir lib;
  const fs::path piano = lib.path() / "chords" / "keys" / "Piano";
  write_file(piano / "instrument.json", "{\"coreTone\": 300}");
  add_samples(piano, {"060_C4.wav"});
  const pid_t ended = ended_process();
  const RunningProcess running;
  using std::chrono::minutes;
  const std::chrono::nanoseconds recent{0};
  const std::chrono::nanoseconds under_hold = kLongestTemporaryHold - minutes(1);
  const std::chrono::nanoseconds past_hold = kLongestTemporaryHold + minutes(1);
  const std::chrono::nanoseconds under_day = kAbandonedTemporaryAge - minutes(1);
  const std::chrono::nanoseconds past_day = kAbandonedTemporaryAge + minutes(1);
  const std::chrono::nanoseconds future = -std::chrono::nanoseconds(std::chrono::hours(1));
  struct Case {
    const char* label;
    pid_t id;
    std::string space;
    std::chrono::nanoseconds unchanged;
    bool removed;
  };
  const Case cases[] = {
      // A killed or crashed process of ours: gone at once.
      {"ours ended recent", ended, ours, recent, true},
      {"ours ended under the hold", ended, ours, under_hold, true},
      {"ours ended a day old", ended, ours, past_day, true},
      // A writer we cannot see: kept while it may be at work.
      {"other ended recent", ended, other, recent, false},
      {"other ended under the hold", ended, other, under_hold, false},
      {"other ended past the hold", ended, other, past_hold, true},
      {"other ended in the future", ended, other, future, false},
      {"older name ended recent", ended, "", recent, false},
      {"older name ended under the hold", ended, "", under_hold, false},
      {"older name ended past the hold", ended, "", past_hold, true},
      // An id that runs here: kept for up to a day, whoever has it now.
      {"ours running past the hold", running.pid(), ours, past_hold, false},
      {"ours running under a day", running.pid(), ours, under_day, false},
      {"ours running a day old", running.pid(), ours, past_day, true},
      {"other running past the hold", running.pid(), other, past_hold, false},
      {"other running a day old", running.pid(), other, past_day, true},
      {"own id under a day", ::getpid(), ours, under_day, false},
      {"own id a day old", ::getpid(), ours, past_day, true},
      {"older name own id a day old", ::getpid(), "", past_day, true},
      {"id 1 under a day", 1, "", under_day, false},
      {"id 1 of another space a day old", 1, other, past_day, true},
  };
  std::size_t expected_removed = 0;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path path = piano / temporary("instrument.json", c.id, std::to_string(i).c_str(), c.space);
    write_file(path, "{\"half\": ");
    set_unchanged_for(path, c.unchanged);
    expected_removed += c.removed;
  }

  RecordingLogger logger(log::Level::Debug);
  EXPECT_EQ(run_library_pipeline(lib.path()).removed_temporaries, expected_removed);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const fs::path path = piano / temporary("instrument.json", c.id, std::to_string(i).c_str(), c.space);
    EXPECT_EQ(fs::exists(path), !c.removed) << c.label;
    EXPECT_EQ(debug_lines_naming(logger, path), c.removed ? 1u : 0u) << c.label;
  }
  EXPECT_EQ(logger.count("removed " + std::to_string(expected_removed) +
                         " temporary files left by processes that no longer run, kept " +
                         std::to_string(std::size(cases) - expected_removed) + " that a writer may still be using"),
            1u);
}

}  // namespace
}  // namespace quiravo::catalogue
