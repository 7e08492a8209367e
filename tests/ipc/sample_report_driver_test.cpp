// get_sample_report through the headless driver over a generated library,
// resources folder and content-update files: shipped content (listed by the
// update files, or with a twin in the shipped audio folder) answers null, the
// user's own instruments their external-sample status.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "catalogue/instrument_registry.h"
#include "catalogue/tone_id.h"
#include "driver_lines.h"
#include "paths_log/app_paths.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
namespace app_paths = paths_log::app_paths;

// Fixture that points the app paths at a fresh scratch folder. Its members give the library as
// writable/audio and the shipped resources as dir/resources, and the instruments it registers are
// cleared again when the test ends.
class SampleReportDriver : public ::testing::Test {
 protected:
  // Paths are reset before the two roots are set, so roots left by an earlier test in the same
  // process do not carry over.
  SampleReportDriver() {
    app_paths::testing::reset_for_tests();
    app_paths::set_writable_root(writable);
    app_paths::set_resource_root(resources);
  }
  // instrument() replaced the process-wide registry, so it is emptied here before the paths are
  // reset.
  ~SampleReportDriver() override {
    catalogue::replace_registry({});
    app_paths::testing::reset_for_tests();
  }
  // An instrument whose map finds one of its two samples; `folder` is relative
  // to the library or absolute.
  void instrument(std::uint16_t tone, const fs::path& folder) {
    // A relative folder lands under writable/audio; an absolute one, as for tone 302, is used as
    // it stands.
    const fs::path on_disk = folder.is_absolute() ? folder : audio / folder;
    // Only found.wav is written and gone.wav never is, so the map below has two entries of which
    // one resolves.
    write_file(dir / "outside/found.wav", "RIFF");
    // The name is the folder's last component; "My Guitar" here is what status("My Guitar")
    // expects back.
    write_file(on_disk / "instrument.json", "{\"name\": \"" + on_disk.filename().string() + "\"}");
    write_file(on_disk / "filemap.json", "{\"060_C4\": \"" + (dir / "outside/found.wav").string() +
                                             "\", \"062_D4\": \"" + (dir / "outside/gone.wav").string() + "\"}");
    // The whole record map is handed over each time, so instruments registered by earlier calls
    // stay registered.
    records[catalogue::tone_from_id(tone)].folder = folder;
    catalogue::replace_registry(records);
  }
  // Sends one get_sample_report line through driver_lines and expects exactly one answer carrying
  // "ok", whose value is returned (null or a status object).
  nlohmann::json report(std::uint16_t tone) {
    const auto lines =
        driver_lines(R"({"cmd": "get_sample_report", "args": {"tone": )" + std::to_string(tone) + "}}\n");
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.at(0).contains("ok")) << lines.at(0);
    return lines.at(0)["ok"];
  }
  // Matches instrument(): 2 expected map entries, 1 resolved file, and external set because both
  // entries point outside the instrument folder.
  static nlohmann::json status(const std::string& name) {
    return {{"name", name}, {"expected", 2}, {"resolved", 1}, {"external", true}};
  }
  // The same file name written again replaces the earlier text, which the test relies on to change
  // one listing at a time.
  void updates(const std::string& file, const std::string& text) {
    write_file(writable / ".data-free/updates" / file, text);
  }

  // Declared first, so the paths below can be built from it.
  TempDir dir;
  fs::path writable = dir / "Quiravo";
  fs::path audio = writable / "audio";
  fs::path resources = dir / "resources";
  catalogue::RecordMap records;
};

// A manifest of one instrument item, with every field or without "sinceContentVersion".
std::string manifest(const std::string& id, bool complete) {
  return R"({"contentVersion": 2, "published": "today", "items": [{"kind": "instrument", "id": ")" + id +
         R"(", "version": 1, "files": [], "name": "n")" + (complete ? R"(, "sinceContentVersion": 1)" : "") + "}]}";
}

TEST_F(SampleReportDriver, UserInstrumentsAreReportedWhatTheUpdateFilesDoNotList) {
  instrument(300, "chords/guitars/My Guitar");
  EXPECT_EQ(report(300), status("My Guitar")) << "no update files: the user's own";

  // "audio/chords/guitars/My" is a prefix of the name "My Guitar" but not a folder above it, so it
  // must not match.
  updates("factory-items.json", R"(["audio", "audio/chords/guitars/My"])");
  updates("history/one.json", manifest("audio/chords/guitars/My Guitar", false));
  updates("state.json", R"({"items": ["audio/chords/guitars/My Guitar"]})");
  EXPECT_EQ(report(300), status("My Guitar"))
      << "\"audio\" matches nothing, a sibling's prefix is no folder above, a manifest lacking a field and an "
         "items array list nothing";

  updates("history/one.json", manifest("audio/chords/guitars/My Guitar", true));
  EXPECT_TRUE(report(300).is_null()) << "listed by a manifest";
  // The manifest is removed so the next check rests on state.json alone.
  fs::remove(writable / ".data-free/updates/history/one.json");
  // The same id that listed nothing as an array element counts once it is a key of an "items"
  // object.
  updates("state.json", R"({"items": {"audio/chords/guitars/My Guitar": {}}})");
  EXPECT_TRUE(report(300).is_null()) << "listed by the update state";
  // State is emptied so the last check rests only on the folder listing.
  updates("state.json", "{}");
  updates("factory-items.json", R"(["audio/chords/guitars"])");
  EXPECT_TRUE(report(300).is_null()) << "inside a listed folder";
}

TEST_F(SampleReportDriver, ShippedTwinsAbsoluteFoldersAndUnknownTones) {
  instrument(301, "chords/keys/Twin");
  // An empty directory under the shipped audio folder is enough to make the instrument count as
  // shipped.
  fs::create_directories(resources / "audio/chords/keys/Twin");
  EXPECT_TRUE(report(301).is_null()) << "a twin in the shipped audio folder";

  const fs::path away = dir / "drive/audio/chords/keys/Twin";
  instrument(302, away);
  // This listing would cover audio/chords/keys in the library, yet the absolute folder of tone 302
  // stays the user's own.
  updates("factory-items.json", R"(["audio/chords/keys"])");
  EXPECT_EQ(report(302), status("Twin")) << "a folder outside the library is never shipped content";
  EXPECT_TRUE(report(999).is_null());

  write_file(audio / "chords/keys/Mine/instrument.json", R"({"behavior": {"sampleCount": 3}})");
  // The record is set directly, without instrument(), so Mine has no filemap and nothing resolves.
  records[catalogue::tone_from_id(303)].folder = "chords/keys/Mine";
  catalogue::replace_registry(records);
  updates("factory-items.json", "[]");
  EXPECT_EQ(report(303), nlohmann::json({{"name", "Mine"}, {"expected", 3}, {"resolved", 0}, {"external", false}}))
      << "fewer samples than its count";
}

}  // namespace
}  // namespace quiravo::testing
