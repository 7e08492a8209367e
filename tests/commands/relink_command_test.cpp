// relink_external_samples through the dispatcher: the reply object in success
// and failure (counts, error text, the sample report), the sweep of the other
// instruments of the library, and the page's heartbeat answering while a
// relink works through a large folder tree on the task pool.
#include "command_fixture.h"

#include <atomic>
#include <thread>

#include "catalogue/instrument_registry.h"
#include "catalogue/relink.h"
#include "catalogue/tone_id.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

// Fixture that registers external instruments in the global registry and calls the relink command.
// `records` accumulates across `external_instrument` calls, so each call re-registers every
// instrument added earlier as well as the new one.
class RelinkCommand : public CommandTest {
 protected:
  // The path rebase cache is reset on construction and again on destruction, so a rebase learned
  // in one test cannot resolve paths in another.
  RelinkCommand() { catalogue::relink::testing::reset_path_rebase_cache(); }
  ~RelinkCommand() override {
    // Emptying the registry keeps the instruments registered here out of later tests that read the
    // same global registry.
    catalogue::replace_registry({});
    catalogue::relink::testing::reset_path_rebase_cache();
  }
  // An external instrument registered under `tone` whose one sample is mapped to `old_path`.
  fs::path external_instrument(std::uint16_t tone, const std::string& relative, const fs::path& old_path) {
    const fs::path folder = audio / relative;
    write_file(folder / "instrument.json", R"({"name": "Soft Keys"})");
    // The filemap maps the note key to an absolute old path; a successful relink or sweep rewrites
    // that value in the file on disk.
    write_file(folder / "filemap.json", "{\"060_C4\": \"" + old_path.string() + "\"}");
    records[catalogue::tone_from_id(tone)].folder = relative;
    // The whole map is passed each time, so registering tone 8 keeps tone 7 registered beside it.
    catalogue::replace_registry(records);
    return folder;
  }
  // Relink failures still answer ok, with an `error` field in the reply object; only argument
  // errors make `answer.ok` false, which is why this helper expects ok.
  std::string relink(std::uint16_t tone, const fs::path& search, bool others) {
    const Answer answer =
        call("relink_external_samples", {{"tone", tone}, {"searchRoot", search.string()}, {"updateOthers", others}});
    EXPECT_TRUE(answer.ok) << answer.text;
    return answer.text;
  }
  catalogue::RecordMap records;
};

TEST_F(RelinkCommand, RelinksSweepsAndReportsFailuresInTheReply) {
  // Both instruments point into Old, which never exists, while the samples exist only under New
  // with the same Keys/<name> tail. After tone 7 is found there, the sweep can heal tone 8 the
  // same way.
  external_instrument(7, "chords/keys/Soft", dir / "Old/Keys/Soft/060_C4.wav");
  const fs::path other = external_instrument(8, "chords/keys/Hard", dir / "Old/Keys/Hard/060_C4.wav");
  write_file(dir / "New/Keys/Soft/060_C4.wav", "RIFF");
  write_file(dir / "New/Keys/Hard/060_C4.wav", "RIFF");

  // A missing search root answers with zero counts and a report still filled in: one sample
  // expected, none resolved.
  EXPECT_EQ(relink(7, dir / "Nowhere", true), R"({"relinked":0,"healedOthers":0,"error":"search folder not found","report":{"name":"Soft Keys","expected":1,"resolved":0,"external":true}})");

  const auto done = nlohmann::json::parse(relink(7, dir / "New", true));
  EXPECT_EQ(done["relinked"], 1);
  EXPECT_EQ(done["healedOthers"], 1);
  EXPECT_TRUE(done["error"].is_null());
  EXPECT_EQ(done["report"], nlohmann::json({{"name", "Soft Keys"}, {"expected", 1}, {"resolved", 1}, {"external", true}}))
      << "the report is taken after the relink, and the healed entry counts once";
  // The sweep writes the new location into the other instrument's filemap on disk; a substring
  // check avoids depending on the file's exact JSON layout.
  EXPECT_NE(read_file(other / "filemap.json").find((dir / "New/Keys/Hard/060_C4.wav").string()), std::string::npos);

  // An unregistered tone is reported in the error field with a null report, not as a failed
  // answer.
  EXPECT_EQ(relink(99, dir / "New", true),
            R"({"relinked":0,"healedOthers":0,"error":"instrument not found","report":null})");
  // Leaving out `updateOthers` is an argument error, and the reply text is the dispatcher's
  // message naming the missing key.
  EXPECT_EQ(call("relink_external_samples", {{"tone", 7}, {"searchRoot", "x"}}).text,
            "invalid args `updateOthers` for command `relink_external_samples`: command relink_external_samples missing "
            "required key updateOthers");
}

TEST_F(RelinkCommand, HeartbeatAnswersWhileARelinkSearches) {
  // The old path sits directly under Old, so no folder under Big can hold a match, and the search
  // has to read all 900 folders.
  external_instrument(7, "chords/keys/Soft", dir / "Old/060_C4.wav");
  // Many folders, none holding the sample: the search reads all of them.
  for (int a = 0; a < 30; ++a)
    for (int b = 0; b < 30; ++b) fs::create_directories(dir / "Big" / std::to_string(a) / std::to_string(b));

  // The promise carries the thread that ran the reply route and the reply text. The test can then
  // check both after the heartbeat has been answered.
  std::promise<std::pair<std::thread::id, std::string>> relinked;
  auto relink_reply = relinked.get_future();
  ipc::Invocation relink("relink_external_samples",
                         {{"tone", 7}, {"searchRoot", (dir / "Big").string()}, {"updateOthers", false}},
                         ipc::ReplyRoute([&relinked](ipc::Reply r) {
                           relinked.set_value({std::this_thread::get_id(), r.text});
                         }));
  // A true result only means the command was accepted; the reply arrives later through the route.
  ASSERT_TRUE(commands::dispatch_command(std::move(relink), core->context));

  std::optional<ipc::Reply> heartbeat;
  ipc::Invocation beat("ui_heartbeat", {{"visible", true}},
                       ipc::ReplyRoute([&heartbeat](ipc::Reply r) { heartbeat = std::move(r); }));
  // The heartbeat's reply has to be set by the time its dispatch returns, while the relink is
  // still walking the tree.
  ASSERT_TRUE(commands::dispatch_command(std::move(beat), core->context));
  ASSERT_TRUE(heartbeat.has_value()) << "the heartbeat is answered at once, not queued behind the relink";
  EXPECT_TRUE(heartbeat->ok);

  // Draining the task pool first makes sure the relink's reply route has run before `get()` is
  // called.
  core->tasks.wait_idle();
  const auto [thread, text] = relink_reply.get();
  EXPECT_NE(thread, std::this_thread::get_id()) << "the relink ran on the task pool";
  // A search root that exists but holds no match gives a different error from a root that is
  // missing.
  EXPECT_EQ(nlohmann::json::parse(text)["error"], "no matching files found there");
}

}  // namespace
}  // namespace quiravo::testing
