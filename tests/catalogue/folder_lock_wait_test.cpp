// Another program holding an instrument folder's lock, for as long as it
// likes: the application's saves answer that the folder is busy within a
// bound and save nothing, saves into other instruments go on meanwhile, the
// repair passes leave that folder's file for their next run, and relprobe
// waits for the application's lock only so long. A writer that could not open
// a lock file for writing (another user's, or a read-only one) is excluded all
// the same.
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <optional>
#include <thread>

#include "catalogue/library_pipeline.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_files.h"
#include "catalogue/sidecar_sync.h"
#include "sidecar_lock.h"
#include "support/library_fixture.h"
#include "support/lock_holder.h"
#include "support/relprobe_update.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::hold_until_ended;
using quiravo::testing::LockHolder;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

// Far above any bound the programs set themselves, so a busy machine never
// makes an answer look late; a call that waits without a bound never comes.
constexpr auto kLimit = std::chrono::seconds(60);

LockHolder relprobe_holding(const fs::path& folder) {
  return LockHolder([folder](int ready) {
    const auto opened = relprobe::FolderHandle::open(folder);
    if (!opened) return;
    const auto lock = relprobe::SidecarLock::take(opened->fd(), folder);
    if (lock) hold_until_ended(ready);
  });
}

LockHolder application_holding(const fs::path& folder) {
  return LockHolder([folder](int ready) {
    const auto lock = sidecar_files::FolderLock::take(folder, std::chrono::milliseconds(0));
    if (lock) hold_until_ended(ready);
  });
}

// The call's answer when it comes within the limit; none otherwise, after the
// holder has been ended so that the call can return.
template <class Call>
auto answer_within_limit(LockHolder& holder, Call call) -> std::optional<decltype(call())> {
  auto future = std::async(std::launch::async, call);
  if (future.wait_for(kLimit) == std::future_status::ready) return future.get();
  holder.end();
  future.wait();
  return std::nullopt;
}

constexpr const char* kInstrument = "{\n  \"behavior\": {\n    \"gain\": 1.0\n  },\n  \"id\": \"x\"\n}\n";

TEST(FolderLockWait, ASaveIntoAFolderAnotherProgramHoldsAnswersThatAndSavesNothing) {
  TempDir dir;
  const fs::path file = dir / "Piano" / "instrument.json";
  write_file(file, kInstrument);
  LockHolder holder = relprobe_holding(dir / "Piano");
  ASSERT_TRUE(holder.held());
  const auto answer = answer_within_limit(holder, [&] { return set_behavior_number(file, "gain", 3.0f); });
  ASSERT_TRUE(answer.has_value()) << "the save waited for the other program without a bound";
  ASSERT_FALSE(answer->ok());
  EXPECT_NE(answer->error().message.find("another program is changing"), std::string::npos) << answer->error().message;
  EXPECT_EQ(read_file(file), kInstrument);
}

TEST(FolderLockWait, SavesIntoOtherInstrumentsGoOnWhileOneWaits) {
  TempDir dir;
  const fs::path held = dir / "Piano" / "instrument.json";
  const fs::path other = dir / "Organ" / "instrument.json";
  write_file(held, kInstrument);
  write_file(other, kInstrument);
  LockHolder holder = relprobe_holding(dir / "Piano");
  ASSERT_TRUE(holder.held());
  auto waiting = std::async(std::launch::async, [&] { return set_behavior_number(held, "gain", 3.0f); });
  // Let the first save start its wait; the second must not queue behind it.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const auto answer = answer_within_limit(holder, [&] { return set_behavior_number(other, "gain", 5.0f); });
  holder.end();
  (void)waiting.get();
  ASSERT_TRUE(answer.has_value()) << "a save into another instrument waited for the held folder";
  EXPECT_TRUE(answer->ok()) << answer->error().message;
  EXPECT_EQ(nlohmann::json::parse(read_file(other))["behavior"]["gain"], 5.0);
}

TEST(FolderLockWait, RepairPassesLeaveALockedFolderForTheirNextRun) {
  TempDir dir;
  const fs::path held = dir / "chords" / "pianos" / "Grand_Piano";
  const fs::path free = dir / "chords" / "pianos" / "Upright";
  for (const fs::path& folder : {held, free}) {
    write_file(folder / "instrument.json", kInstrument);
    write_file(folder / "060_C4.wav", "RIFF");
  }
  {
    LockHolder holder = relprobe_holding(held);
    ASSERT_TRUE(holder.held());
    const auto done = answer_within_limit(holder, [&] {
      sync_instrument_names(dir.path());
      return true;
    });
    ASSERT_TRUE(done.has_value()) << "the pass waited for the other program";
    EXPECT_EQ(read_file(held / "instrument.json"), kInstrument) << "the held folder's file was written";
    EXPECT_EQ(nlohmann::json::parse(read_file(free / "instrument.json"))["name"], "Upright");
  }
  sync_instrument_names(dir.path());
  EXPECT_EQ(nlohmann::json::parse(read_file(held / "instrument.json"))["name"], "Grand Piano") << "the next run";
}

TEST(FolderLockWait, AFirstStartLeavesALockedFolderForTheNextStart) {
  TempDir dir;
  const fs::path held = dir / "chords" / "pianos" / "Grand";
  const fs::path free = dir / "melody" / "Flute";
  for (const fs::path& folder : {held, free}) {
    write_file(folder / "instrument.json", kInstrument);
    write_file(folder / "samples.json", "{}\n");
    write_file(folder / "060_C4.wav", "RIFF");
  }
  {
    LockHolder holder = relprobe_holding(held);
    ASSERT_TRUE(holder.held());
    const auto done = answer_within_limit(holder, [&] {
      (void)run_library_pipeline(dir.path());
      return true;
    });
    ASSERT_TRUE(done.has_value()) << "the start waited for the other program";
    EXPECT_EQ(read_file(held / "instrument.json"), kInstrument) << "the held folder's file was written";
    EXPECT_EQ(nlohmann::json::parse(read_file(free / "instrument.json"))["libraryPath"], "melody/Flute");
  }
  (void)run_library_pipeline(dir.path());
  const auto next = nlohmann::json::parse(read_file(held / "instrument.json"));
  EXPECT_EQ(next["libraryPath"], "chords/pianos/Grand");
  EXPECT_EQ(next["name"], "Grand");
  EXPECT_EQ(next["behavior"]["pianoFamily"], true);
}

TEST(FolderLockWait, RelprobeWaitsForTheApplicationsLockOnlySoLong) {
  TempDir dir;
  const fs::path folder = dir / "Piano";
  write_file(folder / "samples.json", "{}\n");
  LockHolder holder = application_holding(folder);
  ASSERT_TRUE(holder.held());
  const auto answer = answer_within_limit(holder, [&] {
    return testing::relprobe_update_samples_json(folder, [](nlohmann::json& object) { object["b"] = 1; });
  });
  ASSERT_TRUE(answer.has_value()) << "relprobe waited for the application without a bound";
  ASSERT_FALSE(answer->ok());
  EXPECT_NE(answer->error().find("another program is changing"), std::string::npos) << answer->error();
  EXPECT_EQ(read_file(folder / "samples.json"), "{}\n");
}

// A writer in a process of its own that can open no lock file for writing:
// running as another user where the tests run as root, else beside a lock
// file made read-only. Exit status 0 when it wrote nothing.
int write_without_lock_file_access(const fs::path& folder, const std::function<bool()>& write) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::geteuid() == 0) {
      const passwd* nobody = ::getpwnam("nobody");
      if (nobody == nullptr || ::setgid(nobody->pw_gid) != 0 || ::setuid(nobody->pw_uid) != 0) ::_exit(5);
    } else {
      std::error_code ec;
      for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().filename().native().starts_with(".quiravo")) ::chmod(entry.path().c_str(), 0444);
      }
    }
    ::_exit(write() ? 1 : 0);
  }
  for (auto waited = std::chrono::milliseconds(0); waited < kLimit; waited += std::chrono::milliseconds(20)) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 6;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return 7;
}

TEST(FolderLockWait, AWriterThatCannotOpenALockFileForWritingIsStillExcluded) {
  struct Case {
    const char* name;
    bool application_writes;  // else relprobe writes while the application holds
  };
  for (const Case& c : {Case{"the application writes", true}, Case{"relprobe writes", false}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path folder = dir / "Piano";
    write_file(folder / "instrument.json", kInstrument);
    write_file(folder / "samples.json", "{}\n");
    // Open to everyone, so that only the lock decides.
    for (const fs::path& p : {dir.path(), folder}) fs::permissions(p, fs::perms::all);
    for (const char* name : {"instrument.json", "samples.json"}) fs::permissions(folder / name, fs::perms(0666));
    LockHolder holder = c.application_writes ? relprobe_holding(folder) : application_holding(folder);
    ASSERT_TRUE(holder.held());
    const int status = write_without_lock_file_access(folder, [&] {
      if (c.application_writes) return set_behavior_number(folder / "instrument.json", "gain", 3.0f).ok();
      return testing::relprobe_update_samples_json(folder, [](nlohmann::json& object) { object["b"] = 1; })
          .ok();
    });
    EXPECT_EQ(status, 0) << "1: it wrote while the other program held the lock";
    EXPECT_EQ(read_file(folder / "instrument.json"), kInstrument);
    EXPECT_EQ(read_file(folder / "samples.json"), "{}\n");
  }
}

}  // namespace
}  // namespace quiravo::catalogue
