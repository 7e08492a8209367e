// Which analysis jobs a folder gets. The three callers of the library pipeline
// (start-up, the second audio location, the installer) apply one rule to each
// instrument folder they own, then start the pool:
//  - a loudness job while the folder's gain was never measured (no non-zero
//    `gain` and no `gainAnalyzed`);
//  - at start-up only, a timbre job while the stored timbre is not current;
//  - a release-and-loop job while the folder lacks release data or carries a
//    loop trigger.
// External (filemap) folders need nothing; packed folders at most a gain.
// Small sidecar reads only; the caller's thread, any but the audio thread.
#pragma once

#include <filesystem>
#include <memory>
#include <vector>

#include "catalogue/analysis_queue.h"

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue {

struct AnalysisNeeds {
  bool gain = false;
  bool release = false;
  friend bool operator==(const AnalysisNeeds&, const AnalysisNeeds&) = default;
};

bool gain_analysis_needed(const std::filesystem::path& folder);
// The same rule on a parsed instrument.json: true for a document that is not
// an object or is empty, or whose `behavior` has no `gainAnalyzed` true and no
// number `gain` other than 0. The loudness job asks it again, under the file's
// lock, before it stores a gain: a gain set since the job was queued stays.
bool gain_needs_measuring(const json::Value& document);
// No samples.json (or an unreadable one), or one without a skip_folder mark
// whose entries carry no release point, start trim or end trim.
bool folder_lacks_release_data(const std::filesystem::path& folder);
AnalysisNeeds folder_analysis_needs(const std::filesystem::path& folder);

// Pushes the jobs the folder (absolute) needs.
void admit_instrument_folder(AnalysisQueue& queue, const std::filesystem::path& folder, bool with_timbre);

// Finds both tools and makes the queue of start-up's library root, empty and
// without workers (the shipped library's: nothing is measured into it).
std::shared_ptr<AnalysisQueue> make_library_analysis_queue(const std::filesystem::path& root);

// Start-up, after the registry build: finds both tools, makes the queue, admits
// every instrument folder (paths relative to `root`, in discovery order) and
// every trigger folder that is not packed, and starts the pool. The sample
// library keeps the answer.
std::shared_ptr<AnalysisQueue> start_library_analysis(const std::filesystem::path& root,
                                                      const std::vector<std::filesystem::path>& instrument_folders);

}  // namespace quiravo::catalogue
