// The menu order files of a library root kept in line with its instrument
// folders: one _order.txt per category folder of "chords", "bass" and "melody"
// and one in each of those top folders (see preset_order.h for the format).
// The chords categories whose names begin with "synth" are ordered by timbre:
// folders without a current measurement are measured first by "timbre-pass"
// workers, and the caller waits for them.
//
// Threads: the caller's (start-up, installer, second-location scan), plus the
// "timbre-pass" workers that run_timbre_pass starts and joins. Never fails;
// problems are logged.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

#include "catalogue/instrument_walk.h"
#include "catalogue/timbre.h"

namespace quiravo::catalogue {

void sync_audio_order_files(const std::filesystem::path& root);
// The same with the root's walk_instrument_folders list given by the caller.
void sync_audio_order_files(const std::filesystem::path& root, const InstrumentFolders& folders);

// Measures the folders on "timbre-pass" threads and returns when all are done.
void run_timbre_pass(std::vector<std::filesystem::path> folders);

// The stored timbre of a folder when it is usable for ordering: version 2, a
// brightness, a pluckiness and a non-zero sample count.
std::optional<timbre::TimbreInfo> read_timbre_info(const std::filesystem::path& folder);

// Workers for `jobs` folders: the online processors minus two from four
// processors up, else one (also when the count is unknown); at most one per job.
std::size_t timbre_worker_count(std::optional<long> online_processors, std::size_t jobs);

}  // namespace quiravo::catalogue
