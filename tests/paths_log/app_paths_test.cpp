// The path roots and the folders built from them: start-up sources of the roots,
// fallbacks without a writable root, the audio library search and its marker.
#include "paths_log/app_paths.h"

#include "common/debug_quote.h"
#include "support/scratch.h"

#include <gtest/gtest.h>

namespace quiravo::paths_log::app_paths {
namespace {

using quiravo::testing::RecordingLogger;
using quiravo::testing::TempDir;

// Each test starts and ends with the process-wide path state cleared, because the writable and
// resource roots accept only one store per process and would otherwise carry over from the
// previous test.
class AppPathsTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_for_tests(); }
  void TearDown() override { testing::reset_for_tests(); }
};

// A music folder gets "Quiravo" appended, a home folder gets "Music/Quiravo", and a fallback is
// taken as it is. Each case removes the highest source, so the last one, with nothing given,
// yields no root at all.
TEST(DefaultWritableRoot, PrefersMusicThenHomeThenFallback) {
  struct Case {
    OptPath music, home, fallback, expected;
  };
  const Case cases[] = {
      {"/m", "/h", "/f", "/m/Quiravo"},
      {std::nullopt, "/h", "/f", "/h/Music/Quiravo"},
      {std::nullopt, std::nullopt, "/f", "/f"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_writable_root(c.music, c.home, c.fallback), c.expected)
        << (c.music ? c.music->string() : "-") << " " << (c.home ? c.home->string() : "-");
  }
}

// parse_user_dirs_entry is given the home folder separately from the environment, so "$HOME"
// expands to "/home/ana" here.
TEST(UserDirs, ReadsTheMusicEntry) {
  const fs::path home = "/home/ana";
  struct Case {
    const char* text;
    OptPath expected;
  };
  // The accepted cases show the rules: leading blanks and spaces around "=" are allowed, a
  // trailing slash is dropped, the last of two matching lines wins, escaped quotes become plain
  // quotes, and "$HOME" alone is the home folder. A relative value, a longer variable name, a
  // missing closing quote, a commented line, a longer key and empty text all give no folder.
  const Case cases[] = {
      {"XDG_MUSIC_DIR=\"$HOME/Music\"\n", home / "Music"},
      {"# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n  XDG_MUSIC_DIR = \"/mnt/tunes/\"\n", fs::path("/mnt/tunes")},
      {"XDG_MUSIC_DIR=\"$HOME\"\n", home},
      {"XDG_MUSIC_DIR=\"$HOME/Musik\"\nXDG_MUSIC_DIR=\"$HOME/Musique\"\n", home / "Musique"},
      {"XDG_MUSIC_DIR=\"$HOME/My \\\"Songs\\\"\"\n", home / "My \"Songs\""},
      {"XDG_MUSIC_DIR=\"Music\"\n", std::nullopt},       // neither $HOME nor absolute
      {"XDG_MUSIC_DIR=\"$HOMEX/Music\"\n", std::nullopt},  // not the $HOME variable
      {"XDG_MUSIC_DIR=\"$HOME/Music\n", std::nullopt},     // unterminated
      {"#XDG_MUSIC_DIR=\"$HOME/Music\"\n", std::nullopt},
      {"XDG_MUSIC_DIRS=\"$HOME/Music\"\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_user_dirs_entry(c.text, "XDG_MUSIC_DIR", home), c.expected) << c.text;
}

// The file is looked up below XDG_CONFIG_HOME. Before the file exists there is no music folder;
// afterwards "$HOME/Audio" expands against the home folder passed in, giving tmp/home/Audio.
TEST(UserDirs, MusicFolderComesFromTheConfigFolder) {
  TempDir tmp;
  quiravo::testing::ScopedEnv config("XDG_CONFIG_HOME", (tmp / "cfg").c_str());
  EXPECT_EQ(xdg_music_dir(tmp / "home"), std::nullopt);
  quiravo::testing::write_file(tmp / "cfg/user-dirs.dirs", "XDG_MUSIC_DIR=\"$HOME/Audio\"\n");
  EXPECT_EQ(xdg_music_dir(tmp / "home"), tmp / "home/Audio");
}

// An absolute XDG_DATA_HOME is used whether or not a home is known. A relative one is ignored: the
// result becomes home/.local/share, or nothing when there is no home.
TEST(XdgDataHome, AbsoluteVariableElseBelowHome) {
  {
    quiravo::testing::ScopedEnv data("XDG_DATA_HOME", "/data");
    EXPECT_EQ(xdg_data_home(fs::path("/h")), fs::path("/data"));
    EXPECT_EQ(xdg_data_home(std::nullopt), fs::path("/data"));
  }
  {
    quiravo::testing::ScopedEnv data("XDG_DATA_HOME", "relative/data");
    EXPECT_EQ(xdg_data_home(fs::path("/h")), fs::path("/h/.local/share"));
    EXPECT_EQ(xdg_data_home(std::nullopt), std::nullopt);
  }
}

// For an executable in tmp/bin, tmp/share/quiravo is the installed layout. It is chosen only once
// it exists; until then the build-tree folder passed second is returned. With neither input there
// is no root.
TEST(ResourceRoot, InstalledLayoutBeatsTheBuildTree) {
  TempDir tmp;
  const fs::path exe = tmp / "bin/quiravo";
  EXPECT_EQ(default_resource_root(exe, tmp / "src/public"), tmp / "src/public");
  fs::create_directories(tmp / "share/quiravo");
  EXPECT_EQ(default_resource_root(exe, tmp / "src/public"), tmp / "share/quiravo");
  EXPECT_EQ(default_resource_root(std::nullopt, std::nullopt), std::nullopt);
}

// set_writable_root and set_resource_root return true only for the first store after a reset;
// later calls leave the stored value as it is.
TEST_F(AppPathsTest, OneTimeRootsKeepTheFirstStore) {
  EXPECT_EQ(writable_root(), std::nullopt);
  EXPECT_TRUE(set_writable_root(fs::path("/first")));
  EXPECT_FALSE(set_writable_root(fs::path("/second")));
  EXPECT_EQ(writable_root(), fs::path("/first"));

  // Storing "absent" is a store too: the root stays missing.
  EXPECT_TRUE(set_resource_root(std::nullopt));
  EXPECT_FALSE(set_resource_root(fs::path("/res")));
  EXPECT_EQ(resource_root(), std::nullopt);
  EXPECT_EQ(resource_path("audio"), std::nullopt);
}

// Both passes must give the same folders: a root that was never stored and a root stored as absent
// both fall back to paths relative to the working folder.
TEST_F(AppPathsTest, WithoutAWritableRootFoldersFallBackToTheCheckout) {
  RecordingLogger capture;
  for (bool stored_absent : {false, true}) {
    testing::reset_for_tests();
    if (stored_absent) set_writable_root(std::nullopt);
    EXPECT_EQ(data_dir(), std::nullopt);
    EXPECT_EQ(primary_audio_dir(), fs::path("../public/audio"));
    EXPECT_EQ(user_recordings_dir(), fs::path("../public/user_recordings"));
    EXPECT_EQ(presets_dir(PresetKind::AppPresets), fs::path("../public/app_presets/user"));
    EXPECT_EQ(presets_dir(PresetKind::SongPresets), fs::path("../public/song_presets"));
    EXPECT_EQ(presets_dir(PresetKind::SynthPresets), fs::path("../public/synth_presets"));
    EXPECT_EQ(presets_dir(PresetKind::FxPresets), fs::path("../public/fx_presets"));
    // The drum folder is asked for three times in each pass, yet only one warning is logged per
    // pass, so the fallback warning is once per process and not once per call.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(presets_dir(PresetKind::DrumPresets), fs::path("../public/drum_presets/user"));
  }
  // Once per process (the reset stands for a new process).
  const auto records = capture.records();
  // There is one record for each of the two passes; only the first record is checked in detail.
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].level, log::Level::Warn);
  EXPECT_EQ(records[0].target, "quiravo::app_paths");
  EXPECT_EQ(records[0].message,
            "[paths] no writable root resolved — drum grooves fall back to ../public/drum_presets/user instead of "
            "<Music>/Quiravo/presets/drum_presets/user");
}

// A stored empty root counts as present, so the folders are joined onto nothing and come out as
// bare relative names, not as the ../public fallbacks.
TEST_F(AppPathsTest, EmptyRootsGiveBareNames) {
  set_writable_root(fs::path(""));
  set_resource_root(fs::path(""));
  EXPECT_EQ(data_dir(), fs::path(".data-free"));
  EXPECT_EQ(primary_audio_dir(), fs::path("audio"));
  EXPECT_EQ(user_recordings_dir(), fs::path("user_recordings_free"));
  EXPECT_EQ(presets_dir(PresetKind::DrumPresets), fs::path(".data-free/presets/drum_presets/user"));
  EXPECT_EQ(resource_path("synth_presets/pad.json"), fs::path("synth_presets/pad.json"));
}

// With both roots stored, every user folder sits below the writable root and every factory folder
// below the resource root.
TEST_F(AppPathsTest, FoldersBelowPresentRoots) {
  RecordingLogger capture;
  set_writable_root(fs::path("/w"));
  set_resource_root(fs::path("/r"));
  EXPECT_EQ(data_dir(), fs::path("/w/.data-free"));
  EXPECT_EQ(primary_audio_dir(), fs::path("/w/audio"));
  EXPECT_EQ(user_recordings_dir(), fs::path("/w/user_recordings_free"));
  EXPECT_EQ(resource_path("audio"), fs::path("/r/audio"));
  // An absolute argument to resource_path is returned unchanged instead of being placed below
  // "/r".
  EXPECT_EQ(resource_path("/elsewhere/x"), fs::path("/elsewhere/x"));

  struct Case {
    PresetKind kind;
    fs::path writable;
    OptPath factory;
  };
  // App and drum presets use a "user" subfolder on the writable side. Song presets have no factory
  // folder at all.
  const Case cases[] = {
      {PresetKind::AppPresets, "/w/.data-free/presets/app_presets/user", fs::path("/r/app_presets")},
      {PresetKind::SongPresets, "/w/.data-free/presets/song_presets", std::nullopt},
      {PresetKind::DrumPresets, "/w/.data-free/presets/drum_presets/user", fs::path("/r/drum_presets")},
      {PresetKind::SynthPresets, "/w/.data-free/presets/synth_presets", fs::path("/r/synth_presets")},
      {PresetKind::FxPresets, "/w/.data-free/presets/fx_presets", fs::path("/r/fx_presets")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(presets_dir(c.kind), c.writable);
    EXPECT_EQ(factory_presets_dir(c.kind), c.factory);
  }
  EXPECT_TRUE(capture.records().empty());  // no fallback warning with a root
}

// Without a stored resource root, factory folders are absent, even for kinds that have one once a
// root is stored.
TEST_F(AppPathsTest, FactoryPresetsNeedAResourcesFolder) {
  EXPECT_EQ(factory_presets_dir(PresetKind::FxPresets), std::nullopt);
}

// Unlike the one-time roots, this root can be replaced: the last value set wins, and setting
// nothing clears it.
TEST_F(AppPathsTest, SecondAudioRootIsReplaceable) {
  EXPECT_EQ(second_audio_root(), std::nullopt);
  set_second_audio_root(fs::path("/a"));
  set_second_audio_root(fs::path("/b"));
  EXPECT_EQ(second_audio_root(), fs::path("/b"));
  set_second_audio_root(std::nullopt);
  EXPECT_EQ(second_audio_root(), std::nullopt);
}

// resolve_audio_location returns "lib/audio" because "lib" itself has no category folder, but
// returns "flat" itself because "flat/bass" exists, even though "flat" also has an audio
// subfolder. A category name that is a regular file does not count, and a missing folder gives
// nothing.
TEST(AudioLocation, ResolvesChosenFolders) {
  TempDir tmp;
  fs::create_directories(tmp / "lib/audio/melody");
  fs::create_directories(tmp / "flat/bass");
  fs::create_directories(tmp / "flat/audio/misc");
  quiravo::testing::write_file(tmp / "fileonly/chords", "not a folder");
  fs::create_directories(tmp / "real/chords");
  fs::create_directories(tmp / "linked");
  fs::create_directory_symlink(tmp / "real/chords", tmp / "linked/chords");

  EXPECT_EQ(resolve_audio_location(tmp / "lib"), tmp / "lib/audio");
  EXPECT_EQ(resolve_audio_location(tmp / "flat"), tmp / "flat");
  EXPECT_EQ(resolve_audio_location(tmp / "fileonly"), std::nullopt);
  EXPECT_EQ(resolve_audio_location(tmp / "missing"), std::nullopt);
  // The system would see only "flat": the text names another folder.
  EXPECT_EQ(resolve_audio_location((tmp / "flat").string() + std::string("\0/x", 3)), std::nullopt);
  EXPECT_TRUE(has_category_folders(tmp / "linked"));  // links are followed
  EXPECT_FALSE(has_category_folders(tmp / "fileonly"));
}

// Existing paths are compared after resolving ".", "..", trailing slashes and symlinks, so
// "link/b" matches "a/b". A missing second path never matches.
TEST(AudioLocation, SameLocationComparesCanonicalForms) {
  TempDir tmp;
  fs::create_directories(tmp / "a/b");
  fs::create_directory_symlink(tmp / "a", tmp / "link");
  EXPECT_FALSE(same_location(tmp / "a", std::nullopt));
  EXPECT_TRUE(same_location(tmp / "a/./b", tmp / "a/b"));
  EXPECT_TRUE(same_location(tmp / "link/b", tmp / "a/b"));
  EXPECT_TRUE(same_location(tmp / "a/b/../b", tmp / "a/b/"));
  EXPECT_FALSE(same_location(tmp / "a", tmp / "a/b"));
  // Paths that do not exist are compared as written, component by component.
  EXPECT_TRUE(same_location("/no/such//place/", fs::path("/no/such/place")));
  EXPECT_FALSE(same_location("/no/such/place", fs::path("/no/such/other")));
}

// Plain POSIX paths pass through unchanged. Only the verbatim drive form and the verbatim UNC form
// lose their prefix; the UNC form is turned back into a "\\server" path.
TEST(VerbatimPrefix, StripsExtendedFormsOnly) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"/Users/ana/Music/Quiravo", "/Users/ana/Music/Quiravo"},
      {"/", "/"},
      {R"(\\?\C:\Quiravo\audio)", R"(C:\Quiravo\audio)"},
      {R"(\\?\UNC\server\share\x)", R"(\\server\share\x)"},
      {R"(\\?\1:\x)", R"(\\?\1:\x)"},   // not a drive letter
      {R"(\\?\C:x)", R"(\\?\C:x)"},     // no backslash after the colon
      {R"(\\?\C:\)" + std::string(300, 'a'), R"(\\?\C:\)" + std::string(300, 'a')},  // too long to shorten
      {std::string("/bad\xff") + "utf8", std::string("/bad\xff") + "utf8"},
  };
  for (const Case& c : cases) EXPECT_EQ(strip_verbatim_prefix(c.in).native(), c.out) << c.in;
  // Two stacked verbatim prefixes are both removed.
  EXPECT_EQ(strip_verbatim_path_text(R"(\\?\\\?\C:\x)"), R"(C:\x)");
  EXPECT_EQ(strip_verbatim_path_text("/plain"), "/plain");
}

// A library tree in a scratch folder: writable root, resources, a working folder
// whose "../public/audio" is the development library.
class FindAudioDirTest : public AppPathsTest {
 protected:
  // The writable root is tmp/home/Music/Quiravo and the resources are tmp/share/quiravo. With the
  // working folder set to tmp/work, "../public/audio" names tmp/public/audio.
  fs::path writable() const { return tmp_ / "home/Music/Quiravo"; }
  fs::path resources() const { return tmp_ / "share/quiravo"; }
  // find_audio_dir writes this marker only when it picks the user's own library.
  fs::path marker() const { return writable() / ".data-free/audio_library_seen"; }
  // Creating chords/Piano gives the folder a category folder, which is what the search looks for.
  void fill(const fs::path& audio) { fs::create_directories(audio / "chords/Piano"); }

  TempDir tmp_;
};

// A user audio folder that holds only dot-entries is not a library, so the search falls through to
// the shipped one. It does not even create the .data-free folder, because no marker is written.
TEST_F(FindAudioDirTest, HiddenEntriesOnlyDoNotMakeALibrary) {
  quiravo::testing::write_file(writable() / "audio/.DS_Store", "");
  fs::create_directories(writable() / "audio/.hidden");
  fill(resources() / "audio");
  set_writable_root(writable());
  set_resource_root(resources());

  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(*found, resources() / "audio");
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Shipped);
  EXPECT_FALSE(fs::exists(marker()));
  EXPECT_FALSE(fs::exists(writable() / ".data-free"));
}

// The user's audio folder is a symlink to the shipped one. The search compares resolved locations,
// so it reports Shipped and writes no marker.
TEST_F(FindAudioDirTest, AUserLibraryThatLinksToTheShippedOneIsTheShippedOne) {
  fill(resources() / "audio");
  fs::create_directories(writable());
  fs::create_directory_symlink(resources() / "audio", writable() / "audio");
  set_writable_root(writable());
  set_resource_root(resources());

  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok()) << found.error().message;
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Shipped);
  EXPECT_FALSE(fs::exists(marker())) << "the user has no library of their own yet";
}

// Neither library exists yet in the first table. The cases show that the match is done per path
// component: "audio2" lies outside even though its name starts with "audio". "..", "." and a
// trailing slash are folded first, so shipped/../../quiravo/audio/x climbs to share and comes back
// inside.
TEST_F(FindAudioDirTest, WhatLiesInTheShippedLibrary) {
  set_writable_root(writable());
  set_resource_root(resources());
  const fs::path shipped = resources() / "audio";
  const struct {
    fs::path path;
    bool inside;
  } cases[] = {
      {shipped, true},
      {shipped / "", true},
      {shipped / "chords/pianos/Grand/instrument.json", true},
      {resources() / "./audio/chords/../bass/filemap.json", true},
      {shipped / "../audio2/chords/instrument.json", false},
      {resources() / "audio2/chords", false},
      {resources() / "amps/model.nam", false},
      {resources(), false},
      {shipped / "../../quiravo/audio/x", true},
      {writable() / "audio/chords/pianos/Grand/instrument.json", false},
      {"audio/chords", false},
  };
  // Nothing of either library exists yet: the paths are judged as written.
  for (const auto& c : cases) EXPECT_EQ(lies_in_shipped_audio_dir(c.path), c.inside) << c.path;

  // Links that reach the shipped folder from the user's side, and some that do not.
  const fs::path mine = writable() / "audio/chords/pianos";
  // Only the Grand instrument is created in the shipped library; Ghost.json and a bass folder are
  // never made, so some of the links below dangle.
  quiravo::testing::write_file(shipped / "chords/pianos/Grand/instrument.json", "{}");
  fs::create_directories(mine / "Mine");
  fs::create_directories(mine / "Ghost");
  fs::create_directories(tmp_ / "Elsewhere");
  fs::create_directory_symlink(shipped, tmp_ / "Linked Library");
  fs::create_directory_symlink(shipped / "chords/pianos/Grand", mine / "Linked_Grand");
  fs::create_directory_symlink(shipped / "chords", tmp_ / "keys");
  fs::create_directory_symlink(resources(), tmp_ / "res");
  // The relative link lies in tmp/home/Music/Quiravo/audio. Four ".." steps lead from there to
  // tmp, and the rest names share/quiravo/audio/bass, a folder the shipped library does not have.
  fs::create_directory_symlink("../../../../share/quiravo/audio/bass", writable() / "audio/bass");
  fs::create_directory_symlink(tmp_ / "Elsewhere", mine / "Other");
  // This link lies inside the shipped library but points out of it. Judged by where it is written,
  // it is inside; the folder it names is judged as outside.
  fs::create_directory_symlink(tmp_ / "Elsewhere", shipped / "chords/outside");
  fs::create_symlink(shipped / "chords/pianos/Grand/instrument.json", mine / "Mine/instrument.json");
  fs::create_symlink(shipped / "chords/pianos/Ghost.json", mine / "Ghost/instrument.json");
  const struct {
    const char* what;
    fs::path path;
    bool inside;
  } linked[] = {
      {"a second location that links to it", tmp_ / "Linked Library", true},
      {"a file below such a link", tmp_ / "Linked Library/chords/pianos/Grand/instrument.json", true},
      {"a file to be made below such a link", tmp_ / "Linked Library/chords/new/filemap.json", true},
      {"an instrument folder that links into it", mine / "Linked_Grand/instrument.json", true},
      {"a file that links into it", mine / "Mine/instrument.json", true},
      {"a dangling file link into it", mine / "Ghost/instrument.json", true},
      {"a relative link to a folder it lacks", writable() / "audio/bass/Synth/instrument.json", true},
      {"\"..\" after a link into it", tmp_ / "keys/../bass/x.json", true},
      {"\"..\" after a link into it, leaving it", tmp_ / "keys/../../amps/model.nam", false},
      {"a link to the resources folder", tmp_ / "res/audio/chords/x.json", true},
      {"a link to the resources folder, outside audio", tmp_ / "res/amps/model.nam", false},
      {"a link of the user's to another folder", mine / "Other/instrument.json", false},
      {"the user's own folder beside the links", mine / "Mine", false},
      {"a link out of it, as written", shipped / "chords/outside/x.json", true},
      {"the folder that link names", tmp_ / "Elsewhere/x.json", false},
  };
  // The ".." cases show that ".." is applied after following a link. "keys/.." leads to the
  // shipped folder, so bass is inside, whereas lexically tmp/keys/../bass would be tmp/bass.
  for (const auto& c : linked) EXPECT_EQ(lies_in_shipped_audio_dir(c.path), c.inside) << c.what << ": " << c.path;

  // A shipped folder that is gone changes no answer: the links into it dangle.
  fs::remove_all(resources());
  for (const auto& c : cases) EXPECT_EQ(lies_in_shipped_audio_dir(c.path), c.inside) << "gone: " << c.path;
  EXPECT_TRUE(lies_in_shipped_audio_dir(tmp_ / "Linked Library/chords/x.json"));
  EXPECT_FALSE(lies_in_shipped_audio_dir(mine / "Other/instrument.json"));
  // The error names the rejected path and points to the user's own library, writable()/audio, as
  // the place to copy instruments into.
  EXPECT_EQ(shipped_library_change_error(shipped / "chords/x.json").message,
            (shipped / "chords/x.json").string() +
                " belongs to the instrument library shipped with the application, which cannot be changed: copy the "
                "instruments into your own library (" + (writable() / "audio").string() + ") first");
}

// The kind stays Undetermined until the first search. When the user's library wins over the
// shipped one, an empty marker is created.
TEST_F(FindAudioDirTest, PrimaryLibraryWritesTheMarkerOnce) {
  RecordingLogger capture;
  fill(writable() / "audio");
  fill(resources() / "audio");
  set_writable_root(writable());
  set_resource_root(resources());
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Undetermined);

  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, writable() / "audio");
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Primary);
  ASSERT_TRUE(fs::is_regular_file(marker()));
  EXPECT_EQ(fs::file_size(marker()), 0u);

  quiravo::testing::write_file(marker(), "kept");  // a later call must leave it alone
  // The second search still succeeds, and because the marker already exists it is not rewritten;
  // "kept" proves that.
  ASSERT_TRUE(find_audio_dir().ok());
  EXPECT_EQ(quiravo::testing::read_file(marker()), "kept");

  const auto records = capture.records();
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records[0].level, log::Level::Info);
  // The "found" message is logged under the sample loader's target, with the path in debug-quoted
  // form.
  EXPECT_EQ(records[0].target, "quiravo::sample_loader::attach");
  EXPECT_EQ(records[0].message, "Found audio directory: " + debug_quote(writable() / "audio"));
}

// A given library (a driver's --library) is the library while it is set, even
// beside a user library of the user's own, and leaves no marker; cleared, the
// search is as before.
TEST_F(FindAudioDirTest, AGivenLibraryIsTheLibraryWhileItIsSet) {
  fill(writable() / "audio");
  fill(resources() / "audio");
  fs::create_directories(tmp_ / "given");  // empty: still the library
  set_writable_root(writable());
  set_resource_root(resources());

  // A given root wins over both the filled user library and the shipped library. primary_audio_dir
  // reports it too, and no marker is written for it.
  set_given_audio_root(tmp_ / "given");
  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, tmp_ / "given");
  EXPECT_EQ(primary_audio_dir(), tmp_ / "given");
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Primary);
  EXPECT_FALSE(fs::exists(marker()));

  // A given root that is the shipped folder is classed as Shipped, not as Primary.
  set_given_audio_root(resources() / "audio");
  EXPECT_EQ(find_audio_dir().value_or(fs::path()), resources() / "audio");
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Shipped);

  // Clearing the given root brings back the normal search, where the filled user library wins
  // again.
  set_given_audio_root(std::nullopt);
  EXPECT_EQ(find_audio_dir().value_or(fs::path()), writable() / "audio");
  EXPECT_EQ(primary_audio_dir(), writable() / "audio");
}

// With no writable root, the development folder is returned as the relative "../public/audio",
// exactly as written, and classed Primary. No data folder is created in either the working folder
// or its parent.
TEST_F(FindAudioDirTest, DevelopmentFolderIsPrimaryWithoutAWritableRoot) {
  fill(tmp_ / "public/audio");
  fs::create_directories(tmp_ / "work");
  quiravo::testing::ScopedCwd cwd(tmp_ / "work");

  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, fs::path("../public/audio"));
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Primary);
  EXPECT_FALSE(fs::exists(tmp_ / "work/.data-free"));
  EXPECT_FALSE(fs::exists(tmp_ / ".data-free"));
}

// Once a writable root is stored, the development folder is classed Other, even though the user's
// own audio folder is empty. No marker is written.
TEST_F(FindAudioDirTest, DevelopmentFolderIsOtherBesideAnEmptyUserLibrary) {
  fs::create_directories(writable() / "audio");
  fill(tmp_ / "public/audio");
  fs::create_directories(tmp_ / "work");
  quiravo::testing::ScopedCwd cwd(tmp_ / "work");
  set_writable_root(writable());

  const auto found = find_audio_dir();
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, fs::path("../public/audio"));
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Other);
  EXPECT_FALSE(fs::exists(marker()));
}

// The user's "audio" is a regular file, so every candidate fails.
TEST_F(FindAudioDirTest, NothingFoundListsEveryCandidate) {
  fs::create_directories(tmp_ / "work");
  quiravo::testing::ScopedCwd cwd(tmp_ / "work");
  set_writable_root(writable());
  set_resource_root(resources());
  quiravo::testing::write_file(writable() / "audio", "a file, not a folder");

  const auto found = find_audio_dir();
  ASSERT_FALSE(found.ok());
  const std::string& text = found.error().message;
  const std::string expected_start = "Could not find audio directory. Tried: [" + debug_quote(writable() / "audio") +
                                     ", " + debug_quote(resources() / "audio") + ", ";
  // Only the first two candidates and the last one are checked exactly; whatever the list holds in
  // between is not pinned down.
  EXPECT_EQ(text.substr(0, expected_start.size()), expected_start);
  EXPECT_TRUE(text.ends_with(", \"../public/audio\"]")) << text;
  // A failed search leaves the kind Undetermined.
  EXPECT_EQ(audio_root_kind(), AudioRootKind::Undetermined);
}

}  // namespace
}  // namespace quiravo::paths_log::app_paths
