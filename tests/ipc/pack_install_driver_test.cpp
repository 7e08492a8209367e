// install_quiravo_pack through the headless driver over a scratch library:
// where each kind of pack goes, whole SATB sets and hi/lo pairs and the
// refusals of incomplete ones, libraryPath rules, packs already in the library
// or already installed, copies across file systems, a copy cut short by a full
// disk (the set stays whole where it was), installs running together or beside
// a second-location scan, and a pack whose tone another folder has; a new user
// without a library of their own, packs and folders reached through links,
// installs cut short by a killed process, packs whose names are near the file
// system's limit, and a full disk.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_registry.h"
#include "common/unicode.h"
#include "library_content/quiravo_install.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "support/file_size_limit.h"
#include "support/pack_writer.h"
#include "support/tiny_fs.h"
#include "support/eventually.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using nlohmann::json;

// One driver session over a library, as `quiravo-dev ipc --library ROOT` runs
// it; each call answers its own line (events are passed over).
class Driver {
 public:
  // Boots a session on the library `root`, as the `--library` option would. If start-up fails, the
  // output printed so far is shown with the failure.
  explicit Driver(const fs::path& root) : session_(out_, dev::DriverBoot{root, nullptr, {}}) {
    EXPECT_TRUE(session_.started()) << out_.str();
  }
  // Returns an empty JSON value when the line printed no answer, so callers that index into the
  // result see null rather than crashing.
  json call(const std::string& name, const json& args = json::object()) {
    const std::vector<json> answers = calls({{name, args}});
    return answers.empty() ? json() : answers.front();
  }
  // Sent one after another without waiting, so task commands run side by side.
  std::vector<json> calls(const std::vector<std::pair<std::string, json>>& lines) {
    // Each line is built as {"cmd", "args"}. `wait_idle` then waits for task commands running in
    // the background, so all of their answers are printed before the output is read.
    for (const auto& [name, args] : lines) session_.run_line(json({{"cmd", name}, {"args", args}}).dump());
    session_.wait_idle();
    std::vector<json> answers;
    // Only the text after `consumed_` is read, so answers from earlier calls are never returned
    // twice. The stream is not cleared; the offset simply moves forward.
    std::istringstream reader(out_.str().substr(consumed_));
    consumed_ = out_.str().size();
    for (std::string line; std::getline(reader, line);) {
      // Events are skipped. The raw text of each answer is kept so that a test can check key
      // order, which is lost once the text is parsed.
      json parsed = json::parse(line);
      if (parsed.contains("event")) continue;
      answers.push_back(std::move(parsed));
      last_line_ = line;
    }
    return answers;
  }
  // Wraps the pack path as the command's single `path` argument.
  json install(const fs::path& pack) { return call("install_quiravo_pack", {{"path", pack.string()}}); }
  // The last answer as printed (its keys in the order sent).
  const std::string& last_line() const { return last_line_; }

 private:
  // Declared before `session_`, so it is constructed first and is ready when the session writes to
  // it (members are built in declaration order).
  std::ostringstream out_;
  dev::DriverSession session_;
  // Byte offset into `out_` up to which lines have already been handed out.
  std::size_t consumed_ = 0;
  std::string last_line_;
};

// Serialises the sidecar fields in the key order nlohmann::json stores them.
std::string instrument_json(const json& fields) { return fields.dump(); }

// A pack of an instrument.json and one numbered sample (with `padding` bytes
// more, to make the pack as large as a test needs).
void write_pack(const fs::path& at, const json& instrument, std::size_t padding = 0) {
  // The sample is "RIFF" followed by `padding` 'x' bytes, so it is 4 + padding bytes long. That
  // size is what the file-size-limit tests rely on.
  write_file(at, pack_of({{"instrument.json", instrument_json(instrument)},
                          {"060_C4.wav", "RIFF" + std::string(padding, 'x')}}));
}

// The pack files anywhere below `folder`.
std::size_t packs_in(const fs::path& folder) {
  std::size_t packs = 0;
  // Counts files ending in ".quiravo" at any depth; the bool adds as 0 or 1. The iterator throws
  // if `folder` does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) packs += entry.path().extension() == ".quiravo";
  return packs;
}

class PackInstallDriver : public ::testing::Test {
 protected:
  // Every test gets fresh path settings: a writable root under the temp dir, with resources beside
  // it. `audio/chords` is created so that the library exists before any driver starts.
  PackInstallDriver() {
    app_paths::testing::reset_for_tests();
    app_paths::set_writable_root(writable);
    app_paths::set_resource_root(dir / "resources");
    fs::create_directories(audio / "chords");
  }
  // Empties the live registry and resets the paths, so no instrument or root from this test
  // reaches the next one.
  ~PackInstallDriver() override {
    catalogue::replace_registry({});
    app_paths::testing::reset_for_tests();
  }

  // Choir/<S>/<S-name>, Choir/A/A.quiravo, ... with each voice's tone 400 + its index.
  void write_choir(const fs::path& set, const std::vector<std::string>& parts, const std::string& s_name = "S.quiravo",
                   std::size_t t_padding = 0) {
    // Runs in the fixed order S, A, T, B, so the tones are S 400, A 401, T 402 and B 403. Voices
    // missing from `parts` are not written.
    const std::vector<std::string> all{"S", "A", "T", "B"};
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (std::find(parts.begin(), parts.end(), all[i]) == parts.end()) continue;
      const json voice = {{"coreTone", 400 + i}, {"category", "vocals"}, {"name", "Choir " + all[i]}};
      // Only S takes the chosen file name, and only T takes the padding. That makes T the one copy
      // large enough to pass a small file-size limit.
      write_pack(set / all[i] / (all[i] == "S" ? s_name : all[i] + ".quiravo"), voice, all[i] == "T" ? t_padding : 0);
    }
  }

  // Must stay declared first: `writable`, `audio` and `incoming` are all built from it.
  TempDir dir;
  fs::path writable = dir / "Quiravo";
  fs::path audio = writable / "audio";
  fs::path incoming = dir / "Downloads";
};

TEST_F(PackInstallDriver, EachCategoryGoesToItsFolderAndJoinsTheMenu) {
  // Traced from the cases: an "id" that is a non-empty string is kept; otherwise the stem is used
  // ("Warm" has an empty id and gets "Warm"). "bass" and "melody" go to `<category>/imported`,
  // "pads" to `chords/pads`, and a missing, empty or numeric category to `chords/imported`.
  const struct {
    const char* stem;
    json instrument;
    const char* folder;
    const char* id;
  } cases[] = {
      {"Upright", {{"coreTone", 301}, {"category", "bass"}, {"id", "upright-bass"}}, "bass/imported/Upright", "upright-bass"},
      {"Flute", {{"coreTone", 302}, {"category", "melody"}}, "melody/imported/Flute", "Flute"},
      {"Warm", {{"coreTone", 303}, {"category", "pads"}, {"id", ""}}, "chords/pads/Warm", "Warm"},
      {"Plain", {{"coreTone", 304}}, "chords/imported/Plain", "Plain"},
      {"Blank", {{"coreTone", 305}, {"category", ""}}, "chords/imported/Blank", "Blank"},
      {"Numbered", {{"coreTone", 306}, {"category", 7}}, "chords/imported/Numbered", "Numbered"},
  };
  for (const auto& c : cases) write_pack(incoming / (std::string(c.stem) + ".quiravo"), c.instrument);

  // Created before the driver so that it records the session's log lines from the start.
  RecordingLogger log;
  Driver driver(audio);
  for (const auto& c : cases) {
    const json answer = driver.install(incoming / (std::string(c.stem) + ".quiravo"));
    ASSERT_TRUE(answer.contains("ok")) << c.stem << ": " << answer;
    const json& result = answer["ok"];
    EXPECT_EQ(result["id"], c.id) << c.stem;
    EXPECT_EQ(result["tone"], c.instrument["coreTone"]) << c.stem;
    EXPECT_EQ(result["dest"], (audio / c.folder).string()) << c.stem;
    EXPECT_EQ(result["moved"], true) << c.stem;
    EXPECT_EQ(result["alreadyInstalled"], false) << c.stem;
    EXPECT_TRUE(fs::exists(audio / c.folder / (std::string(c.stem) + ".quiravo"))) << c.stem;
    EXPECT_FALSE(fs::exists(incoming / (std::string(c.stem) + ".quiravo"))) << c.stem;
    // Each install logs exactly one summary line naming its destination and "(moved)".
    EXPECT_EQ(log.count("[install] 1 file(s) into " + (audio / c.folder).string() + " (moved), 0 skipped"), 1u) << c.stem;
  }
  const json listed = driver.call("list_instruments")["ok"];
  for (const auto& c : cases) {
    const auto entry = std::find_if(listed.begin(), listed.end(), [&](const json& e) { return e["tone"] == c.instrument["coreTone"]; });
    EXPECT_NE(entry, listed.end()) << c.stem << " in " << listed;
  }
  // Each new folder gets its loudness check (a packed folder needs no release
  // analysis), and an install never measures timbre.
  EXPECT_EQ(log.count("[install] 1 instrument(s) added to the live registry"), std::size(cases));
  EXPECT_EQ(log.count("[analysis] pool draining 1 item(s)"), std::size(cases));
  // Loudness checks are reported after the install answers, so this waits for them. The counts on
  // the next line are what pass or fail.
  quiravo::testing::eventually([&] { return log.count("[loudness]") >= std::size(cases); });
  // The test expects one failure line per destination folder for these packs, each of which holds
  // only a tiny sample.
  for (const auto& c : cases) EXPECT_EQ(log.count("[loudness] failed for " + (audio / c.folder).string() + ":"), 1u) << c.stem;
  // No install produces any "[timbre]" line at all.
  EXPECT_EQ(log.count("[timbre]"), 0u);
}

// The answer comes once the instrument can be used: the very next calls list
// it and count its files.
TEST_F(PackInstallDriver, AnInstalledInstrumentIsListedWhenTheInstallAnswers) {
  write_pack(incoming / "Harp.quiravo", {{"coreTone", 330}, {"category", "strings"}});
  Driver driver(audio);
  const json answer = driver.install(incoming / "Harp.quiravo");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  // Asked immediately after the answer, with no wait in between: the file count must already
  // include the installed sample.
  const json estimate = driver.call("estimate_instrument_ram", {{"tone", 330}});
  ASSERT_TRUE(estimate.contains("ok")) << estimate;
  EXPECT_GE(estimate["ok"]["fileCount"].get<int>(), 1) << estimate;
  const json listed = driver.call("list_instruments")["ok"];
  EXPECT_TRUE(std::any_of(listed.begin(), listed.end(), [](const json& e) { return e["tone"] == 330; })) << listed;
}

TEST_F(PackInstallDriver, AnSatbSetInstallsAllFourVoicesWithItsCredit) {
  // The S voice is named Choir.quiravo, not S.quiravo, to show that the set is found through its
  // folder layout.
  write_choir(incoming / "Choir", {"S", "A", "T", "B"}, "Choir.quiravo");
  write_file(incoming / "Choir" / "_credit.txt", "Sung by the test choir");
  Driver driver(audio);
  // Opening only the S voice installs all four voices and the credit file.
  const json answer = driver.install(incoming / "Choir" / "S" / "Choir.quiravo");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  const fs::path dest = audio / "chords/vocals/Choir";
  for (const char* part : {"S", "A", "T", "B"}) {
    EXPECT_TRUE(fs::exists(dest / part / (std::string(part) + ".quiravo"))) << part;
  }
  EXPECT_EQ(read_file(dest / "_credit.txt"), "Sung by the test choir");
  // The source keeps its four voice folders, now empty: the packs and `_credit.txt` were moved
  // out.
  EXPECT_EQ(tree_snapshot(incoming / "Choir"), (std::map<std::string, std::string>{
                                                   {"A", "<dir>"}, {"B", "<dir>"}, {"S", "<dir>"}, {"T", "<dir>"}}));
  // The answer describes the set's S voice as the library now holds it (the
  // adoption made it the set's entry), its keys in the order sent.
  const json soprano = json::parse(read_file(dest / "S" / "instrument.json"));
  // Compared as raw text so that the key order is fixed: id, tone, category, name, dest, moved,
  // alreadyInstalled. The id, tone and name come from the S sidecar as the library holds it after
  // the install.
  EXPECT_EQ(driver.last_line(), "{\"ok\":{\"id\":" + soprano["id"].dump() + ",\"tone\":" + soprano["coreTone"].dump() +
                                    ",\"category\":\"vocals\",\"name\":" + soprano["name"].dump() + ",\"dest\":\"" +
                                    dest.string() + "\",\"moved\":true,\"alreadyInstalled\":false}}");
  const json listed = driver.call("list_instruments")["ok"];
  std::set<std::string> voices;
  for (const json& entry : listed) {
    // Collects the library path of every vocals entry, so all four voices must be listed, each in
    // its own folder.
    if (entry["category"] == "vocals") voices.insert(entry["sidecar"]["libraryPath"].get<std::string>());
    if (entry["category"] == "vocals" && entry["tone"] == answer["ok"]["tone"]) {
      EXPECT_EQ(entry["sidecar"]["libraryPath"], "chords/vocals/Choir/S");
    }
  }
  EXPECT_EQ(voices, (std::set<std::string>{"chords/vocals/Choir/S", "chords/vocals/Choir/A", "chords/vocals/Choir/T",
                                           "chords/vocals/Choir/B"}))
      << listed;
}

TEST_F(PackInstallDriver, IncompleteSetsNameTheirMissingMembers) {
  // One lacks B; Two lacks T and B. Lone holds a pack whose sidecar has `voicing.layerSplit`,
  // which marks it as a hi half. Under holds a file named lo.quiravo, which marks it as a lo half.
  write_choir(incoming / "One", {"S", "A", "T"});
  write_choir(incoming / "Two", {"S", "A"});
  write_pack(incoming / "Lone" / "Pad.quiravo", {{"voicing", {{"layerSplit", 60}}}});
  write_pack(incoming / "Under" / "lo.quiravo", {{"coreTone", 330}});
  Driver driver(audio);
  // Taken before any install, to show that a refused set moves nothing into the library.
  const auto before = tree_snapshot(audio);
  const struct {
    fs::path pack;
    std::string error;
  } cases[] = {
      {incoming / "One/S/S.quiravo",
       "S.quiravo is the S voice of an SATB set; B/B.quiravo was not found in " + (incoming / "One").string()},
      {incoming / "Two/A/A.quiravo", "A.quiravo is the A voice of an SATB set; T/T.quiravo, B/B.quiravo were not found in " +
                                         (incoming / "Two").string()},
      {incoming / "Lone/Pad.quiravo",
       "Pad.quiravo is the hi half of a hi/lo pair; lo/lo.quiravo was not found in " + (incoming / "Lone").string()},
      {incoming / "Under/lo.quiravo",
       "lo.quiravo is the lo half of a hi/lo pair; hi/hi.quiravo was not found in " + (incoming / "Under").string()},
  };
  // Missing members are named in S, A, T, B order, comma-separated, along with the folder where
  // they were looked for.
  for (const auto& c : cases) EXPECT_EQ(driver.install(c.pack), json({{"err", c.error}})) << c.pack;
  EXPECT_EQ(tree_snapshot(audio), before) << "nothing moved";
}

TEST_F(PackInstallDriver, ALoneLayerSplitPackMissesItsLowerHalf) {
  // The pack opened is the hi half wherever it lies; its partner is looked for as lo/lo.quiravo.
  write_pack(incoming / "Split" / "hi" / "hi.quiravo", {{"voicing", {{"layerSplit", 60}}}});
  Driver driver(audio);
  EXPECT_EQ(driver.install(incoming / "Split/hi/hi.quiravo"),
            json({{"err", "hi.quiravo is the hi half of a hi/lo pair; lo/lo.quiravo was not found in " +
                              (incoming / "Split").string()}}));
}

TEST_F(PackInstallDriver, LibraryPathsAreCheckedAndBackslashesBecomeSlashes) {
  // Refused libraryPaths are a parent step, an absolute path, a drive letter, an empty segment, a
  // trailing slash, a "." segment and an empty string. Their tones are 340 + i, so no two collide.
  const char* refused[] = {"..\\up", "/etc/x", "C:\\Music\\x", "chords//x", "chords/x/", "chords/./x", ""};
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    write_pack(incoming / ("Bad" + std::to_string(i) + ".quiravo"), {{"coreTone", 340 + i}, {"libraryPath", refused[i]}});
  }
  // Backslashes are expected to become slashes, giving the destination chords/strings/My Viola.
  write_pack(incoming / "Viola.quiravo", {{"coreTone", 350}, {"libraryPath", "chords\\strings\\My Viola"}});
  // Only S carries a libraryPath; A, T and B are placed beside it because they belong to the same
  // set.
  write_pack(incoming / "Set" / "S" / "S.quiravo", {{"coreTone", 351}, {"libraryPath", "chords\\vocals\\Quartet\\S"}});
  for (const char* part : {"A", "T", "B"}) write_pack(incoming / "Set" / part / (std::string(part) + ".quiravo"), {{"coreTone", 352}});
  // Two packs whose destination is not a usable folder: a stem starting with "_", and a path
  // through a dot-named folder.
  write_pack(incoming / "_Hidden.quiravo", {{"coreTone", 353}});
  write_pack(incoming / "Dotted.quiravo", {{"coreTone", 354}, {"libraryPath", "chords/.cache/x"}});

  Driver driver(audio);
  for (std::size_t i = 0; i < std::size(refused); ++i) {
    const std::string name = "Bad" + std::to_string(i) + ".quiravo";
    EXPECT_EQ(driver.install(incoming / name),
              json({{"err", name + " has a libraryPath that points outside the library (" + refused[i] +
                                ") \u2014 it cannot be installed"}}));
  }
  EXPECT_EQ(driver.install(incoming / "_Hidden.quiravo"),
            json({{"err", "_Hidden.quiravo would install to chords/imported/_Hidden, which is not a usable library folder"}}));
  EXPECT_EQ(driver.install(incoming / "Dotted.quiravo"),
            json({{"err", "Dotted.quiravo would install to chords/.cache/x, which is not a usable library folder"}}));

  const json viola = driver.install(incoming / "Viola.quiravo");
  ASSERT_TRUE(viola.contains("ok")) << viola;
  EXPECT_EQ(viola["ok"]["dest"], (audio / "chords/strings/My Viola").string());
  EXPECT_EQ(packs_in(audio / "chords/strings/My Viola"), 1u);
  // A set member's libraryPath names its own folder; the set goes one up.
  const json set = driver.install(incoming / "Set/S/S.quiravo");
  ASSERT_TRUE(set.contains("ok")) << set;
  EXPECT_EQ(set["ok"]["dest"], (audio / "chords/vocals/Quartet").string());
  EXPECT_EQ(packs_in(audio / "chords/vocals/Quartet/B"), 1u);
}

TEST_F(PackInstallDriver, PacksAlreadyInTheLibraryOrAlreadyInstalledAreLeftWhereTheyAre) {
  write_pack(incoming / "Harp.quiravo", {{"coreTone", 360}, {"category", "strings"}});
  Driver driver(audio);
  // The first copy moves into chords/strings/Harp.
  ASSERT_TRUE(driver.install(incoming / "Harp.quiravo").contains("ok"));

  // A second copy of an installed pack: nothing moves.
  write_pack(dir / "Elsewhere" / "Harp.quiravo", {{"coreTone", 360}, {"category", "strings"}});
  // A second copy with the same tone is answered with the installed instrument's details. It
  // reports moved false and alreadyInstalled true, and the copy stays where it is.
  EXPECT_EQ(driver.install(dir / "Elsewhere" / "Harp.quiravo")["ok"],
            json({{"id", "Harp"}, {"tone", 360}, {"category", "strings"}, {"name", "Harp"},
                  {"dest", (audio / "chords/strings/Harp").string()}, {"moved", false}, {"alreadyInstalled", true}}));
  EXPECT_TRUE(fs::exists(dir / "Elsewhere" / "Harp.quiravo"));

  // A pack put into the library behind the registry's back is adopted in place.
  const fs::path placed = audio / "chords/mine/Lute";
  // Written straight into the library without going through the driver, so the registry does not
  // know tone 361 until the install below.
  write_pack(placed / "Lute.quiravo", {{"coreTone", 361}, {"name", "My Lute"}});
  EXPECT_FALSE(catalogue::lookup_instrument_record(catalogue::tone_from_id(361)));
  // Adoption in place: the destination is the pack's own folder, and the id and name come from the
  // stem "Lute", not the sidecar's "My Lute".
  EXPECT_EQ(driver.install(placed / "Lute.quiravo")["ok"],
            json({{"id", "Lute"}, {"tone", 361}, {"category", ""}, {"name", "Lute"}, {"dest", placed.string()},
                  {"moved", false}, {"alreadyInstalled", true}}));
  EXPECT_TRUE(fs::exists(placed / "Lute.quiravo"));
  ASSERT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(361)));
  EXPECT_EQ(catalogue::lookup_instrument_record(catalogue::tone_from_id(361))->folder, "chords/mine/Lute");

  // The pack moved away, a folder, a file that is no pack.
  write_file(incoming / "notes.quiravo", "just text");
  const struct {
    fs::path path;
    std::string starts;
  } unreadable[] = {
      {incoming / "Harp.quiravo", "Harp.quiravo could not be read as a QUIRAVO pack: "},
      {incoming, "Downloads could not be read as a QUIRAVO pack: "},
      {incoming / "notes.quiravo", "notes.quiravo could not be read as a QUIRAVO pack: "},
  };
  // Only the prefix is checked. The rest of each message carries detail from the reader or the OS.
  for (const auto& c : unreadable) {
    const json answer = driver.install(c.path);
    ASSERT_TRUE(answer.contains("err")) << answer;
    EXPECT_TRUE(answer["err"].get<std::string>().starts_with(c.starts)) << answer;
  }
  // A path holding NUL names no file: refused before the installer runs.
  const std::string with_nul = (incoming / "Harp").string() + std::string("\0.quiravo", 9);
  EXPECT_EQ(driver.call("install_quiravo_pack", {{"path", with_nul}}),
            json({{"err", with_nul + " could not be read as a QUIRAVO pack"}}));
  // A pack inside a folder named "solfege" is refused as built in, and the message spells the word
  // with the accent.
  write_pack(incoming / "solfege" / "Voice.quiravo", {{"coreTone", 362}});
  EXPECT_EQ(driver.install(incoming / "solfege" / "Voice.quiravo"),
            json({{"err", "solf\u00e8ge is built in \u2014 there is nothing to install"}}));
}

TEST_F(PackInstallDriver, APackWhoseToneAnotherFolderHasIsRefusedBeforeAnythingMoves) {
  // A plain instrument folder (a sidecar and a sample, no pack) that already holds tone 370.
  write_file(audio / "chords/pianos/Grand/instrument.json", R"({"coreTone": 370, "id": "grand"})");
  write_file(audio / "chords/pianos/Grand/060_C4.wav", "RIFF");
  write_pack(incoming / "Other.quiravo", {{"coreTone", 370}, {"category", "keys"}});
  // A set whose B voice carries the held tone.
  write_choir(incoming / "Choir", {"S", "A", "T"});
  // Only the B voice collides. The whole set is refused, and the message names B.quiravo rather
  // than the S pack that was opened.
  write_pack(incoming / "Choir/B/B.quiravo", {{"coreTone", 370}});
  const auto before = tree_snapshot(audio);
  Driver driver(audio);
  EXPECT_EQ(driver.install(incoming / "Other.quiravo"),
            json({{"err", "Other.quiravo has the tone 370 of the instrument in " + (audio / "chords/pianos/Grand").string() +
                              " \u2014 it cannot be installed beside it"}}));
  EXPECT_EQ(driver.install(incoming / "Choir/S/S.quiravo"),
            json({{"err", "B.quiravo has the tone 370 of the instrument in " + (audio / "chords/pianos/Grand").string() +
                              " \u2014 it cannot be installed beside it"}}));
  EXPECT_TRUE(fs::exists(incoming / "Other.quiravo"));
  EXPECT_TRUE(fs::exists(incoming / "Choir/S/S.quiravo"));
  EXPECT_FALSE(fs::exists(audio / "chords/keys"));
  EXPECT_FALSE(fs::exists(audio / "chords/vocals"));
  // The registry still maps tone 370 to the original folder after both refusals.
  EXPECT_EQ(catalogue::lookup_instrument_record(catalogue::tone_from_id(370))->folder, "chords/pianos/Grand");
}

TEST_F(PackInstallDriver, TwoInstallsOfOnePackLeaveOnePack) {
  write_pack(incoming / "Twice.quiravo", {{"coreTone", 380}});
  Driver driver(audio);
  const json args = {{"path", (incoming / "Twice.quiravo").string()}};
  // Both installs are sent before either is awaited, so they run side by side. Exactly one
  // succeeds; the other finds the pack gone and answers that it could not be read.
  const std::vector<json> answers = driver.calls({{"install_quiravo_pack", args}, {"install_quiravo_pack", args}});
  ASSERT_EQ(answers.size(), 2u);
  const std::size_t installed = answers[0].contains("ok") + answers[1].contains("ok");
  EXPECT_EQ(installed, 1u) << answers[0] << answers[1];
  const json& failed = answers[0].contains("err") ? answers[0] : answers[1];
  EXPECT_TRUE(failed["err"].get<std::string>().starts_with("Twice.quiravo could not be read as a QUIRAVO pack")) << failed;
  // The race must not leave a second copy anywhere in the library.
  EXPECT_EQ(packs_in(audio), 1u);
}

TEST_F(PackInstallDriver, AnInstallBesideASecondLocationScanLeavesBothIntact) {
  // The second location holds an unpacked Oboe folder. The command is given its parent, dir/drive,
  // and scans the `audio` folder below it.
  const fs::path second = dir / "drive" / "audio";
  write_file(second / "melody/Oboe/instrument.json", R"({"coreTone": 391, "id": "oboe"})");
  write_file(second / "melody/Oboe/060_C4.wav", "RIFF");
  write_pack(incoming / "Cello.quiravo", {{"coreTone", 390}, {"category", "strings"}});
  RecordingLogger log;
  Driver driver(audio);
  const std::vector<json> answers =
      driver.calls({{"set_audio_second_location", {{"path", second.parent_path().string()}}},
                    {"install_quiravo_pack", {{"path", (incoming / "Cello.quiravo").string()}}}});
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0], json({{"ok", true}}));
  ASSERT_TRUE(answers[1].contains("ok")) << answers[1];
  // Both sidecars must still parse as objects with a coreTone, so neither run overwrote the
  // other's file half-way.
  for (const fs::path& sidecar : {second / "melody/Oboe/instrument.json", audio / "chords/strings/Cello/instrument.json"}) {
    const json document = json::parse(read_file(sidecar), nullptr, false);
    EXPECT_TRUE(document.is_object() && document.contains("coreTone")) << sidecar << ": " << read_file(sidecar);
  }
  EXPECT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(390)));
  EXPECT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(391)));
  // One ran to its end before the other began.
  std::vector<char> order;
  for (const auto& record : log.records()) {
    if (record.message.starts_with("[audio-2nd] scanning") || record.message.starts_with("[audio-2nd] 2nd location:")) order.push_back('s');
    if (record.message.starts_with("[install] adopting") || record.message.find("added to the live registry") != std::string::npos) order.push_back('i');
  }
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order[0], order[1]);
  EXPECT_EQ(order[2], order[3]);
}

// A scratch folder on /dev/shm, a tmpfs: another file system than the library's.
class ShmDir {
 public:
  // `mkdtemp` fills in the X's in place. On failure `path_` stays empty, and the tests that use it
  // skip.
  ShmDir() {
    std::string pattern = "/dev/shm/quiravo-test-XXXXXX";
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  // Uses the `error_code` overload so that a failed removal cannot throw from the destructor.
  ~ShmDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// False when either path cannot be stat'ed, as well as when the two are on different devices.
bool same_device(const fs::path& a, const fs::path& b) {
  struct stat sa {}, sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

// Installs `pack` into `audio` in a child process that the file-size limit
// kills part-way through copying it, as a crash would. Answers the child's
// process id (named in its leftovers), or -1 when it was not killed so.
pid_t install_killed_part_way(const fs::path& pack, const fs::path& audio) {
  // Only the child runs the install, so the kill cannot take the test process down.
  const pid_t copier = ::fork();
  if (copier < 0) return -1;
  if (copier == 0) {
    ::signal(SIGXFSZ, SIG_DFL);
    // The default disposition of SIGXFSZ ends the process once a write passes the 16 KiB limit,
    // instead of the write just failing. The soft and hard limits are both 16 KiB.
    struct rlimit small {16 * 1024, 16 * 1024};
    ::setrlimit(RLIMIT_FSIZE, &small);
    // The child builds its own analysis queue and calls the installer directly. `_exit` skips
    // destructors and exit handlers in the forked copy.
    auto queue = std::make_shared<catalogue::AnalysisQueue>(audio, std::nullopt, std::nullopt);
    (void)library_content::quiravo_install::install_pack_file(pack, sample_store::LibraryState{queue});
    ::_exit(0);
  }
  int status = 0;
  if (::waitpid(copier, &status, 0) != copier) return -1;
  // A normal exit, or death by any other signal, gives -1, so the caller knows the install was not
  // cut short mid-copy.
  return WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ ? copier : -1;
}

TEST_F(PackInstallDriver, APackOnAnotherFileSystemIsCopiedAndItsSourceRemoved) {
  ShmDir shm;
  // A pack on the library's own device would be renamed, not copied, and the copy path under test
  // would never run.
  if (shm.path().empty() || same_device(shm.path(), audio)) GTEST_SKIP() << "no tmpfs apart from the library";
  write_pack(shm.path() / "Banjo.quiravo", {{"coreTone", 395}, {"category", "strings"}});
  const std::string bytes = read_file(shm.path() / "Banjo.quiravo");
  Driver driver(audio);
  const json answer = driver.install(shm.path() / "Banjo.quiravo");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["moved"], true);
  EXPECT_FALSE(fs::exists(shm.path() / "Banjo.quiravo"));
  EXPECT_EQ(read_file(audio / "chords/strings/Banjo/Banjo.quiravo"), bytes);
}

TEST_F(PackInstallDriver, ACopyCutShortLeavesTheSetWholeWhereItWas) {
  ShmDir shm;
  if (shm.path().empty() || same_device(shm.path(), audio)) GTEST_SKIP() << "no tmpfs apart from the library";
  const fs::path set = shm.path() / "Choir";
  // T's 64 KiB sample is larger than the child's 16 KiB limit, so S and A copy whole and T stops
  // part-way.
  write_choir(set, {"S", "A", "T", "B"}, "S.quiravo", 64 * 1024);
  write_file(set / "_credit.txt", "credit");
  const auto set_before = tree_snapshot(set);
  { Driver settle(audio); }  // start-up's own files (the order files) first
  const auto library_before = tree_snapshot(audio);

  // The install runs in a child whose files cannot grow past 16 KiB: the copy
  // of the third voice (T, 64 KiB) stops part-way, as on a full disk. A forked
  // child has no task workers, so it calls the installer the command runs.
  const auto text = in_child_with_file_limit(16 * 1024, [&] {
    // The result holds either the destination or an error message, returned to the parent as one
    // JSON text.
    auto queue = std::make_shared<catalogue::AnalysisQueue>(audio, std::nullopt, std::nullopt);
    auto installed =
        library_content::quiravo_install::install_pack_file(set / "S" / "S.quiravo", sample_store::LibraryState{queue});
    return (installed ? json({{"ok", installed->dest}}) : json({{"err", installed.error().message}})).dump();
  });
  ASSERT_TRUE(text) << "the child gave no answer";
  const json answer = json::parse(*text);
  ASSERT_TRUE(answer.contains("err")) << answer;
  // The error names T's source and its destination inside the set folder, showing that the copy
  // broke on the third voice.
  EXPECT_TRUE(answer["err"].get<std::string>().starts_with("could not install " + (set / "T/T.quiravo").string() + " into " +
                                                           (audio / "chords/vocals/Choir/T/T.quiravo").string() + ": "))
      << answer;
  // The library snapshot is the one taken after start-up settled, so it also proves that S and A,
  // already copied, were removed again.
  EXPECT_EQ(tree_snapshot(audio), library_before) << "no file of the set under any name";
  EXPECT_EQ(tree_snapshot(set), set_before) << "every member back in its set folder";

  // Clears the registry the child's run may have touched, so the retry starts from the library
  // alone.
  catalogue::replace_registry({});
  Driver driver(audio);
  // The same set installs whole on the retry. Each voice's bytes match the originals, and the
  // source S pack is gone.
  const json retry = driver.install(set / "S" / "S.quiravo");
  ASSERT_TRUE(retry.contains("ok")) << retry;
  EXPECT_EQ(retry["ok"]["moved"], true);
  for (const char* part : {"S", "A", "T", "B"}) {
    EXPECT_EQ(read_file(audio / "chords/vocals/Choir" / part / (std::string(part) + ".quiravo")),
              set_before.at(std::string(part) + "/" + part + ".quiravo"));
  }
  EXPECT_EQ(read_file(audio / "chords/vocals/Choir/_credit.txt"), "credit");
  EXPECT_FALSE(fs::exists(set / "S" / "S.quiravo"));
}

// Hidden entries an install leaves below `folder` (temporary names, notes).
std::vector<std::string> hidden_entries(const fs::path& folder) {
  // The ".installing" substring matches both a temporary copy and its "-from" note, whose name
  // ends in ".installing-from".
  std::vector<std::string> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".installing") != std::string::npos) found.push_back(entry.path().string());
  }
  return found;
}

TEST_F(PackInstallDriver, ANewUserGetsALibraryOfTheirOwnAndTheShippedOneStaysAsItShips) {
  // The shipped library lives under the resource root. Removing the writable root makes the
  // shipped folder the one found, as the assertion confirms.
  const fs::path shipped = dir / "resources" / "audio";
  write_pack(shipped / "chords/pianos/Grand/Grand.quiravo", {{"coreTone", 310}, {"category", "pianos"}});
  fs::remove_all(writable);
  write_pack(incoming / "Banjo.quiravo", {{"coreTone", 311}, {"category", "strings"}});
  ASSERT_EQ(app_paths::find_audio_dir().value_or(fs::path()), shipped);

  // The driver opens the shipped folder, yet the install must go to the writable library under
  // `audio`.
  Driver driver(shipped);
  const auto shipped_before = tree_snapshot(shipped);
  const json answer = driver.install(incoming / "Banjo.quiravo");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(answer["ok"]["dest"], (audio / "chords/strings/Banjo").string());
  EXPECT_TRUE(fs::is_regular_file(audio / "chords/strings/Banjo/Banjo.quiravo"));
  EXPECT_EQ(tree_snapshot(shipped), shipped_before) << "the shipped folder is never written";
  // The new library holds the shipped instruments too, and is the one found now.
  EXPECT_EQ(read_file(audio / "chords/pianos/Grand/Grand.quiravo"), read_file(shipped / "chords/pianos/Grand/Grand.quiravo"));
  // After the install, the writable library holds the shipped Grand as well and becomes the folder
  // found, so both tones 310 and 311 are listed.
  EXPECT_EQ(app_paths::find_audio_dir().value_or(fs::path()), audio);
  std::set<int> tones;
  const json listed = driver.call("list_instruments");
  for (const json& entry : listed["ok"]) tones.insert(entry["tone"].get<int>());
  EXPECT_TRUE(tones.contains(310) && tones.contains(311)) << driver.last_line();
}

TEST_F(PackInstallDriver, AUserLibraryThatLinksToTheShippedOneBecomesAFolderOfItsOwn) {
  const fs::path shipped = dir / "resources" / "audio";
  write_pack(shipped / "chords/pianos/Grand/Grand.quiravo", {{"coreTone", 310}, {"category", "pianos"}});
  // The user library is a link to the shipped one. The install must replace it with a real folder
  // rather than write through the link.
  fs::remove_all(audio);
  fs::create_directory_symlink(shipped, audio);
  write_pack(incoming / "Banjo.quiravo", {{"coreTone", 311}, {"category", "strings"}});
  const std::string bytes = read_file(incoming / "Banjo.quiravo");

  Driver driver(audio);
  const auto shipped_before = tree_snapshot(shipped);
  const json answer = driver.install(incoming / "Banjo.quiravo");
  ASSERT_TRUE(answer.contains("ok")) << answer;
  EXPECT_EQ(tree_snapshot(shipped), shipped_before) << "the shipped folder is never written";
  EXPECT_FALSE(fs::is_symlink(audio));
  EXPECT_EQ(read_file(audio / "chords/strings/Banjo/Banjo.quiravo"), bytes) << "the user's pack is in their library";
  EXPECT_EQ(read_file(audio / "chords/pianos/Grand/Grand.quiravo"), read_file(shipped / "chords/pianos/Grand/Grand.quiravo"));
  EXPECT_EQ(app_paths::find_audio_dir().value_or(fs::path()), audio);
  // `AudioRootKind::Primary` after the install: the user folder is now the main library.
  EXPECT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Primary);
}

TEST_F(PackInstallDriver, LinksArePlacesTheLibraryCanSee) {
  // A pack opened through a link: the file it leads to is installed.
  write_pack(dir / "Store" / "Banjo.quiravo", {{"coreTone", 312}, {"category", "strings"}});
  const std::string bytes = read_file(dir / "Store" / "Banjo.quiravo");
  fs::create_directories(incoming);
  // The installed file must be a regular file with the target's bytes, not a copy of the link
  // itself.
  fs::create_symlink(dir / "Store" / "Banjo.quiravo", incoming / "Banjo.quiravo");
  // A category folder that is a link: the library's walk does not enter it.
  fs::create_directories(dir / "Elsewhere");
  // The pads category folder is a link out of the library. An install into it is refused, and
  // nothing is written into the linked folder.
  fs::create_directory_symlink(dir / "Elsewhere", audio / "chords" / "pads");
  write_pack(incoming / "Warm.quiravo", {{"coreTone", 313}, {"category", "pads"}});
  const std::string warm = read_file(incoming / "Warm.quiravo");

  Driver driver(audio);
  const json banjo = driver.install(incoming / "Banjo.quiravo");
  ASSERT_TRUE(banjo.contains("ok")) << banjo;
  const fs::path installed = audio / "chords/strings/Banjo/Banjo.quiravo";
  EXPECT_FALSE(fs::is_symlink(installed));
  EXPECT_EQ(read_file(installed), bytes);

  const json pads = driver.install(incoming / "Warm.quiravo");
  ASSERT_TRUE(pads.contains("err")) << pads;
  EXPECT_TRUE(pads["err"].get<std::string>().starts_with(
      "Warm.quiravo would install to chords/pads/Warm, which is not a usable library folder"))
      << pads;
  EXPECT_EQ(read_file(incoming / "Warm.quiravo"), warm);
  EXPECT_TRUE(fs::is_empty(dir / "Elsewhere"));
}

TEST_F(PackInstallDriver, AnInstallCutShortByAKilledProcessIsPutRightByTheNextOne) {
  ShmDir shm;
  if (shm.path().empty() || same_device(shm.path(), audio)) GTEST_SKIP() << "no tmpfs apart from the library";
  // Killed during the copy: the process dies of its file size limit part-way
  // through copying a pack from another file system.
  write_pack(shm.path() / "Banjo.quiravo", {{"coreTone", 314}, {"category", "strings"}}, 64 * 1024);
  const std::string banjo = read_file(shm.path() / "Banjo.quiravo");
  // Killed between the two renames: the pack was moved in under its
  // temporary name, with the note of where it came from, and never placed.
  write_pack(incoming / "Flute.quiravo", {{"coreTone", 315}, {"category", "melody"}});
  const std::string flute = read_file(incoming / "Flute.quiravo");
  { Driver settle(audio); }

  // The killed child's process id is part of the leftover names, which the test uses below.
  const pid_t copier = install_killed_part_way(shm.path() / "Banjo.quiravo", audio);
  ASSERT_GT(copier, 0) << "the copy was cut short by the kill";
  ASSERT_FALSE(hidden_entries(audio).empty()) << "the killed install left its traces";

  const fs::path flute_folder = audio / "melody/imported/Flute";
  fs::create_directories(flute_folder);
  // Builds by hand what a kill between the two renames would leave: "." + pack name + "." + pid +
  // "-" + counter + ".installing" in the destination folder, plus a "-from" note holding the
  // source path.
  const std::string hidden = ".Flute.quiravo." + std::to_string(copier) + "-0.installing";
  fs::rename(incoming / "Flute.quiravo", flute_folder / hidden);
  write_file(flute_folder / (hidden + "-from"), (incoming / "Flute.quiravo").string());

  catalogue::replace_registry({});
  // Starting a driver runs the cleanup. A pack moved in under a temporary name goes back to its
  // source; a part-way copy is deleted, since its source still exists.
  Driver driver(audio);
  EXPECT_EQ(hidden_entries(audio), std::vector<std::string>{}) << "the next start cleans up";
  EXPECT_EQ(read_file(incoming / "Flute.quiravo"), flute) << "the moved pack went back";
  EXPECT_EQ(read_file(shm.path() / "Banjo.quiravo"), banjo) << "the copied pack stayed where it was";
  const std::vector<std::pair<fs::path, std::string>> retries = {{shm.path() / "Banjo.quiravo", banjo},
                                                                 {incoming / "Flute.quiravo", flute}};
  // Both packs install normally after the cleanup, with their original bytes.
  for (const auto& [pack, bytes] : retries) {
    const json retry = driver.install(pack);
    ASSERT_TRUE(retry.contains("ok")) << retry;
    EXPECT_EQ(read_file(fs::path(retry["ok"]["dest"].get<std::string>()) / pack.filename()), bytes);
  }
  EXPECT_EQ(hidden_entries(audio), std::vector<std::string>{});
}

// Pack names near the file system's limit of 255 bytes. The multi-byte ones
// put a character across byte 32, where a name cut to a fixed length would
// split it.
const std::string kSound = "\xE9\x9F\xB3";        // three bytes
// Four bytes per repeat, against the three of `kSound`.
const std::string kGuitar = "\xF0\x9F\x8E\xB8";  // four bytes
// Concatenates `text` `times` times; zero or negative gives an empty string.
std::string repeated(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}
// 247 + 8 bytes of ".quiravo" = 255.
const std::string kAsciiStem = std::string(247, 'n');          // 255 bytes with ".quiravo"
// 1 + 77 × 3 = 232 bytes, and with the extension 240. Character i (from 0) takes bytes 1+3i to
// 3+3i, so character 10 spans bytes 31 to 33, across byte 32.
const std::string kSoundStem = "a" + repeated(kSound, 77);     // 240 bytes with ".quiravo"
// 2 + 57 × 4 = 230 bytes, and with the extension 238. Character 7 takes bytes 30 to 33, across
// byte 32.
const std::string kGuitarStem = "ab" + repeated(kGuitar, 57);  // 238 bytes with ".quiravo"

TEST_F(PackInstallDriver, PacksWithNamesNearTheLimitInstallLikeAnyOther) {
  const struct {
    const std::string& stem;
    int tone;
  } cases[] = {{kAsciiStem, 317}, {kSoundStem, 318}, {kGuitarStem, 319}};
  for (const auto& c : cases) write_pack(incoming / (c.stem + ".quiravo"), {{"coreTone", c.tone}, {"category", "strings"}});
  Driver driver(audio);
  for (const auto& c : cases) {
    const std::string name = c.stem + ".quiravo";
    // Each failure is labelled with the name's byte count, so it is clear which case failed.
    SCOPED_TRACE(std::to_string(name.size()) + " bytes");
    ASSERT_GE(name.size(), 238u);
    ASSERT_LE(name.size(), 255u);
    const std::string bytes = read_file(incoming / name);
    const json answer = driver.install(incoming / name);
    ASSERT_TRUE(answer.contains("ok")) << answer;
    // The destination folder keeps the full stem, uncut, even at 247 bytes.
    EXPECT_EQ(answer["ok"]["dest"], (audio / "chords/strings" / c.stem).string());
    EXPECT_EQ(answer["ok"]["tone"], c.tone);
    EXPECT_EQ(answer["ok"]["moved"], true);
    EXPECT_EQ(read_file(audio / "chords/strings" / c.stem / name), bytes);
    EXPECT_FALSE(fs::exists(incoming / name));
  }
  EXPECT_EQ(hidden_entries(audio), std::vector<std::string>{});
  std::set<int> tones;
  const json listed = driver.call("list_instruments");
  for (const json& entry : listed["ok"]) tones.insert(entry["tone"].get<int>());
  for (const auto& c : cases) EXPECT_TRUE(tones.contains(c.tone)) << c.tone;
}

TEST_F(PackInstallDriver, ALongNamedInstallCutShortByAKilledProcessIsPutRight) {
  ShmDir shm;
  if (shm.path().empty() || same_device(shm.path(), audio)) GTEST_SKIP() << "no tmpfs apart from the library";
  // Killed during the copy from another file system, as above.
  const std::string sound = kSoundStem + ".quiravo";
  write_pack(shm.path() / sound, {{"coreTone", 320}, {"category", "strings"}}, 64 * 1024);
  const std::string sound_bytes = read_file(shm.path() / sound);
  { Driver settle(audio); }

  const pid_t copier = install_killed_part_way(shm.path() / sound, audio);
  ASSERT_GT(copier, 0) << "the copy was cut short by the kill";

  // The part-way copy and its note: the pack's name cut to its first 31 bytes
  // (32 would end inside the eleventh three-byte character), the process id,
  // a counter, the suffixes.
  const fs::path sound_folder = audio / "chords/strings" / kSoundStem;
  const std::vector<std::string> left = hidden_entries(audio);
  ASSERT_EQ(left.size(), 2u) << "the copy and its note";
  // Two leftovers are expected. The one not ending in "-from" is the copy, whichever order the
  // directory walk gives.
  const std::string copy_name = fs::path(left[0]).filename().string().ends_with("-from")
                                    ? fs::path(left[1]).filename().string()
                                    : fs::path(left[0]).filename().string();
  // The counter after the pid is not fixed, only the part before it. The 31-byte cut stops before
  // the character that spans byte 32.
  const std::string start = "." + kSoundStem.substr(0, 31) + "." + std::to_string(copier) + "-";
  EXPECT_TRUE(copy_name.starts_with(start) && copy_name.ends_with(".installing")) << copy_name;
  // The shortened name must remain valid UTF-8.
  EXPECT_TRUE(unicode::is_valid_utf8(copy_name)) << copy_name;
  EXPECT_TRUE(fs::exists(sound_folder / copy_name));
  EXPECT_EQ(read_file(sound_folder / (copy_name + "-from")), (shm.path() / sound).string());

  // Killed between the two renames: the pack was moved in under its temporary
  // name (the first 30 bytes of its name: 32 would end inside the eighth
  // four-byte character) with the note of where it came from.
  const std::string guitar = kGuitarStem + ".quiravo";
  write_pack(incoming / guitar, {{"coreTone", 321}, {"category", "strings"}});
  const std::string guitar_bytes = read_file(incoming / guitar);
  const fs::path guitar_folder = audio / "chords/strings" / kGuitarStem;
  fs::create_directories(guitar_folder);
  // Counter 1 is used so that this name cannot clash with the killed child's counter-0 copy. The
  // cut is 30 bytes because a four-byte character spans bytes 30 to 33.
  const std::string moved = "." + kGuitarStem.substr(0, 30) + "." + std::to_string(copier) + "-1.installing";
  fs::rename(incoming / guitar, guitar_folder / moved);
  write_file(guitar_folder / (moved + "-from"), (incoming / guitar).string());

  // Called directly, without starting a driver, to show that the cleanup alone restores both
  // packs.
  library_content::quiravo_install::clean_install_leftovers(audio);
  EXPECT_EQ(hidden_entries(audio), std::vector<std::string>{});
  EXPECT_EQ(read_file(incoming / guitar), guitar_bytes) << "the moved pack went back";
  EXPECT_EQ(read_file(shm.path() / sound), sound_bytes) << "the copied pack stayed where it was";

  catalogue::replace_registry({});
  Driver driver(audio);
  const std::vector<std::pair<fs::path, std::string>> retries = {{shm.path() / sound, sound_bytes},
                                                                 {incoming / guitar, guitar_bytes}};
  for (const auto& [pack, bytes] : retries) {
    const json retry = driver.install(pack);
    ASSERT_TRUE(retry.contains("ok")) << retry;
    EXPECT_EQ(read_file(fs::path(retry["ok"]["dest"].get<std::string>()) / pack.filename()), bytes);
  }
  EXPECT_EQ(hidden_entries(audio), std::vector<std::string>{});
}

TEST_F(PackInstallDriver, AFullDiskIsReportedAsSuchAndLeavesThePackWhereItWas) {
  ShmDir shm;
  if (shm.path().empty()) GTEST_SKIP() << "no /dev/shm";
  // A 128 KiB mounted tmpfs. It is skipped when the mount is not possible.
  TinyFs disk(128 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << "no tmpfs could be mounted here";
  const fs::path small = disk.path() / "audio";
  fs::create_directories(small / "chords");
  // Re-points the writable root to the small disk, in place of the fixture's temp folder.
  app_paths::testing::reset_for_tests();
  app_paths::set_writable_root(disk.path());
  app_paths::set_resource_root(dir / "resources");
  // 512 KiB of padding on /dev/shm: on a different file system, so it is copied, and too large for
  // the 128 KiB disk.
  write_pack(shm.path() / "Organ.quiravo", {{"coreTone", 316}, {"category", "organs"}}, 512 * 1024);
  const std::string bytes = read_file(shm.path() / "Organ.quiravo");

  Driver driver(small);
  const json answer = driver.install(shm.path() / "Organ.quiravo");
  ASSERT_TRUE(answer.contains("err")) << answer;
  // The exact text is checked, ending in the OS wording for ENOSPC with its number 28.
  EXPECT_EQ(answer["err"], "could not install " + (shm.path() / "Organ.quiravo").string() + " into " +
                               (small / "chords/organs/Organ/Organ.quiravo").string() +
                               ": No space left on device (os error 28)");
  EXPECT_EQ(read_file(shm.path() / "Organ.quiravo"), bytes);
  // The partly filled destination folder is removed as well, and no temporary copy or note is left
  // behind.
  EXPECT_FALSE(fs::exists(small / "chords/organs"));
  EXPECT_EQ(hidden_entries(small), std::vector<std::string>{});
}

}  // namespace
}  // namespace quiravo::testing
