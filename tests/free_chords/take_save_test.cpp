// Saving the take as a MIDI file: where it goes (the recordings folder or a
// direct subfolder of it), the refused folders and names, the next free
// "_TAKE" number, and what a failure leaves: no file, and the take still
// there to save again.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "free_chords/take.h"
#include "free_chords/take_midi.h"
#include "paths_log/app_paths.h"
#include "support/file_call_journal.h"
#include "support/free_play_fakes.h"
#include "support/scratch.h"

namespace quiravo::free_chords {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;

// One note held for 1000 ms. keep_take stores it with a 2000 ms take length.
const std::vector<TakeEvent> kTake{{0, 60, 90, true}, {1000, 60, 0, false}};

class TakeSave : public ::testing::Test {
 protected:
  // Each test gets a writable root inside a fresh temporary directory, so the recordings folder
  // starts out absent and a take is already waiting to be saved.
  TakeSave() {
    app_paths::testing::reset_for_tests();
    app_paths::set_writable_root(dir / "writable");
    FreeVoiceOptions options;
    options.start_timer = [](std::function<void()>) { return std::optional<std::thread>(); };
    options.midi_out = &midi;
    state = std::make_unique<FreeVoiceState>(std::make_shared<testing::RecordingPlayback>(), options);
    keep_take(kTake);
  }
  // Resetting the app paths here keeps this test's root from reaching other tests.
  ~TakeSave() override { app_paths::testing::reset_for_tests(); }

  void keep_take(std::vector<TakeEvent> take) {
    std::lock_guard lock(state->mutex);
    state->recorder.take = std::move(take);
    state->recorder.take_length_ms = 2000;
  }
  bool has_take() {
    std::lock_guard lock(state->mutex);
    return state->recorder.take.has_value();
  }
  // Every save uses key C, so the written bytes can be compared with take_midi_file's output for
  // the same take.
  Result<std::optional<fs::path>> save(std::string name, std::optional<std::string> folder = std::nullopt,
                                       const TakeFileHooks& hooks = {}) {
    return free_take_save(*state, {std::move(name), "C", std::move(folder)}, hooks);
  }
  // Turns a result into "saved" or its error message, so refusals can be compared as plain
  // strings.
  std::string error(Result<std::optional<fs::path>> r) { return r ? std::string("saved") : r.error().message; }
  fs::path recordings() const { return app_paths::user_recordings_dir(); }
  std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> out;
    // Names are sorted because directory_iterator gives no fixed order.
    for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  testing::TempDir dir;
  LockedFreeMidiOut midi;
  std::unique_ptr<FreeVoiceState> state;
};

TEST_F(TakeSave, WritesTheTakeIntoTheRecordingsFolderOnce) {
  const auto first = save("take.mid");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ(**first, recordings() / "take.mid");
  const std::vector<std::uint8_t> expected = take_midi_file(kTake, 2000, "C");
  EXPECT_EQ(testing::read_file(**first), std::string(expected.begin(), expected.end()));
  EXPECT_FALSE(has_take()) << "a written file consumes the take";
  // With the take used up, a second save still succeeds but returns no path and writes nothing.
  const auto second = save("take.mid");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->has_value());
  EXPECT_EQ(files(recordings()), std::vector<std::string>{"take.mid"});
}

TEST_F(TakeSave, TheTakeAndItsNameReachTheDiskBeforeTheSaveAnswers) {
  // The journal records the file calls made while it exists, and a find_call result below
  // calls.size() counts as found. The file's fdatasync must come before the folder's fsync, so the
  // data reaches the disk before the directory entry that names it.
  test_support::JournalFileCalls journal;
  const auto saved = save("take.mid");
  ASSERT_TRUE(saved) << saved.error().message;
  ASSERT_TRUE(saved->has_value());
  const auto calls = journal.calls();
  const std::size_t written = test_support::find_call(calls, "fdatasync", fs::canonical(**saved).string());
  const std::size_t named = test_support::find_call(calls, "fsync", fs::canonical(recordings()).string());
  EXPECT_LT(written, calls.size());
  EXPECT_LT(named, calls.size());
  EXPECT_LT(written, named);
}

TEST_F(TakeSave, ATakeWithoutASoundingStartGivesNoFile) {
  // A take whose only start has velocity 0 saves successfully with no path and leaves no file.
  keep_take({{0, 60, 0, true}, {10, 60, 0, false}});
  const auto saved = save("silent.mid");
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->has_value());
  EXPECT_FALSE(fs::exists(recordings() / "silent.mid"));
}

// Take numbers start at 2 and skip any name already in use. With take.mid taken by a folder and
// take_TAKE2.mid by a file, the save lands on take_TAKE3.mid. The suffix goes before the
// extension, or at the end of a name without one, and the files already there stay untouched.
TEST_F(TakeSave, ATakenNameMovesOnToTheNextTakeNumber) {
  fs::create_directories(recordings() / "take.mid");  // a folder takes the name as well as a file
  testing::write_file(recordings() / "take_TAKE2.mid", "mine");
  testing::write_file(recordings() / "notes", "mine");
  const auto saved = save("take.mid");
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ(**saved, recordings() / "take_TAKE3.mid");
  keep_take(kTake);
  const auto bare = save("notes");
  ASSERT_TRUE(bare && bare->has_value());
  EXPECT_EQ(**bare, recordings() / "notes_TAKE2");
  EXPECT_EQ(testing::read_file(recordings() / "take_TAKE2.mid"), "mine");
  EXPECT_EQ(testing::read_file(recordings() / "notes"), "mine");
}

TEST_F(TakeSave, ANameTakenBetweenTheChoiceAndTheCreateIsNeverOverwritten) {
  TakeFileHooks hooks;
  // before_create runs after a name is chosen and before the file is made. Writing take.mid at
  // that moment plays another writer, and the save must move on to take_TAKE2.mid rather than
  // replace that file.
  hooks.before_create = [](const fs::path& path) {
    if (path.filename() == "take.mid") testing::write_file(path, "someone else's");
  };
  fs::create_directories(recordings());
  const auto saved = save("take.mid", std::nullopt, hooks);
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->filename(), "take_TAKE2.mid");
  EXPECT_EQ(testing::read_file(recordings() / "take.mid"), "someone else's");
}

TEST_F(TakeSave, AFailedWriteLeavesNoFileAndKeepsTheTake) {
  TakeFileHooks hooks;
  // The write hook fails with no space left, and the returned message carries the system's text
  // for that error.
  hooks.write = [](int, std::span<const std::uint8_t>) { return std::make_error_code(std::errc::no_space_on_device); };
  const std::string message = error(save("take.mid", std::nullopt, hooks));
  EXPECT_TRUE(message.starts_with("Failed to write MIDI file: ")) << message;
  EXPECT_NE(message.find("No space left on device"), std::string::npos) << message;
  // No partial file is left behind, and the retry below gets the plain name, so nothing was left
  // holding it.
  EXPECT_TRUE(files(recordings()).empty());
  EXPECT_TRUE(has_take());
  const auto retry = save("take.mid");
  ASSERT_TRUE(retry && retry->has_value());
  EXPECT_EQ(**retry, recordings() / "take.mid");
}

TEST_F(TakeSave, AFolderThatCannotBeCreatedKeepsTheTake) {
  // A plain file sits where the writable root folder should be, so creating the recordings folder
  // beneath it fails.
  testing::write_file(dir / "writable", "a file where the folder should be");
  const std::string message = error(save("take.mid"));
  EXPECT_TRUE(message.starts_with("Failed to create MIDI recordings directory: ")) << message;
  EXPECT_TRUE(has_take());
}

TEST_F(TakeSave, BadNamesAreRefusedAndTheTakeStays) {
  // The refused names are a parent step, empty, the dot names, a backslash, an embedded NUL, a
  // newline and DEL. The NUL needs the explicit length of 7 to stay in the string.
  const std::string names[] = {"../x.mid", "", ".", "..", "a\\b.mid", std::string("a\0b.mid", 7), "a\nb.mid",
                               "a\x7f.mid"};
  for (const std::string& name : names) {
    EXPECT_EQ(error(save(name)), "bad MIDI file name") << name;
    EXPECT_TRUE(has_take()) << name;
  }
  // No recordings folder exists after the refusals, so a name is checked before any folder is
  // made. A non-ASCII character such as ♯ is accepted.
  EXPECT_FALSE(fs::exists(recordings()));
  const auto saved = save("ok ♯.mid");
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ((*saved)->filename(), "ok ♯.mid");
}

TEST_F(TakeSave, OnlyADirectSubfolderOfTheRecordingsFolderIsATakeFolder) {
  // While the recordings folder is absent, the error has its own prefix, which differs from the
  // refusal messages below.
  EXPECT_TRUE(error(save("take.mid", (dir / "elsewhere").string())).starts_with("recordings folder: "))
      << "the recordings folder does not exist yet";
  fs::create_directories(recordings() / "Take 1" / "deeper");
  fs::create_directories(dir / "elsewhere");
  testing::write_file(recordings() / "plain", "x");
  fs::create_directory_symlink(recordings() / "Take 1", dir / "link");
  // The refused folders are the recordings folder itself, a grandchild, a folder outside it, a
  // plain file, and a path whose ".." leads back to the recordings folder.
  const std::pair<fs::path, std::string> refused[] = {
      {recordings(), "the take folder is not in the recordings folder"},
      {recordings() / "Take 1" / "deeper", "the take folder is not in the recordings folder"},
      {dir / "elsewhere", "the take folder is not in the recordings folder"},
      {recordings() / "plain", "the take folder is not in the recordings folder"},
      {recordings() / "Take 1" / "..", "the take folder is not in the recordings folder"},
  };
  for (const auto& [folder, message] : refused) {
    EXPECT_EQ(error(save("take.mid", folder.string())), message) << folder;
    EXPECT_TRUE(has_take()) << folder;
  }
  // A direct subfolder that does not exist gets its own error prefix.
  EXPECT_TRUE(error(save("take.mid", (recordings() / "missing").string())).starts_with("take folder: "));

  // The link lies outside the recordings folder but points at Take 1. It is resolved, and the
  // returned path uses the canonical target.
  const auto saved = save("take.mid", (dir / "link").string());  // links are followed
  ASSERT_TRUE(saved && saved->has_value());
  EXPECT_EQ(**saved, fs::canonical(recordings() / "Take 1") / "take.mid");
}

}  // namespace
}  // namespace quiravo::free_chords
