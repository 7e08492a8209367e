// The second audio location: one more folder of instruments (a library on an
// external drive, say) whose instruments join the live registry beside the
// primary library's; where both have an instrument of one tone, the second
// location's record takes its place. Setting the location runs the whole
// library pipeline over it, merges the records and queues their analysis;
// clearing it removes nothing (records stay until the process ends).
//
// Also here: the start-up library sequence with its timing lines.
//
// Threads: restore runs on the setup hook's thread, set inside its command's
// task; both run the scan synchronously, under the library-mutation lock
// (catalogue/library_pipeline.h), so a scan never runs beside another scan or
// a pack install; the later merge wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "catalogue/analysis_queue.h"

namespace quiravo::sample_store {

// What the scan needs of the running sample library: that it exists (the
// caller passes none before start-up has built it), and its analysis queue
// (none before the pool exists).
struct LibraryState {
  std::shared_ptr<catalogue::AnalysisQueue> analysis_queue;
};

class SampleLibrary;
// The running library's state; none without a library.
std::optional<LibraryState> library_state_of(const std::shared_ptr<SampleLibrary>& library);

// Trims `path`; empty clears the location. Stores the resolved location (or
// none: unresolvable, the primary library itself) and, when there is one, a
// primary library and a library state, scans it and answers true.
bool set_audio_second_location(std::string_view path, const std::optional<LibraryState>& library);

// Start-up: reads "audioSecondLocation" of menu_settings.json, logs the
// decision, stores the location and scans it when it is usable.
void restore_second_audio_location(const std::optional<LibraryState>& library);

// The pipeline over `location` (generated sidecars never take a tone or id of
// the primary library), the registry merge, the analysis jobs (no timbre
// jobs), and the final count of new and overriding records. Never fails.
// A location in the shipped library gets the registry merge only.
void scan_second_audio_location(const std::optional<LibraryState>& library, const std::filesystem::path& location,
                                const std::filesystem::path& primary);

using BootClock = std::chrono::steady_clock;

// "[boot]   library: " + total ms (right-aligned, 5 wide) + "ms (+" + delta + "ms) " + label,
// at info level; `last` moves to now even when info is off.
void library_boot_mark(BootClock::time_point start, BootClock::time_point& last, std::string_view label);
std::string library_boot_mark_text(std::int64_t total_ms, std::int64_t delta_ms, std::string_view label);

// The timing lines of start-up's library steps; start and the first mark are
// the same instant, taken just before sidecar generation.
struct LibraryBootMarks {
  BootClock::time_point start = BootClock::now();
  BootClock::time_point last = start;
  void mark(std::string_view label) { library_boot_mark(start, last, label); }
};

// Start-up over the primary library: the pipeline with a timing line after each
// step, the registry replaced by its records, then the analysis queue built,
// filled and its pool started. The sample library keeps the queue.
// `read_only` (the shipped library, played as it ships): the registry only,
// and the queue stays empty, so nothing writes into the root.
std::shared_ptr<catalogue::AnalysisQueue> run_startup_library_pipeline(const std::filesystem::path& root, LibraryBootMarks& marks,
                                                                       bool read_only = false);

}  // namespace quiravo::sample_store
