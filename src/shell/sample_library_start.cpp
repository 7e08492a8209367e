#include "shell/sample_library_start.h"

#include <optional>
#include <utility>

#include "paths_log/app_paths.h"
#include "command_table.h"
#include "common/log.h"
#include "library_content/bundle_seed.h"
#include "library_content/quiravo_install.h"
#include "sample_store/gap_fill.h"
#include "sample_store/loading.h"
#include "sample_store/second_location.h"
#include "sample_store/system_ram.h"
#include "voice_manager/note_start.h"

namespace quiravo::shell::sample_library_start {

namespace {
constexpr std::string_view kSampleLibraryStartTarget = "quiravo";
}

Result<StartedSampleLibrary> start_sample_library(std::filesystem::path audio_root,
                                                  std::shared_ptr<catalogue::AnalysisQueue> analysis_queue,
                                                  commands::AppState& app, ipc::EventEmitter& events) {
  auto built = sample_store::build_sample_library(std::move(audio_root), std::move(analysis_queue));
  if (auto started = sample_store::gap_fill::start_gap_fill_worker(std::move(built.gap_fill_rx), built.library->shared_store());
      !started) {
    return std::move(started).error();
  }
  sample_store::system_ram::log_ram_policy();
  built.library->install_ram_confirm_sender([&events](std::string payload_json) {
    commands::emit(events, commands::Event::InstrumentRamConfirm, std::move(payload_json));
  });
  app.install_sample_library(built.library);
  // The voice engine reaches every sample through the library from now on.
  app.voice_manager()->write()->sample_source = built.library;
  return StartedSampleLibrary{std::move(built.library), std::move(built.loader_rx)};
}

Result<std::shared_ptr<sample_store::SampleLibrary>> boot_sample_library(commands::AppState& app, ipc::EventEmitter& events) {
  auto found = paths_log::app_paths::find_audio_dir();
  if (!found) log::warn(kSampleLibraryStartTarget, "Could not find audio directory: {}", found.error().message);
  // Only the user's own library takes in what it lacks; the shipped library
  // is played as it ships, never written to.
  if (found && paths_log::app_paths::audio_root_kind() == paths_log::app_paths::AudioRootKind::Primary) {
    library_content::bundle_seed::run_bundle_seed(*found);
  }
  return boot_sample_library_at(found ? std::move(*found) : std::filesystem::path(), app, events);
}

Result<std::shared_ptr<sample_store::SampleLibrary>> boot_sample_library_at(std::filesystem::path root,
                                                                            commands::AppState& app,
                                                                            ipc::EventEmitter& events) {
  // The step's opening line comes before the library passes, whose timing
  // lines measure from it.
  log::info("quiravo::sample_loader", "Creating sample library with progressive loader");
  std::shared_ptr<catalogue::AnalysisQueue> queue;
  std::optional<sample_store::LibraryBootMarks> marks;
  if (!root.empty()) {
    // The shipped library is played as it ships: nothing is generated,
    // repaired, measured or cleaned up in it (an installed one is read-only).
    // A library folder that is a link to the shipped one counts as shipped too.
    const bool shipped = paths_log::app_paths::lies_in_shipped_audio_dir(root);
    if (!shipped) library_content::quiravo_install::clean_install_leftovers(root);
    marks.emplace();
    queue = sample_store::run_startup_library_pipeline(root, *marks, shipped);
  }
  auto started = start_sample_library(std::move(root), std::move(queue), app, events);
  if (!started) return std::move(started).error();
  // The store stands empty: samples load on demand, the solfege voice's on its first use.
  if (marks) marks->mark("solfege: lazy (loads on first use)");
  // Notes struck while their instrument loads start as its samples arrive. The
  // voice manager holds the library: the hook holds the voice manager weakly.
  sample_store::install_samples_arrived_hook(
      started->library->store(), [voices = std::weak_ptr(app.voice_manager())](const catalogue::ToneId&) {
        if (const auto held = voices.lock()) voice_manager::start_waiting_notes(*held);
      });
  if (auto loader = sample_store::start_sample_loader(started->library, std::move(started->loader_rx)); !loader) {
    return std::move(loader).error();
  }
  return std::move(started->library);
}

void apply_output_sample_rate(commands::AppState& app, std::uint32_t rate) {
  voice_manager::set_output_sample_rate(*app.voice_manager(), rate);
  if (const auto library = app.sample_library()) library->set_output_sample_rate(rate);
}

std::string load_failed_payload(const catalogue::ToneId& tone, std::uint64_t files_found) {
  return "{\"tone\":" + std::to_string(catalogue::tone_wire_id(tone)) +
         ",\"found\":" + std::to_string(files_found) + "}";
}

void install_load_failure_notifier(commands::AppState& app, ipc::EventEmitter& events) {
  const auto library = app.sample_library();
  if (!library) return;
  sample_store::install_load_failure_hook(
      library->store(), [&events](const catalogue::ToneId& tone, std::uint64_t files_found) {
        commands::emit(events, commands::Event::InstrumentLoadFailed, load_failed_payload(tone, files_found));
      });
}

}  // namespace quiravo::shell::sample_library_start
