// The commands that save into an instrument, driven through the headless
// driver while it plays from the library shipped with the application: the
// shipped folder keeps its bytes and its file list, a save the caller asked
// for answers why it was not made, and the live change stays for the session.
// A user's own library is still written, and the shipped folder chosen as its
// second location is read as it ships, also when a link leads to it.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "catalogue/relink.h"
#include "catalogue/tone_id.h"
#include "commands/app_state.h"
#include "ipc_driver.h"
#include "paths_log/app_paths.h"
#include "sample_store/sample_library.h"
#include "shell/app_boot.h"
#include "support/eventually.h"
#include "support/generated_instrument.h"
#include "support/scratch.h"
#include "voice_manager/instrument_levels.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::dev {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;
using nlohmann::json;
using testing::changed_paths;
using testing::read_file;
using testing::write_file;

// One instrument of generated samples with an identity and a category.
void add_instrument(const fs::path& folder, int tone, const char* category) {
  testing::write_generated_instrument(folder, testing::measurable_instrument());
  write_file(folder / "instrument.json",
             json({{"category", category}, {"coreTone", tone}, {"id", folder.filename().string()}}).dump());
}

// A driver session and the answer of each command line, in order.
class ShippedSession {
 public:
  ShippedSession() : session_(out_, DriverBoot{std::nullopt, nullptr, {}, nullptr, /*find_library=*/true}) {}
  bool started() const { return session_.started(); }
  commands::AppState& app() { return session_.core().states.get<commands::AppState>(); }
  // The answer line of one command; waits for the selected instrument's load after it when asked.
  json call(const json& line, bool wait_loaded = false) {
    const std::size_t seen = answers().size();
    session_.run_line(line.dump());
    if (wait_loaded) session_.run_line(R"({"wait": "instrument-loaded"})");
    session_.wait_idle();
    const std::vector<json> now = answers();
    return now.size() == seen + 1 ? now.back() : json{{"lines", out_.str()}};
  }
  void wait_for_analysis() {
    const auto library = app().sample_library();
    ASSERT_TRUE(library && library->analysis_queue());
    EXPECT_TRUE(testing::eventually([&] { return library->analysis_queue()->drained(); }, std::chrono::seconds(60)));
  }

 private:
  std::vector<json> answers() const {
    std::vector<json> out;
    std::istringstream lines(out_.str());
    for (std::string line; std::getline(lines, line);) {
      json parsed = json::parse(line);
      if (!parsed.contains("event")) out.push_back(std::move(parsed));
    }
    return out;
  }
  std::ostringstream out_;
  DriverSession session_;
};

class ShippedWritesDriver : public ::testing::Test {
 protected:
  ShippedWritesDriver() {
    app_paths::testing::reset_for_tests();
    catalogue::relink::testing::reset_path_rebase_cache();
    app_paths::set_writable_root(writable);
    app_paths::set_resource_root(dir / "resources");
    fs::create_directories(writable);
  }
  ~ShippedWritesDriver() override {
    catalogue::replace_registry({});
    catalogue::relink::testing::reset_path_rebase_cache();
    app_paths::testing::reset_for_tests();
  }
  // What the answers say when a save into the shipped library is refused.
  std::string refusal(const fs::path& path) const {
    return path.string() +
           " belongs to the instrument library shipped with the application, which cannot be changed: copy the "
           "instruments into your own library (" +
           (writable / "audio").string() + ") first";
  }

  testing::TempDir dir;
  fs::path writable = dir / "Quiravo";
  fs::path shipped = dir / "resources" / "audio";
  fs::path piano = shipped / "chords/pianos/Shipped_Piano";
  fs::path keys = shipped / "chords/keys/Shipped_Keys";
};

json command_line(const char* name, json args) { return json{{"cmd", name}, {"args", std::move(args)}}; }

TEST_F(ShippedWritesDriver, CommandsPlayingTheShippedLibraryLeaveItAsItShips) {
  // A piano whose samples.json is malformed (the loader reads it repaired), and
  // keys with one sample outside the library that moved: the stored rebase rule
  // and a relink both find it in its new place.
  add_instrument(piano, 301, "pianos");
  write_file(piano / "samples.json", R"({"048": {"gain": -1.5,},})");
  add_instrument(keys, 303, "keys");
  testing::write_sine(dir / "New/Keys/075.wav", 75, 0.5, 24000, 48000);
  write_file(keys / "filemap.json", json({{"075", (dir / "Old/Keys/075.wav").string()}}).dump());
  write_file(writable / ".data-free/sample_path_map.json",
             json::array({{{"oldPrefix", (dir / "Old").string()}, {"newPrefix", (dir / "New").string()}}}).dump());
  const auto shipped_files = testing::tree_snapshot(shipped);

  ShippedSession session;
  ASSERT_TRUE(session.started());
  ASSERT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Shipped);
  EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{}) << "start-up";

  const json ok_null = {{"ok", nullptr}};
  const auto gain = [](bool persist) {
    return json{{"tone", 301}, {"slot", "main"}, {"db", -6.0}, {"persist", persist}};
  };
  const struct {
    const char* what;
    json line;
    json answer;  // the answer line; of an object answer only the keys given here
    bool wait_loaded;
  } rows[] = {
      {"a gain trim for the session only", command_line("set_instrument_gain", gain(false)),
       ok_null, false},
      {"a gain trim to keep", command_line("set_instrument_gain", gain(true)),
       {{"err", refusal(piano / "instrument.json")}}, false},
      {"a brightness to keep", command_line("set_instrument_brightness", {{"tone", 301}, {"db", 4.0}, {"persist", true}}),
       {{"err", refusal(piano / "instrument.json")}}, false},
      {"a reverb to keep",
       command_line("set_instrument_reverb",
                    {{"tone", 303}, {"wet", 0.3}, {"decaySecs", 2.0}, {"brightness", 0.5}, {"persist", true}}),
       {{"err", refusal(keys / "instrument.json")}}, false},
      {"loading over a malformed samples.json", command_line("set_tone", {{"tone", 301}}), ok_null, true},
      {"a memory estimate over a moved external sample", command_line("estimate_instrument_ram", {{"tone", 303}}),
       {{"ok", json::object()}}, false},
      {"the sample report", command_line("get_sample_report", {{"tone", 303}}), ok_null, false},
      {"loading the moved external sample", command_line("set_tone", {{"tone", 303}}), ok_null, true},
      {"a relink of a shipped instrument",
       command_line("relink_external_samples",
                    {{"tone", 303}, {"searchRoot", (dir / "New").string()}, {"updateOthers", true}}),
       {{"ok", {{"relinked", 0}, {"healedOthers", 0}, {"error", refusal(keys)}}}}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    const json answer = session.call(row.line, row.wait_loaded);
    if (row.answer.contains("ok") && row.answer["ok"].is_object()) {
      ASSERT_TRUE(answer.contains("ok") && answer["ok"].is_object()) << answer;
      for (const auto& [key, value] : row.answer["ok"].items()) EXPECT_EQ(answer["ok"][key], value) << key;
    } else {
      EXPECT_EQ(answer, row.answer);
    }
    EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
  }

  // The refused saves still changed what this session plays.
  {
    const auto vm = session.app().voice_manager()->read();
    const auto piano_tone = catalogue::tone_from_id(301);
    ASSERT_TRUE(vm->tone_gains.contains(piano_tone));
    voice_manager::ToneGains gains = vm->tone_gains.at(piano_tone);
    EXPECT_NEAR(voice_manager::tone_gain_factor(gains, 0), std::pow(10.0f, -6.0f / 20.0f), 1e-4f);
    ASSERT_TRUE(vm->tone_brightness.contains(piano_tone));
    EXPECT_EQ(vm->tone_brightness.at(piano_tone), 4.0f);
  }
  const auto keys_record = catalogue::lookup_instrument_record(catalogue::tone_from_id(303));
  ASSERT_TRUE(keys_record);
  EXPECT_TRUE(keys_record->release_tail_on);
  EXPECT_EQ(keys_record->release_tail_size, catalogue::ReleaseTailSize::Long);

  session.wait_for_analysis();
  EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{})
      << "after the analysis the commands may have queued";
  EXPECT_FALSE(fs::exists(writable / "audio")) << "no library is made for the user by these commands";
}

TEST_F(ShippedWritesDriver, TheUsersOwnLibraryIsWrittenAndTheShippedOneAsSecondLocationIsNot) {
  add_instrument(piano, 301, "pianos");
  const fs::path mine = writable / "audio/chords/pianos/My_Piano";
  add_instrument(mine, 401, "pianos");
  const auto shipped_files = testing::tree_snapshot(shipped);

  ShippedSession session;
  ASSERT_TRUE(session.started());
  ASSERT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Primary);
  session.wait_for_analysis();

  EXPECT_EQ(session.call(command_line("set_instrument_gain",
                                      {{"tone", 401}, {"slot", "release"}, {"db", -6.0}, {"persist", true}})),
            json({{"ok", nullptr}}));
  const json saved = json::parse(read_file(mine / "instrument.json"));
  EXPECT_EQ(saved["behavior"]["releaseGain"], -6.0) << saved;

  EXPECT_EQ(session.call(command_line("set_audio_second_location", {{"path", shipped.string()}})), json({{"ok", true}}));
  session.wait_for_analysis();
  EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
  EXPECT_TRUE(catalogue::lookup_instrument_record(catalogue::tone_from_id(301))) << "its instruments are played";
}

// The shipped library named through a link as the second location: it is
// read as it ships, and a save into one of its instruments is refused under
// the path the caller knows it by.
TEST_F(ShippedWritesDriver, TheShippedLibraryLinkedAsSecondLocationIsNotWritten) {
  add_instrument(piano, 301, "pianos");
  write_file(piano / "samples.json", R"({"048": {"gain": -1.5,},})");
  add_instrument(shipped / "melody/leads/Shipped_Lead", 302, "leads");
  add_instrument(writable / "audio/chords/pianos/My_Piano", 401, "pianos");
  fs::create_directory_symlink(shipped, dir / "Linked Library");
  fs::create_directory_symlink(dir / "resources", dir / "Linked Resources");
  const auto shipped_files = testing::tree_snapshot(shipped);

  ShippedSession session;
  ASSERT_TRUE(session.started());
  ASSERT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Primary);
  session.wait_for_analysis();

  const struct {
    const char* what;
    fs::path chosen;    // what the user picks as the second location
    fs::path location;  // the library root found in it
  } rows[] = {
      {"a link to the shipped folder", dir / "Linked Library", dir / "Linked Library"},
      {"a link to the resources folder", dir / "Linked Resources", dir / "Linked Resources/audio"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(session.call(command_line("set_audio_second_location", {{"path", row.chosen.string()}})),
              json({{"ok", true}}));
    session.wait_for_analysis();
    EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
    const auto record = catalogue::lookup_instrument_record(catalogue::tone_from_id(301));
    ASSERT_TRUE(record) << "its instruments are played";

    const fs::path instrument = row.location / "chords/pianos/Shipped_Piano/instrument.json";
    EXPECT_EQ(session.call(command_line("set_instrument_gain",
                                        {{"tone", 301}, {"slot", "main"}, {"db", -6.0}, {"persist", true}})),
              json({{"err", refusal(instrument)}}));
    EXPECT_EQ(session.call(command_line("set_tone", {{"tone", 301}}), true), json({{"ok", nullptr}}));
    session.wait_for_analysis();
    EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
  }
}

// The user's own library whose top folders are links into the shipped one:
// the passes over the user's library, the order files among them, write only
// the user's own folders.
TEST_F(ShippedWritesDriver, TopFoldersLinkedIntoTheShippedLibraryAreNotWrittenAtStartUp) {
  add_instrument(piano, 301, "pianos");
  add_instrument(shipped / "melody/leads/Shipped_Lead", 302, "leads");
  add_instrument(writable / "audio/bass/basses/My_Bass", 401, "basses");
  fs::create_directory_symlink(shipped / "chords", writable / "audio/chords");
  fs::create_directory_symlink(shipped / "melody", writable / "audio/melody");
  const auto shipped_files = testing::tree_snapshot(shipped);

  ShippedSession session;
  ASSERT_TRUE(session.started());
  ASSERT_EQ(app_paths::audio_root_kind(), app_paths::AudioRootKind::Primary);
  session.wait_for_analysis();

  EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
  EXPECT_TRUE(fs::is_regular_file(writable / "audio/bass/_order.txt")) << "the user's own folders are kept in order";
  EXPECT_TRUE(fs::is_regular_file(writable / "audio/bass/basses/_order.txt"));
}

// The user's library folder itself a link to the shipped one: start-up plays
// it as it ships and the passes leave it alone.
TEST_F(ShippedWritesDriver, AUserLibraryThatIsALinkToTheShippedOneIsPlayedAsItShips) {
  add_instrument(piano, 301, "pianos");
  write_file(piano / "samples.json", R"({"048": {"gain": -1.5,},})");
  add_instrument(shipped / "melody/leads/Shipped_Lead", 302, "leads");
  fs::create_directory_symlink(shipped, writable / "audio");
  const auto shipped_files = testing::tree_snapshot(shipped);

  ShippedSession session;
  ASSERT_TRUE(session.started());
  session.wait_for_analysis();

  EXPECT_EQ(changed_paths(shipped_files, testing::tree_snapshot(shipped)), std::vector<std::string>{});
}

}  // namespace
}  // namespace quiravo::dev
