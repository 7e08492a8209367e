// Planning of gap filling: which notes an instrument lacks per dynamic layer,
// and which real note is shifted to make each of them. Planning only decides;
// the renders are made lazily by the gap-fill worker (sample_store/gap_fill.h) when a
// press asks for a planned note.
//
// The pure planners serve both the store's plans and the memory estimate.
// plan_tone_gaps runs on the loader's thread; the request helpers on whatever
// thread starts notes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sample_store/gap_plan.h"
#include "sample_store/sample_store.h"

namespace quiravo::sample_store {

// Which sample a note of a layer plays: equal identities are one sample object
// (or, for the memory estimate, one file).
using SampleIdentity = const void*;
using LayerNotes = std::vector<std::pair<std::uint8_t, SampleIdentity>>;

// The gaps of one layer holding `notes` (any order, repeats allowed): interior
// gaps every 3 semitones between real notes more than 3 apart (only with
// `fill_interior`), then up to four notes below the lowest (3 apart, never
// under 21) and up to four above the highest (never over 96); each from its
// nearest real note within 12 semitones, ties to the lower note.
std::vector<PlannedGap> plan_layer_gaps(std::span<const std::uint8_t> notes, std::uint64_t layer, bool fill_interior);

// The distinct renders of four layers: a gap whose (source identity, target)
// an earlier gap already produced is served by that render. Layers are
// visited 1, 3, 0, 2; the result is ordered by above_top, that layer rank,
// kind and shift size.
std::vector<PlannedGap> plan_gap_fill(const std::array<LayerNotes, kDynLayerCount>& layers, bool fill_interior);

// Planned notes over a plan's four layers.
std::size_t gap_plan_entry_count(const GapPlan& plan);

// Plans the tone's gaps from the samples the store holds (renders, named
// "_gen", never count as real notes; looped samples are never sources) and
// stores the plan with an empty requested set, replacing an earlier one. A
// four-voice folder (or one inside such a folder) gets no plan; a folder of
// numbered layer folders gets no interior gaps. Loader thread, right after a
// tone finished loading; takes the read lock, then the write lock, never both.
void plan_tone_gaps(SampleStoreLock& store, const catalogue::ToneId& tone, const std::filesystem::path& folder);

// The planned target a press of `note` on `layer` should request, if any: the
// layer's nearest planned target it does not hold yet (ties to the lower),
// when it lies strictly nearer to the note than every note the layer holds and
// was not requested before. Read lock held by the caller.
std::optional<std::uint8_t> due_gap_request(const GapPlan& plan, const LayerMap& held, std::uint64_t layer,
                                            std::uint8_t note);

// Marks (layer, target) requested in the tone's plan; true when the caller
// should send the job (the plan exists and the pair was new). Write lock held.
bool claim_gap_request(SampleStore& store, const catalogue::ToneId& tone, std::uint64_t layer, std::uint8_t target);

}  // namespace quiravo::sample_store
