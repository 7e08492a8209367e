// The instrument selection commands through the dispatcher: set_tone (the
// selected tone, the cancelled running load, one full load, the selected
// folder's analysis first), preload_instrument's depths and argument range,
// cancel_preloads keeping the selected tone, set_protected_tones, each with
// and without a sample library.
#include "command_fixture.h"

#include "commands/app_state.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_registry.h"
#include "common/log.h"
#include "common/rwlock.h"
#include "sample_store/sample_library.h"
#include "support/eventually.h"

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quiravo::testing {
namespace {

using catalogue::AnalysisKind;
using sample_store::LoadDepth;
using sample_store::LoaderCommand;
using catalogue::ToneId;
using catalogue::ToneKind;

// Registers one catalogue record, tone 300 in folder "keys/Selected", and builds a sample library
// over the audio directory. The library reaches the app state only through install(), so each test
// can run the commands either with or without a library.
class LoaderCommands : public CommandTest {
 protected:
  // Replaces the registry with a map holding only tone 300, so tone_from_id(300) resolves to a
  // tone whose folder the analysis queue can match.
  LoaderCommands() {
    catalogue::RecordMap records;
    records[catalogue::tone_from_id(300)].folder = "keys/Selected";
    catalogue::replace_registry(records);
  }
  // Empties the registry again so the record made for these tests does not reach the tests that
  // run after them.
  ~LoaderCommands() override { catalogue::replace_registry({}); }

  // Members are initialised in declaration order: built needs queue, and library and app need what
  // comes before them, so moving these lines around would read them before they exist.
  std::shared_ptr<catalogue::AnalysisQueue> queue =
      std::make_shared<catalogue::AnalysisQueue>(audio, std::nullopt, std::nullopt);
  // Holds both the library and loader_rx, the receiving end of the channel the library's commands
  // go down to the loader.
  sample_store::BuiltSampleLibrary built = sample_store::build_sample_library(audio, queue);
  sample_store::SampleLibrary& library = *built.library;
  commands::AppState& app = core->states.get<commands::AppState>();

  // Until this runs, the commands see no sample library.
  void install() { app.install_sample_library(built.library); }
  // Drains every loader command queued so far without blocking. Each call empties the channel, so
  // a later call returns only what was sent after it.
  std::vector<LoaderCommand> sent() {
    std::vector<LoaderCommand> out;
    while (auto cmd = built.loader_rx.try_recv()) out.push_back(*cmd);
    return out;
  }
  // Reads the selected tone through the voice manager's read lock.
  ToneId current_tone() { return app.voice_manager()->read()->current_tone; }
  // The library's shared cancel flag, which set_tone and cancel_preloads raise.
  bool cancel_flag() { return library.load_cancel_flag()->load(); }
};

// With no library, set_tone still changes the selected tone, but nothing is loaded and nothing
// goes to the loader.
TEST_F(LoaderCommands, SetToneWithoutLibraryOnlySelects) {
  // Piano 0 is the tone selected before any call.
  EXPECT_EQ(current_tone(), (ToneId{ToneKind::Piano, 0}));
  RecordingLogger logs;
  const Answer answer = call("set_tone", {{"tone", 300}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_EQ(current_tone(), catalogue::tone_from_id(300));
  // Tone 300 is written as Dynamic(300) in both log lines.
  EXPECT_EQ(logs.count("[LOAD] set_tone called: tone=300 (Dynamic(300))"), 1u);
  EXPECT_EQ(logs.count("Tone set to Dynamic(300)"), 1u);
  EXPECT_EQ(logs.count("load_progressive"), 0u);
  EXPECT_TRUE(sent().empty());
}

TEST_F(LoaderCommands, SetToneCancelsTheRunningLoadAndRequestsAFullOne) {
  install();
  // The other folder is queued first, so taking the selected folder's job first shows that
  // set_tone moves it to the front.
  queue->push(audio / "other", AnalysisKind::Loudness);
  queue->push(audio / "keys/Selected", AnalysisKind::ReleaseLoops);
  {
    // The write view is scoped so the store's lock is released before set_tone, which waits for
    // that lock to describe what is in memory.
    auto store = library.store().write();
    // Marks tone 300 as partly loaded with 7 samples, which the load_progressive log line then
    // reports.
    store->preload_status[catalogue::tone_from_id(300)] = sample_store::PreloadStatus::partial(7);
  }
  RecordingLogger logs;
  ASSERT_EQ(call("set_tone", {{"tone", 300}}).text, "null");
  // The running load is cancelled before the new one is asked for.
  EXPECT_TRUE(cancel_flag());
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, LoaderCommand::Kind::Load);
  EXPECT_EQ(commands[0].tone, catalogue::tone_from_id(300));
  // A full load is requested even though part of the tone is already in memory.
  EXPECT_EQ(commands[0].depth, LoadDepth::Full);
  EXPECT_EQ(logs.count("[LOAD] load_progressive(Dynamic(300)): already in memory = partial (7 samples)"), 1u);
  // The selected instrument's analysis is taken before the job pushed ahead of it.
  const auto first = queue->take_next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->folder, audio / "keys/Selected");
  // Closes the job taken above.
  queue->job_done();
}

// Notes, for each line written, whether the voice manager's lock (which the
// render waits for every block) was free at that moment.
class VoiceLockWitness final : public log::Logger {
 public:
  // Installs itself as the global logger and removes itself on destruction. Copying is deleted
  // because the logger is registered by its own address.
  explicit VoiceLockWitness(RwLock& lock) : lock_(lock) { log::set_logger(this); }
  ~VoiceLockWitness() override { log::set_logger(nullptr); }
  VoiceLockWitness(const VoiceLockWitness&) = delete;
  VoiceLockWitness& operator=(const VoiceLockWitness&) = delete;
  // Accepts every level and target, so every line reaches log().
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level, std::string_view, std::string_view message) override {
    // A non-blocking probe: if the lock was free it is taken and released at once, so the probe
    // never holds it.
    const bool free = lock_.try_lock();
    if (free) lock_.unlock();
    // log() may run on the selection's thread while the test thread calls free_at(), so both go
    // through this mutex.
    std::lock_guard guard(mutex_);
    lines_.emplace_back(message, free);
  }
  // Whether the lock was free when the first line containing `needle` was
  // written; none before such a line.
  std::optional<bool> free_at(std::string_view needle) const {
    std::lock_guard guard(mutex_);
    for (const auto& [line, free] : lines_)
      if (line.find(needle) != std::string::npos) return free;
    return std::nullopt;
  }

 private:
  RwLock& lock_;
  // Mutable so the const free_at() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> lines_;
};

// Checks that neither log line is written while the voice manager's lock is held.
TEST_F(LoaderCommands, SetToneLogsAndAsksForTheLoadWithTheVoiceLockFree) {
  install();
  VoiceLockWitness witness(app.voice_manager()->lock());
  ASSERT_EQ(call("set_tone", {{"tone", 300}}).text, "null");
  EXPECT_EQ(witness.free_at("Tone set to Dynamic(300)"), std::optional<bool>(true));
  EXPECT_EQ(witness.free_at("[LOAD] load_progressive(Dynamic(300))"), std::optional<bool>(true));
  EXPECT_EQ(current_tone(), catalogue::tone_from_id(300));
  EXPECT_EQ(sent().size(), 1u);
}

// A loader inserting a batch (or a cleanup freeing instruments) holds the
// store's lock; a selection waiting for it must not keep the render waiting.
TEST_F(LoaderCommands, SetToneWaitingForTheStoreLeavesTheVoiceLockFree) {
  install();
  VoiceLockWitness witness(app.voice_manager()->lock());
  // An optional, so the store's write lock can be released at a chosen moment with reset().
  std::optional<sample_store::SampleStoreLock::WriteView> loader_batch;
  // Takes the store's write lock as a loader inserting a batch would.
  loader_batch.emplace(library.store());
  // On its own thread, because set_tone blocks here until the store's lock is released.
  std::thread choice([this] { call("set_tone", {{"tone", 300}}); });
  // Polls until the selection has logged its new tone while the store is still held.
  const bool chosen = eventually([&] { return witness.free_at("Tone set to").has_value(); });
  RwLock& voice_lock = app.voice_manager()->lock();
  // While the selection is still waiting for the store, the voice lock must become free. If
  // nothing was chosen, the short-circuit skips this wait.
  const bool render_went_on = chosen && eventually([&] {
    if (!voice_lock.try_lock()) return false;
    voice_lock.unlock();
    return true;
  });
  // The store must be released before the join: otherwise the selection never finishes and the
  // join never returns.
  loader_batch.reset();
  choice.join();
  EXPECT_TRUE(chosen);
  EXPECT_TRUE(render_went_on) << "the voice manager's lock stayed taken while the selection waited for the store";
  // Once the store is free, the load is still logged with the voice lock free.
  EXPECT_EQ(witness.free_at("[LOAD] load_progressive(Dynamic(300))"), std::optional<bool>(true));
  EXPECT_EQ(sent().size(), 1u);
}

TEST_F(LoaderCommands, SetToneDescribesWhatIsInMemory) {
  install();
  const ToneId tone = catalogue::tone_from_id(300);
  struct Case {
    std::optional<sample_store::PreloadStatus> status;
    std::size_t dyn2_notes;
    const char* text;
  };
  // The three cases are no status (not loaded), partial with 0 samples, and complete with three
  // notes in layer index 1, which the log calls dyn2.
  const Case cases[] = {{std::nullopt, 0, "not loaded"},
                        {sample_store::PreloadStatus::partial(0), 0, "partial (0 samples)"},
                        {sample_store::PreloadStatus::complete(), 3, "fully loaded (3 notes in dyn2)"}};
  for (const Case& c : cases) {
    {
      auto store = library.store().write();
      // Erasing first means a case without a status does not inherit the one left by the case
      // before it.
      store->preload_status.erase(tone);
      if (c.status) store->preload_status[tone] = *c.status;
      // Writes notes 0, 1 and 2 into layer index 1; the earlier cases add none.
      for (std::uint8_t n = 0; n < c.dyn2_notes; ++n) store->dyn_layers[tone][1][n] = {};
    }
    RecordingLogger logs;
    call("set_tone", {{"tone", 300}});
    EXPECT_EQ(logs.count(std::string("already in memory = ") + c.text), 1u) << c.text;
  }
}

TEST_F(LoaderCommands, PreloadDepths) {
  struct Case {
    int depth;
    std::optional<LoadDepth> sent;  // none: argument error
  };
  // Depth 0 gives Full and 1 gives CAndGs; every depth from 2 to 255 gives COnly; 256 and -1 are
  // refused.
  const Case cases[] = {{0, LoadDepth::Full},   {1, LoadDepth::CAndGs}, {2, LoadDepth::COnly},
                        {7, LoadDepth::COnly},  {255, LoadDepth::COnly}, {256, std::nullopt},
                        {-1, std::nullopt}};
  install();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.depth);
    const Answer answer = call("preload_instrument", {{"tone", 1}, {"depth", c.depth}});
    // Drained on every pass, so each case sees only its own command.
    const auto commands = sent();
    EXPECT_EQ(answer.ok, c.sent.has_value()) << answer.text;
    if (!c.sent) {
      EXPECT_TRUE(commands.empty());
      continue;
    }
    EXPECT_EQ(answer.text, "null");
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].kind, LoaderCommand::Kind::Load);
    EXPECT_EQ(commands[0].tone, catalogue::tone_from_id(1));
    EXPECT_EQ(commands[0].depth, *c.sent);
  }
  EXPECT_FALSE(cancel_flag());  // a preload never cancels the running load
  // A preload leaves the selected tone as it was.
  EXPECT_EQ(current_tone(), (ToneId{ToneKind::Piano, 0}));
}

TEST_F(LoaderCommands, CancelPreloadsKeepsTheSelectedTone) {
  // With no library, cancel_preloads answers null and does nothing.
  EXPECT_EQ(call("cancel_preloads").text, "null");  // no library: nothing
  install();
  EXPECT_FALSE(cancel_flag());
  call("set_tone", {{"tone", 300}});
  // Drops the load command set_tone sent.
  sent();
  // set_tone raised the flag, so it is lowered here; the later check then shows that
  // cancel_preloads raised it again.
  library.load_cancel_flag()->store(false);
  EXPECT_EQ(call("cancel_preloads").text, "null");
  EXPECT_TRUE(cancel_flag());
  const auto commands = sent();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(commands[0].kind, LoaderCommand::Kind::CancelPreloads);
  // The cancel command carries the selected tone, 300, so the loader can keep it.
  EXPECT_EQ(commands[0].tone, catalogue::tone_from_id(300));
}

TEST_F(LoaderCommands, ProtectedTonesReplaceTheList) {
  RecordingLogger logs;
  // Succeeds and logs even with no library; tone 1 is written as Piano.
  EXPECT_EQ(call("set_protected_tones", {{"tones", {1, 300}}}).text, "null");
  EXPECT_EQ(logs.count("[CORE] set_protected_tones: [Piano, Dynamic(300)]"), 1u);
  install();
  call("set_protected_tones", {{"tones", {1, 300}}});
  EXPECT_EQ(*library.protected_tones()->read(),
            (std::vector<ToneId>{catalogue::tone_from_id(1), catalogue::tone_from_id(300)}));
  // An empty array replaces the list with an empty one instead of leaving the old one.
  call("set_protected_tones", {{"tones", nlohmann::json::array()}});
  EXPECT_TRUE(library.protected_tones()->read()->empty());
  // An out-of-range id and a missing "tones" argument are both refused.
  EXPECT_FALSE(call("set_protected_tones", {{"tones", {70000}}}).ok);
  EXPECT_FALSE(call("set_protected_tones", nlohmann::json::object()).ok);
  EXPECT_TRUE(sent().empty());  // the loader is not told
}

}  // namespace
}  // namespace quiravo::testing
