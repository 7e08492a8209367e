// The background loader driven one command at a time over generated
// instruments: load order and completion, reloads that replace instead of
// piling up, merging and deferral of queued commands, cancellation, the fast
// start / bulk boundary, the decode settings of the memory plan, the
// layer-split partner and memory cleanup, failure reports, the top-level
// CancelPreloads, and the small store steps.
#include "sample_store/loading.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "catalogue/instrument_registry.h"
#include "sample_store/load_queue.h"
#include "sample_store/memory_cleanup.h"
#include "sample_store/sample_library.h"
#include "sample_store/store_memory.h"
#include "support/eventually.h"
#include "support/generated_instrument.h"
#include "support/pack_writer.h"
#include "support/thread_names.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

namespace fs = std::filesystem;
using quiravo::testing::every_third;
using quiravo::testing::GeneratedInstrument;
using quiravo::testing::RecordingLogger;
using quiravo::testing::record_for;
using quiravo::testing::TempDir;
using quiravo::testing::write_generated_instrument;

// Four custom tones with ids 300 to 303. The log lines name them Dynamic(300) to Dynamic(303), and
// only the folders written by each test decide which of them have files.
const ToneId kA = tone_from_id(300);
const ToneId kB = tone_from_id(301);
const ToneId kC = tone_from_id(302);
const ToneId kD = tone_from_id(303);

// Each test gets a fresh temp folder, a registry holding A to D, a sample library built over that
// folder and a loader stepped by hand through try_step. Each command is therefore handled inside a
// call made by the test itself, which fixes the order of commands and log lines.
class Loader : public ::testing::Test {
 protected:
  Loader() {
    records[kA] = record_for("insts/A");
    records[kB] = record_for("insts/B");
    records[kC] = record_for("insts/C");
    records[kD] = record_for("insts/D");
    replace_registry(records);
  }
  // The registry is global, so it is emptied again to keep these records out of later tests.
  ~Loader() override { replace_registry({}); }

  // records.at throws for a tone the fixture did not register, so only A to D have folders.
  fs::path folder_of(const ToneId& tone) { return dir / records.at(tone).folder; }
  // Returns how many files the generator wrote; the first test checks 21 notes × 6 files = 126.
  std::size_t write(const ToneId& tone, const GeneratedInstrument& shape) {
    return write_generated_instrument(folder_of(tone), shape);
  }
  // The registry is replaced as a whole, so the edited map is pushed again before the partner can
  // be seen.
  void set_partner(const ToneId& tone, const ToneId& partner) {
    records[tone].layer_split_partner = partner;
    replace_registry(records);
  }

  // The loader over the library's channel; every decode passes `on_decode` first.
  SampleLoader& loader() {
    // Built on first use, after a test has set on_decode. The channel's receiving end is moved out
    // of built, so a fixture can have only one loader. Each decode records its path and settings
    // under the mutex, because bulk decodes may run on other threads. It then calls the hook
    // outside the lock and does the real decode with the settings it was given.
    if (!loader_) {
      LoaderOptions options;
      options.decode = [this](const ClassifiedSample& entry, const DecodeSettings& settings) {
        {
          std::lock_guard lock(mutex);
          decoded.push_back(entry.path);
          seen_settings.push_back(settings);
        }
        if (on_decode) on_decode(entry);
        return load_queued_sample(entry, settings);
      };
      loader_ = std::make_unique<SampleLoader>(built.library, std::move(built.loader_rx), std::move(options));
    }
    return *loader_;
  }
  // Handles commands until none waits; how many.
  std::size_t run() {
    // Counts only steps that returned true. Commands merged into another, or handled inside a
    // running load's drain, add nothing, so six queued loads can give 2.
    std::size_t n = 0;
    while (loader().try_step()) ++n;
    return n;
  }
  void send(const LoaderCommand& command) { library.send_to_loader(command); }
  SampleStoreLock& store() { return library.store(); }
  // nullopt means the store has no status entry at all. Tests use this to tell a tone that was
  // never loaded or was fully unloaded from a partial one.
  std::optional<PreloadStatus> status(const ToneId& tone) {
    auto view = store().read();
    const auto it = view->preload_status.find(tone);
    return it == view->preload_status.end() ? std::nullopt : std::optional(it->second);
  }
  // Substring match over every recorded message, in log order. A short needle counts all lines of
  // a kind, and a full line checks one exact message.
  std::vector<std::string> messages_with(std::string_view needle) {
    std::vector<std::string> out;
    for (const auto& r : logs.records())
      if (r.message.find(needle) != std::string::npos) out.push_back(r.message);
    return out;
  }
  // Builds the expected queue straight from the folder, apart from the loader, so tests can
  // compare the loader's decode order and partial counts with it.
  std::vector<ClassifiedSample> queue_of(const ToneId& tone, LoadDepth depth) {
    return run_load_queue(classify_instrument_samples(folder_of(tone), std::nullopt), depth, true);
  }

  // Declaration order matters: built needs dir's path, and library refers into built. loader_ is
  // declared last, so it is destroyed before everything it uses.
  TempDir dir;
  RecordMap records;
  BuiltSampleLibrary built = build_sample_library(dir.path(), nullptr);
  SampleLibrary& library = *built.library;
  RecordingLogger logs;
  std::mutex mutex;
  // Paths and settings in the order decodes began, filled by the decode hook.
  std::vector<fs::path> decoded;
  std::vector<DecodeSettings> seen_settings;
  // Runs inside each decode before the file is read; tests use it to cancel or send commands
  // mid-load.
  std::function<void(const ClassifiedSample&)> on_decode;

 private:
  std::unique_ptr<SampleLoader> loader_;
};

// 36 to 96 in steps of three gives 21 notes. Four layers plus a release and a round robin make 6
// files per note, 126 in all, and the bulk line counts 126 − 20 = 106.
TEST_F(Loader, FullLoadDecodesInQueueOrderAndCompletes) {
  const std::size_t files =
      write(kA, {.notes = every_third(36, 96), .layers = 4, .releases = true, .round_robins = true});
  ASSERT_EQ(files, 21u * 6);
  send(LoaderCommand::load(kA, LoadDepth::Full));
  EXPECT_EQ(run(), 1u);

  const auto queue = queue_of(kA, LoadDepth::Full);
  ASSERT_EQ(queue.size(), files);
  ASSERT_EQ(decoded.size(), files);
  // Only the fast-start part runs in queue order. After it the bulk decodes run in parallel, so
  // the next check only proves that all 126 paths are distinct.
  for (std::size_t i = 0; i < kFastStartFiles; ++i) EXPECT_EQ(decoded[i], queue[i].path) << i;
  EXPECT_EQ(std::set<fs::path>(decoded.begin(), decoded.end()).size(), files);

  EXPECT_EQ(status(kA), PreloadStatus::complete());
  {
    auto view = store().read();
    EXPECT_EQ(held_note_count(*view, kA), 21u * 4);
    EXPECT_EQ(view->release_layers.at(kA).size(), 21u);
    EXPECT_TRUE(view->gap_plans.contains(kA));
    EXPECT_TRUE(view->muted_string_numbers.contains(kA));
  }
  // With the sustain mode left at its default, releases are interleaved with their notes.
  EXPECT_EQ(messages_with("[loader] Dynamic(300): 126 files to load (interleave_releases=true)").size(), 1u);
  EXPECT_EQ(messages_with("[LOAD] Dynamic(300) bulk-parallel done: 106/106 samples in ").size(), 1u);
  EXPECT_EQ(messages_with("[loader] Dynamic(300) fully loaded (126 samples)").size(), 1u);
  EXPECT_EQ(messages_with("[LOAD] Load command for Dynamic(300) (depth=Full): nothing preloaded").size(), 1u);
  // The first 20 files are all in the main layer (dyn2) with their releases.
  EXPECT_EQ(messages_with("[LOAD] Dynamic(300) fast-start group done: dyn2 (20 samples, 20 total so far)").size(),
            1u);

  // A second request for a complete tone, at any depth, is one status read: the
  // tone stays complete.
  decoded.clear();
  std::size_t skipped = 0;
  // The log keeps growing across rounds, so the skip line count rises by one for each depth while
  // no file is decoded.
  for (const LoadDepth depth : {LoadDepth::Full, LoadDepth::CAndGs, LoadDepth::COnly}) {
    send(LoaderCommand::load(kA, depth));
    run();
    EXPECT_TRUE(decoded.empty()) << load_depth_name(depth);
    EXPECT_EQ(status(kA), PreloadStatus::complete()) << load_depth_name(depth);
    EXPECT_EQ(messages_with("[loader] Dynamic(300) already fully loaded, skipping").size(), ++skipped);
  }
}

// A COnly preload leaves A partial at its queue's length. The CAndGs and Full loads then run as
// separate commands, and the full load must still leave one entry per file, with no copies from
// the earlier preloads.
TEST_F(Loader, PreloadThenFullLoadKeepsOneEntryPerFile) {
  write(kA, {.notes = every_third(36, 96), .layers = 4, .releases = true, .round_robins = true});
  send(LoaderCommand::load(kA, LoadDepth::COnly));
  run();
  EXPECT_EQ(status(kA), PreloadStatus::partial(queue_of(kA, LoadDepth::COnly).size()));
  send(LoaderCommand::load(kA, LoadDepth::CAndGs));
  send(LoaderCommand::load(kB, LoadDepth::Full));  // keeps A's preload from merging with the full load
  run();
  send(LoaderCommand::load(kA, LoadDepth::Full));
  run();
  EXPECT_EQ(messages_with("[LOAD] Load command for Dynamic(300) (depth=Full): partial preload: ").size(), 1u);
  ASSERT_EQ(status(kA), PreloadStatus::complete());

  auto view = store().read();
  // Each of the kDynLayerCount layers holds exactly the 21 notes.
  for (std::size_t layer = 0; layer < kDynLayerCount; ++layer) EXPECT_EQ(view->dyn_layers.at(kA)[layer].size(), 21u);
  std::size_t plain = 0, round_robins = 0;
  // plain counts keys, one per note and layer: 21 × 4 = 84. round_robins counts the extras in each
  // list, one per note: 21.
  for (const auto& [key, list] : view->variant_lists.at(kA)) {
    // One layered plain file and, in layer 1, one round robin per note: never a second copy.
    EXPECT_EQ(list.size(), key.second == 1 ? 2u : 1u) << int(key.first) << "/" << key.second;
    plain += 1;
    round_robins += list.size() - 1;
  }
  EXPECT_EQ(plain, 21u * 4);
  EXPECT_EQ(round_robins, 21u);
  EXPECT_EQ(view->release_layers.at(kA).size(), 21u);
}

// B is the load in progress, and the five A loads wait behind it and merge into one. run()
// therefore steps twice: B, then A once at CAndGs, the depth of the last request. The four
// coalescing lines are one for each request folded into the first.
TEST_F(Loader, FiveQueuedLoadsOfOneToneMergeIntoOneAtTheLastDepth) {
  write(kA, {.notes = every_third(48, 72), .layers = 1});
  write(kB, {.notes = {60}, .layers = 1});
  send(LoaderCommand::load(kB, LoadDepth::Full));  // the running load
  for (const LoadDepth depth : {LoadDepth::Full, LoadDepth::COnly, LoadDepth::Full, LoadDepth::Full, LoadDepth::CAndGs})
    send(LoaderCommand::load(kA, depth));
  // Before anything runs, the six pending commands keep the loader busy.
  EXPECT_FALSE(library.loader_idle());
  EXPECT_EQ(run(), 2u);
  EXPECT_TRUE(library.loader_idle()) << "merged loads count as finished";
  EXPECT_EQ(messages_with("[loader] Coalescing duplicate Load for Dynamic(300)").size(), 4u);
  EXPECT_EQ(messages_with("[loader] Starting progressive load of Dynamic(300)").size(), 1u);
  EXPECT_EQ(messages_with("[loader] Starting progressive load of Dynamic(300) (depth=CAndGs)").size(), 1u);
}

// A and B are queued first, and C is sent during A's first decode; std::exchange makes the hook
// send it only once. B, which waited before C arrived, still starts before C, and run() counts all
// three loads.
TEST_F(Loader, CommandsQueuedBehindALoadRunBeforeThoseSentDuringIt) {
  for (const ToneId& tone : {kA, kB, kC}) write(tone, {.notes = {60}, .layers = 1});
  send(LoaderCommand::load(kA, LoadDepth::Full));
  send(LoaderCommand::load(kB, LoadDepth::Full));
  bool sent_c = false;
  on_decode = [&](const ClassifiedSample&) {
    if (!std::exchange(sent_c, true)) send(LoaderCommand::load(kC, LoadDepth::Full));
  };
  EXPECT_EQ(run(), 3u);
  EXPECT_TRUE(library.loader_idle()) << "a command put back behind a load counts once";
  EXPECT_EQ(messages_with("[loader] Starting progressive load of "),
            (std::vector<std::string>{"[loader] Starting progressive load of Dynamic(300) (depth=Full)",
                                      "[loader] Starting progressive load of Dynamic(301) (depth=Full)",
                                      "[loader] Starting progressive load of Dynamic(302) (depth=Full)"}));
}

// A has 21 notes × 2 layers = 42 files and C as its partner. After the third decode the hook
// raises the cancel flag and queues B, so the fourth decode never starts. A stops at partial(3)
// while still in the fast-start part, and the bulk step, the partner load, cleanup and the failure
// report never run.
TEST_F(Loader, SelectingAnotherToneMidLoadCancelsIt) {
  write(kA, {.notes = every_third(36, 96), .layers = 2});
  write(kB, {.notes = {60, 72}, .layers = 1});
  write(kC, {.notes = {60}, .layers = 1});
  set_partner(kA, kC);
  std::size_t seen = 0;
  on_decode = [&](const ClassifiedSample&) {
    if (++seen == 3) {  // what set_tone does while the fourth file waits
      library.load_cancel_flag()->store(true, std::memory_order_release);
      send(LoaderCommand::load(kB, LoadDepth::Full));
    }
  };
  send(LoaderCommand::load(kA, LoadDepth::Full));
  ASSERT_TRUE(loader().try_step());
  EXPECT_EQ(messages_with("[loader] Dynamic(300) loading cancelled after 3 samples").size(), 1u);
  EXPECT_EQ(status(kA), PreloadStatus::partial(3));
  EXPECT_TRUE(messages_with("bulk-parallel").empty());
  EXPECT_TRUE(messages_with("Also loading paired").empty());
  EXPECT_TRUE(messages_with("Memory cleanup").empty());
  EXPECT_TRUE(messages_with("LOAD FAILED").empty());
  EXPECT_FALSE(status(kC));

  on_decode = nullptr;
  ASSERT_TRUE(loader().try_step());  // the new tone's load clears the flag and runs whole
  EXPECT_EQ(status(kB), PreloadStatus::complete());
  // B's load ends with memory cleanup, which unloads A entirely: both its status entry and its
  // held notes are gone.
  EXPECT_EQ(messages_with("[loader] Memory cleanup: unloaded Dynamic(300) \u2014 ").size(), 1u);
  EXPECT_FALSE(status(kA));
  EXPECT_EQ(held_note_count(*store().read(), kA), 0u);
}

// The notes are unlayered, from 40 up to 40 + n − 1. With 20 files the fast start is filled
// exactly and no bulk line is logged. With 21 files the 21st goes to the bulk pool (1/1). Both
// cases log the base group with 20 samples.
TEST_F(Loader, TwentyFilesAreAllFastStartAndTheTwentyFirstGoesToThePool) {
  struct Case {
    int notes;
    const char* bulk_line;  // none: no bulk step
  };
  const Case cases[] = {{20, nullptr}, {21, "[LOAD] Dynamic(300) bulk-parallel done: 1/1 samples in "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notes);
    std::vector<int> notes;
    for (int i = 0; i < c.notes; ++i) notes.push_back(40 + i);
    // Each case starts from nothing: the folder is rewritten, A's samples are unloaded and the log
    // is cleared, so the second case cannot see the first one's files or lines.
    fs::remove_all(folder_of(kA));
    write(kA, {.notes = notes, .layers = 0});
    unload_tone_samples(*store().write(), kA);
    logs.clear();
    send(LoaderCommand::load(kA, LoadDepth::Full));
    run();
    EXPECT_EQ(messages_with("bulk-parallel").size(), c.bulk_line ? 1u : 0u);
    if (c.bulk_line) {
      EXPECT_EQ(messages_with(c.bulk_line).size(), 1u);
    }
    EXPECT_EQ(messages_with("[LOAD] Dynamic(300) fast-start group done: base (20 samples, 20 total so far)").size(),
              1u);
    EXPECT_EQ(status(kA), PreloadStatus::complete());
    EXPECT_EQ(store().read()->dyn_layers.at(kA)[0].size(), static_cast<std::size_t>(c.notes));
  }
}

// Three notes in two layers with round robins. The queue takes dyn2 first, then dyn1, then dyn2's
// round robins, and the running totals 3, 6 and 9 show each group counted once. The first two
// groups log plain group lines, and the last is logged as a fast-start group.
TEST_F(Loader, GroupLinesFollowTheQueueGroups) {
  write(kA, {.notes = {48, 60, 72}, .layers = 2, .round_robins = true});
  send(LoaderCommand::load(kA, LoadDepth::Full));
  run();
  EXPECT_EQ(messages_with("[LOAD] Dynamic(300) group done: "),
            (std::vector<std::string>{"[LOAD] Dynamic(300) group done: dyn2 (3 samples, 3 total so far)",
                                      "[LOAD] Dynamic(300) group done: dyn1 (3 samples, 6 total so far)"}));
  EXPECT_EQ(messages_with("[LOAD] Dynamic(300) fast-start group done: round-robins (dyn2) (3 samples, 9 total so far)")
                .size(),
            1u);
}

// A sustain mode of 2 turns interleaving off. The two notes decode first, 60 before 48, and the
// release comes after both instead of after its own note.
TEST_F(Loader, SustainModeMovesReleasesAfterTheOtherGroups) {
  write(kA, {.notes = {48, 60}, .layers = 1, .releases = true});
  library.shared_sustain_mode()->store(2);
  send(LoaderCommand::load(kA, LoadDepth::Full));
  run();
  EXPECT_EQ(messages_with("[loader] Dynamic(300): 4 files to load (interleave_releases=false)").size(), 1u);
  ASSERT_EQ(decoded.size(), 4u);
  EXPECT_EQ(decoded[0].filename(), "060_dyn1.wav");
  EXPECT_EQ(decoded[1].filename(), "048_dyn1.wav");
  EXPECT_EQ(decoded[2].filename(), "060_dyn2_rel.wav");
}

// 36 to 99 in steps of three gives 22 files, 20 in the fast start and 2 in bulk. The policy
// variable is set only around this load and unset afterwards, so later tests see the default. Each
// of the 22 settings must ask for resampling to 24000 Hz and 16-bit storage.
TEST_F(Loader, EveryDecodeUsesTheMemoryPlansSettings) {
  write(kA, {.notes = every_third(36, 99), .layers = 1});
  ::setenv("QUIRAVO_RAM_POLICY", "force", 1);
  library.set_output_sample_rate(24000);
  send(LoaderCommand::load(kA, LoadDepth::Full));
  run();
  ::unsetenv("QUIRAVO_RAM_POLICY");
  ASSERT_EQ(seen_settings.size(), 22u);  // fast start and bulk alike
  for (const auto& s : seen_settings) {
    EXPECT_EQ(s.resample_target, std::optional<std::uint32_t>(24000));
    EXPECT_TRUE(s.store_16bit);
  }
  auto view = store().read();
  // The stored frames themselves are 16-bit, not just the settings passed to the decoder.
  EXPECT_TRUE(view->dyn_layers.at(kA)[0].at(60).sample->left.is_i16());
}

// Four two-note tones; A's partner is B, and D is protected. D and then C are loaded first, so the
// store holds both before A's load begins.
TEST_F(Loader, PartnerLoadsWithTheToneAndCleanupKeepsOnlyWhatIsWanted) {
  for (const ToneId& tone : {kA, kB, kC, kD}) write(tone, {.notes = {48, 60}, .layers = 1});
  set_partner(kA, kB);
  *library.protected_tones()->write() = {kD};
  for (const ToneId& tone : {kD, kC}) {  // C's own load keeps the protected D
    send(LoaderCommand::load(tone, LoadDepth::Full));
    run();
  }
  ASSERT_EQ(held_note_count(*store().read(), kD), 6u);  // two dyn1 notes, lent to the layers 2 and 3 lack
  store().write()->dyn_layers[kSolfegeTone][0].emplace(60, SourcedSample{});  // stands for the solfège set
  // Cleared so that only the lines of A's load are matched below.
  logs.clear();
  send(LoaderCommand::load(kA, LoadDepth::Full));
  run();

  EXPECT_EQ(messages_with("[loader] Also loading paired Dynamic(301) (2 files)").size(), 1u);
  EXPECT_EQ(status(kA), PreloadStatus::complete());
  EXPECT_EQ(status(kB), PreloadStatus::complete());
  EXPECT_TRUE(store().read()->gap_plans.contains(kB));
  // Cleanup after A's load unloads only C. A is the loaded tone, B is its partner, D is protected
  // and the solfège entry is never collected, so exactly one line names Dynamic(302) and ends with
  // the freed size.
  const auto cleanup = messages_with("[loader] Memory cleanup: unloaded ");
  ASSERT_EQ(cleanup.size(), 1u);
  EXPECT_TRUE(cleanup[0].starts_with("[loader] Memory cleanup: unloaded Dynamic(302) \u2014 ")) << cleanup[0];
  EXPECT_TRUE(cleanup[0].ends_with(" MB freed")) << cleanup[0];
  auto view = store().read();
  EXPECT_EQ(held_note_count(*view, kA), 6u);
  EXPECT_EQ(held_note_count(*view, kB), 6u);
  EXPECT_EQ(held_note_count(*view, kC), 0u);
  EXPECT_EQ(held_note_count(*view, kD), 6u);
  EXPECT_TRUE(view->dyn_layers.contains(kSolfegeTone));
}

// The two tones have the same shape, so A's and B's COnly queues have the same length and both end
// partial at it. The partner is loaded at the tone's depth, not in full.
TEST_F(Loader, PartialPartnerAtAShallowDepth) {
  write(kA, {.notes = every_third(36, 96), .layers = 1});
  write(kB, {.notes = every_third(36, 96), .layers = 1});
  set_partner(kA, kB);
  send(LoaderCommand::load(kA, LoadDepth::COnly));
  run();
  const std::size_t queued = queue_of(kB, LoadDepth::COnly).size();
  EXPECT_EQ(status(kA), PreloadStatus::partial(queued));
  EXPECT_EQ(status(kB), PreloadStatus::partial(queued));
}

// tone_with_partner lists A only once. The shallow load therefore decodes exactly one queue and
// logs no partner load.
TEST_F(Loader, AToneNamingItselfAsPartnerLoadsOnce) {
  write(kA, {.notes = every_third(36, 96), .layers = 1});
  set_partner(kA, kA);
  EXPECT_EQ(tone_with_partner(kA), std::vector<ToneId>{kA});
  // A shallow load leaves the tone partial, which would let a partner load of it run again.
  send(LoaderCommand::load(kA, LoadDepth::COnly));
  run();
  const std::size_t queued = queue_of(kA, LoadDepth::COnly).size();
  EXPECT_EQ(decoded.size(), queued);
  EXPECT_EQ(status(kA), PreloadStatus::partial(queued));
  EXPECT_TRUE(messages_with("Also loading paired").empty());
}

// The folder holds three files that start like WAV but cannot be decoded. A report, and one hook
// call with the file count 3, come only for a Full load when the tone held no earlier sample. A
// sample already held, or a shallower depth, suppresses both. Every case still logs three decode
// failures.
TEST_F(Loader, FailureIsReportedOnlyForAFullLoadThatLeftNothingPlayable) {
  struct Case {
    const char* name;
    LoadDepth depth;
    bool earlier_samples;
    std::size_t reports;
  };
  const Case cases[] = {{"full, nothing held", LoadDepth::Full, false, 1},
                        {"full, earlier samples held", LoadDepth::Full, true, 0},
                        {"chords and G sharps", LoadDepth::CAndGs, false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_of(kA));
    for (const char* name : {"048_dyn1.wav", "060_dyn1.wav", "072_dyn1.wav"})
      quiravo::testing::write_file(folder_of(kA) / name, "RIFF....not audio");
    // Each case resets A's samples, the hook and the log. In the second case it then seeds one
    // held note so the tone stays playable.
    unload_tone_samples(*store().write(), kA);
    if (c.earlier_samples)
      store().write()->dyn_layers[kA][0].emplace(
          60, SourcedSample{"old.wav", std::make_shared<const LoadedSample>()});
    std::vector<std::pair<ToneId, std::uint64_t>> hook_calls;
    install_load_failure_hook(store(), [&](const ToneId& tone, std::uint64_t files) {
      hook_calls.emplace_back(tone, files);
    });
    logs.clear();
    const auto before = status(kA);
    send(LoaderCommand::load(kA, c.depth));
    run();
    const auto failed = messages_with("LOAD FAILED");
    ASSERT_EQ(failed.size(), c.reports);
    ASSERT_EQ(hook_calls.size(), c.reports);
    if (c.reports == 1) {
      EXPECT_EQ(failed[0], "[loader] Dynamic(300) LOAD FAILED: 0 playable samples from 3 files in " +
                               folder_of(kA).string());
      EXPECT_EQ(hook_calls[0], std::make_pair(kA, std::uint64_t{3}));
    }
    EXPECT_EQ(messages_with("[loader] Failed to decode ").size(), 3u);
    EXPECT_EQ(status(kA), before);  // nothing inserted: the status stays as it was
  }
  // Passing nullptr removes the hook from the store entirely.
  install_load_failure_hook(store(), nullptr);
  EXPECT_FALSE(store().read()->load_failure_hook);
}

// Tone 400 has no record, so its load ends at the registry lookup; A has a record but no folder on
// disk. Both loads end with a warning and leave no status entry.
TEST_F(Loader, MissingFoldersEndTheLoadWithAWarning) {
  send(LoaderCommand::load(tone_from_id(400), LoadDepth::Full));
  send(LoaderCommand::load(kA, LoadDepth::Full));  // registered, folder never written
  // Different tones: each runs after the other, nothing merges.
  EXPECT_EQ(run(), 2u);
  EXPECT_EQ(messages_with("[loader] No directory mapping for Dynamic(400)").size(), 1u);
  EXPECT_EQ(messages_with("[loader] Directory not found: " + folder_of(kA).string()).size(), 1u);
  EXPECT_TRUE(store().read()->preload_status.empty());
}

// Each tone holds one default-built sample, so the freed size prints as 0.0 MB. Handling the
// command clears the cancel flag and unloads only C: A is the tone named in the command, B is its
// partner and D is protected.
TEST_F(Loader, CancelPreloadsKeepsTheToneItsPartnerAndTheProtectedOnes) {
  for (const ToneId& tone : {kA, kB, kC, kD}) {
    write(tone, {.notes = {60}, .layers = 1});
    store().write()->dyn_layers[tone][0].emplace(60, SourcedSample{"x.wav", std::make_shared<const LoadedSample>()});
  }
  set_partner(kA, kB);
  *library.protected_tones()->write() = {kD};
  library.load_cancel_flag()->store(true);  // as cancel_preloads leaves it
  send(LoaderCommand::cancel_preloads(kA));
  run();
  EXPECT_FALSE(library.load_cancel_flag()->load());
  EXPECT_EQ(messages_with("[loader] Unloaded preloaded ").size(), 1u);
  EXPECT_EQ(messages_with("[loader] Unloaded preloaded Dynamic(302) \u2014 0.0 MB freed").size(), 1u);
  auto view = store().read();
  EXPECT_TRUE(view->dyn_layers.contains(kA));
  EXPECT_TRUE(view->dyn_layers.contains(kB));
  EXPECT_FALSE(view->dyn_layers.contains(kC));
  EXPECT_TRUE(view->dyn_layers.contains(kD));
}

// The cancel sent behind A's load is handled while that load drains the queue. run() therefore
// steps only once, the loader ends idle and C's unload line is the first that names Dynamic(302).
TEST_F(Loader, CancelPreloadsQueuedBehindALoadRunsBeforeIt) {
  write(kA, {.notes = {60}, .layers = 1});
  store().write()->dyn_layers[kC][0].emplace(60, SourcedSample{"x.wav", std::make_shared<const LoadedSample>()});
  send(LoaderCommand::load(kA, LoadDepth::COnly));
  send(LoaderCommand::cancel_preloads(kA));
  EXPECT_EQ(run(), 1u);  // handled inside the load's drain
  EXPECT_TRUE(library.loader_idle());
  const auto lines = messages_with("Dynamic(302)");
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("[loader] Unloaded preloaded Dynamic(302)")) << lines[0];
}

// Works on a bare store with no loader. Each map adds tones in map order, and a tone found in
// several maps is listed once. C is kept, the solfège tone is skipped, and tones found only in the
// status or muted-string maps are not collected.
TEST(MemoryCleanup, CollectsEachToneOnceFromEveryMapButTheKeptAndSolfege) {
  SampleStore store;
  const auto sample = std::make_shared<const LoadedSample>();
  store.dyn_layers[kA];
  store.stab_samples[kB][60] = sample;
  store.release_samples[kB][60] = sample;
  store.pedal_down_samples[kC].put("p.wav", sample);
  store.ghost_sets[kD];
  store.dyn_layers[kSolfegeTone];
  store.preload_status[tone_from_id(310)] = PreloadStatus::complete();  // status only: not found
  store.muted_string_numbers[tone_from_id(311)] = {1, 2};
  const std::vector<ToneId> keep{kC};
  const auto found = collect_tones_to_unload(store, keep);
  // In map order: dynamic layers, stabs (then releases, already met), pedal (kept), articulation sets.
  EXPECT_EQ(found, (std::vector<ToneId>{kA, kB, kD}));
  // A custom tone is kept only when its index matches too.
  const std::vector<ToneId> other_index{tone_from_id(305)};
  // With 305 in the keep list instead of 302, C is no longer kept, so all four tones are found.
  EXPECT_EQ(collect_tones_to_unload(store, other_index).size(), 4u);
}

// A layer index i gives dyn(i+1), and 7 falls outside the known names. The stab flag gives "stabs"
// whatever the layer. Round robins and letter variants name their layer in brackets, with an empty
// layer read as base.
TEST(LoaderGroups, Labels) {
  struct Case {
    FileGroup group;
    const char* label;
  };
  const Case cases[] = {{{std::nullopt, false, false, false}, "base"},
                        {{0, false, false, false}, "dyn1"},
                        {{3, false, false, false}, "dyn4"},
                        {{7, false, false, false}, "dyn?"},
                        {{1, true, false, false}, "stabs"},
                        {{1, false, true, false}, "round-robins (dyn2)"},
                        {{std::nullopt, false, false, true}, "letter-variants (base)"}};
  for (const Case& c : cases) EXPECT_EQ(group_label(c.group), c.label);
}

// A real loader thread runs here. The test polls every 10 ms, for at most 500 rounds (about five
// seconds), until A's status turns complete. It then sends a second load and waits for its skip
// line.
TEST(LoaderThread, StartsAndLoadsInTheBackground) {
  TempDir dir;
  RecordingLogger logs;
  RecordMap records;
  records[kA] = record_for("A");
  replace_registry(records);
  write_generated_instrument(dir / "A", {.notes = {60}, .layers = 1});
  auto built = build_sample_library(dir.path(), nullptr);
  ASSERT_TRUE(start_sample_loader(built.library, std::move(built.loader_rx)));
  built.library->ensure_loaded(kA);
  for (int i = 0; i < 500 && !built.library->store().read()->preload_status.at(kA).is_complete(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(built.library->store().read()->preload_status.at(kA).is_complete());
  EXPECT_EQ(logs.count("[loader] Background sample loader thread started"), 1u);
  // A second request is handled only once the first load has ended whole; after
  // its line the thread goes back to waiting and logs nothing more.
  built.library->send_to_loader(LoaderCommand::load(kA, LoadDepth::Full));
  for (int i = 0; i < 500 && logs.count("already fully loaded, skipping") == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(logs.count("[loader] Dynamic(300) already fully loaded, skipping"), 1u);
  // Joined before the registry it reads is cleared.
  built.library->stop_workers();
  replace_registry({});
}

// 21 to 108 in steps of three gives 30 notes in four layers of 48000 frames each, long enough that
// stop_workers lands mid-load. The stop must end the named loader thread, drop the thread's hold
// on the library (use count 1) and stop the analysis queue. A command sent afterwards stays
// pending, so the loader never turns idle.
TEST(LoaderThread, StoppingTheWorkersEndsTheLoaderMidLoadAndTheAnalysisPool) {
  TempDir dir;
  RecordMap records;
  records[kA] = record_for("A");
  replace_registry(records);
  // Long enough a load that the stop comes while it runs.
  write_generated_instrument(dir / "A", {.notes = every_third(21, 108), .layers = 4, .frames = 48000});
  auto queue = std::make_shared<catalogue::AnalysisQueue>(dir.path(), std::nullopt, std::nullopt);
  auto built = build_sample_library(dir.path(), queue);
  ASSERT_TRUE(start_sample_loader(built.library, std::move(built.loader_rx)));
  // Waits until the thread exists, so the stop below comes after the thread has started.
  ASSERT_TRUE(quiravo::testing::eventually([] { return quiravo::testing::threads_named("sample-loader") == 1; }));
  built.library->ensure_loaded(kA);

  built.library->stop_workers();
  EXPECT_TRUE(quiravo::testing::eventually([] { return quiravo::testing::threads_named("sample-loader") == 0; }));
  EXPECT_EQ(built.library.use_count(), 1) << "the loader thread still holds the library";
  EXPECT_TRUE(queue->stopping());
  // What is asked for later is never loaded.
  built.library->send_to_loader(LoaderCommand::load(kA, LoadDepth::Full));
  EXPECT_FALSE(built.library->loader_idle());
  built.library->stop_workers();  // a second stop finds nothing to do
  replace_registry({});
}

}  // namespace
}  // namespace quiravo::sample_store
