// What the analysis pool's jobs do to one folder:
//  - loudness: the level of the first 500 ms of a middle reference sample gives
//    a gain correction, stored as `gain` and `gainAnalyzed` of the folder's
//    `behavior` and set on the folder's registry records;
//  - timbre: the timbre measurement, stored by it;
//  - release and loops: relprobe when the folder has no release data yet, then
//    loopprobe for the folder's loop trigger files, which are consumed once every
//    run succeeded (and `extendLoops` flagged for extend triggers).
// Every failure is logged and the job ends; nothing reaches a caller.
// Pool threads (any thread but the audio thread); blocking file and tool work.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "common/result.h"
#include "catalogue/analysis_queue.h"

namespace quiravo::catalogue {

void run_analysis_job(AnalysisQueue& queue, const AnalysisJob& job);

// RMS level of the excerpt in dBFS (sums in double precision); -100 for an RMS
// of 1e-9 or less, the empty excerpt included.
double excerpt_level_dbfs(std::span<const float> samples);
// -18 dBFS is the target: clamp(-18 - level, -20, +30), rounded to hundredths.
double loudness_gain_db(double level_dbfs);
// True when no sample rises above -90 dBFS: nothing to measure a gain from.
bool is_digitally_silent(std::span<const float> samples);

// Measures the folder and stores its gain unless one was set since the job was
// queued (see store_loudness_gain); the measured gain. The error explains why
// nothing was measured or stored.
Result<double> measure_and_store_loudness(const AnalysisQueue& queue, const std::filesystem::path& folder);

enum class GainStore {
  Stored,  // in instrument.json and the folder's registry records
  Kept,    // the file's gain was set meanwhile: file and records left as they were
};

// Under the file's lock, while the folder's instrument.json still holds a gain
// that needs measuring (gain_needs_measuring), sets behavior.gain and
// behavior.gainAnalyzed (a document without a `behavior` object is written
// back unchanged), then the gain of the folder's registry records that the
// player holds no live trim of. A gain set since the job was queued (a save
// from the instrument editor, another program) is kept and nothing is written.
// A gain that is not finite is refused and nothing is written.
Result<GainStore> store_loudness_gain(const AnalysisQueue& queue, const std::filesystem::path& folder, double gain);

void run_release_loops_job(AnalysisQueue& queue, const std::filesystem::path& folder);

// A folder with loops.json or releases.json but no samples.json gets a
// samples.json holding that data, so relprobe's new samples.json (which hides
// the older files) keeps it. Positions are stored as played, with the calc code
// of each sample's file, so later calc codes cannot move them. True when written.
bool carry_older_sidecars(const std::filesystem::path& folder);

// Sets behavior.extendLoops of the folder's instrument.json and of every
// instrument folder below it.
void flag_extend_loops(AnalysisQueue& queue, const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
