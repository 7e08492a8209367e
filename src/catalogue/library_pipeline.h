// The library pipeline: the passes that bring one library root's sidecar
// files up to date, in their one fixed order (sidecar generation with pack
// restoration, the eleven repair passes, the menu order files), then the
// registry build over every folder that holds an instrument.json.
//
// The registry build's walk, which lists every folder, also removes the
// temporary files that our writers cut off by a kill or a power cut left
// (never those of a process that still runs, nor anything named like them that
// is not ours: library_temporaries.h).
//
// Callers: start-up over the primary library, the pack and folder installer
// over the root it filled, and the second audio location scan. Each step
// handles its own failures; the pipeline never fails. The caller puts the
// records in place (replace_registry or merge_records) and queues analysis
// for `instrument_folders` (start_library_analysis at start-up).
// Runs on the caller's thread, any but the audio thread.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/used_identities.h"

namespace quiravo::catalogue {

struct LibraryPipelineOptions {
  // The second audio location: generation, the repair passes, the registry
  // and the clean-up of temporaries keep to the folders below "bass",
  // "chords" or "melody" (the rest of it is other programs' business), records
  // carry full paths, and the primary library's identities go in
  // `extra_identities`.
  bool second_location = false;
  UsedIdentities extra_identities;
  // Records carry full paths (always so for the second location): for a root
  // other than the one the running sample library resolves folders against.
  bool full_paths = false;
  // A library that is played as it is and never written to (the shipped one):
  // no generation, repair or order-file pass runs, only the registry build.
  bool read_only = false;
  // Called after each step with its label (start-up writes its timing line).
  std::function<void(std::string_view label)> after_step;
};

struct PipelineStepTime {
  std::string label;
  std::chrono::nanoseconds elapsed{0};
};

struct LibraryPipelineResult {
  RecordMap records;
  // The folders the registry was built from (relative to the root, in
  // discovery order): what the caller hands to the analysis admission.
  std::vector<std::filesystem::path> instrument_folders;
  std::vector<PipelineStepTime> steps;
  // Temporary files of writers that no longer ran, removed by the registry
  // build's walk (logged with their number).
  std::size_t removed_temporaries = 0;
};

// One step of the pipeline over a root and its instrument folders
// (walk_instrument_folders of the root).
struct PipelineStep {
  std::string_view label;
  void (*run)(const std::filesystem::path& root, const InstrumentFolders& folders);
};

// The repair passes and the order-file pass, in order, with their labels.
const std::vector<PipelineStep>& library_maintenance_steps();

LibraryPipelineResult run_library_pipeline(const std::filesystem::path& root, const LibraryPipelineOptions& options = {});

// Held by everything that changes a running library's folders or merges a
// pipeline's records into the live registry (the pack installer, the second
// audio location's scan), for the whole change: two of them would otherwise
// run the sidecar passes over the same folders at once, and an install could
// move files under a scan. Start-up runs before either and takes none.
// Any thread but the audio thread; blocks for as long as the holder's disk work.
std::unique_lock<std::mutex> lock_library_mutation();

}  // namespace quiravo::catalogue
