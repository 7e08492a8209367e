// Fret-layer loading: the numbered subfolders of a fretted instrument, one
// FretLayer each, loaded into the store job by job (the second dynamic layer
// first, folders below 7 before the others) so the voice engine plays what has
// arrived; then the instrument's articulation sets.
//
// A load stops as soon as the tone is in none of the selected-instrument slots
// (while some slot is set) and then leaves no fret-layer entry at all, so the
// next warm-up loads the tone again. Only a finished load, a missing folder or
// one without fret-layer folders settles the tone (an entry, possibly empty).
//
// "fret-warm" threads: decoding happens outside the store lock, each write
// takes the write lock only to move a batch in and re-checks that the tone's
// entry still holds the folder. Two loads of one tone may run side by side.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "catalogue/scan.h"
#include "catalogue/tone_id.h"
#include "sample_store/fret_articulations.h"

namespace quiravo::sample_store {

class SampleLibrary;

// One fret-layer folder's files sorted for loading.
struct FretFolderPlan {
  std::filesystem::path folder;
  std::uint16_t number = 0;
  std::map<std::uint8_t, std::array<std::optional<catalogue::ScannedSample>, 4>> layered;
  std::map<std::uint8_t, catalogue::ScannedSample> unsuffixed;
  std::map<std::pair<std::uint8_t, std::uint8_t>, std::vector<catalogue::ScannedSample>> round_robins;  // (note, layer)
  std::array<bool, 4> has_files{};         // layer 1 also with any unsuffixed file
  std::array<bool, 4> has_round_robins{};
};

struct FretLoadJob {
  std::size_t folder = 0;  // index into the plans
  std::uint8_t layer = 0;
  bool round_robin = false;
  friend bool operator==(const FretLoadJob&, const FretLoadJob&) = default;
};

// The subfolders whose names are decimal numbers up to 65535 (not symbolic
// links), by number; equal numbers keep name order.
std::vector<std::pair<std::filesystem::path, std::uint16_t>> fret_layer_folders(const std::filesystem::path& folder);

FretFolderPlan plan_fret_folder(const std::filesystem::path& folder, std::uint16_t number);

// Folders below 7 first, then the rest; per group layer 1, 0, 2, 3, singles
// before round robins, folder by folder.
std::vector<FretLoadJob> fret_load_jobs(const std::vector<FretFolderPlan>& plans);

// Which layers of a note end up with which decoded sample once its folder is
// finished (missing layers 0-2 borrow in a fixed order; 3 never borrows).
// Index = layer; an empty slot stays empty.
using LayerSlots = std::array<file_access::SharedSample, 4>;
void finalize_layer_slots(LayerSlots& slots);

enum class FretLoadOutcome {
  Finished,       // the tone's entry holds its fret layers and articulation sets
  NoFretFolders,  // nothing to load; the caller settles the tone empty
  NotWanted,      // another instrument was selected: no entry is left
};

// Loads the fret layers of `folder` and then the articulation sets.
FretLoadOutcome load_fret_layers(SampleLibrary& library, const catalogue::ToneId& tone,
                                 const std::filesystem::path& folder, const FretDecodeContext& context);

// Removes the tone's fret layers and its six articulation sets. Takes the write lock.
void remove_fret_layers(SampleStoreLock& store, const catalogue::ToneId& tone);

// The whole warm-up of a tone (ensure_fret_layers with a chosen decoder):
// nothing when the tone is settled or its memory plan waits for the user;
// else the plan's decode settings, the fret layers or the folder's own
// articulation sets, and the settling entry. Blocks for the whole load.
void warm_tone_fret_layers(SampleLibrary& library, const catalogue::ToneId& tone, const FretDecoder& decode);

}  // namespace quiravo::sample_store
