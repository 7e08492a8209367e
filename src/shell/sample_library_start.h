// Start-up of the sample library: the store and both channels, the gap-fill
// worker, the library itself in the application's state and as the voice
// engine's sample source, the memory policy's
// start-up line, and the way of "instrument-ram-confirm" to the page. The
// "sample-loader" thread takes the returned receiving end.
#pragma once

#include <filesystem>
#include <cstdint>
#include <memory>
#include <string>

#include "commands/app_state.h"
#include "common/channel.h"
#include "common/result.h"
#include "ipc/event_emitter.h"
#include "sample_store/sample_library.h"

namespace quiravo::shell::sample_library_start {

struct StartedSampleLibrary {
  std::shared_ptr<sample_store::SampleLibrary> library;
  Receiver<sample_store::LoaderCommand> loader_rx;
};

// Main thread, once, after the instrument registry is built. Error "Failed to
// spawn gap-fill thread" when the worker cannot be started; start-up stops then.
// `events` must outlive the library (the application's core does).
Result<StartedSampleLibrary> start_sample_library(std::filesystem::path audio_root,
                                                  std::shared_ptr<catalogue::AnalysisQueue> analysis_queue,
                                                  commands::AppState& app, ipc::EventEmitter& events);

// Start-up's library step, on the main thread before the shell is built: finds
// the primary audio library, seeds into the user's own library what it lacks
// of the shipped one, runs the library pipeline over it with its timing
// lines, then builds the sample library and starts its workers (the gap-fill
// worker and the "sample-loader" thread). The shipped library, found when the
// user has none yet, only has its registry built: no pass or analysis writes
// into it. Without an audio library the sample
// library still stands, empty (every load then finds no folder). Fails only
// when a worker thread cannot be started.
Result<std::shared_ptr<sample_store::SampleLibrary>> boot_sample_library(commands::AppState& app, ipc::EventEmitter& events);

// The same over a given library root (an empty path: no audio library).
Result<std::shared_ptr<sample_store::SampleLibrary>> boot_sample_library_at(std::filesystem::path root,
                                                                            commands::AppState& app,
                                                                            ipc::EventEmitter& events);

// A new output rate for the voice engine (which re-times itself and, when the
// rate changed, fades every voice) and for the sample library's loads. The
// audio supervisor calls it after every opening of the output stream.
void apply_output_sample_rate(commands::AppState& app, std::uint32_t rate);

// The "instrument-load-failed" payload: {"tone": wire id, "found": files}.
std::string load_failed_payload(const catalogue::ToneId& tone, std::uint64_t files_found);

// The setup hook's step: when the application has a sample library, its loads
// that end with nothing playable are reported to the page. Replaces an earlier
// notifier. `events` must outlive the library.
void install_load_failure_notifier(commands::AppState& app, ipc::EventEmitter& events);

}  // namespace quiravo::shell::sample_library_start
