// Takes through the headless driver, as the page drives them: arming and
// stopping a take, its loop, and saving it as a MIDI file with the refused
// folders and names and the next free "_TAKE" number.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "driver_lines.h"
#include "paths_log/app_paths.h"
#include "support/scratch.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds one command line for the driver: a JSON object with "cmd" and "args", ending in a newline
// because the driver reads one command per line. Commands without arguments send an empty object.
std::string call(const std::string& name, json args = json::object()) {
  return json({{"cmd", name}, {"args", std::move(args)}}).dump() + "\n";
}
// A single-note press in the "chord" group at velocity 100. Each take in the script uses a new id
// and a higher note, so every press is distinct.
std::string press(int id, int note) {
  return call("free_press", {{"id", id},
                             {"group", "chord"},
                             {"source", {{"kind", "note"}, {"note", note}}},
                             {"velocities", {100}},
                             {"chordChange", false},
                             {"mono", false},
                             {"synth", false}});
}
// Saves the current take with the key fixed at "C". The script expects a null folder to mean the
// recordings folder itself, e.g. save("take.mid") answers recordings/take.mid.
std::string save(const std::string& filename, json folder = nullptr) {
  return call("free_take_save", {{"filename", filename}, {"key", "C"}, {"folder", std::move(folder)}});
}
json ok(json value) { return {{"ok", std::move(value)}}; }
json err(const std::string& text) { return {{"err", text}}; }

TEST(TakeDriver, TakesLoopAndSaveAsThePageDrivesThem) {
  testing::TempDir dir;
  // Resets the app paths before pointing the writable root at the scratch folder, so roots set by
  // another test in this program do not leak in.
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(dir / "writable");
  const fs::path recordings = paths_log::app_paths::user_recordings_dir();
  // "Take 1" is an accepted save folder. Its child "deeper" is refused, and so is the recordings
  // folder given explicitly. The file "notes" already exists, so a later save named "notes" there
  // must take a "_TAKE2" name and leave it alone.
  fs::create_directories(recordings / "Take 1" / "deeper");
  testing::write_file(recordings / "notes", "mine");

  const std::string bad_name = "bad MIDI file name";
  const std::string not_inside = "the take folder is not in the recordings folder";
  // Command and expected reply, in order. A stop with nothing pressed answers "armed" and then
  // false. A repeated save of one take answers null. Bad names include "..", the empty name and an
  // embedded NUL (the length 6 keeps the NUL). Because take.mid already exists, the next take.mid
  // save becomes take_TAKE2.mid.
  const std::vector<std::pair<std::string, json>> script = {
      {call("free_take_start"), ok(nullptr)},
      {call("free_take_stop"), ok("armed")},
      {call("free_take_start"), ok(nullptr)},
      {press(1, 60), ok(nullptr)},
      {call("free_kill_all"), ok(nullptr)},
      {call("free_take_stop"), ok(true)},
      {call("free_loop_stop"), ok(nullptr)},
      {call("free_take_stop"), ok(true)},
      {save("take.mid"), ok((recordings / "take.mid").string())},
      {save("take.mid"), ok(nullptr)},
      {call("free_take_stop"), ok(false)},
      {call("free_take_start"), ok(nullptr)},
      {press(2, 62), ok(nullptr)},
      {call("free_take_stop"), ok(true)},
      {save("take.mid", recordings.string()), err(not_inside)},
      {save("take.mid", (recordings / "Take 1" / "deeper").string()), err(not_inside)},
      {save("../x.mid"), err(bad_name)},
      {save(""), err(bad_name)},
      {save(std::string("x\0.mid", 6)), err(bad_name)},
      {save("take.mid"), ok((recordings / "take_TAKE2.mid").string())},
      {call("free_take_start"), ok(nullptr)},
      {press(3, 64), ok(nullptr)},
      {call("free_take_stop"), ok(true)},
      {save("notes", (recordings / "Take 1").string()), ok((recordings / "Take 1" / "notes").string())},
      {call("free_take_start"), ok(nullptr)},
      {press(4, 65), ok(nullptr)},
      {call("free_take_stop"), ok(true)},
      {save("notes"), ok((recordings / "notes_TAKE2").string())},
  };
  // Every command goes in as one input, so one driver session runs them all in order and answers
  // one JSON line each.
  std::string input;
  for (const auto& [line, answer] : script) input += line;
  const auto lines = testing::driver_lines(input);
  // Resets the paths again so later tests do not inherit this test's scratch root.
  paths_log::app_paths::testing::reset_for_tests();

  // Checks the count first so the indexed loop below stays in range. Each mismatch is printed with
  // the command that caused it.
  ASSERT_EQ(lines.size(), script.size());
  for (std::size_t i = 0; i < script.size(); ++i) EXPECT_EQ(lines[i], script[i].second) << script[i].first;
  EXPECT_EQ(testing::read_file(recordings / "notes"), "mine");
  // Every saved take must begin with "MThd", the MIDI header chunk id.
  for (const char* name : {"take.mid", "take_TAKE2.mid", "notes_TAKE2"}) {
    EXPECT_EQ(testing::read_file(recordings / name).substr(0, 4), "MThd") << name;
  }
}

}  // namespace
}  // namespace quiravo::dev
