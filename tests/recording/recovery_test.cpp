// The recovery of abandoned pass folders: repaired sizes, stamps from the name
// or from file times, take numbers, what is not a pass folder, files moved
// without inspection or repair, links left alone, and folders of this
// process's takes or changed after it started.
#include "recording/recording_recovery.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <fmt/format.h>

#include "recording/session_fixture.h"

namespace quiravo::recording {
namespace {

namespace fs = std::filesystem;
using namespace quiravo::recording::testing;
using quiravo::testing::read_file;
using quiravo::testing::write_file;
using Clock = std::chrono::system_clock;

// A recorder file with both size fields 0 and `frames` frames of data.
std::string open_wav(std::size_t frames) {
  // The header comes from wav_header with both size fields 0, and each frame adds 6 bytes of 0x01.
  // The size check in RepairsAndMovesUnderTheFileTime shows the header is 44 bytes, so
  // open_wav(10) is 44 + 60 bytes.
  const auto header = wav_header(48000);
  return std::string(reinterpret_cast<const char*>(header.data()), header.size()) + std::string(frames * 6, '\x01');
}

// Sets the modification time of `path` (not through a link).
void set_mtime(const fs::path& path, std::int64_t unix_seconds, long nanos = 0) {
  // utimensat takes the access time, then the modification time, and both get the same value.
  // AT_SYMLINK_NOFOLLOW sets a link's own time rather than its target's.
  const struct timespec times[2] = {{unix_seconds, nanos}, {unix_seconds, nanos}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Unix seconds for the stamp spelled in the constant's name. The stamped folder names the tests
// expect are built from it.
constexpr std::int64_t k2026_03_01_10_15_07 = 1772360107;

class Recovery : public ::testing::Test {
 protected:
  // Recovered pass folders are moved into this subfolder of the recordings folder.
  fs::path abandoned() const { return dir / "Abandoned Recordings"; }
  // The start time is a second in the future, so every folder the test has just written counts as
  // changed before the recovery began and can be recovered.
  void recover() { recover_abandoned_recordings(dir.path(), Clock::now() + std::chrono::seconds(1)); }

  quiravo::testing::TempDir dir;
  quiravo::testing::RecordingLogger logs{log::Level::Info};
};

// A stamp is a four-digit year and five two-digit fields joined by hyphens. A run with a one-digit
// field is passed over for a later well-formed run, and a run one digit short gives nothing.
TEST(StampInName, FindsTheFirstWellFormedRun) {
  EXPECT_EQ(stamp_in_name(".rec_2025-12-24-18-30-00_0"), "2025-12-24-18-30-00");
  EXPECT_EQ(stamp_in_name("x2025-1-24-18-30-00 2024-01-02-03-04-05"), "2024-01-02-03-04-05");
  EXPECT_EQ(stamp_in_name(".rec_Jam_0"), std::nullopt);
  EXPECT_EQ(stamp_in_name("2025-12-24-18-30-0"), std::nullopt);
}

// The name has no stamp, so the stamp comes from master.wav's modification time, and the 400 ms
// fraction is dropped. Worked sizes: 1,000,000 frames × 6 = 6,000,000 data bytes and a file of
// 6,000,044 bytes. The RIFF size at offset 4 is 6,000,044 − 8 = 6,000,036, and the data size at
// offset 40 is 6,000,000.
TEST_F(Recovery, RepairsAndMovesUnderTheFileTime) {
  write_file(dir / ".rec_Jam_0" / "master.wav", open_wav(1'000'000));
  set_mtime(dir / ".rec_Jam_0" / "master.wav", k2026_03_01_10_15_07, 400'000'000);
  recover();
  const fs::path moved = abandoned() / "quiravo_2026-03-01-10-15-07";
  const std::string bytes = read_file(moved / "master.wav");
  ASSERT_EQ(bytes.size(), 6'000'044u);
  EXPECT_EQ(u32_at(bytes, 4), 6'000'036u);
  EXPECT_EQ(u32_at(bytes, 40), 6'000'000u);
  // The pass folder is moved, not copied, so nothing stays under its old name.
  EXPECT_FALSE(fs::exists(dir / ".rec_Jam_0"));
  EXPECT_EQ(logs.count("[rec-recover] recovered abandoned take " + (dir / ".rec_Jam_0").string() + " -> " +
                       moved.string()),
            1u);
}

// There are three ways to a stamp. The first folder's name gives one, and the second folder's name
// gives the same stamp, so that folder gets the _TAKE2 suffix. The third folder has neither a
// stamp in its name nor any files, so its own modification time is used.
TEST_F(Recovery, StampsFromNamesAndTimesWithTakeNumbers) {
  fs::create_directories(dir / ".rec_2025-12-24-18-30-00_0");
  write_file(dir / ".rec_2025-12-24-18-30-00_0" / "notes.txt", "n");
  fs::create_directories(dir / ".rec_x_2025-12-24-18-30-00");
  fs::create_directories(dir / ".rec_empty_0");
  set_mtime(dir / ".rec_empty_0", k2026_03_01_10_15_07);
  recover();
  EXPECT_TRUE(fs::is_regular_file(abandoned() / "quiravo_2025-12-24-18-30-00" / "notes.txt"));
  EXPECT_TRUE(fs::is_directory(abandoned() / "quiravo_2025-12-24-18-30-00_TAKE2"));
  EXPECT_TRUE(fs::is_directory(abandoned() / "quiravo_2026-03-01-10-15-07"));
}

// None of these three is a pass folder: a bare .rec folder, a .rec_ name that is a file, and a
// link to a folder. All stay where they are.
TEST_F(Recovery, LeavesWhatIsNotAPassFolderAndMovesOddFilesAsTheyAre) {
  fs::create_directories(dir / ".rec");
  write_file(dir / ".rec_x", "a file");
  fs::create_directories(dir / "elsewhere");
  fs::create_directory_symlink(dir / "elsewhere", dir / ".rec_link_0");

  const fs::path pass = dir / ".rec_2025-01-01-00-00-00_0";
  // Twenty bytes are fewer than a WAV header, so x.wav cannot be recognised or repaired.
  write_file(pass / "x.wav", std::string(20, 'r'));
  write_file(dir / "outside.wav", open_wav(10));
  // The link inside the pass folder points at a recorder-format file outside it. The link is moved
  // as a link, and its target keeps its zero size fields.
  fs::create_symlink(dir / "outside.wav", pass / "link.wav");
  // The header is valid, but its format fields differ from the recorder's two-channel,
  // three-bytes-per-sample layout, so the file is not treated as a recorder file.
  std::string mono = open_wav(10);
  mono[22] = 1;   // one channel
  mono[32] = 3;   // three-byte frames
  mono[34] = 16;  // 16 bits
  write_file(pass / "mono.WAV", mono);
  // The file holds five frames plus two stray bytes. The repaired data size is 30 = 5 × 6, so the
  // incomplete frame is not counted as data.
  write_file(pass / "master.wav", open_wav(5) + "xy");
  recover();

  EXPECT_TRUE(fs::is_directory(dir / ".rec"));
  EXPECT_TRUE(fs::is_regular_file(dir / ".rec_x"));
  EXPECT_TRUE(fs::is_symlink(dir / ".rec_link_0"));
  const fs::path moved = abandoned() / "quiravo_2025-01-01-00-00-00";
  EXPECT_EQ(read_file(moved / "x.wav"), std::string(20, 'r'));
  EXPECT_EQ(read_file(moved / "mono.WAV"), mono);
  EXPECT_EQ(read_file(dir / "outside.wav"), open_wav(10)) << "a link's target is never rewritten";
  EXPECT_EQ(u32_at(read_file(moved / "master.wav"), 40), 30u);
  // Each of the three unrecognised files logs once. The repaired master.wav logs no such line.
  for (const char* name : {"x.wav", "mono.WAV", "link.wav"}) {
    EXPECT_EQ(logs.count("[rec-recover] " + (pass / name).string() + " has no recorder WAV header; moved as is"), 1u)
        << name;
  }
  // The whole pass folder goes in one move, which is logged once.
  EXPECT_EQ(logs.count("[rec-recover] recovered abandoned take"), 1u);
}

// Each folder has its own reason to stay. .rec_Live_0 is registered as this process's active take,
// and .rec_Other_0 changed after the start time passed in.
TEST_F(Recovery, LeavesLiveAndRecentlyChangedFolders) {
  write_file(dir / ".rec_Live_0" / "master.wav", open_wav(3));
  add_active_take_folder(dir / ".rec_Live_0");
  write_file(dir / ".rec_Other_0" / "master.wav", open_wav(3));
  // Started before the other instance's file last changed.
  recover_abandoned_recordings(dir.path(), Clock::now() - std::chrono::minutes(1));
  EXPECT_TRUE(fs::exists(dir / ".rec_Live_0" / "master.wav"));
  // A zero data size shows the live take was not repaired either.
  EXPECT_EQ(u32_at(read_file(dir / ".rec_Live_0" / "master.wav"), 40), 0u);
  EXPECT_TRUE(fs::exists(dir / ".rec_Other_0" / "master.wav"));
  // When nothing is moved, the Abandoned Recordings folder is never created.
  EXPECT_FALSE(fs::exists(abandoned()));

  recover_abandoned_recordings(dir / "missing");  // nothing to list: nothing happens
  // The record count covers both calls, so neither call logged anything.
  EXPECT_EQ(logs.records().size(), 0u);
}

// The recovery reads the active take folders, which the process destroys at
// exit: the thread is one of the owner's short jobs, and once the owner has
// waited for them every folder is recovered and nothing reads on.
TEST_F(Recovery, RunsAsAShortJobThatTheOwnerWaitsFor) {
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    const fs::path pass = dir / fmt::format(".rec_Jam_2025-01-01-00-00-{:02d}", i);
    write_file(pass / "master.wav", open_wav(20'000));
    set_mtime(pass / "master.wav", k2026_03_01_10_15_07);
    // The folder's time is set after its file is written, because writing the file changes the
    // folder's time. Both times lie in the past, so neither looks recently changed.
    set_mtime(pass, k2026_03_01_10_15_07);
  }
  TaskThreads tasks;
  start_recovery_thread(tasks, dir.path());
  // The counts below are read as soon as join_all returns, so the recovery thread must be among
  // the jobs it waits for.
  tasks.join_all();
  int recovered = 0;
  std::error_code ec;
  // The error_code form makes a missing Abandoned Recordings folder count as zero instead of
  // throwing.
  for (fs::directory_iterator it(abandoned(), ec), end; !ec && it != end; it.increment(ec))
    recovered += it->is_directory() ? 1 : 0;
  EXPECT_EQ(recovered, kFolders) << "folders still being recovered after the owner waited for its jobs";
  EXPECT_EQ(logs.count("[rec-recover] recovered abandoned take"), static_cast<std::size_t>(kFolders));
}

TEST_F(Recovery, ATakeStartedDuringTheRecoveryIsNeverMoved) {
  // A real recorder is used, so the new take goes through the same active-take registration that
  // the recovery checks.
  Recorder recorder(voice_manager::new_voice_manager(), audio_output::new_tap_channel());
  recorder.recordings_dir = [this] { return dir.path(); };
  recorder.engine_rate = [] { return 48000u; };
  for (int i = 0; i < 20; ++i) write_file(dir / (".rec_old" + std::to_string(i) + "_0") / "master.wav", open_wav(100));
  // recover() passes a start time a second ahead, so the new folder's time alone would not protect
  // it. Only its registration as an active take keeps .rec_New_0 from being moved.
  std::thread recovery([&] { recover(); });
  ASSERT_TRUE(start_audio_recording(recorder, "New", false).ok());
  recovery.join();
  EXPECT_TRUE(fs::is_directory(dir / ".rec_New_0"));
  stop_take_capture(recorder);
  cancel_audio_recording(recorder);
  // Exactly the twenty old folders were moved, and none besides.
  EXPECT_EQ(std::distance(fs::directory_iterator(abandoned()), fs::directory_iterator()), 20);
}

}  // namespace
}  // namespace quiravo::recording
