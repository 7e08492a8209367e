// The analysis jobs with fake relprobe and loopprobe programs: the pool's order
// with one worker, the loudness gain and where it is stored (and where a gain
// set since the job was queued keeps it from being stored), release runs,
// loop triggers consumed or kept, the extendLoops flag, missing tools, and
// older loops.json/releases.json data carried into samples.json before relprobe.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "support/analysis_fixture.h"
#include "common/json_read.h"
#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_jobs.h"
#include "catalogue/helper_tools.h"
#include "catalogue/loop_triggers.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_sidecar.h"
#include "catalogue/samples_sidecar.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::float_wav;
using testing::read_file;
using testing::read_lines;
using testing::RecordingLogger;
using testing::square_of_rms;
using testing::TempDir;
using testing::write_fake_tool;
using testing::write_file;

// A parse failure is only recorded, not fatal. A default Value is returned so the test goes on and
// later checks report what is wrong.
json::Value read_json(const fs::path& path) {
  auto parsed = json::parse(read_file(path));
  EXPECT_TRUE(parsed) << path;
  return parsed ? *parsed : json::Value();
}

// A library with fake tools beside a pretend program.
struct Library {
  TempDir dir;
  // Instruments live under audio, the fake tools under bin, and every tool invocation is appended
  // to calls.
  fs::path root = dir / "audio";
  fs::path calls = dir / "calls";

  // Each requested fake tool is written before the queue is built, because find_tool looks for it
  // on disk. A tool left out is simply not found, so the queue gets no path for it.
  std::shared_ptr<AnalysisQueue> queue(bool relprobe = true, bool loopprobe = true) {
    // The fake tool logs each call as its name followed by every argument in brackets, for example
    // "relprobe [--user-folder] [folder]".
    if (relprobe) write_fake_tool(dir / "bin" / "relprobe", "relprobe", calls);
    if (loopprobe) write_fake_tool(dir / "bin" / "loopprobe", "loopprobe", calls);
    return std::make_shared<AnalysisQueue>(root, find_tool("relprobe"), find_tool("loopprobe"));
  }
  std::optional<fs::path> find_tool(const char* name) const;
  std::vector<std::string> tool_calls() const { return read_lines(calls); }

  // Three square-wave WAVs at the given RMS stand in for the samples. 060_a.wav is the reference
  // the loudness job measures.
  fs::path instrument(const std::string& rel, std::string_view json = R"({"behavior": {}})", float rms = 0.01f) {
    const fs::path folder = root / rel;
    write_file(folder / "instrument.json", json);
    for (const char* name : {"048_a.wav", "060_a.wav", "072_a.wav"}) write_file(folder / name, float_wav(square_of_rms(rms)));
    return folder;
  }
};

// Looks for the tool beside a pretend program at bin/quiravo, which is where queue() writes the
// fake tools.
std::optional<fs::path> Library::find_tool(const char* name) const {
  return find_helper_tool_beside(dir / "bin" / "quiravo", name);
}

// The messages of the run that name a job, in order.
std::vector<std::string> job_lines(const RecordingLogger& log) {
  // Keeps only messages that start with one of the three tags. Each is cut before " →", so the
  // values after the arrow don't matter. A message without an arrow is kept whole, because find
  // gives npos and substr then takes everything.
  std::vector<std::string> out;
  for (const auto& r : log.records()) {
    for (const char* tag : {"[loudness] ", "[timbre] ", "[user-inst] "}) {
      if (r.message.starts_with(tag)) out.push_back(r.message.substr(0, r.message.find(" \u2192")));
    }
  }
  return out;
}

// Both folders are admitted with timbre asked for, but the single worker still runs both loudness
// jobs, then both timbre jobs, then both release runs.
TEST(AnalysisJobs, OneWorkerTakesLoudnessThenTimbreThenRelease) {
  Library lib;
  const fs::path a = lib.instrument("chords/keys/A");
  const fs::path b = lib.instrument("chords/keys/B");
  auto queue = lib.queue();
  RecordingLogger log;
  admit_instrument_folder(*queue, a, true);
  admit_instrument_folder(*queue, b, true);
  spawn_analysis_pool(queue, 1);
  queue->wait_until_drained();

  EXPECT_EQ(job_lines(log), (std::vector<std::string>{
                                "[loudness] " + a.string(),
                                "[loudness] " + b.string(),
                                "[timbre] " + a.string(),
                                "[timbre] " + b.string(),
                                "[user-inst] release points analyzed for " + a.string(),
                                "[user-inst] release points analyzed for " + b.string(),
                            }));
  // Only relprobe runs, once per folder, because neither folder carries a loop trigger.
  EXPECT_EQ(lib.tool_calls(), (std::vector<std::string>{"relprobe [--user-folder] [" + a.string() + "]",
                                                         "relprobe [--user-folder] [" + b.string() + "]"}));
  // Jobs of one folder share its instrument.json: neither overwrote the other.
  const json::Value doc = read_json(a / "instrument.json");
  // Both jobs rewrote the same file: the gainAnalyzed flag set by loudness and the timbre object
  // added by timbre are both still there.
  EXPECT_EQ(doc.find("behavior")->find("gainAnalyzed")->get_bool(), true);
  EXPECT_NE(doc.find("timbre"), nullptr);
}

TEST(AnalysisJobs, LoudnessGainFromTheReferenceLevel) {
  struct Case {
    float rms;
    double gain;
  };
  // The rows fit gain = −18 − level in dBFS, rounded to hundredths and held within −20..30. RMS
  // 0.01 is −40 dBFS, giving +22. RMS 0.5 is −6.02, giving −11.98. RMS 0.001 is −60, giving +42,
  // which is capped at +30.
  const Case cases[] = {{0.01f, 22.0}, {0.31622777f, -8.0}, {0.001f, 30.0}, {0.5f, -11.98}, {0.0001f, 30.0}};
  for (const Case& c : cases) {
    Library lib;
    const fs::path folder = lib.instrument("bass/B", R"({"id": "b", "behavior": {"gain": 0, "zeta": 1}})", c.rms);
    auto queue = lib.queue();
    auto gain = measure_and_store_loudness(*queue, folder);
    ASSERT_TRUE(gain) << gain.error().message;
    EXPECT_EQ(*gain, c.gain) << c.rms;
    const json::Value doc = read_json(folder / "instrument.json");
    EXPECT_EQ(doc.find("behavior")->find("gain")->get_f64(), c.gain);
    // Storing the gain rewrites only behavior.gain; sibling keys such as zeta and the top-level id
    // stay as they were.
    EXPECT_EQ(doc.find("behavior")->find("zeta")->get_u64(), 1u) << "other keys survive";
    EXPECT_EQ(doc.find("id")->as_string(), "b");
  }
  // −18 − (−23.456) = 5.456, which rounds to 5.46. A level of 10 would give −28, which is raised
  // to the −20 floor.
  EXPECT_EQ(loudness_gain_db(-23.456), 5.46);
  EXPECT_EQ(loudness_gain_db(-100.0), 30.0);
  EXPECT_EQ(loudness_gain_db(10.0), -20.0);
  // An empty excerpt reads as −100 dBFS, which the cap turns into a +30 gain.
  EXPECT_EQ(excerpt_level_dbfs({}), -100.0);
}

TEST(AnalysisJobs, SilentReferenceWritesNothingAndFails) {
  Library lib;
  const std::string before = R"({"behavior": {"gain": 0}})";
  const fs::path folder = lib.instrument("bass/Silent", before, 0.0f);
  // Dither far below -90 dBFS is still silence.
  write_file(folder / "060_a.wav", float_wav(square_of_rms(1e-6f)));
  auto queue = lib.queue();
  RecordingLogger log;
  queue->push(folder, AnalysisKind::Loudness);
  // The worker runs on the test thread and returns once it has taken the pushed job, so its
  // effects can be checked right after.
  analysis_worker(*queue);
  // The failed job leaves instrument.json byte for byte as it was, which is why the gain is still
  // needed.
  EXPECT_EQ(read_file(folder / "instrument.json"), before);
  EXPECT_EQ(log.count("[loudness] failed for " + folder.string() + ": reference 060_a.wav is digitally silent"), 1u);
  EXPECT_TRUE(gain_analysis_needed(folder)) << "a later run measures again";

  // A silent 048_a.wav does not block the measurement; only 060_a.wav is the reference.
  write_file(folder / "048_a.wav", float_wav(square_of_rms(1e-6f)));  // not the middle reference
  write_file(folder / "060_a.wav", float_wav(square_of_rms(0.01f)));
  queue->push(folder, AnalysisKind::Loudness);
  analysis_worker(*queue);
  EXPECT_FALSE(gain_analysis_needed(folder));
}

// A stored null gain would make the typed reading refuse the instrument.json,
// and the instrument would vanish at the next start: a non-finite sample reads
// as silence, and a gain that is not finite is refused without a write.
TEST(AnalysisJobs, NonFiniteValuesNeverReachTheStoredGain) {
  // This sets the precondition the test guards: a null gain makes the typed reading refuse the
  // whole file.
  ASSERT_FALSE(parse_sidecar_file(R"({"coreTone": 300, "id": "x", "behavior": {"gain": null}})"));
  const float bad_values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity()};
  for (const float bad : bad_values) {
    Library lib;
    const fs::path folder = lib.instrument("bass/Broken", R"({"coreTone": 300, "id": "broken", "behavior": {"gain": 0}})", 0.01f);
    std::vector<float> samples = square_of_rms(0.1f);
    // One non-finite sample inside a 0.1-RMS square. The expected +2 dB (−18 − (−20)) shows the
    // sample was read as silence and did not skew the level.
    samples[100] = bad;
    write_file(folder / "060_a.wav", float_wav(samples));  // the middle reference
    const ToneId tone{ToneKind::Dynamic, 40003};
    RecordMap records;
    records[tone].folder = "bass/Broken";
    // A registry record pointing at the folder (relative to the library root) lets the check see
    // the stored gain reach the registry.
    merge_records(records);

    auto queue = lib.queue();
    auto measured = measure_and_store_loudness(*queue, folder);
    ASSERT_TRUE(measured) << bad << ": " << measured.error().message;
    EXPECT_EQ(*measured, 2.0) << bad;
    const std::string stored = read_file(folder / "instrument.json");
    EXPECT_TRUE(parse_sidecar_file(stored)) << bad << ": " << stored;
    EXPECT_EQ(lookup_instrument_record(tone)->gain, 2.0f);

    // A non-finite gain passed straight to the store is refused. Neither the file nor the registry
    // record changes.
    auto refused = store_loudness_gain(*queue, folder, static_cast<double>(bad));
    ASSERT_FALSE(refused) << bad;
    EXPECT_NE(refused.error().message.find("is not a finite number"), std::string::npos) << refused.error().message;
    EXPECT_EQ(read_file(folder / "instrument.json"), stored) << bad;
    EXPECT_EQ(lookup_instrument_record(tone)->gain, 2.0f);
  }
}

TEST(AnalysisJobs, GainReachesTheRegistryEvenWithoutBehavior) {
  Library lib;
  const fs::path folder = lib.instrument("chords/keys/NoBehavior", R"({"id": "nb"})");
  // A second location outside the library root. Its record holds a full path, and its 0.1-RMS
  // reference measures +2 dB.
  const fs::path second = lib.dir / "second" / "melody" / "Far";
  write_file(second / "instrument.json", R"({"behavior": {}})");
  write_file(second / "060_a.wav", float_wav(square_of_rms(0.1f)));

  const ToneId primary_tone{ToneKind::Dynamic, 40001};
  const ToneId second_tone{ToneKind::Dynamic, 40002};
  RecordMap records;
  records[primary_tone].folder = "chords/keys/NoBehavior";
  records[second_tone].folder = second;  // the second location's records carry full paths
  merge_records(records);

  auto queue = lib.queue();
  queue->push(folder, AnalysisKind::Loudness);
  queue->push(second, AnalysisKind::Loudness);
  analysis_worker(*queue);
  // The gain reaches the registry (+22 dB from RMS 0.01), but no behavior object is written into
  // the file.
  EXPECT_EQ(read_json(folder / "instrument.json").find("behavior"), nullptr) << "no behavior object is added";
  EXPECT_EQ(lookup_instrument_record(primary_tone)->gain, 22.0f);
  EXPECT_EQ(lookup_instrument_record(second_tone)->gain, 2.0f);
}

// A loudness job is queued from the file as start-up found it (gain 0, never
// measured); what happens beside it before it runs decides what it may store.
// Its measurement here is +22 dB.
TEST(AnalysisJobs, AGainSetSinceTheJobWasQueuedStays) {
  using Step = std::function<void(const fs::path& instrument_json, const ToneId& tone)>;
  // Wraps set_behavior_number as a Step, so each case can save a key before or after the job.
  const auto save = [](const char* key, float value) -> Step {
    return [key, value](const fs::path& path, const ToneId&) {
      auto saved = set_behavior_number(path, key, value);
      ASSERT_TRUE(saved) << saved.error().message;
    };
  };
  struct Case {
    const char* what;
    Step before;  // after queueing, before the job runs
    Step after;   // after the job
    double gain;  // behavior.gain afterwards
    bool analysed;
    float record;  // the registry record's gain afterwards
    // True when the job logs "measured … not stored" rather than the "ref 060_a.wav" line of a
    // stored gain.
    bool kept;     // the job said it left the gain alone
  };
  // A gain saved before the job, or a gain that another program marked as analysed, keeps the job
  // from storing anything. A brightness save, or a saved gain of 0, does not. A live hold on the
  // player's gain lets the file be written, but the record stays 0.
  const Case cases[] = {
      {"a gain saved before the job runs", save("gain", 4.5f), {}, 4.5, false, 0.0f, true},
      {"a gain saved after the job stored its own", {}, save("gain", 4.5f), 4.5, true, 22.0f, false},
      {"a brightness saved beside it", save("brightness", -3.0f), {}, 22.0, true, 22.0f, false},
      {"a gain of 0 saved: still unmeasured", save("gain", 0.0f), {}, 22.0, true, 22.0f, false},
      {"another program measured it meanwhile",
       [](const fs::path& path, const ToneId&) { write_file(path, R"({"id": "g", "behavior": {"gain": 3.0, "gainAnalyzed": true}})"); },
       {}, 3.0, true, 0.0f, true},
      {"a live trim of the main gain, not saved",
       [](const fs::path&, const ToneId& tone) { ASSERT_TRUE(instrument_registry().hold_for_player(tone, PlayerValue::Gain)); },
       {}, 22.0, true, 0.0f, false},
  };
  // Each case uses its own tone number, so records merged into the shared registry by earlier
  // cases don't clash.
  std::uint16_t index = 40100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Library lib;
    const std::string relative = "chords/keys/Gain" + std::to_string(index);
    const fs::path folder = lib.instrument(relative, R"({"id": "g", "behavior": {"gain": 0}})");
    const fs::path path = folder / "instrument.json";
    const ToneId tone{ToneKind::Dynamic, index++};
    RecordMap records;
    records[tone].folder = relative;
    merge_records(records);
    // No tools are needed, because only a loudness job runs.
    auto queue = lib.queue(false, false);
    // Confirms the starting file counts as unmeasured, which is the state the job was queued from.
    ASSERT_TRUE(gain_analysis_needed(folder));
    queue->push(folder, AnalysisKind::Loudness);

    RecordingLogger log;
    if (c.before) c.before(path, tone);
    analysis_worker(*queue);
    if (c.after) c.after(path, tone);

    const json::Value doc = read_json(path);
    const json::Value* behavior = doc.find("behavior");
    ASSERT_TRUE(behavior != nullptr && behavior->find("gain") != nullptr) << read_file(path);
    EXPECT_EQ(behavior->find("gain")->get_f64(), c.gain);
    const json::Value* analysed = behavior->find("gainAnalyzed");
    EXPECT_EQ(analysed != nullptr && analysed->get_bool() == true, c.analysed);
    if (const json::Value* brightness = behavior->find("brightness")) {
      EXPECT_EQ(brightness->get_f64(), -3.0) << "kept beside it";
    }
    ASSERT_NE(doc.find("id"), nullptr);
    EXPECT_EQ(doc.find("id")->as_string(), "g");
    const auto record = lookup_instrument_record(tone);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->gain, c.record);
    // The kept cases log the measured value with "not stored"; the stored cases log the reference
    // line instead, never both.
    EXPECT_EQ(log.count("[loudness] " + folder.string() + " \u2192 measured +22.00 dB, not stored"), c.kept ? 1u : 0u);
    EXPECT_EQ(log.count("[loudness] " + folder.string() + " \u2192 ref 060_a.wav"), c.kept ? 0u : 1u);
  }
}

TEST(AnalysisJobs, ReleaseRunOnlyWhereReleaseDataIsMissing) {
  Library lib;
  const fs::path needs = lib.instrument("chords/keys/Needs", R"({"behavior": {"gainAnalyzed": true}})");
  const fs::path marked = lib.instrument("chords/keys/Marked", R"({"behavior": {"gainAnalyzed": true}})");
  // The skip mark counts as release data, so relprobe must not run for this folder.
  write_file(marked / "samples.json", R"({"skip_folder": "has_rel_samples"})");
  const fs::path failing = lib.instrument("chords/keys/Failing", R"({"behavior": {"gainAnalyzed": true}})");
  // The marker file makes the fake relprobe fail with exit 1 and the text "relprobe refused".
  write_file(failing / "fail-relprobe", "");
  auto queue = lib.queue();
  RecordingLogger log;
  for (const fs::path& f : {needs, marked, failing}) queue->push(f, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  // The marked folder gets no call. The failing folder is still called, and its failure does not
  // stop the queue.
  EXPECT_EQ(lib.tool_calls(), (std::vector<std::string>{"relprobe [--user-folder] [" + needs.string() + "]",
                                                         "relprobe [--user-folder] [" + failing.string() + "]"}));
  EXPECT_EQ(log.count("[user-inst] relprobe failed for " + failing.string() + " (exit Some(1)): relprobe refused"), 1u);

  // Without relprobe the step is skipped without a word.
  Library bare;
  const fs::path folder = bare.instrument("bass/B");
  auto no_tools = bare.queue(false, false);
  log.clear();
  no_tools->push(folder, AnalysisKind::ReleaseLoops);
  analysis_worker(*no_tools);
  EXPECT_TRUE(bare.tool_calls().empty());
  EXPECT_TRUE(log.records().empty());
}

// A trigger folder above two instruments, one of which keeps its layers in a
// numbered folder, and an external instrument the loop finder must not touch.
struct TriggerTree {
  Library lib;
  fs::path top = lib.root / "chords" / "strings";
  fs::path violin, layer, external;
  TriggerTree() {
    violin = lib.instrument("chords/strings/Violin", R"({"behavior": {"gainAnalyzed": true}})");
    write_file(violin / "samples.json", R"({"060_a": {"release_point": 10}})");
    // A numbered layer folder inside the violin folder. Its loose WAV makes it a loop target of
    // its own.
    layer = violin / "2";
    write_file(layer / "060_b.wav", "x");
    // The external instrument already has extendLoops set, and its filemap.json keeps the loop
    // finder away from it.
    external = lib.instrument("chords/strings/Ext", R"({"behavior": {"extendLoops": true}})");
    write_file(external / "filemap.json", "{}");
    write_file(top / "samples.json", R"({"skip_folder": "x"})");  // keeps relprobe out of this test
  }
  // The expected loopprobe call line: folder, then --force, then the options each trigger adds.
  std::string loop_call(const fs::path& folder, const std::string& extra) const {
    return "loopprobe [--user-folder] [" + folder.string() + "] [--force]" + extra;
  }
};

TEST(AnalysisJobs, ExtendTriggerRunsEveryTargetFlagsAndConsumes) {
  TriggerTree tree;
  // The keepPoints field in the trigger turns into --keep-points on every run.
  write_file(tree.top / "Extend Loops.json", R"({"keepPoints": true})");
  write_file(tree.top / "extend.json", "{}");
  // Three trigger spellings in one folder lead to one run per target, and all three files are
  // consumed afterwards.
  write_file(tree.top / "add_loops.json", "");
  auto queue = tree.lib.queue();
  RecordingLogger log;
  std::vector<fs::path> found;
  collect_trigger_folders(tree.lib.root, found);
  // Only the folder holding the triggers is collected, not the instrument folders below it.
  ASSERT_EQ(found, std::vector<fs::path>{tree.top});
  queue->push(tree.top, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);

  EXPECT_EQ(tree.lib.tool_calls(), (std::vector<std::string>{
                                       tree.loop_call(tree.violin, " [--extend] [--keep-points]"),
                                       tree.loop_call(tree.layer, " [--extend] [--keep-points]"),
                                   }));
  EXPECT_EQ(log.count("[loops] " + tree.external.string() + " is an EXTERNAL (filemap) folder"), 1u);
  // Two targets: the violin and its layer folder. The external folder is not counted.
  EXPECT_EQ(log.count("[loops] extend trigger in " + tree.top.string() + " \u2192 2 folder(s)"), 1u);
  EXPECT_EQ(read_json(tree.violin / "instrument.json").find("behavior")->find("extendLoops")->get_bool(), true);
  EXPECT_EQ(log.count("[extend] flagged extendLoops:true for " + (tree.violin / "instrument.json").string()), 1u);
  // extendLoops is written only where it is not already true, so the external folder gets no write
  // or log.
  EXPECT_EQ(log.count("[extend] flagged extendLoops:true for " + (tree.external / "instrument.json").string()), 0u)
      << "already flagged: nothing written";
  for (const char* name : {"Extend Loops.json", "extend.json", "add_loops.json"}) {
    EXPECT_FALSE(fs::exists(tree.top / name)) << name;
  }
}

TEST(AnalysisJobs, FailedRunsKeepTheTriggers) {
  TriggerTree tree;
  write_file(tree.top / "extend.json", "{}");
  write_file(tree.top / "add_loops.json", "");
  // Only the violin's run fails; the layer's run still succeeds.
  write_file(tree.violin / "fail-loopprobe", "");
  auto queue = tree.lib.queue();
  RecordingLogger log;
  queue->push(tree.top, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  // One failing target does not stop the others, but it keeps every trigger and writes no
  // extendLoops flag.
  EXPECT_EQ(tree.lib.tool_calls().size(), 2u) << "the layer folder is run after the failure too";
  EXPECT_EQ(log.count("[loops] loopprobe --extend did not complete for " + tree.top.string() +
                      " \u2014 extend trigger kept for retry"),
            1u);
  EXPECT_TRUE(fs::exists(tree.top / "extend.json"));
  EXPECT_TRUE(fs::exists(tree.top / "add_loops.json"));
  EXPECT_EQ(read_json(tree.violin / "instrument.json").find("behavior")->find("extendLoops"), nullptr);

  // An add-loops trigger alone: the add run, kept after a failure, consumed after success.
  fs::remove(tree.top / "extend.json");
  // Removing the call log makes the next check see only this second run.
  fs::remove(tree.lib.calls);
  queue->push(tree.top, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  // A pure add-loops run passes neither --extend nor --keep-points.
  EXPECT_EQ(tree.lib.tool_calls(), (std::vector<std::string>{tree.loop_call(tree.violin, ""), tree.loop_call(tree.layer, "")}));
  EXPECT_EQ(log.count("[loops] loopprobe did not complete for " + tree.top.string() +
                      " \u2014 add_loops trigger kept for retry"),
            1u);
  EXPECT_TRUE(fs::exists(tree.top / "add_loops.json"));
  fs::remove(tree.violin / "fail-loopprobe");
  queue->push(tree.top, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  // Once every target succeeds, the add_loops trigger is consumed. Only extend triggers set
  // extendLoops.
  EXPECT_FALSE(fs::exists(tree.top / "add_loops.json"));
  EXPECT_EQ(read_json(tree.violin / "instrument.json").find("behavior")->find("extendLoops"), nullptr)
      << "only extend triggers flag";
}

// A user may write a trigger again while the loop finder runs for it (asking
// for kept points this time, say): the runs did not answer that request, so
// that trigger stays for the next start; the others are consumed as usual.
TEST(AnalysisJobs, ATriggerWrittenAgainDuringTheRunStays) {
  struct Case {
    const char* rewritten;  // by the user during the run on the violin folder
    const char* consumed;
    const char* run_extra;
  };
  const Case cases[] = {
      {"extend.json", "add_loops.json", " [--extend]"},
      {"add_loops.json", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rewritten);
    TriggerTree tree;
    // Only the extend case writes extend.json; add_loops.json is written in both cases.
    if (std::string_view(c.rewritten) == "extend.json") write_file(tree.top / "extend.json", "{}");
    write_file(tree.top / "add_loops.json", "");
    auto queue = tree.lib.queue();
    const fs::path rewritten = tree.top / c.rewritten;
    // The replacement fake rewrites the trigger during the violin's run only. $2 is the folder,
    // because $1 is --user-folder.
    write_fake_tool(tree.lib.dir / "bin" / "loopprobe", "loopprobe", tree.lib.calls,
                    "if [ \"$2\" = '" + tree.violin.string() + "' ]; then printf '{\"keepPoints\": true}' > '" +
                        rewritten.string() + "'; fi\n");
    RecordingLogger log;
    queue->push(tree.top, AnalysisKind::ReleaseLoops);
    analysis_worker(*queue);

    EXPECT_EQ(tree.lib.tool_calls(), (std::vector<std::string>{tree.loop_call(tree.violin, c.run_extra),
                                                                tree.loop_call(tree.layer, c.run_extra)}));
    // The rewritten trigger keeps the user's new content instead of being deleted.
    EXPECT_EQ(read_file(rewritten), R"({"keepPoints": true})") << "the user's request is kept";
    EXPECT_EQ(log.count("[loops] trigger " + rewritten.string() + " was changed during the run"), 1u);
    // An empty consumed name means no other trigger exists to check, as in the add_loops case.
    if (*c.consumed != '\0') {
      EXPECT_FALSE(fs::exists(tree.top / c.consumed)) << c.consumed;
    }
  }
}

TEST(AnalysisJobs, TriggersThatCannotRunStay) {
  TriggerTree tree;
  write_file(tree.top / "extend.json", "{}");
  // relprobe is present but loopprobe is not, so the extend trigger cannot run and is kept.
  auto no_loopprobe = tree.lib.queue(true, false);
  RecordingLogger log;
  no_loopprobe->push(tree.top, AnalysisKind::ReleaseLoops);
  analysis_worker(*no_loopprobe);
  EXPECT_EQ(log.count("[loops] extend trigger in " + tree.top.string() + " but the loopprobe binary is missing ("), 1u);
  EXPECT_EQ(log.count("trigger kept for retry"), 1u);

  // Reaching only an external folder.
  const fs::path lone = tree.lib.root / "bass" / "lone";
  // addloops.json, without an underscore, is one more accepted spelling of the add-loops trigger.
  write_file(lone / "addloops.json", "");
  write_file(lone / "samples.json", R"({"skip_folder": "x"})");
  fs::create_directories(lone / "Ext");
  // Copies the external instrument's files, including filemap.json, so the only folder below the
  // trigger is an external one.
  fs::copy(tree.external, lone / "Ext");
  auto queue = tree.lib.queue();
  queue->push(lone, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  EXPECT_EQ(log.count("[loops] " + (lone / "Ext").string() + " is an EXTERNAL (filemap) folder"), 1u);
  EXPECT_EQ(log.count("[loops] add_loops trigger in " + lone.string() +
                      " reaches no sample folder \u2014 nothing analyzed, trigger kept in place"),
            1u);
  EXPECT_TRUE(fs::exists(lone / "addloops.json"));

  // A packed folder keeps its trigger.
  const fs::path packed = tree.lib.root / "bass" / "packed";
  write_file(packed / "packed.quiravo", testing::pack_of({{"060_a.wav", "x"}}));
  write_file(packed / "extend.json", "");
  write_file(packed / "samples.json", R"({"skip_folder": "x"})");
  queue->push(packed, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  EXPECT_EQ(log.count("[loops] extend trigger in PACKED folder " + packed.string() + " (" +
                      (packed / "packed.quiravo").string() + ") \u2014 release/loop analysis needs the loose folder"),
            1u);
  // A packed folder keeps its trigger, and no tool is ever called for it.
  EXPECT_TRUE(fs::exists(packed / "extend.json"));
  EXPECT_TRUE(tree.lib.tool_calls().empty());
}

TEST(AnalysisJobs, OlderSidecarDataIsCarriedBeforeTheFirstReleaseRun) {
  Library lib;
  // relprobe replaces the folder-wide code, as the real one does for WAV files.
  write_fake_tool(lib.dir / "bin" / "relprobe", "relprobe", lib.calls,
                  "sed -i 's/^{/{\"calc\": \"w\",/' \"$2/samples.json\"\n");
  auto queue = lib.queue(false, false);

  // Release data among the older files: carried, and nothing is left for relprobe.
  const fs::path done = lib.instrument("melody/Done", R"({"behavior": {"gainAnalyzed": true}})");
  // Only releases.json is present, and its end_trim is carried into samples.json.
  write_file(done / "releases.json", R"({"072_a.wav": {"end_trim": 30000}})");
  const auto end_before = sample_meta_for_file(*load_folder_sidecars(done), "072_a.wav", done / "072_a.wav");
  // Positions from the older files are shifted by the 1105-sample MP3 decode offset: 30000 − 1105
  // = 28895.
  ASSERT_EQ(end_before->end_trim, 30000u - 1105u) << "older positions count from an MP3 decode";
  queue->push(done, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  // The carried release data counts as present, so relprobe is not run.
  EXPECT_TRUE(lib.tool_calls().empty());
  const auto end_after = sample_meta_for_file(*load_samples_sidecar(done), "072_a.wav", done / "072_a.wav");
  EXPECT_EQ(end_after->end_trim, end_before->end_trim);

  // Loops only: carried, then relprobe runs on the carried file.
  const fs::path folder = lib.instrument("melody/Old", R"({"behavior": {"gainAnalyzed": true}})");
  // Loops are given in both the object and the array form. 070_gone has no WAV beside it.
  write_file(folder / "loops.json", R"({"060_a.wav": {"start": 2000, "end": 9000}, "070_gone": [100, 200]})");
  write_file(folder / "releases.json", R"({"fade": true})");
  const SamplesSidecar before = *load_folder_sidecars(folder);
  const auto played_before = sample_meta_for_file(before, "060_a.wav", folder / "060_a.wav");
  ASSERT_TRUE(played_before && played_before->loop_start);
  queue->push(folder, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  EXPECT_EQ(lib.tool_calls(), std::vector<std::string>{"relprobe [--user-folder] [" + folder.string() + "]"});

  auto after = load_samples_sidecar(folder);
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->fade);
  // After the fake relprobe rewrites the folder-wide code, calc_delay reads 0, yet the loop
  // positions match what played before.
  EXPECT_EQ(after->calc_delay, 0u) << "the fake relprobe ran on the carried file";
  const auto played_after = sample_meta_for_file(*after, "060_a.wav", folder / "060_a.wav");
  ASSERT_TRUE(played_after);
  EXPECT_EQ(played_after->loop_start, played_before->loop_start) << "the loop plays where it played before";
  EXPECT_EQ(played_after->loop_end, played_before->loop_end);
  const SampleMeta& gone = after->entries.at("070_gone");
  EXPECT_EQ(gone.loop_start, 100u);
  // The entry with no WAV keeps its own 1105 offset and its array start of 100.
  EXPECT_EQ(gone.calc_delay, 1105u);
}

TEST(AnalysisJobs, CarriedSkipMarkKeepsRelprobeAway) {
  Library lib;
  const fs::path folder = lib.instrument("melody/Rel", R"({"behavior": {"gainAnalyzed": true}})");
  // The skip mark travels from releases.json into samples.json along with the entry.
  write_file(folder / "releases.json", R"({"skip_folder": "has_rel_samples", "060_a": {"release_point": 5}})");
  auto queue = lib.queue();
  queue->push(folder, AnalysisKind::ReleaseLoops);
  analysis_worker(*queue);
  EXPECT_TRUE(lib.tool_calls().empty());
  const json::Value doc = read_json(folder / "samples.json");
  EXPECT_EQ(doc.find("skip_folder")->as_string(), "has_rel_samples");
  // Once samples.json exists, carrying does nothing and returns false.
  EXPECT_FALSE(carry_older_sidecars(folder)) << "a folder with samples.json is left alone";
}

}  // namespace
}  // namespace quiravo::catalogue
