// The library folder commands through the dispatcher: the file manager gets
// canonical absolute paths (never the page's text), missing paths start
// nothing, the first-run status, the default folder and the folder chooser.
#include "command_fixture.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

using LibraryCommands = CommandTest;

TEST_F(LibraryCommands, OpenAndRevealPassCanonicalPaths) {
  write_file(dir / "lib" / "inst" / "060_a.wav", "x");
  fs::create_directory_symlink(dir / "lib", dir / "link");
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  const Answer open = call("open_path_in_file_manager", {{"path", "link/./inst/../inst"}});
  const Answer reveal_file = call("reveal_in_file_manager", {{"path", "link/inst/060_a.wav"}});
  const Answer reveal_folder = call("reveal_in_file_manager", {{"path", (dir / "link" / "inst").string() + "/"}});
  fs::current_path(cwd);
  EXPECT_TRUE(open.ok && reveal_file.ok && reveal_folder.ok) << open.text << reveal_file.text << reveal_folder.text;
  EXPECT_EQ(open.text, "null");
  const fs::path real = fs::canonical(dir / "lib");
  EXPECT_EQ(files->calls, (std::vector<std::string>{"open " + (real / "inst").string(),
                                                    "reveal " + (real / "inst" / "060_a.wav").string(),
                                                    "open " + (real / "inst").string()}));
}

TEST_F(LibraryCommands, TextThatLooksLikeAnOptionStaysAPath) {
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  write_file(dir / "-R", "x");
  write_file(dir / "--help", "x");
  const Answer a = call("reveal_in_file_manager", {{"path", "-R"}});
  const Answer b = call("open_path_in_file_manager", {{"path", "--help"}});
  fs::current_path(cwd);
  EXPECT_TRUE(a.ok && b.ok);
  const std::string real = fs::canonical(dir.path()).string();
  EXPECT_EQ(files->calls, (std::vector<std::string>{"reveal " + real + "/-R", "open " + real + "/--help"}));
}

TEST_F(LibraryCommands, MissingPathsAndFailuresAnswerTheirTexts) {
  const std::string missing = (dir / "nowhere").string();
  struct Case {
    const char* command;
    nlohmann::json args;
    std::string error;
  };
  const Case cases[] = {
      {"open_path_in_file_manager", {{"path", missing}}, "folder not found: " + missing},
      {"reveal_in_file_manager", {{"path", missing}}, "not found: " + missing},
      {"open_path_in_file_manager", {{"path", ""}}, "folder not found: "},
      {"reveal_in_file_manager", nlohmann::json::object(),
       "invalid args `path` for command `reveal_in_file_manager`: command reveal_in_file_manager missing required key "
       "path"},
      {"open_path_in_file_manager", {{"path", 3}},
       "invalid args `path` for command `open_path_in_file_manager`: invalid type: integer `3`, expected a string"},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.error);
  }
  EXPECT_TRUE(files->calls.empty()) << "nothing is started";

  files->fail_with = "No such file or directory (os error 2)";
  EXPECT_EQ(call("open_path_in_file_manager", {{"path", dir.path().string()}}).text,
            "could not open folder: No such file or directory (os error 2)");
  write_file(dir / "f.txt", "x");
  EXPECT_EQ(call("reveal_in_file_manager", {{"path", (dir / "f.txt").string()}}).text,
            "could not open file manager: No such file or directory (os error 2)");
}

TEST_F(LibraryCommands, PathsHoldingNulAreNotFoundAndStartNothing) {
  // The part before the NUL exists, as a file and as a folder: the system would
  // have found it had the text reached it.
  write_file(dir / "real" / "file.wav", "x");
  const std::string file = (dir / "real" / "file.wav").string();
  const std::string folder = (dir / "real").string();
  struct Case {
    const char* command;
    std::string path;
    std::string error;
  };
  const std::string junk("\0junk", 5);
  const Case cases[] = {
      {"open_path_in_file_manager", folder + junk, "folder not found: " + folder + junk},
      {"open_path_in_file_manager", file + junk, "folder not found: " + file + junk},
      {"reveal_in_file_manager", file + junk, "not found: " + file + junk},
      {"reveal_in_file_manager", folder + std::string(1, '\0'), "not found: " + folder + std::string(1, '\0')},
      {"reveal_in_file_manager", std::string(1, '\0') + file, "not found: " + std::string(1, '\0') + file},
  };
  for (const Case& c : cases) {
    const Answer answer = call(c.command, {{"path", c.path}});
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_EQ(answer.text, c.error) << c.command;
  }
  EXPECT_TRUE(files->calls.empty()) << "nothing is opened or revealed";
}

TEST_F(LibraryCommands, AudioRootStatusOnFirstRunAndAfter) {
  fs::create_directories(audio);
  write_file(audio / ".DS_Store", "");  // hidden entries do not make a library
  write_file(dir / "resources" / "audio" / "chords" / "x" / "instrument.json", "{}");
  Answer status = call("get_audio_root_status");
  ASSERT_TRUE(status.ok) << status.text;
  EXPECT_EQ(status.text, R"({"fallback":true,"seenUserLibraryBefore":false,"path":")" + audio.string() + "\"}");

  write_file(audio / "chords" / "mine" / "instrument.json", "{}");
  ASSERT_TRUE(call("get_default_audio_folder").ok);  // finds the user's library again
  status = call("get_audio_root_status");
  EXPECT_EQ(status.json(), (nlohmann::json{{"fallback", false}, {"seenUserLibraryBefore", true}, {"path", audio.string()}}));

  // A later run that falls back still remembers the user's library.
  fs::remove_all(audio / "chords");
  paths_log::app_paths::testing::reset_for_tests();
  paths_log::app_paths::set_writable_root(writable);
  paths_log::app_paths::set_resource_root(dir / "resources");
  status = call("get_audio_root_status");
  EXPECT_EQ(status.json(), (nlohmann::json{{"fallback", true}, {"seenUserLibraryBefore", true}, {"path", audio.string()}}));
}

TEST_F(LibraryCommands, NoLibraryAtAll) {
  EXPECT_EQ(call("get_default_audio_folder").text, "null");
  EXPECT_EQ(call("get_audio_root_status").json(),
            (nlohmann::json{{"fallback", false}, {"seenUserLibraryBefore", false}, {"path", audio.string()}}));
}

TEST_F(LibraryCommands, DefaultAudioFolderIsCanonical) {
  write_file(dir / "real-library" / "bass" / "b" / "instrument.json", "{}");
  fs::create_directories(writable);
  fs::create_directory_symlink(dir / "real-library", audio);
  const Answer answer = call("get_default_audio_folder");
  ASSERT_TRUE(answer.ok);
  EXPECT_EQ(answer.json(), fs::canonical(dir / "real-library").string());
}

TEST_F(LibraryCommands, PickAudioFolderAnswersTheChoiceOrNull) {
  chooser->answers = {dir / "picked", std::nullopt, fs::path("/music/\xFF")};
  EXPECT_EQ(call("pick_audio_folder").json(), (dir / "picked").string());
  EXPECT_EQ(call("pick_audio_folder").text, "null");
  EXPECT_EQ(call("pick_audio_folder").json(), "/music/\xEF\xBF\xBD");
  EXPECT_EQ(chooser->titles, std::vector<std::string>(3, "Select audio folder"));

  // A chooser that goes away unanswered never leaves the task waiting.
  chooser->drop_unanswered = true;
  EXPECT_EQ(call("pick_audio_folder").text, "null");
}

}  // namespace
}  // namespace quiravo::testing
