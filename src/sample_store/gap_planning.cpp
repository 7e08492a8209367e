/*
 * Decides which missing notes of a tone are made by pitch-shifting a held note, and tracks which
 * of them were asked for. plan_layer_gaps turns one layer's real notes into gaps through add_gap
 * and nearest_real_note. plan_gap_fill merges four layers into distinct renders ranked in work
 * order. plan_tone_gaps reads the held samples under the read lock and stores the plan under the
 * write lock. At press time due_gap_request picks a target and claim_gap_request marks it, so each
 * (layer, target) pair is sent once.
 */
#include "sample_store/gap_planning.h"

#include "common/log.h"
#include "catalogue/folder_vocabulary.h"
#include "sample_store/nearest_note.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

namespace quiravo::sample_store {
namespace {

constexpr std::string_view kGapPlanningTarget = "quiravo::sample_loader::loading";

// Shifts reach at most an octave; planned notes lie 3 semitones apart and stay
// within the keyboard's useful range.
constexpr int kMaxShift = 12;
constexpr int kStep = 3;
constexpr int kLowestTarget = 21;
constexpr int kTopOfRange = 84;

// Layers in the order their renders are planned and ranked.
constexpr std::array<std::uint64_t, kDynLayerCount> kLayerOrder = {1, 3, 0, 2};

// Position in kLayerOrder, so layer 1 ranks 0 and layer 2 ranks 3; a layer outside the order ranks
// 4, after all of them.
int layer_rank(std::uint64_t layer) {
  for (std::size_t i = 0; i < kLayerOrder.size(); ++i)
    if (kLayerOrder[i] == layer) return static_cast<int>(i);
  return static_cast<int>(kLayerOrder.size());
}

// The nearest real note of `target` (ties to the lower note) among ascending
// `notes`, or none when it is itself real or more than an octave away.
std::optional<int> nearest_real_note(const std::vector<int>& notes, int target) {
  int best = -1;
  int best_distance = 0;
  for (int n : notes) {
    const int d = std::abs(n - target);
    if (d == 0) return std::nullopt;
    // Strict < keeps the first of equally near notes, which in ascending notes is the lower one:
    // for {60, 66} the target 63 comes from 60, shifted by +3.
    if (best < 0 || d < best_distance) {
      best = n;
      best_distance = d;
    }
  }
  if (best < 0 || best_distance > kMaxShift) return std::nullopt;
  return best;
}

void add_gap(std::vector<PlannedGap>& out, const std::vector<int>& notes, int target, std::uint64_t layer,
             GapKind kind) {
  const auto source = nearest_real_note(notes, target);
  if (!source) return;
  PlannedGap gap;
  gap.layer = layer;
  gap.target_note = static_cast<std::uint8_t>(target);
  gap.source_note = static_cast<std::uint8_t>(*source);
  gap.semitones = static_cast<std::int8_t>(target - *source);
  gap.kind = kind;
  // Only Above gaps whose target exceeds 84 are flagged, and plan_gap_fill sorts them after every
  // other gap.
  gap.above_top = kind == GapKind::Above && target > kTopOfRange;
  out.push_back(gap);
}

// Any name containing "_gen" counts as a render, the form render_name gives, such as "C4_gen+3".
bool is_render_name(std::string_view name) { return name.find("_gen") != std::string_view::npos; }

}  // namespace

std::size_t gap_plan_entry_count(const GapPlan& plan) {
  std::size_t n = 0;
  for (const auto& layer : plan.layers) n += layer.size();
  return n;
}

std::vector<PlannedGap> plan_layer_gaps(std::span<const std::uint8_t> notes_in, std::uint64_t layer,
                                        bool fill_interior) {
  std::vector<int> notes(notes_in.begin(), notes_in.end());
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  std::vector<PlannedGap> out;
  if (notes.empty()) return out;
  const int lowest = notes.front();
  const int highest = notes.back();

  if (fill_interior) {
    for (std::size_t i = 0; i + 1 < notes.size(); ++i) {
      const int p = notes[i];
      const int n = notes[i + 1];
      if (n - p <= kStep) continue;
      // Targets step up from the lower neighbour: for {60, 68} they are 63 (from 60, +3) and 66
      // (from 68, -2). A target more than 12 from both neighbours, such as 75 between 60 and 90,
      // is dropped by nearest_real_note.
      for (int t = p + kStep; t < n; t += kStep) add_gap(out, notes, t, layer, GapKind::Interior);
    }
  }
  // At most 12 below the lowest note and never under 21: lowest 36 gives targets 33, 30, 27, 24,
  // while lowest 28 gives only 25 and 22.
  const int floor = std::max(lowest < kMaxShift ? 0 : lowest - kMaxShift, kLowestTarget);
  for (int t = lowest - kStep; t >= floor; t -= kStep) add_gap(out, notes, t, layer, GapKind::Below);
  // The ceiling is counted from at most 84. Highest 90 still reaches 96 (targets 93 and 96, both
  // above_top), while highest 72 stops at 84 (targets 75, 78, 81, 84).
  const int ceiling = std::min(highest, kTopOfRange) + kMaxShift;
  for (int t = highest + kStep; t <= ceiling; t += kStep) add_gap(out, notes, t, layer, GapKind::Above);
  return out;
}

std::vector<PlannedGap> plan_gap_fill(const std::array<LayerNotes, kDynLayerCount>& layers, bool fill_interior) {
  std::vector<PlannedGap> out;
  // Keyed by source sample identity and target, so one sample shifted to one note is rendered once
  // across layers.
  std::set<std::pair<SampleIdentity, std::uint8_t>> renders;
  for (std::uint64_t layer : kLayerOrder) {
    const LayerNotes& list = layers[layer];
    std::vector<std::uint8_t> notes;
    notes.reserve(list.size());
    for (const auto& [note, identity] : list) notes.push_back(note);
    for (const PlannedGap& gap : plan_layer_gaps(notes, layer, fill_interior)) {
      const auto source = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.first == gap.source_note; });
      // Layers are visited 1, 3, 0, 2, so a render shared with layer 1 stays with layer 1 and
      // later layers' copies are skipped.
      if (!renders.emplace(source->second, gap.target_note).second) continue;
      out.push_back(gap);
    }
  }
  // Stable, so equal gaps keep their planning order. Non-above_top gaps come first, then by layer
  // rank, then Interior before Below before Above, then smaller shifts.
  std::stable_sort(out.begin(), out.end(), [](const PlannedGap& a, const PlannedGap& b) {
    if (a.above_top != b.above_top) return !a.above_top;
    if (a.layer != b.layer) return layer_rank(a.layer) < layer_rank(b.layer);
    if (a.kind != b.kind) return a.kind < b.kind;
    return std::abs(a.semitones) < std::abs(b.semitones);
  });
  return out;
}

void plan_tone_gaps(SampleStoreLock& store, const catalogue::ToneId& tone, const std::filesystem::path& folder) {
  if (!store.read()->gap_fill_enabled) return;
  if (catalogue::is_satb_folder(folder) || catalogue::is_satb_folder(folder.parent_path())) {
    log::info(kGapPlanningTarget, "[gap-fill] {} is SATB — skipping range extension", tone);
    return;
  }
  const bool fill_interior = !catalogue::has_numeric_layer_folders(folder);

  GapPlan plan;
  std::size_t distinct = 0;
  {
    auto view = store.read();
    const auto it = view->dyn_layers.find(tone);
    if (it == view->dyn_layers.end()) return;
    const DynLayers& dyn = it->second;
    std::array<LayerNotes, kDynLayerCount> lists;
    for (std::size_t layer = 0; layer < kDynLayerCount; ++layer) {
      for (const auto& [note, held] : dyn[layer]) {
        if (!held.sample || is_render_name(held.sample->name)) continue;
        // The sample object's address serves as its identity, so layers holding one object share a
        // render.
        lists[layer].emplace_back(note, held.sample.get());
      }
    }
    for (std::size_t layer = 0; layer < kDynLayerCount; ++layer) {
      std::vector<std::uint8_t> notes;
      for (const auto& entry : lists[layer]) notes.push_back(entry.first);
      for (const PlannedGap& gap : plan_layer_gaps(notes, layer, fill_interior)) {
        const auto source = dyn[layer].find(gap.source_note);
        // Looped samples are never shifted: their loop points would not survive.
        if (source == dyn[layer].end() || !source->second.sample || source->second.sample->loop) continue;
        plan.layers[layer].emplace(gap.target_note, gap);
      }
    }
    // distinct counts the deduplicated renders that passed the loop filter into the plan; it only
    // feeds the log line.
    for (const PlannedGap& gap : plan_gap_fill(lists, fill_interior))
      if (plan.layers[gap.layer].count(gap.target_note) != 0) ++distinct;
  }
  if (gap_plan_entry_count(plan) > 0)
    log::info(kGapPlanningTarget, "[gap-fill] {}: {} gap notes planned ({} distinct renders) — each is generated on first use",
              tone, gap_plan_entry_count(plan), distinct);
  // A fresh GapPlan also empties the requested set of any earlier plan of this tone.
  store.write()->gap_plans[tone] = std::move(plan);
}

std::optional<std::uint8_t> due_gap_request(const GapPlan& plan, const LayerMap& held, std::uint64_t layer,
                                            std::uint8_t note) {
  if (layer >= kDynLayerCount) return std::nullopt;
  std::optional<std::uint8_t> target;
  int target_distance = 0;
  for (const auto& [candidate, entry] : plan.layers[layer]) {
    if (held.count(candidate) != 0) continue;
    const int d = std::abs(static_cast<int>(candidate) - static_cast<int>(note));
    if (!target || d < target_distance) {
      target = candidate;
      target_distance = d;
    }
  }
  if (!target) return std::nullopt;
  const auto nearest = nearest_note_entry(held, note);
  const int nearest_held = nearest == held.end() ? 255 : note_distance(nearest->first, note);
  // Holding {60, 72} with targets 63, 66, 69, a press of 65 picks 66 (distance 1, against 5 to
  // 60). A press of 61 gets none, since 60 is 1 away and 63 is 2.
  if (target_distance >= nearest_held) return std::nullopt;
  // Checked after the choice, so when the nearest target was already requested the result is none
  // rather than the next target.
  if (plan.requested.count({layer, *target}) != 0) return std::nullopt;
  return target;
}

bool claim_gap_request(SampleStore& store, const catalogue::ToneId& tone, std::uint64_t layer, std::uint8_t target) {
  const auto it = store.gap_plans.find(tone);
  if (it == store.gap_plans.end()) return false;
  // emplace reports whether it inserted, so of two presses racing to the same pair only the first
  // sends a job.
  return it->second.requested.emplace(layer, target).second;
}

}  // namespace quiravo::sample_store
