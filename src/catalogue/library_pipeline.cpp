#include "catalogue/library_pipeline.h"

#include <algorithm>
#include <optional>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/order_sync.h"
#include "catalogue/registry_build.h"
#include "catalogue/sidecar_generation.h"
#include "catalogue/sidecar_sync.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGenerationLabel = "ensure_instrument_sidecars (recursive walk + autogen)";
constexpr std::string_view kRegistryLabel = "build_registry_from_disk (read all instrument.json)";
constexpr void (*kPackNamesStep)(const fs::path&, const InstrumentFolders&) = sync_pack_names;

}  // namespace

const std::vector<PipelineStep>& library_maintenance_steps() {
  static const std::vector<PipelineStep> steps = {
      {"sync_pack_names (<folder>.quiravo self-heal)", sync_pack_names},
      {"sync_instrument_type (folder -> type stamp)", sync_instrument_type},
      {"sync_piano_behavior (pianos pianoFamily/minHold self-heal)", sync_piano_behavior},
      {"sync_mono_section (built-in section-of-mono seed)", sync_mono_section},
      {"sync_tuning_variation (varyTuneCents category-default fill)", sync_tuning_variation},
      {"sync_reverb_schema (releaseReverb -> reverb object migration)", sync_reverb_schema},
      {"sync_melody_archetype (melody forceMono/alwaysSustains from loop signal)", sync_melody_archetype},
      {"sync_strum_style (guitars + orch harps -> strumStyle=guitar)", sync_strum_style},
      {"sync_slide_style (per-type behavior.slideStyle)", sync_slide_style},
      {"sync_instrument_names (folder -> instrument.json name)", sync_instrument_names},
      {"sync_library_paths (folder -> instrument.json libraryPath)", sync_library_paths},
      {"sync_audio_order_files (_order.txt self-heal)", sync_audio_order_files},
  };
  return steps;
}

LibraryPipelineResult run_library_pipeline(const fs::path& root, const LibraryPipelineOptions& options) {
  LibraryPipelineResult result;
  const auto timed = [&](std::string_view label, const auto& body) {
    const auto start = Clock::now();
    body();
    result.steps.push_back({std::string(label), Clock::now() - start});
    if (options.after_step) options.after_step(label);
  };

  // One walk serves every pass: generation and the passes add and edit files
  // inside the folders it found, never a folder's place. Renamed packs may
  // change what the virtual file system shows, so the folders are walked
  // again after the pack-name pass.
  //
  // No pass but the pack-name pass adds, renames or removes a pack file or a
  // folder, so each folder's pack is worked out once per stretch between them.
  InstrumentFolders folders;
  std::optional<file_access::vfs::PackSnapshot> packs;
  packs.emplace();
  timed(kGenerationLabel, [&] {
    folders = walk_instrument_folders(root);
    ensure_instrument_sidecars(root, folders, options.second_location, options.extra_identities);
  });
  for (const PipelineStep& step : library_maintenance_steps()) {
    if (step.run == kPackNamesStep) packs.reset();
    timed(step.label, [&] {
      step.run(root, folders);
      if (step.run == kPackNamesStep) folders = walk_instrument_folders(root);
    });
    if (!packs) packs.emplace();
  }
  timed(kRegistryLabel, [&] {
    result.instrument_folders = collect_instrument_folders(root, root);
    if (options.second_location) {
      std::erase_if(result.instrument_folders, [](const fs::path& p) { return !starts_in_category_folder(p); });
    }
    result.records = build_registry_from_disk(root, result.instrument_folders, options.second_location);
  });
  return result;
}

std::unique_lock<std::mutex> lock_library_mutation() {
  static std::mutex mutation;
  return std::unique_lock(mutation);
}

}  // namespace quiravo::catalogue
