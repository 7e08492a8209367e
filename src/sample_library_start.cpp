/*
 * Builds the sample library, starts the gap-fill worker on the library's shared store, logs the
 * RAM policy, routes the library's RAM-confirm payloads to an event, installs the library in the
 * app state and hands back the library with its loader receiver.
 */
#include "sample_library_start.h"

#include <utility>

#include "command_table.h"
#include "gap_fill.h"
#include "system_ram.h"

namespace quiravo::sample_library_start {

Result<StartedSampleLibrary> start_sample_library(std::filesystem::path audio_root,
                                                  std::shared_ptr<sample_loader::AnalysisQueue> analysis_queue,
                                                  AppState& app, ipc::EventEmitter& events) {
  auto built = sample_loader::build_sample_library(std::move(audio_root), std::move(analysis_queue));
  // When the gap-fill worker fails to start, its error is returned before the library reaches the
  // app state.
  if (auto started = gap_fill::start_gap_fill_worker(std::move(built.gap_fill_rx), built.library->shared_store());
      !started) {
    return std::move(started).error();
  }
  system_ram::log_ram_policy();
  // The sender keeps a reference to `events`, so the emitter must outlive any use of it.
  built.library->install_ram_confirm_sender([&events](std::string payload_json) {
    commands::emit(events, commands::Event::InstrumentRamConfirm, std::move(payload_json));
  });
  app.install_sample_library(built.library);
  return StartedSampleLibrary{std::move(built.library), std::move(built.loader_rx)};
}

}  // namespace quiravo::sample_library_start
