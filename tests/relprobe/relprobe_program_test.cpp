// The built relprobe program, run as the application and a user run it: exit
// statuses, the streams its lines go to, and the files it writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

#include <nlohmann/json.hpp>

#include "command_line.h"
#include "fixtures.h"
#include "shapes.h"
#include "tests/support/own_home.h"

namespace relprobe {
namespace {

using namespace test;
using namespace test::shapes;
namespace fs = std::filesystem;

// Outcome of one run: status is the exit code, or -1 when the spawn failed or the child did not
// exit normally, as after the kill below; out and err hold all the child wrote to each stream.
struct ProgramRun {
  int status = -1;
  std::string out;
  std::string err;
  bool timed_out = false;
};

// Runs the built program with its working folder set to cwd, input from /dev/null and both output
// streams sent to files in a fresh temporary folder, then returns the status and both files' text;
// that folder goes away on return, after both are read.
ProgramRun run_relprobe(const std::vector<std::string>& args, const fs::path& cwd) {
  TempDir streams;
  const fs::path out_path = streams / "out";
  const fs::path err_path = streams / "err";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The folder change happens in the child only, before exec, so the program resolves relative
  // paths such as public/audio from cwd while the test's own working folder is untouched.
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  // Any read from standard input sees end of file at once instead of waiting on a terminal.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> argv_store{RELPROBE_EXECUTABLE};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv = quiravo::testing::exec_pointers(argv_store);
  // The child's environment is built by environment_with around own_home of the streams folder,
  // which belongs to this run alone.
  std::vector<std::string> env_store = quiravo::testing::environment_with(quiravo::testing::own_home(streams.path()));
  std::vector<char*> env = quiravo::testing::exec_pointers(env_store);
  pid_t pid = 0;
  ProgramRun run;
  if (posix_spawn(&pid, RELPROBE_EXECUTABLE, &actions, nullptr, argv.data(), env.data()) == 0) {
    // A run that never ends (stuck on a pipe, say) is ended and fails its test.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int status = 0;
    // waitpid with WNOHANG returns 0 while the child still runs, so the loop polls every 20 ms
    // until it ends or the 120 s deadline passes.
    while (waitpid(pid, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        // SIGKILL cannot be caught, and the blocking waitpid after it reaps the child so its
        // status can be read.
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        run.timed_out = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  // The child has ended by now, so both files hold everything it wrote.
  run.out = read_text(out_path);
  run.err = read_text(err_path);
  return run;
}

// Help goes to standard output with status 0, argument errors to standard error with status 2, and
// failing to find what to analyse gives status 1; arguments are taken in order, so "-h" before
// "--nope" still shows help while "--nope" first is reported.
TEST(RelprobeProgram, UsageAndArgumentErrors) {
  TempDir cwd;
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {{"--help"}, 0, kUsageText, ""},
      {{"-h", "--nope"}, 0, kUsageText, ""},
      {{"--nope", "--help"}, 2, "", "unknown arg: --nope\n"},
      {{"--only"}, 2, "", "--only requires a value (e.g. synths/alien-radio)\n"},
      {{"--user-folder"}, 2, "", "--user-folder requires a path\n"},
      {{"--user-folder", (cwd / "none").string()}, 1, "", "user folder does not exist: " + (cwd / "none").string() + "\n"},
      {{}, 1, "", "ERROR: could not find public/audio (run from src-native/ or project root)\n"},
  };
  for (const auto& c : cases) {
    // The empty temporary folder has no public/audio, which gives the last case's error.
    const ProgramRun run = run_relprobe(c.args, cwd.path());
    EXPECT_EQ(run.status, c.status) << c.err;
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(RelprobeProgram, UserFolderIsAnalysedWithoutABanner) {
  TempDir dir;
  const fs::path folder = dir / "My Guitar";
  fs::create_directories(folder);
  // 060 has a drop and is detected; 062 stops abruptly and is skipped as hard-end, which gives the
  // "1/2 detected ... 1 skipped" line.
  write_mono_wav(folder / "060.wav", drop_and_decay());
  write_mono_wav(folder / "062.wav", abrupt_stop());
  write_text(folder / "instrument.json", "{\n  \"name\": \"g\",\n  \"gain\": 0\n}\n");
  // --only and --trims-only are not looked at when a user folder is given: the
  // full analysis runs (the trim merge would pass over a folder without samples.json).
  const ProgramRun run =
      run_relprobe({"--only", "synths/x", "--trims-only", "--user-folder", folder.string()}, dir.path());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "  " + folder.string() + ": 1/2 detected (0 fallback), 1 skipped (hard-end)\n");
  EXPECT_EQ(run.err, "");
  const auto samples = nlohmann::json::parse(read_text(folder / "samples.json"));
  // The release point is the start of the window two before the drop; the abrupt sample instead
  // gets an end_trim at its cut.
  EXPECT_EQ(samples["060"]["release_point"], kDropAt - 2 * kWindow);
  EXPECT_EQ(samples["062"]["end_trim"], kAbruptCut);
  EXPECT_EQ(samples["calc"], "w");
  // maxGain is inserted after the "gain" line, as edit_max_gain does it.
  EXPECT_EQ(read_text(folder / "instrument.json"), "{\n  \"name\": \"g\",\n  \"gain\": 0,\n  \"maxGain\": 6\n}\n");
}

TEST(RelprobeProgram, LibraryRunFromTheProjectRootOrOneLevelBelow) {
  TempDir project;
  const fs::path audio = project / "public" / "audio";
  fs::create_directories(audio / "guitars" / "nylon");
  fs::create_directories(audio / "synths" / "pad");
  write_mono_wav(audio / "guitars" / "nylon" / "060.wav", drop_and_decay());
  write_mono_wav(audio / "synths" / "pad" / "060.wav", held_to_end());
  // From one level below, "../public/audio" is tried first and wins over a
  // "public/audio" there.
  fs::create_directories(project / "native" / "public" / "audio" / "decoy");
  write_mono_wav(project / "native" / "public" / "audio" / "decoy" / "060.wav", held_to_end());

  // A dry run from one level below: folders are named through "../public/audio", the decoy is not
  // counted among the two, and no samples.json is written.
  const ProgramRun below = run_relprobe({"--dry-run"}, project / "native");
  EXPECT_EQ(below.status, 0);
  EXPECT_TRUE(below.out.starts_with("relprobe: 2 folder(s) under ../public/audio\n")) << below.out;
  EXPECT_NE(below.out.find("  ../public/audio/guitars/nylon (dry-run): 1/1 detected"), std::string::npos);
  EXPECT_FALSE(fs::exists(audio / "guitars" / "nylon" / "samples.json"));

  // --only names one folder below the root; only that folder is analysed and written.
  const ProgramRun only = run_relprobe({"--only", "guitars/nylon"}, project.path());
  EXPECT_EQ(only.status, 0);
  EXPECT_EQ(only.out, "relprobe: 1 folder(s) under public/audio\n"
                      "  public/audio/guitars/nylon: 1/1 detected (0 fallback), 0 skipped (hard-end)\n");
  EXPECT_TRUE(fs::exists(audio / "guitars" / "nylon" / "samples.json"));
  EXPECT_FALSE(fs::exists(audio / "synths" / "pad" / "samples.json"));

  // An --only path that does not exist is reported joined to the root, with status 1.
  const ProgramRun missing = run_relprobe({"--only", "guitars/steel"}, project.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "--only path not found: public/audio/guitars/steel\n");

  // An absolute --only value replaces the root; the banner still names the root.
  const fs::path pad = fs::canonical(audio / "synths" / "pad");
  // The dry run also prints one line per sample; the held tone is skipped as hard_end with
  // end_trim equal to kHeldFrames.
  const ProgramRun absolute = run_relprobe({"--only", pad.string(), "--dry-run"}, project.path());
  EXPECT_EQ(absolute.status, 0);
  EXPECT_EQ(absolute.out, "relprobe: 1 folder(s) under public/audio\n"
                          "  " + pad.string() + " (dry-run): 0/1 detected (0 fallback), 1 skipped (hard-end)\n"
                          "    060 -> skip=hard_end end_trim=" + std::to_string(kHeldFrames) + "\n");

  // An --only folder without audio is still handed over (and finds nothing to do).
  const ProgramRun empty = run_relprobe({"--only", "synths"}, project.path());
  EXPECT_EQ(empty.status, 0);
  // Only the banner is printed: "synths" holds no audio of its own, so no folder line follows.
  EXPECT_EQ(empty.out, "relprobe: 1 folder(s) under public/audio\n");

  // Without --force the nylon folder, which now has samples.json from the run above, is skipped
  // with a notice on standard output, while the pad folder is still analysed.
  const ProgramRun all = run_relprobe({}, project.path());
  EXPECT_EQ(all.status, 0);
  EXPECT_NE(all.out.find("  [skip exists] public/audio/guitars/nylon (use --force to overwrite)\n"), std::string::npos);
  EXPECT_NE(all.out.find("  public/audio/synths/pad: 0/1 detected (0 fallback), 1 skipped (hard-end)\n"),
            std::string::npos);
}

// Folders as anyone may leave them: a pipe in place of a file, a samples.json
// nested beyond what any reader follows. Each is reported and skipped, and the
// run ends.
TEST(RelprobeProgram, UnreadableFilesAreReportedAndTheRunEnds) {
  // 1.2 MB: 200,000 objects, each the only member of the one around it.
  std::string deep;
  // Each pass opens one object whose single member is "a"; the innermost value 1 and all the
  // closing braces follow after the loop.
  for (int i = 0; i < 200000; ++i) deep += "{\"a\":";
  deep += "1" + std::string(200000, '}');
  // Each case spoils one file in an otherwise good folder and names the text the error stream must
  // contain.
  const struct {
    const char* file;
    const char* text;  // null: a named pipe
    const char* reported;
  } cases[] = {
      {"samples.json", nullptr, "samples.json: not a regular file (left unchanged)"},
      {"instrument.json", nullptr, "instrument.json: not a regular file (left unchanged)"},
      {"062.wav", nullptr, "[decode fail] "},
      {"samples.json", deep.c_str(), "samples.json: recursion limit exceeded (left unchanged)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempDir dir;
    const fs::path folder = dir / "Guitar";
    fs::create_directories(folder);
    write_mono_wav(folder / "060.wav", drop_and_decay());
    write_mono_wav(folder / "062.wav", abrupt_stop());
    write_text(folder / "instrument.json", "{\n  \"name\": \"g\"\n}\n");
    // The file is removed first so the named pipe or new text can take its place.
    fs::remove(folder / c.file);
    if (c.text == nullptr) {
      // Opening a named pipe for reading waits for a writer that never comes; the timed_out check
      // catches a program that blocks on it.
      ASSERT_EQ(mkfifo((folder / c.file).c_str(), 0644), 0);
    } else {
      write_text(folder / c.file, c.text);
    }
    // --force makes the folder be analysed even where samples.json already exists.
    const ProgramRun run = run_relprobe({"--force", "--user-folder", folder.string()}, dir.path());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(c.reported), std::string::npos) << run.err;
    if (c.text != nullptr) {
      // A samples.json the program could not read is left byte for byte as it was.
      EXPECT_EQ(read_text(folder / c.file), c.text) << "never replaced";
    }
  }
  // Over a root of such folders the run goes on to the good one.
  TempDir project;
  const fs::path audio = project / "public" / "audio";
  for (const char* name : {"a_deep", "b_pipe", "c_good"}) {
    fs::create_directories(audio / name);
    write_mono_wav(audio / name / "060.wav", drop_and_decay());
  }
  write_text(audio / "a_deep" / "samples.json", deep);
  fs::remove(audio / "b_pipe" / "060.wav");
  ASSERT_EQ(mkfifo((audio / "b_pipe" / "060.wav").c_str(), 0644), 0);
  write_mono_wav(audio / "b_pipe" / "062.wav", abrupt_stop());
  const ProgramRun root = run_relprobe({"--force"}, project.path());
  ASSERT_FALSE(root.timed_out);
  EXPECT_EQ(root.status, 0) << root.err;
  EXPECT_NE(root.err.find("a_deep/samples.json: recursion limit exceeded"), std::string::npos) << root.err;
  EXPECT_NE(root.err.find("b_pipe/060.wav: not a regular file"), std::string::npos) << root.err;
  // The good folder is still analysed despite the errors in the other two.
  EXPECT_NE(root.out.find("public/audio/c_good: 1/1 detected"), std::string::npos) << root.out;
}

// Sidecars that are links to files elsewhere (the user's own, perhaps shared
// with other tools) are read but not written through; a link within the
// folder is.
TEST(RelprobeProgram, SidecarsLinkedFromElsewhereAreLeftAsTheyAre) {
  TempDir dir;
  const fs::path folder = dir / "Guitar";
  fs::create_directories(folder);
  fs::create_directories(dir / "elsewhere");
  write_mono_wav(folder / "060.wav", drop_and_decay());
  write_text(dir / "elsewhere" / "instrument.json", "{\n  \"name\": \"mine\",\n  \"gain\": 0\n}\n");
  write_text(dir / "elsewhere" / "samples.json", "{\"060\": {\"loop_start\": 1, \"loop_end\": 2}}");
  fs::create_symlink(dir / "elsewhere" / "instrument.json", folder / "instrument.json");
  // instrument.json is an absolute link and samples.json a relative one, both leading out of the
  // folder.
  fs::create_symlink("../elsewhere/samples.json", folder / "samples.json");

  const ProgramRun run = run_relprobe({"--force", "--user-folder", folder.string()}, dir.path());
  EXPECT_EQ(run.status, 0);
  // Both targets keep their text, both links stay links, and each refusal is reported on standard
  // error.
  EXPECT_EQ(read_text(dir / "elsewhere" / "instrument.json"), "{\n  \"name\": \"mine\",\n  \"gain\": 0\n}\n");
  EXPECT_EQ(read_text(dir / "elsewhere" / "samples.json"), "{\"060\": {\"loop_start\": 1, \"loop_end\": 2}}");
  EXPECT_TRUE(fs::is_symlink(folder / "instrument.json"));
  EXPECT_TRUE(fs::is_symlink(folder / "samples.json"));
  EXPECT_NE(run.err.find("ERROR writing " + (folder / "samples.json").string() +
                         ": a link that leads out of the folder (left unchanged)"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("ERROR writing maxGain to " + (folder / "instrument.json").string() +
                         ": a link that leads out of the folder (left unchanged)"),
            std::string::npos)
      << run.err;

  // Links to files beside them are written at their targets.
  fs::remove(folder / "instrument.json");
  fs::remove(folder / "samples.json");
  write_text(folder / "own.json", "{\n  \"name\": \"g\",\n  \"gain\": 0\n}\n");
  // A relative link to a file in the same folder is written at its target with no error, and the
  // link itself remains.
  fs::create_symlink("own.json", folder / "instrument.json");
  const ProgramRun beside = run_relprobe({"--force", "--user-folder", folder.string()}, dir.path());
  EXPECT_EQ(beside.err, "");
  EXPECT_NE(read_text(folder / "own.json").find("maxGain"), std::string::npos);
  EXPECT_TRUE(fs::is_symlink(folder / "instrument.json"));
}

// A folder link in the library may lead anywhere: nothing outside the library
// is written, however the folder is reached.
TEST(RelprobeProgram, NothingIsWrittenOutsideTheLibrary) {
  TempDir project;
  const fs::path audio = project / "public" / "audio";
  const fs::path outside = project / "outside" / "dir" / "inst";
  fs::create_directories(audio / "guitars" / "nylon");
  fs::create_directories(outside);
  write_mono_wav(audio / "guitars" / "nylon" / "060.wav", drop_and_decay());
  write_mono_wav(outside / "060.wav", drop_and_decay());
  write_text(outside / "instrument.json", "{\n  \"name\": \"theirs\",\n  \"gain\": 0\n}\n");
  write_text(outside / "samples.json", "{\"060\": {\"loop_start\": 1, \"loop_end\": 2}}");
  // linkdir leads straight to an instrument folder outside the library and linkparent to the
  // folder above it; entries_below then records everything outside before any run.
  fs::create_directory_symlink(outside, audio / "linkdir");
  fs::create_directory_symlink(outside.parent_path(), audio / "linkparent");
  const auto before = entries_below(project / "outside");

  // A plain scan reports one folder, so the links are not counted as library folders; naming a
  // link, a path through one or a path climbing with ".." through --only is refused with an error
  // line, yet the status stays 0.
  const struct {
    std::vector<std::string> args;
    const char* refused;  // the folder named in the error line; null: none is named
  } cases[] = {
      {{"--force"}, nullptr},
      {{"--force", "--trims-only"}, nullptr},
      {{"--force", "--only", "linkdir"}, "public/audio/linkdir"},
      {{"--force", "--only", "linkparent/inst"}, "public/audio/linkparent/inst"},
      {{"--force", "--trims-only", "--only", "linkdir"}, "public/audio/linkdir"},
      {{"--force", "--only", "../../outside/dir/inst"}, "public/audio/../../outside/dir/inst"},
  };
  for (const auto& c : cases) {
    std::string args;
    for (const std::string& arg : c.args) args += arg + " ";
    SCOPED_TRACE(args);
    const ProgramRun run = run_relprobe(c.args, project.path());
    ASSERT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.err;
    // Every entry outside, with its bytes and links, must match the snapshot taken before the
    // runs.
    EXPECT_TRUE(entries_below(project / "outside") == before) << "written outside the library";
    if (c.refused != nullptr) {
      // The refused folder is named as given, and the root it should lie within in canonical form.
      EXPECT_NE(run.err.find("  ERROR: " + std::string(c.refused) + " does not lie within " +
                             fs::canonical(audio).string() + " (left unchanged)\n"),
                std::string::npos)
          << run.err;
    } else {
      EXPECT_EQ(run.err, "");
      EXPECT_TRUE(run.out.starts_with("relprobe: 1 folder(s) under public/audio\n")) << run.out;
    }
  }
  // The library's own folder was analysed.
  EXPECT_TRUE(fs::exists(audio / "guitars" / "nylon" / "samples.json"));
}

TEST(RelprobeProgram, EmptyLibraryIsAnError) {
  TempDir project;
  fs::create_directories(project / "public" / "audio" / "empty");
  // A root whose only folder holds no audio gives status 1 and the error line alone.
  const ProgramRun run = run_relprobe({}, project.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "no instrument folders found under public/audio\n");
  EXPECT_EQ(run.out, "");
}

}  // namespace
}  // namespace relprobe
