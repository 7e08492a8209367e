// The sample library's commands through the dispatcher (the solfège switch,
// the memory estimate and approval), with and without a library, and the
// library's start-up: installed in the application's state, its confirmation
// event reaching the page through the core's emitter.
#include "command_fixture.h"

#include "commands/app_state.h"
#include "shell/sample_library_start.h"
#include "sample_store/sample_library.h"

namespace quiravo::testing {
namespace {

using sample_store::LoaderCommand;
using catalogue::ToneId;
using catalogue::ToneKind;

// Fixture that builds a library over the fixture's audio folder for every test but leaves it
// uninstalled. `install()` puts it into `AppState`, so tests can compare command behaviour with
// and without a library.
class SampleLibraryCommands : public CommandTest {
 protected:
  // No analysis queue is given. `built` also carries the loader channel that `solfege_requests`
  // drains.
  sample_store::BuiltSampleLibrary built = sample_store::build_sample_library(audio, nullptr);
  sample_store::SampleLibrary& library = *built.library;

  void install() { core->states.get<commands::AppState>().install_sample_library(built.library); }

  // Drains `loader_rx` without blocking and counts only `LoadSolfege` commands. Any other loader
  // command is discarded, and a later call sees only commands sent since the last drain.
  std::size_t solfege_requests() {
    std::size_t n = 0;
    while (auto cmd = built.loader_rx.try_recv()) n += cmd->kind == LoaderCommand::Kind::LoadSolfege;
    return n;
  }
};

TEST_F(SampleLibraryCommands, SolfegeSwitch) {
  Answer answer = call("set_solfege_enabled", {{"on", true}});  // no library yet: nothing happens
  EXPECT_TRUE(answer.ok);
  EXPECT_EQ(answer.text, "null");

  install();
  // A number is refused even though 1 would be truthy: `on` must be a JSON boolean, and the
  // refused call sends nothing to the loader.
  answer = call("set_solfege_enabled", {{"on", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(solfege_requests(), 0u);
  answer = call("set_solfege_enabled", {{"on", true}});
  EXPECT_EQ(answer.text, "null");
  // Two enabling calls yield exactly one `LoadSolfege` request, so enabling an already enabled
  // switch asks the loader for nothing more.
  call("set_solfege_enabled", {{"on", true}});
  EXPECT_EQ(solfege_requests(), 1u);
  EXPECT_TRUE(library.store().read()->solfege_enabled);
  // Disabling only flips the flag in the store; no loader traffic is checked here.
  answer = call("set_solfege_enabled", {{"on", false}});
  EXPECT_TRUE(answer.ok);
  EXPECT_FALSE(library.store().read()->solfege_enabled);
}

// Without a library the estimate is a failed answer, unlike the solfège switch and the approval,
// which answer null.
TEST_F(SampleLibraryCommands, EstimateNeedsALibrary) {
  const Answer answer = call("estimate_instrument_ram", {{"tone", 1}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "no sample library");
}

TEST_F(SampleLibraryCommands, EstimateOfAnInstrumentWithoutFolder) {
  install();
  // The rate set here is the one the reply echoes as `deviceRate`.
  library.set_output_sample_rate(44100);
  const Answer answer = call("estimate_instrument_ram", {{"tone", 1}});
  ASSERT_TRUE(answer.ok) << answer.text;
  // Checking the raw text pins the key order, with `bytesNativeF32` first and `mode` last. The
  // mode may be any of the three policy words, so all three are accepted.
  EXPECT_TRUE(answer.text.starts_with(R"({"bytesNativeF32":0,)")) << answer.text;
  EXPECT_TRUE(answer.text.ends_with(R"("mode":"auto"})") || answer.text.ends_with(R"("mode":"force"})") ||
              answer.text.ends_with(R"("mode":"off"})"))
      << answer.text;
  const auto json = answer.json();
  EXPECT_FALSE(json.contains("tone"));
  EXPECT_EQ(json["fileCount"], 0);
  EXPECT_EQ(json["deviceRate"], 44100);
  // 70000 does not fit a 16-bit tone number and is refused.
  EXPECT_EQ(call("estimate_instrument_ram", {{"tone", 70000}}).ok, false);
}

TEST_F(SampleLibraryCommands, ApprovalHoldsForTheRun) {
  EXPECT_EQ(call("approve_instrument_ram", {{"tone", 205}}).text, "null");  // no library: nothing
  install();
  EXPECT_EQ(call("approve_instrument_ram", {{"tone", 205}}).text, "null");
  const auto store = library.store().read();
  // Tone 205 is stored as a Dynamic `ToneId`, and the approval set holds that one entry only.
  EXPECT_TRUE(store->ram_approved_tones.contains(ToneId{ToneKind::Dynamic, 205}));
  EXPECT_EQ(store->ram_approved_tones.size(), 1u);
}

TEST_F(SampleLibraryCommands, LibraryContextFollowsTheOutputRateAndTheInstalledSender) {
  // The context is taken once and read again after the rate change, so `inputs()` follows the
  // library's current rate (48000 before, 96000 after) rather than a value fixed at creation.
  auto context = library.ram_context();
  EXPECT_EQ(context.root, audio);
  EXPECT_EQ(context.inputs().device_rate, 48000u);
  // `send_confirm` stays empty until a sender is installed on the library.
  EXPECT_FALSE(context.send_confirm);
  library.set_output_sample_rate(96000);
  EXPECT_EQ(context.inputs().device_rate, 96000u);
  std::vector<std::string> sent;
  library.install_ram_confirm_sender([&sent](std::string payload) { sent.push_back(std::move(payload)); });
  library.ram_context().send_confirm("{}");
  EXPECT_EQ(sent, (std::vector<std::string>{"{}"}));
}

TEST_F(SampleLibraryCommands, StartUpInstallsTheLibraryAndTheConfirmEvent) {
  RecordingSink sink;
  core->events.set_sink(&sink);
  RecordingLogger logger;
  auto& app = core->states.get<commands::AppState>();
  // Start-up builds the library and installs it into `app`; the returned library is the same
  // pointer the application state now holds.
  auto started = shell::sample_library_start::start_sample_library(audio, nullptr, app, core->events);
  ASSERT_TRUE(started) << started.error().message;
  EXPECT_EQ(app.sample_library(), started->library);
  EXPECT_EQ(started->library->audio_root(), audio);
  // The step's opening line belongs to start-up, before the library passes.
  EXPECT_EQ(logger.count("Creating sample library with progressive loader"), 0u);
  EXPECT_EQ(logger.count("Loaded 0 samples (lazy mode)"), 1u);
  EXPECT_EQ(logger.count("[ram] policy "), 1u);

  // The sender installed at start-up forwards the payload unchanged as an "instrument-ram-confirm"
  // event through the core's emitter to the sink.
  started->library->ram_context().send_confirm(R"({"tone":1})");
  {
    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.events.size(), 1u);
    EXPECT_EQ(sink.events[0].first, "instrument-ram-confirm");
    EXPECT_EQ(sink.events[0].second, R"({"tone":1})");
  }
  // The sink is detached before it leaves scope, so the emitter keeps no pointer to a destroyed
  // local.
  core->events.set_sink(nullptr);
}

TEST_F(SampleLibraryCommands, LoadFailureNotifierSendsTheToneAndTheFileCount) {
  auto& app = core->states.get<commands::AppState>();
  // Called before install this does nothing. The hook found after install therefore comes from the
  // second call.
  shell::sample_library_start::install_load_failure_notifier(app, core->events);  // no library: nothing to install
  RecordingSink sink;
  core->events.set_sink(&sink);
  install();
  shell::sample_library_start::install_load_failure_notifier(app, core->events);
  const auto hook = library.store().read()->load_failure_hook;
  ASSERT_TRUE(hook);
  (*hook)(catalogue::tone_from_id(300), 7);
  (*hook)(ToneId{ToneKind::Piano, 0}, 0);
  {
    std::lock_guard lock(sink.mutex);
    ASSERT_EQ(sink.events.size(), 2u);
    EXPECT_EQ(sink.events[0].first, "instrument-load-failed");
    EXPECT_EQ(sink.events[0].second, R"({"tone":300,"found":7})");
    // Piano's tone number is taken from `tone_id_of_kind` rather than written out, and a found
    // count of 0 is still sent.
    EXPECT_EQ(sink.events[1].second,
              "{\"tone\":" + std::to_string(catalogue::tone_id_of_kind(ToneKind::Piano)) + ",\"found\":0}");
  }
  core->events.set_sink(nullptr);
}

}  // namespace
}  // namespace quiravo::testing
