#include "catalogue/library_pipeline.h"

#include <algorithm>
#include <map>
#include <optional>

#include "catalogue/folder_vocabulary.h"
#include "catalogue/instrument_walk.h"
#include "catalogue/library_temporaries.h"
#include "catalogue/order_sync.h"
#include "catalogue/registry_build.h"
#include "catalogue/sidecar_files.h"
#include "catalogue/sidecar_generation.h"
#include "catalogue/sidecar_sync.h"
#include "catalogue/sidecar_sync_rewrite.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kGenerationLabel = "ensure_instrument_sidecars (recursive walk + autogen)";
constexpr std::string_view kRegistryLabel = "build_registry_from_disk (read all instrument.json)";
constexpr void (*kPackNamesStep)(const fs::path&, const InstrumentFolders&) = sync_pack_names;
// The last pass that edits instrument.json files; the steps after it read them.
constexpr void (*kLastRepairStep)(const fs::path&, const InstrumentFolders&) = sync_library_paths;

// Each instrument folder is listed once for the whole run.
InstrumentFolders listed(InstrumentFolders folders) {
  for (InstrumentFolder& entry : folders) entry.listing = list_instrument_folder(entry.folder);
  return folders;
}

// No pass adds or removes a folder, so a folder found again after the
// pack-name pass keeps what its listing showed of its sub-instrument folders
// (not of its packs: those may have been renamed).
InstrumentFolders keeping_listings(InstrumentFolders folders, const InstrumentFolders& earlier) {
  std::map<fs::path, const FolderListing*> by_folder;
  for (const InstrumentFolder& entry : earlier) {
    if (entry.listing) by_folder.emplace(entry.folder, entry.listing.get());
  }
  for (InstrumentFolder& entry : folders) {
    const auto it = by_folder.find(entry.folder);
    if (it == by_folder.end()) continue;
    auto kept = std::make_shared<FolderListing>();
    kept->folders = it->second->folders;
    kept->links = it->second->links;
    entry.listing = std::move(kept);
  }
  return folders;
}

// The second location is a folder of the user's that may hold other programs'
// folders beside the category folders, some with an instrument.json of their
// own: its passes keep to what it plays, as its registry and analysis do.
bool in_reach(const fs::path& root, const fs::path& path, const LibraryPipelineOptions& options) {
  if (!options.second_location) return true;
  const std::optional<fs::path> relative = path_relative_below(path, root);
  return relative && starts_in_category_folder(*relative);
}

InstrumentFolders walked(const fs::path& root, const LibraryPipelineOptions& options) {
  InstrumentFolders folders = walk_instrument_folders(root);
  std::erase_if(folders, [&](const InstrumentFolder& entry) { return !in_reach(root, entry.folder, options); });
  return folders;
}

// Sidecar generation and the maintenance steps, each timed by `timed`.
template <class Timed>
void run_maintenance(const fs::path& root, const LibraryPipelineOptions& options, const Timed& timed,
                     std::optional<file_access::vfs::PackSnapshot>& packs) {
  // One walk serves every pass: generation and the passes add and edit files
  // inside the folders it found, never a folder's place. Renamed packs may
  // change what the virtual file system shows, so the folders are walked
  // again after the pack-name pass.
  //
  // No pass but the pack-name pass adds, renames or removes a pack file or a
  // folder, so each folder's pack is worked out once per stretch between them.
  InstrumentFolders folders;
  timed(kGenerationLabel, [&] {
    folders = listed(walked(root, options));
    ensure_instrument_sidecars(root, folders, options.second_location, options.extra_identities);
  });
  // The passes after the pack names each read every instrument.json; they
  // read each unchanged file once. Their changes to one file are written
  // together once the last of them is done, every file in one batch whose
  // flushes to the disk are shared: a library that needs the passes' keys
  // everywhere costs one write per file, not one per pass.
  std::optional<sidecar_sync::RewriteMemo> texts;
  for (const PipelineStep& step : library_maintenance_steps()) {
    if (step.run == kPackNamesStep) packs.reset();
    timed(step.label, [&] {
      if (step.run == kPackNamesStep && options.second_location) {
        // Its "solfege" folder is not one the application plays from.
        sync_instrument_pack_names(folders);
      } else {
        step.run(root, folders);
      }
      if (step.run == kPackNamesStep) folders = keeping_listings(walked(root, options), folders);
      if (step.run == kLastRepairStep && texts) texts->write_deferred();
    });
    if (!packs) packs.emplace();
    if (!texts) texts.emplace(sidecar_sync::RewriteMemo::Writes::Deferred);
  }
}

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
  // Its sidecars may be links within it, written at their targets.
  sidecar_files::note_library_root(root);
  const auto timed = [&](std::string_view label, const auto& body) {
    const auto start = Clock::now();
    body();
    result.steps.push_back({std::string(label), Clock::now() - start});
    if (options.after_step) options.after_step(label);
  };

  // Packs are worked out once for the run, the registry build included.
  std::optional<file_access::vfs::PackSnapshot> packs;
  packs.emplace();
  if (!options.read_only) run_maintenance(root, options, timed, packs);
  timed(kRegistryLabel, [&] {
    // The walk that reads every folder also finds what interrupted writes left;
    // a library played as it ships is never written to.
    std::vector<fs::path> temporaries;
    result.instrument_folders = collect_instrument_folders(root, root, options.read_only ? nullptr : &temporaries);
    // Our writers write nowhere else in the second location.
    std::erase_if(temporaries, [&](const fs::path& path) { return !in_reach(root, path, options); });
    result.removed_temporaries = remove_ended_writers_temporaries(root, temporaries);
    if (options.second_location) {
      std::erase_if(result.instrument_folders, [](const fs::path& p) { return !starts_in_category_folder(p); });
    }
    result.records =
        build_registry_from_disk(root, result.instrument_folders, options.second_location || options.full_paths);
  });
  return result;
}

std::unique_lock<std::mutex> lock_library_mutation() {
  static std::mutex mutation;
  return std::unique_lock(mutation);
}

}  // namespace quiravo::catalogue
