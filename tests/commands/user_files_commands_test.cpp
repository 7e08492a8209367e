// The preset, MIDI-map and settings-file commands through the dispatcher over a
// scratch writable root and resources folder: the name rule, listings and their
// order files, renames that carry the order entry, loading precedence, the
// shipped application-preset tree, names that try to leave their folder, and
// saves that fail part-way (a file-size limit in a child process) leaving the
// previous file whole.
#include <unistd.h>

#include <chrono>

#include "command_fixture.h"
#include "common/rename_no_replace.h"
#include "library_content/user_presets.h"
#include "support/file_size_limit.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using nlohmann::json;

// The error text expected wherever a file is missing; os error 2 is ENOENT.
const std::string kNotFound = "No such file or directory (os error 2)";

// The fixture's paths mirror where the commands read and write: user files under .data-free in the
// writable root, shipped files under resources in the scratch dir. Tests compare these paths with
// command replies, so a change to the layout must change both.
class UserFileCommands : public CommandTest {
 protected:
  fs::path data = writable / ".data-free";
  // User-saved application presets live in the user subfolder, yet listings report their folder as
  // app_presets.
  fs::path app = data / "presets" / "app_presets" / "user";
  fs::path song = data / "presets" / "song_presets";
  fs::path fx = data / "presets" / "fx_presets";
  fs::path maps = data / "presets" / "midi_maps";
  fs::path shipped_fx = dir / "resources" / "fx_presets";
  fs::path shipped_app = dir / "resources" / "app_presets";

  // The reply text of a call that must succeed.
  std::string ok_text(const std::string& name, const json& args = json::object()) {
    const Answer answer = call(name, args);
    EXPECT_TRUE(answer.ok) << name << ": " << answer.text;
    return answer.text;
  }
  json ok_json(const std::string& name, const json& args = json::object()) {
    const std::string text = ok_text(name, args);
    // An empty reply becomes a null json instead of throwing a parse error.
    return text.empty() ? json() : json::parse(text);
  }
  std::string error_text(const std::string& name, const json& args) {
    const Answer answer = call(name, args);
    EXPECT_FALSE(answer.ok) << name << " " << args.dump();
    return answer.text;
  }
  // Runs one command in a child process whose files may not grow past a few
  // bytes, as a full disk would stop them; the reply comes back through a pipe.
  Answer call_with_small_file_limit(const std::string& name, const json& args) {
    // Running the call in a child keeps the file-size limit out of the test process.
    const auto out = in_child_with_file_limit(16, [&] {
      const Answer answer = call(name, args);
      return (answer.ok ? "1" : "0") + answer.text;
    });
    if (!out) return {false, "child gave no answer"};
    return {(*out)[0] == '1', out->substr(1)};
  }
};

// The names are sorted because directory_iterator gives no defined order.
std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Renaming a name onto itself runs the full name rule without moving any file. Surrounding
// whitespace and each trailing lower-case ".txt" are stripped, so "tune.txt.txt " gives "tune".
// "tune.TXT" is kept as given, and non-ASCII letters pass. Separators, control characters, colons,
// question marks, quotes, and names like " .hidden" or ".." are refused, with the raw argument
// quoted.
TEST_F(UserFileCommands, NameRuleOfRenames) {
  // A rename onto the same validated name answers that name and touches nothing.
  struct Case {
    std::string argument;
    bool ok;
    std::string reply;
  };
  const Case cases[] = {
      {"  tune.txt\t", true, "tune"},
      {"tune.txt.txt ", true, "tune"},
      {"tune.TXT", true, "tune.TXT"},
      {"naïve song", true, "naïve song"},
      {"", false, "preset name is empty"},
      {" \t ", false, "preset name is empty"},
      {".txt", false, "preset name is empty"},
      {" .hidden", false, "invalid preset name ' .hidden'"},
      {"..", false, "invalid preset name '..'"},
      {"a/b", false, "invalid preset name 'a/b'"},
      {"a\\b", false, "invalid preset name 'a\\b'"},
      {"a:b ", false, "invalid preset name 'a:b '"},
      {"a\tb", false, "invalid preset name 'a\tb'"},
      {"a\u0085b", false, "invalid preset name 'a\u0085b'"},
      {"what?", false, "invalid preset name 'what?'"},
      {"say \"hi\"", false, "invalid preset name 'say \"hi\"'"},
  };
  for (const Case& c : cases) {
    const Answer answer = call("rename_user_preset", {{"from", c.argument}, {"to", c.argument}});
    EXPECT_EQ(answer.ok, c.ok) << c.argument;
    // A success reply is a JSON string and is parsed before comparing; a failure's text is the
    // plain message.
    EXPECT_EQ(c.ok ? json::parse(answer.text).get<std::string>() : answer.text, c.reply) << c.argument;
  }
  // The first argument's fault is the one reported.
  EXPECT_EQ(error_text("rename_user_preset", {{"from", ""}, {"to", "a/b"}}), "preset name is empty");
  // No case created the data folder, so names are validated before any directory is made.
  EXPECT_FALSE(fs::exists(data));
}

// Names in the order file come first, in file order; the rest follow sorted, and a before D shows
// the sort ignores case. E.TXT, __x.txt, .h.txt, note.md, the folder and the order file itself are
// left out, and song presets follow the app presets.
TEST_F(UserFileCommands, ListingFollowsTheOrderFileAndARenameCarriesItsEntry) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "D.txt", "E.TXT", "__x.txt", ".h.txt", "note.md"})
    write_file(app / name, name);
  fs::create_directories(app / "folder.txt");
  // The order file mixes a CRLF ending, a # comment line, padding spaces, a .txt suffix and a //
  // tail. c appears twice but is listed once.
  const std::string order = "b\r\n# note\n  c.txt   // keep this\nc\n";
  write_file(app / "__order.txt", order);
  write_file(song / "s2.txt", "");
  write_file(song / "S1.txt", "");

  const json expected = json::array({{{"name", "b"}, {"folder", "app_presets"}},
                                      {{"name", "c"}, {"folder", "app_presets"}},
                                      {{"name", "a"}, {"folder", "app_presets"}},
                                      {{"name", "D"}, {"folder", "app_presets"}},
                                      {{"name", "S1"}, {"folder", "song_presets"}},
                                      {{"name", "s2"}, {"folder", "song_presets"}}});
  EXPECT_EQ(ok_json("list_user_presets"), expected);

  // " e.txt" validates to "e". The file still holding "c.txt" shows the preset was moved, not
  // rewritten.
  EXPECT_EQ(ok_json("rename_user_preset", {{"from", "c"}, {"to", " e.txt"}}), "e");
  // Only the first line naming c changes; "\r\n" ends become "\n".
  EXPECT_EQ(read_file(app / "__order.txt"), "b\n# note\n  e // keep this\nc\n");
  EXPECT_EQ(read_file(app / "e.txt"), "c.txt");
  EXPECT_FALSE(fs::exists(app / "c.txt"));
  EXPECT_EQ(ok_json("list_user_presets")[1]["name"], "e");

  // Song renames gain "_"; a folder without an order file gets none.
  EXPECT_EQ(ok_json("rename_user_preset", {{"from", "s2"}, {"to", "live.TXT"}, {"isSong", true}}), "_live");
  EXPECT_EQ(ok_json("rename_user_preset", {{"from", "S1"}, {"to", "_kept"}, {"isSong", true}}), "_kept");
  EXPECT_EQ(folder_names(song), (std::vector<std::string>{"_kept.txt", "_live.txt"}));
}

// Each refused or failed rename must leave the app folder's snapshot identical, order file
// included.
TEST_F(UserFileCommands, RefusedAndFailedRenamesChangeNothing) {
  write_file(app / "a.txt", "A");
  write_file(app / "b.txt", "B");
  write_file(app / "__order.txt", "b\na\n");
  const auto before = tree_snapshot(app);
  struct Case {
    std::string from, to, error;
  };
  // A 300-byte name passes the name rule but exceeds the file system's limit, so the rename fails
  // with ENAMETOOLONG (36).
  const std::string long_name(300, 'x');
  const Case cases[] = {
      {"a", "b.txt", "a preset called 'b' already exists"},
      {"zz", "y", "preset 'zz' not found"},
      {"a", long_name, "Failed to rename preset: File name too long (os error 36)"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text("rename_user_preset", {{"from", c.from}, {"to", c.to}}), c.error);
  EXPECT_EQ(tree_snapshot(app), before);
}

// A preset whose name is already at the length limit must still load and save over itself; 243,
// 249 and 255 bytes probe the top of that range.
TEST_F(UserFileCommands, APresetWithANameNearTheLongestAllowedCanBeSavedAgain) {
  // The file name with ".txt" is 243 to 255 bytes: the longest a file system
  // takes, and what a rename may give a preset.
  for (const std::size_t bytes : {243u, 249u, 255u}) {
    // Four bytes are kept for ".txt", so 255 gives a 251-character stem.
    const std::string name(bytes - 4, 'n');
    SCOPED_TRACE(bytes);
    write_file(app / "short.txt", "first");
    EXPECT_EQ(ok_json("rename_user_preset", {{"from", "short"}, {"to", name}}), name);
    EXPECT_EQ(ok_json("load_user_preset", {{"filename", name}}), "first");
    EXPECT_EQ(ok_json("save_user_preset", {{"filename", name}, {"content", "second"}}), (app / (name + ".txt")).string());
    EXPECT_EQ(ok_json("load_user_preset", {{"filename", name}}), "second");
    // The folder is cleared so each size starts again from a fresh short.txt.
    fs::remove_all(app);
  }
}

// rename_no_replace returns an errno value, EEXIST here, and both files keep their contents.
TEST_F(UserFileCommands, RenameNeverReplacesAFileThatAppearedMeanwhile) {
  // The target check and the rename are separate steps: the rename itself must refuse.
  write_file(app / "a.txt", "A");
  write_file(app / "b.txt", "B");
  EXPECT_EQ(rename_no_replace(app / "a.txt", app / "b.txt"), EEXIST);
  EXPECT_EQ(read_file(app / "a.txt"), "A");
  EXPECT_EQ(read_file(app / "b.txt"), "B");
}

TEST_F(UserFileCommands, SaveLoadAndDeleteUserPresets) {
  // JSON text, a CRLF ending and a two-byte UTF-8 character must all come back byte for byte.
  const std::string content = "{\"chords\": [1, 2]}\n\xc3\xa9\r\n";
  EXPECT_EQ(ok_json("save_user_preset", {{"filename", "mine"}, {"content", content}}), (app / "mine.txt").string());
  EXPECT_EQ(read_file(app / "mine.txt"), content);
  // "mine.txt" names the same file as "mine", while "mine.TXT" is a separate preset stored as
  // mine.TXT.txt.
  EXPECT_EQ(ok_json("save_user_preset", {{"filename", "mine.txt"}, {"content", "2"}}), (app / "mine.txt").string());
  EXPECT_EQ(ok_json("save_user_preset", {{"filename", "mine.TXT"}, {"content", "3"}}), (app / "mine.TXT.txt").string());
  EXPECT_EQ(ok_json("load_user_preset", {{"filename", "mine"}}), "2");

  // Loading prefers the app folder: "mine" resolves to the app copy ("2"), while a name found only
  // in the song folder loads from there.
  write_file(song / "mine.txt", "song");
  write_file(song / "only.txt", "song only");
  // The expected error shows these bytes are refused as invalid UTF-8 rather than returned.
  write_file(app / "bad.txt", "\xff\xfe");
  EXPECT_EQ(ok_json("load_user_preset", {{"filename", "mine.txt"}}), "2");
  EXPECT_EQ(ok_json("load_user_preset", {{"filename", "only"}}), "song only");
  // A missing preset's error names the file with .txt added.
  EXPECT_EQ(error_text("load_user_preset", {{"filename", "none"}}), "Failed to read preset file 'none.txt': " + kNotFound);
  EXPECT_EQ(error_text("load_user_preset", {{"filename", "bad"}}),
            "Failed to read preset file: stream did not contain valid UTF-8");

  // Deletion searches both folders. " only.txt " is trimmed and removed from the song folder,
  // "mine" is removed only from the app folder, and an absent name is not an error. The order file
  // is left unchanged throughout.
  write_file(app / "__order.txt", "only\nmine\n");
  EXPECT_EQ(ok_text("delete_user_preset", {{"filename", " only.txt "}}), "null");
  EXPECT_FALSE(fs::exists(song / "only.txt"));
  EXPECT_EQ(ok_text("delete_user_preset", {{"filename", "mine"}}), "null");
  EXPECT_FALSE(fs::exists(app / "mine.txt"));
  EXPECT_TRUE(fs::exists(song / "mine.txt"));
  EXPECT_EQ(ok_text("delete_user_preset", {{"filename", "never"}}), "null");
  EXPECT_EQ(error_text("delete_user_preset", {{"filename", "song/../x"}}), "invalid preset name 'song/../x'");
  EXPECT_EQ(read_file(app / "__order.txt"), "only\nmine\n");
}

// The command creates the app folder and returns the lowest free userNN.txt, so the gap at 02 is
// used before 04. Once 01 to 99 all exist, it falls back to user_ plus seconds since the epoch,
// which is checked against clock reads taken around the call.
TEST_F(UserFileCommands, NextPresetFileName) {
  EXPECT_EQ(ok_json("get_next_preset_filename"), "user01.txt");
  EXPECT_TRUE(fs::is_directory(app));
  write_file(app / "user01.txt", "");
  write_file(app / "user03.txt", "");
  EXPECT_EQ(ok_json("get_next_preset_filename"), "user02.txt");
  for (int n = 1; n <= 99; ++n) write_file(app / fmt::format("user{:02}.txt", n), "");
  const auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  };
  const long long before = seconds();
  const std::string name = ok_json("get_next_preset_filename");
  const long long after = seconds();
  ASSERT_TRUE(name.starts_with("user_") && name.ends_with(".txt")) << name;
  // substr drops the 5-byte "user_" and the 4-byte ".txt": "user_123.txt" has size 12, and
  // substr(5, 3) gives "123".
  const long long stamp = std::stoll(name.substr(5, name.size() - 9));
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);

  // Pointing the writable root at a regular file makes directory creation fail with ENOTDIR (20).
  write_file(dir / "file", "");
  // Cached paths are cleared so the new root takes effect.
  app_paths::testing::reset_for_tests();
  app_paths::set_writable_root(dir / "file");
  EXPECT_EQ(error_text("get_next_preset_filename", json::object()),
            "Failed to create user presets directory: Not a directory (os error 20)");
}

// FX presets get a .json suffix, which is not doubled when it is already given. App snapshots go
// under for_app_presets.
TEST_F(UserFileCommands, FxPresetsAndSnapshots) {
  EXPECT_EQ(ok_json("save_fx_preset", {{"name", "warm"}, {"content", "{\"a\":1}"}}), (fx / "warm.json").string());
  EXPECT_EQ(ok_json("save_fx_preset", {{"name", "cold.json"}, {"content", "{}"}}), (fx / "cold.json").string());
  EXPECT_EQ(ok_json("save_fx_app_preset", {{"name", "warm"}, {"content", "snap"}}),
            (fx / "for_app_presets" / "warm.json").string());
  EXPECT_EQ(read_file(fx / "warm.json"), "{\"a\":1}");
  write_file(shipped_fx / "warm.json", "shipped");
  write_file(shipped_fx / "hall.json", "hall");

  struct Case {
    std::string name;
    bool factory, snapshot;
    std::string reply;
  };
  // isFactory reads the shipped copy first (warm gives "shipped"); otherwise the user copy is
  // read. checkAppSnapshot prefers the snapshot over both. hall exists only as shipped yet loads
  // without isFactory, and cold, with no snapshot or shipped copy, falls back to the user file.
  const Case cases[] = {
      {"warm", true, false, "shipped"}, {"warm", false, false, "{\"a\":1}"}, {"warm.json", true, true, "snap"},
      {"warm", false, true, "snap"},    {"hall", false, false, "hall"},      {"cold", true, true, "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ok_json("load_fx_preset", {{"name", c.name}, {"isFactory", c.factory}, {"checkAppSnapshot", c.snapshot}}),
              c.reply)
        << c.name << c.factory << c.snapshot;
  }
  // When nothing matches, the error names the user file nope.json.
  EXPECT_EQ(error_text("load_fx_preset", {{"name", "nope"}, {"isFactory", false}, {"checkAppSnapshot", true}}),
            "Failed to read fx preset 'nope.json': " + kNotFound);
}

// Shipped presets come first, in the order given by _order.txt, then the rest. Underscore-prefixed
// names, non-JSON files and the bare ".json" are skipped, A.JSON counts despite its upper-case
// suffix, and snapshots under for_app_presets are not listed.
TEST_F(UserFileCommands, FxPresetListings) {
  for (const char* name : {"b.json", "A.JSON", "_hidden.json", "c.txt", ".json"}) write_file(shipped_fx / name, "{}");
  write_file(shipped_fx / "_order.txt", "b\n");
  write_file(fx / "mine.json", "{}");
  write_file(fx / "for_app_presets" / "snap.json", "{}");
  const json expected = json::array({{{"name", "b"}, {"is_factory", true}},
                                      {{"name", "A"}, {"is_factory", true}},
                                      {{"name", "mine"}, {"is_factory", false}}});
  EXPECT_EQ(ok_json("list_fx_presets"), expected);

  // A development checkout: both folders are ../public/fx_presets, listed once as shipped.
  app_paths::testing::reset_for_tests();
  write_file(dir / "public" / "fx_presets" / "dev.json", "{}");
  fs::create_directories(dir / "run");
  ScopedCwd cwd(dir / "run");
  EXPECT_EQ(ok_json("list_fx_presets"), json::array({{{"name", "dev"}, {"is_factory", true}}}));
  EXPECT_EQ(ok_json("list_app_presets"), json::array());
  EXPECT_EQ(error_text("load_factory_preset", {{"rel", "a"}}), "app presets directory unavailable");
}

// The shipped tree is walked recursively. The order file puts genre's whole subtree first, then z,
// then the unlisted a. user folders at any depth, .git and __old are skipped, and rel uses "/"
// without the .txt suffix.
TEST_F(UserFileCommands, ShippedApplicationPresetTree) {
  write_file(shipped_app / "a.txt", "A");
  write_file(shipped_app / "z.txt", "Z");
  write_file(shipped_app / "__order.txt", "genre // first\nz\n");
  write_file(shipped_app / "genre" / "s.txt", "S");
  write_file(shipped_app / "genre" / "deep" / "d.txt", "D");
  write_file(shipped_app / "user" / "u.txt", "U");
  write_file(shipped_app / "genre" / "user" / "u.txt", "U");
  write_file(shipped_app / ".git" / "g.txt", "G");
  write_file(shipped_app / "__old" / "o.txt", "O");
  // A link back to the top must not walk the tree again and again.
  fs::create_directory_symlink(shipped_app, shipped_app / "genre" / "loop");

  const json expected = json::array({{{"rel", "genre/deep/d"}, {"name", "d"}},
                                      {{"rel", "genre/s"}, {"name", "s"}},
                                      {{"rel", "z"}, {"name", "z"}},
                                      {{"rel", "a"}, {"name", "a"}}});
  EXPECT_EQ(ok_json("list_app_presets"), expected);

  EXPECT_EQ(ok_json("load_factory_preset", {{"rel", "genre/s"}}), "S");
  // A given extension is replaced, so "genre/deep/d.md" loads d.txt.
  EXPECT_EQ(ok_json("load_factory_preset", {{"rel", "genre/deep/d.md"}}), "D");
  EXPECT_EQ(error_text("load_factory_preset", {{"rel", "genre/none"}}), "Failed to read preset 'genre/none': " + kNotFound);
  // Empty, absolute, trailing-slash, double-slash and dot-segment paths, and one with an embedded
  // NUL, are all refused with the raw rel quoted. The three-argument string constructor keeps the
  // NUL byte.
  for (const std::string& rel : std::vector<std::string>{"", "/a", "a/", "genre//s", "../x", "genre/../a", ".", std::string("a\0b", 3)}) {
    EXPECT_EQ(error_text("load_factory_preset", {{"rel", rel}}), "invalid preset path '" + rel + "'") << rel;
  }
}

// MIDI maps are stored under the exact filename with no extension added. A failed load does not
// create the maps folder, and "pads.json" names a different, missing file.
TEST_F(UserFileCommands, MidiMapRoundTrip) {
  EXPECT_EQ(error_text("load_midi_map", {{"filename", "pads"}}), "Failed to read MIDI map file: " + kNotFound);
  EXPECT_FALSE(fs::exists(maps));
  const std::string content = "{\"60\": \"pad1\"}\n";
  EXPECT_EQ(ok_json("save_midi_map", {{"filename", "pads"}, {"content", content}}), (maps / "pads").string());
  EXPECT_EQ(folder_names(maps), std::vector<std::string>{"pads"});
  EXPECT_EQ(ok_json("load_midi_map", {{"filename", "pads"}}), content);
  EXPECT_EQ(error_text("load_midi_map", {{"filename", "pads.json"}}), "Failed to read MIDI map file: " + kNotFound);
}

TEST_F(UserFileCommands, SettingsFiles) {
  // With no file, load gives null, while an empty save loads back as "", which is distinct from
  // null. A stray .tmp file beside the target is ignored, and invalid UTF-8 loads as null rather
  // than failing. Save recreates the data folder after it has been removed.
  for (const std::string file : {"menu_settings", "fx_session", "midi_calibration"}) {
    const std::string save = "save_" + file, load = "load_" + file;
    const fs::path path = data / (file + ".json");
    EXPECT_EQ(ok_text(load), "null") << file;
    EXPECT_EQ(ok_text(save, {{"json", ""}}), "null");
    EXPECT_EQ(ok_json(load), "") << file;
    EXPECT_EQ(ok_text(save, {{"json", "abc"}}), "null");
    EXPECT_EQ(read_file(path), "abc");
    EXPECT_EQ(ok_json(load), "abc");
    write_file(fs::path(path.string() + ".tmp"), "left over");
    EXPECT_EQ(ok_json(load), "abc");
    write_file(path, "\xff");
    EXPECT_EQ(ok_text(load), "null") << file;
    fs::remove_all(data);
    EXPECT_EQ(ok_text(save, {{"json", "{\"x\": 1}"}}), "null");
    EXPECT_EQ(ok_json(load), "{\"x\": 1}");
  }
  // After the reset there is no writable data dir: saves fail with that message, while loads still
  // answer null.
  app_paths::testing::reset_for_tests();
  for (const std::string file : {"menu_settings", "fx_session", "midi_calibration"}) {
    EXPECT_EQ(error_text("save_" + file, {{"json", "{}"}}), "no writable data dir");
    EXPECT_EQ(ok_text("load_" + file), "null");
  }
}

// Each command refuses every path-like name with its own message. The whole scratch tree must stay
// unchanged, so neither canary nor the outside file is touched. The extra keys let one args object
// serve every command.
TEST_F(UserFileCommands, NamesThatWouldLeaveTheirFolderAreRefused) {
  write_file(data / "presets" / "canary.txt", "canary");
  write_file(data / "canary", "canary");
  write_file(dir / "x.txt", "outside");
  const auto before = tree_snapshot(dir.path());
  const std::string names[] = {"../x", "../../x.txt", (dir / "abs.txt").string(), "a/b", "a\\b", "..", "",
                               std::string("n\0/../../x", 10), "."};
  struct Command {
    const char* name;
    const char* key;
    const char* text;
  };
  const Command commands[] = {
      {"save_user_preset", "filename", "invalid preset name '{}'"},
      {"load_user_preset", "filename", "invalid preset name '{}'"},
      {"save_fx_preset", "name", "invalid preset name '{}'"},
      {"save_fx_app_preset", "name", "invalid preset name '{}'"},
      {"load_fx_preset", "name", "invalid preset name '{}'"},
      {"save_midi_map", "filename", "invalid MIDI map name '{}'"},
      {"load_midi_map", "filename", "invalid MIDI map name '{}'"},
  };
  for (const Command& command : commands) {
    for (const std::string& name : names) {
      json args = {{command.key, name}, {"content", "overwritten"}, {"isFactory", false}, {"checkAppSnapshot", true}};
      // fmt::runtime is needed because the format string comes from the table rather than a
      // literal.
      EXPECT_EQ(error_text(command.name, args), fmt::format(fmt::runtime(command.text), name)) << command.name << " " << name;
    }
  }
  EXPECT_EQ(tree_snapshot(dir.path()), before);
}

// Each save runs in a child whose files may not exceed 16 bytes, so writing 4096 bytes fails with
// EFBIG (27). Each command's error starts with its own prefix.
TEST_F(UserFileCommands, FailedSavesKeepThePreviousFile) {
  const std::string old_bytes = "old";
  const std::string big(4096, 'n');
  struct Case {
    const char* command;
    json args;
    fs::path file;
    std::string prefix;
  };
  const Case cases[] = {
      {"save_user_preset", {{"filename", "p"}, {"content", big}}, app / "p.txt", "Failed to write preset file: "},
      {"save_fx_preset", {{"name", "f"}, {"content", big}}, fx / "f.json", "Failed to write fx preset file: "},
      {"save_fx_app_preset", {{"name", "f"}, {"content", big}}, fx / "for_app_presets" / "f.json",
       "Failed to write fx app-preset file: "},
      {"save_midi_map", {{"filename", "m"}, {"content", big}}, maps / "m", "Failed to write MIDI map file: "},
      {"save_menu_settings", {{"json", big}}, data / "menu_settings.json", "write failed: "},
      {"save_fx_session", {{"json", big}}, data / "fx_session.json", "write failed: "},
      {"save_midi_calibration", {{"json", big}}, data / "midi_calibration.json", "write failed: "},
  };
  // Every target is seeded with old bytes first, so a save that truncated the file in place would
  // show up in the snapshot.
  for (const Case& c : cases) write_file(c.file, old_bytes);
  const auto before = tree_snapshot(dir.path());
  for (const Case& c : cases) {
    const Answer answer = call_with_small_file_limit(c.command, c.args);
    EXPECT_FALSE(answer.ok) << c.command;
    EXPECT_TRUE(answer.text.starts_with(c.prefix)) << answer.text;
    EXPECT_NE(answer.text.find("File too large (os error 27)"), std::string::npos) << answer.text;
  }
  // Old bytes everywhere and no temporary file left anywhere.
  EXPECT_EQ(tree_snapshot(dir.path()), before);
}

}  // namespace
}  // namespace quiravo::testing
