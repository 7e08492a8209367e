// Which jobs a folder gets: the gain rule, the release rule, external and
// packed folders, loop triggers, and the timbre step that only start-up takes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/analysis_fixture.h"
#include "catalogue/analysis_admission.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLogger;
using testing::TempDir;
using testing::write_file;

// The table shows the gain rule: a missing or unparsable instrument.json needs no gain job, any
// other JSON does unless behavior holds a non-zero number in gain or the boolean true in
// gainAnalyzed. A gain of 0 or 0.0, or a gain or flag given as a string, still counts as
// unmeasured.
TEST(AnalysisAdmission, GainIsMeasuredUntilAnalysedOrSetByHand) {
  struct Case {
    const char* instrument_json;  // nullptr: no file
    bool needed;
  };
  const Case cases[] = {
      {nullptr, false},
      {"not json", false},
      {"{}", true},
      {"[1]", true},
      {R"({"id": "x"})", true},
      {R"({"behavior": []})", true},
      {R"({"behavior": {}})", true},
      {R"({"behavior": {"gain": 0}})", true},
      {R"({"behavior": {"gain": 0.0}})", true},
      {R"({"behavior": {"gain": 2.5}})", false},
      {R"({"behavior": {"gain": -1}})", false},
      {R"({"behavior": {"gain": "3"}})", true},
      {R"({"behavior": {"gain": 0, "gainAnalyzed": true}})", false},
      {R"({"behavior": {"gain": 4, "gainAnalyzed": false}})", false},
      {R"({"behavior": {"gainAnalyzed": "true"}})", true},
  };
  // Each case gets its own TempDir, so a file written for one case never affects the next.
  for (const Case& c : cases) {
    TempDir dir;
    // The folder is created explicitly because the nullptr case writes no file that would create
    // it.
    fs::create_directories(dir.path());
    if (c.instrument_json) write_file(dir / "instrument.json", c.instrument_json);
    // The streamed text names the failing case, since one loop checks all fifteen rows.
    EXPECT_EQ(gain_analysis_needed(dir.path()), c.needed) << (c.instrument_json ? c.instrument_json : "(none)");
  }
}

// Release data counts as present once any entry carries release_point, end_trim or start_trim
// (even start_trim 0), or skip_folder is exactly "has_rel_samples". Loop-only entries, a
// non-string skip_folder, an array or a missing file all still need a release run.
TEST(AnalysisAdmission, ReleaseDataRule) {
  struct Case {
    const char* samples_json;  // nullptr: no file
    bool needed;
  };
  const Case cases[] = {
      {nullptr, true},
      {"{}", true},
      {R"({"060_a.wav": {"loop_start": 5, "loop_end": 90}})", true},
      {R"({"060_a.wav": {"release_point": 4000}})", false},
      {R"({"060_a": {"end_trim": 10}})", false},
      {R"({"060_a": {"start_trim": 0}})", false},
      {R"({"skip_folder": "has_rel_samples"})", false},
      {R"({"skip_folder": true})", true},
      {"[]", true},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // A non-zero gain keeps the first member of AnalysisNeeds false, so only the release member
    // varies here.
    write_file(dir / "instrument.json", R"({"behavior": {"gain": 1}})");
    if (c.samples_json) write_file(dir / "samples.json", c.samples_json);
    EXPECT_EQ(folder_analysis_needs(dir.path()), (AnalysisNeeds{false, c.needed}))
        << (c.samples_json ? c.samples_json : "(none)");
  }
}

TEST(AnalysisAdmission, ExternalAndPackedFolders) {
  TempDir dir;
  write_file(dir / "ext" / "instrument.json", "{}");
  write_file(dir / "ext" / "filemap.json", "{}");
  // An empty extend.json still counts as a trigger, as the log check below shows for the external
  // folder.
  write_file(dir / "ext" / "extend.json", "");
  write_file(dir / "packed" / "instrument.json", "{}");
  write_file(dir / "packed" / "packed.quiravo", testing::pack_of({{"060_a.wav", "x"}}));
  write_file(dir / "packed" / "extend.json", "");
  // An external (filemap.json) folder needs neither job, even though its "{}" instrument.json
  // alone would need a gain measurement.
  EXPECT_EQ(folder_analysis_needs(dir / "ext"), (AnalysisNeeds{false, false}));
  // A packed folder still needs a gain measurement but never a release run.
  EXPECT_EQ(folder_analysis_needs(dir / "packed"), (AnalysisNeeds{true, false}));

  RecordingLogger log;
  // No tool paths are given, because admission only decides which jobs to queue.
  AnalysisQueue queue(dir.path(), std::nullopt, std::nullopt);
  admit_instrument_folder(queue, dir / "ext", false);
  admit_instrument_folder(queue, dir / "packed", false);
  const auto jobs = queue.pending();
  // Neither folder's extend trigger queues a ReleaseLoops job; only the packed folder's loudness
  // job is queued.
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].folder, dir / "packed");
  EXPECT_EQ(jobs[0].kind, AnalysisKind::Loudness);
  EXPECT_EQ(log.count("carries an extend trigger but is an EXTERNAL (filemap) folder"), 1u);
}

TEST(AnalysisAdmission, TriggersQueueAReleaseJobAndTimbreOnlyWhenAsked) {
  TempDir dir;
  // Gain set, release data present: only the trigger brings a job.
  write_file(dir / "inst" / "instrument.json", R"({"behavior": {"gainAnalyzed": true}, "timbre": {"version": 2}})");
  write_file(dir / "inst" / "samples.json", R"({"060_a": {"release_point": 1}})");
  // "Add Loops.json", with its spaces and capitals, is read as a trigger name: it alone brings the
  // ReleaseLoops job for inst.
  write_file(dir / "inst" / "Add Loops.json", "");
  // Nothing measured yet, old timbre.
  write_file(dir / "new" / "instrument.json", R"({"behavior": {}, "timbre": {"version": 1}})");

  AnalysisQueue queue(dir.path(), std::nullopt, std::nullopt);
  // Timbre is asked for here, yet a timbre of version 2 gets no timbre job.
  admit_instrument_folder(queue, dir / "inst", true);
  admit_instrument_folder(queue, dir / "new", false);
  // Admitting the same folder twice queues its jobs twice. Only this call, with timbre asked for,
  // adds a Timbre job.
  admit_instrument_folder(queue, dir / "new", true);
  std::vector<std::pair<fs::path, AnalysisKind>> jobs;
  while (auto job = queue.take_next()) jobs.emplace_back(job->folder, job->kind);
  EXPECT_EQ(jobs, (std::vector<std::pair<fs::path, AnalysisKind>>{{dir / "new", AnalysisKind::Loudness},
                                                                   {dir / "new", AnalysisKind::Loudness},
                                                                   {dir / "new", AnalysisKind::Timbre},
                                                                   {dir / "inst", AnalysisKind::ReleaseLoops},
                                                                   {dir / "new", AnalysisKind::ReleaseLoops},
                                                                   {dir / "new", AnalysisKind::ReleaseLoops}}));
}

}  // namespace
}  // namespace quiravo::catalogue
