/*
 * Decides which fret layer plays a note and which of its candidate notes stands for it.
 * candidate_lists turns the store's fret layers into sorted note lists, and every other function
 * works only on these lists by index. place_chord places a whole announced chord: a bass layer,
 * then a window of at most two layers for the other notes, then a refinement per note. The result
 * is stored by update_fret_chord_context. At note start, select_fret_position answers from the
 * stored chord, the chord's layers, or the per-tone melody memory kept in FretChordCache. The
 * melody memory is a short, newest-last list of layer indexes that choose_melody_position reads
 * and rewrites.
 */
#include "sample_store/fret_selection.h"

#include <algorithm>
#include <limits>

#include "sample_store/nearest_note.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
namespace {

// A note found on a fret layer and its distance to the target.
struct Found {
  std::uint8_t note = 0;
  int distance = 0;
};

// Pairs closest_candidate with its distance so callers can compare layers by one number; empty
// only when the list is empty.
std::optional<Found> closest_found(const std::vector<std::uint8_t>& notes, int target) {
  const auto c = closest_candidate(notes, target);
  if (!c) return std::nullopt;
  return Found{*c, note_distance(*c, target)};
}

// The highest candidate not above `target`.
std::optional<std::uint8_t> highest_not_above(const std::vector<std::uint8_t>& notes, int target) {
  // upper_bound with a target-first comparator finds the first note above target, and the note
  // before it is the answer. Example: {40, 45, 50}, target 47: the bound stops at 50, giving 45.
  const auto it = std::upper_bound(notes.begin(), notes.end(), target,
                                   [](int t, std::uint8_t n) { return t < int{n}; });
  if (it == notes.begin()) return std::nullopt;
  return *std::prev(it);
}

// The lowest candidate not below `target`.
std::optional<std::uint8_t> lowest_not_below(const std::vector<std::uint8_t>& notes, int target) {
  // Example: {40, 45, 50}, target 46 gives 50; a target of 51 runs past the end and gives none.
  const auto it = std::lower_bound(notes.begin(), notes.end(), target,
                                   [](std::uint8_t n, int t) { return int{n} < t; });
  if (it == notes.end()) return std::nullopt;
  return *it;
}

// Notes below the capo clamp to 0 instead of going negative. Example: capo 5, note 52 gives 47;
// note 3 gives 0.
int note_relative_to_capo(int note, int capo) { return note < capo ? 0 : note - capo; }

// ---- chord placement ----

struct BassPlace {
  std::size_t layer = 0;
  std::uint8_t note = 0;
};

// Each later pass runs only when the earlier passes found nothing. In the last pass, only a
// strictly smaller distance replaces, so ties go to the earlier layer. Example: layers {38, 43}
// and {45, 50}, bass 42: layer 0 offers 38, exactly 4 below, so layer 0 takes the bass.
std::optional<BassPlace> place_bass(std::span<const CandidateList> lists, int bass) {
  // A candidate up to 4 semitones below the bass, on the first layer that has one.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto top = highest_not_above(lists[i].notes, bass);
    if (top && bass - *top <= 4) return BassPlace{i, *top};
  }
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (const auto top = highest_not_above(lists[i].notes, bass)) return BassPlace{i, *top};
  }
  std::optional<BassPlace> best;
  int best_distance = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto found = closest_found(lists[i].notes, bass);
    if (found && (!best || found->distance < best_distance)) {
      best = BassPlace{i, found->note};
      best_distance = found->distance;
    }
  }
  return best;
}

// Sentinel for a bass layer with no candidate, so the min below takes the neighbour's distance.
constexpr int kNoCandidate = 32767;

// What one note adds to a window's score: near notes cost their distance, a
// note 5 or more semitones away from both layers costs far more.
int window_note_cost(const CandidateList& bass_layer, const CandidateList& neighbour, int note) {
  // e is the smaller distance of the two layers, or just the one that has a candidate. Worked
  // costs: distances 2 and 6 cost 2; exactly 4 costs 5, a reach of 4 a little above its distance;
  // 7 costs 107; neither layer holding any note costs 200.
  const auto on_bass = closest_found(bass_layer.notes, note);
  int e = on_bass ? on_bass->distance : kNoCandidate;
  if (const auto on_neighbour = closest_found(neighbour.notes, note)) {
    e = std::min(e, on_neighbour->distance);
  } else if (e == kNoCandidate) {
    return 200;
  }
  if (e == 4) return e + 1;
  if (e < 4) return e;
  return e + 100;
}

int window_score(std::span<const CandidateList> lists, std::size_t bass_layer, std::size_t neighbour,
                 std::span<const int> other_notes) {
  // An empty set of other notes scores 0 for every window.
  int score = 0;
  for (const int note : other_notes) score += window_note_cost(lists[bass_layer], lists[neighbour], note);
  return score;
}

// The window's fret layers, lower index first.
std::vector<std::size_t> choose_window(std::span<const CandidateList> lists, std::size_t bass_layer,
                                       std::span<const int> other_notes) {
  // With both neighbours present, the upper window must beat the lower by more than 3 to win, so
  // close scores keep the lower window. Example: lower 8, upper 5: 5 + 3 is not below 8, so the
  // lower window stays; upper 4 takes the upper window. At an edge the only neighbour is used, and
  // a single layer forms a window alone.
  const bool lower = bass_layer > 0;
  const bool upper = bass_layer + 1 < lists.size();
  if (lower && upper) {
    const int lower_score = window_score(lists, bass_layer, bass_layer - 1, other_notes);
    const int upper_score = window_score(lists, bass_layer, bass_layer + 1, other_notes);
    if (upper_score + 3 < lower_score) return {bass_layer, bass_layer + 1};
    return {bass_layer - 1, bass_layer};
  }
  if (lower) return {bass_layer - 1, bass_layer};
  if (upper) return {bass_layer, bass_layer + 1};
  return {bass_layer};
}

// A note lying 3 or more semitones above what the window offers: the first
// fret layer reaching within 2 semitones of it, else the highest top note.
FretPosition reach_higher(std::span<const CandidateList> lists, int note) {
  // The first layer whose top note reaches note - 2 wins. Its closest candidate may lie above the
  // note.
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i].notes.empty() && int{lists[i].notes.back()} >= note - 2)
      return FretPosition{i, *closest_candidate(lists[i].notes, note)};
  }
  // Fallback: the layer with the highest top note. Only a strictly higher top replaces, so equal
  // tops keep the earlier layer.
  std::optional<FretPosition> top;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    if (!lists[i].notes.empty() && (!top || lists[i].notes.back() > top->note))
      top = FretPosition{i, lists[i].notes.back()};
  }
  return *top;  // the window had a candidate, so some layer has one
}

// A position 2 or more semitones off its target moves to the layer below, then
// above, when that layer's closest candidate is strictly nearer.
FretPosition refine(std::span<const CandidateList> lists, FretPosition chosen, int target) {
  // Positions within 1 semitone stay put. The layer below is tried before the one above, and the
  // upper layer wins only by beating the lower's result, so a tie keeps the lower.
  if (note_distance(chosen.note, target) < 2) return chosen;
  const std::size_t index = chosen.fret_layer;
  int best = note_distance(chosen.note, target);
  for (const std::size_t neighbour : {index - 1, index + 1}) {
    if (neighbour >= lists.size()) continue;  // index - 1 of layer 0 wraps past the end
    const auto found = closest_found(lists[neighbour].notes, target);
    if (found && found->distance < best) {
      chosen = FretPosition{neighbour, found->note};
      best = found->distance;
    }
  }
  return chosen;
}

std::optional<FretPosition> place_in_window(std::span<const CandidateList> lists, std::span<const std::size_t> window,
                                            int note) {
  std::optional<FretPosition> best;
  int best_distance = 0;
  // The window lists its lower layer first, and only a strictly smaller distance replaces, so
  // equal distances keep the lower layer.
  for (const std::size_t layer : window) {
    const auto found = closest_found(lists[layer].notes, note);
    if (found && (!best || found->distance < best_distance)) {
      best = FretPosition{layer, found->note};
      best_distance = found->distance;
    }
  }
  return best;
}

// ---- note start ----

// The closest candidate among the usable chord layers (index below K, not
// empty), ties to the lower layer.
std::optional<FretPosition> closest_on_layers(std::span<const CandidateList> lists,
                                              std::span<const std::uint64_t> layers, std::uint8_t note) {
  std::optional<FretPosition> best;
  int best_distance = 0;
  for (const std::uint64_t layer : layers) {
    if (layer >= lists.size()) continue;
    const auto found = closest_found(lists[layer].notes, note);
    if (found && (!best || found->distance < best_distance)) {
      best = FretPosition{layer, found->note};
      best_distance = found->distance;
    }
  }
  return best;
}

std::vector<std::uint64_t> chord_layers_of(const ChordPositions* chord) {
  std::vector<std::uint64_t> layers;
  // A null chord gives no layers, which makes closest_on_layers return none.
  if (!chord) return layers;
  for (const auto& [note, position] : *chord) layers.push_back(position.fret_layer);
  std::sort(layers.begin(), layers.end());
  layers.erase(std::unique(layers.begin(), layers.end()), layers.end());
  return layers;
}

// Layer 1 of three or more plays only candidates not above the note; the last
// layer only candidates not below it while some layer reaches that high.
std::optional<Found> evaluate_fret_layer(std::span<const CandidateList> lists, std::size_t layer, std::uint8_t note,
                                         int highest) {
  // Example with three layers and note 50: layer 1 holding {48, 52} gives 48, even though 52 is as
  // close. The last layer holding {48, 52} gives 52 when some layer reaches 50. If the last layer
  // has nothing that high itself while another layer does, the last layer yields none.
  const auto& notes = lists[layer].notes;
  if (notes.empty()) return std::nullopt;
  std::optional<std::uint8_t> chosen;
  if (layer == 1 && lists.size() >= 3) {
    chosen = highest_not_above(notes, note);
  } else if (layer + 1 == lists.size() && highest >= note) {
    chosen = lowest_not_below(notes, note);
  } else {
    chosen = closest_candidate(notes, note);
  }
  if (!chosen) return std::nullopt;
  return Found{*chosen, note_distance(*chosen, note)};
}

struct Evaluated {
  std::size_t layer = 0;
  Found found;
};

// Keeps the better of two evaluations: smaller distance, ties to the lower layer.
void keep_better(std::optional<Evaluated>& best, std::size_t layer, const std::optional<Found>& found) {
  if (!found) return;
  if (!best || found->distance < best->found.distance ||
      (found->distance == best->found.distance && layer < best->layer))
    best = Evaluated{layer, *found};
}

// Makes layer the newest entry. Any earlier copy is removed first, so the memory never holds
// duplicates, and the oldest entry drops once the size exceeds kRemembered. Example with two
// remembered: [3, 5] plus 3 gives [5, 3]; [3, 5] plus 4 gives [5, 4].
void move_to_end(std::vector<std::uint64_t>& memory, std::uint64_t layer) {
  std::erase(memory, layer);
  memory.push_back(layer);
  if (memory.size() > FretChordCache::kRemembered) memory.erase(memory.begin());
}

}  // namespace

// Notes from all dynamic layers of a fret layer are merged, sorted and deduplicated, which the
// binary searches here need. The list order matches fret_layers, so a list index is a fret-layer
// index.
std::vector<CandidateList> candidate_lists(const std::vector<FretLayer>& fret_layers) {
  std::vector<CandidateList> lists;
  lists.reserve(fret_layers.size());
  for (const FretLayer& fret : fret_layers) {
    CandidateList list{fret.folder_number, {}};
    for (const auto& layer : fret.layers)
      for (const auto& [note, sample] : layer) list.notes.push_back(note);
    std::sort(list.notes.begin(), list.notes.end());
    list.notes.erase(std::unique(list.notes.begin(), list.notes.end()), list.notes.end());
    lists.push_back(std::move(list));
  }
  return lists;
}

std::optional<std::uint8_t> closest_candidate(const std::vector<std::uint8_t>& notes, int note) {
  if (notes.empty()) return std::nullopt;
  // The first note at or above the target is compared with the note before it, and <= sends a tie
  // to the lower note. Example: {40, 44}, note 42: both are 2 away, giving 40. Targets beyond
  // either end clamp to the last or first note.
  const auto above = std::lower_bound(notes.begin(), notes.end(), note,
                                      [](std::uint8_t n, int t) { return int{n} < t; });
  if (above == notes.end()) return notes.back();
  if (above == notes.begin()) return *above;
  const auto below = std::prev(above);
  return note_distance(*below, note) <= note_distance(*above, note) ? *below : *above;
}

std::optional<FretPosition> pick_closest_candidate(std::span<const CandidateList> lists, std::uint8_t note) {
  std::optional<FretPosition> best;
  int best_distance = 0;
  for (std::size_t i = 0; i < lists.size(); ++i) {
    const auto found = closest_found(lists[i].notes, note);
    if (!found) continue;
    // Returns at the first layer whose closest candidate is under 4 semitones away, so an earlier
    // layer wins even over an exact match later. Example: layer 0 at distance 3 beats layer 1 at
    // distance 0.
    if (found->distance < 4) return FretPosition{i, found->note};
    if (!best || found->distance < best_distance) {
      best = FretPosition{i, found->note};
      best_distance = found->distance;
    }
  }
  return best;
}

ChordPositions place_chord(std::span<const CandidateList> lists, std::uint8_t bass, std::span<const std::uint8_t> notes,
                           std::uint8_t capo) {
  ChordPositions positions;
  const int bass_note = note_relative_to_capo(bass, capo);
  const auto bass_place = place_bass(lists, bass_note);
  // No bass place means no layer has any candidate, so the chord stays empty.
  if (!bass_place) return positions;

  std::vector<int> relative;
  std::vector<int> others;
  // relative keeps every note, repeats included, for placement. others drops each note equal to
  // the bass, so only the upper notes steer the window.
  for (const std::uint8_t n : notes) {
    relative.push_back(note_relative_to_capo(n, capo));
    if (relative.back() != bass_note) others.push_back(relative.back());
  }
  const auto window = choose_window(lists, bass_place->layer, others);

  // Non-bass notes are placed in the window. A note lying 3 or more above its candidate goes
  // through reach_higher, and every result, the bass included, then passes through refine.
  for (const int note : relative) {
    std::optional<FretPosition> chosen;
    if (note == bass_note) {
      chosen = FretPosition{bass_place->layer, bass_place->note};
    } else {
      chosen = place_in_window(lists, window, note);
      if (chosen && note - int{chosen->note} >= 3) chosen = reach_higher(lists, note);
    }
    if (!chosen) continue;
    // The key is the played note: capo added back, capped at 255. Notes below the capo became 0
    // and all key as the capo itself, so the last of them wins.
    const auto key = static_cast<std::uint8_t>(std::min(note + capo, 255));
    positions[key] = refine(lists, *chosen, note);
  }
  return positions;
}

std::optional<FretPosition> choose_melody_position(std::span<const CandidateList> lists,
                                                   std::vector<std::uint64_t>& memory,
                                                   std::span<const std::uint64_t> chord_layers, std::uint8_t note,
                                                   bool other_voice_sounding) {
  const std::size_t count = lists.size();
  if (count == 0) return std::nullopt;
  if (other_voice_sounding && !chord_layers.empty()) {
    // A melody note over a sounding chord stays on the chord's layers and starts a new line.
    memory.clear();
    return closest_on_layers(lists, chord_layers, note);
  }

  // highest is the top candidate over all layers, or -1 when every list is empty.
  // evaluate_fret_layer uses it to decide whether the last layer must reach upward.
  int highest = -1;
  for (const auto& list : lists)
    if (!list.notes.empty()) highest = std::max(highest, int{list.notes.back()});

  std::optional<Evaluated> chosen;
  // The best remembered layer competes with the unremembered neighbours of the newest entry. A
  // neighbour must be closer by more than 1 to win. Example: remembered at distance 3 and
  // neighbour at 1: 1 + 1 < 3, so the neighbour wins; a neighbour at 2 leaves the remembered
  // layer.
  if (!memory.empty()) {
    std::optional<Evaluated> remembered;
    for (const std::uint64_t layer : memory)
      if (layer < count) keep_better(remembered, layer, evaluate_fret_layer(lists, layer, note, highest));
    std::optional<Evaluated> neighbour;
    const std::uint64_t last = memory.back();
    if (last < count) {
      for (const std::uint64_t side : {last - 1, last + 1}) {
        // last - 1 wraps when last is 0, so the lower side's existence is judged by last > 0 and
        // not by the range check.
        const bool exists = (side == last - 1) ? last > 0 : side < count;
        if (!exists || std::find(memory.begin(), memory.end(), side) != memory.end()) continue;
        keep_better(neighbour, side, evaluate_fret_layer(lists, side, note, highest));
      }
    }
    if (neighbour && (!remembered || neighbour->found.distance + 1 < remembered->found.distance)) {
      chosen = neighbour;
    } else {
      chosen = remembered;
    }
  } else {
    // With empty memory, the middle layer is compared with the one above it, ties to the middle.
    // Example: 4 layers compare 1 and 2; 1 layer checks only 0.
    const std::size_t middle = (count - 1) / 2;
    keep_better(chosen, middle, evaluate_fret_layer(lists, middle, note, highest));
    if (count > 1) {
      const std::size_t next = std::min(count - 1, middle + 1);
      keep_better(chosen, next, evaluate_fret_layer(lists, next, note, highest));
    }
  }

  FretPosition position;
  // When the rules give nothing, the closest layer overall answers. Either way, the chosen layer
  // becomes the newest memory entry.
  if (chosen) {
    position = FretPosition{chosen->layer, chosen->found.note};
  } else if (const auto closest = pick_closest_candidate(lists, note)) {
    position = *closest;
  } else {
    return std::nullopt;
  }
  move_to_end(memory, position.fret_layer);
  return position;
}

std::optional<FretPosition> select_fret_position(FretChordCache& cache, const catalogue::ToneId& tone,
                                                 const ChordPositions* chord, const std::vector<FretLayer>& fret_layers,
                                                 std::uint8_t note, bool other_voice_sounding, bool melody_group) {
  const auto lists = candidate_lists(fret_layers);
  const auto chord_layers = chord_layers_of(chord);
  // Non-melody notes never touch the memory: the stored chord position, then the chord's layers,
  // then the closest overall. Melody notes run inside the cache's update for this tone.
  if (!melody_group) {
    if (chord) {
      if (const auto it = chord->find(note); it != chord->end()) return it->second;
    }
    if (const auto on_chord = closest_on_layers(lists, chord_layers, note)) return on_chord;
    return pick_closest_candidate(lists, note);
  }
  return cache.update(tone, [&](std::vector<std::uint64_t>& memory) {
    return choose_melody_position(lists, memory, chord_layers, note, other_voice_sounding);
  });
}

std::optional<FretPosition> plain_fret_position(const ChordPositions* chord, const std::vector<FretLayer>& fret_layers,
                                                std::uint8_t note) {
  const auto lists = candidate_lists(fret_layers);
  // A missing or empty chord has no layers to prefer, so the closest candidate overall answers.
  if (!chord || chord->empty()) return pick_closest_candidate(lists, note);
  if (const auto it = chord->find(note); it != chord->end()) return it->second;
  // closest_on_layers keeps the lower layer on equal distance, and a list's
  // closest candidate is the lower note on a tie.
  return closest_on_layers(lists, chord_layers_of(chord), note);
}

// ---- the library's chord announcement ----

void SampleLibrary::update_fret_chord_context(const catalogue::ToneId& tone, std::uint8_t bass_note,
                                              std::span<const std::uint8_t> notes, std::uint8_t capo) {
  // The melody memory belongs to the previous chord; the cache mutex is let go
  // before the store lock is taken.
  fret_chord_cache_.forget(tone);
  // Lists are copied under a read lock that ends before placement, so place_chord runs without the
  // store lock. A separate write lock then stores the result or erases it.
  std::vector<CandidateList> lists;
  {
    auto store = store_->read();
    if (const auto* frets = find_tone(store->fret_layers, tone)) lists = candidate_lists(*frets);
  }
  // With no fret layers for the tone, earlier chord positions are erased rather than left
  // standing.
  if (lists.empty()) {
    store_->write()->fret_chord_positions.erase(tone);
    return;
  }
  ChordPositions positions = place_chord(lists, bass_note, notes, capo);
  store_->write()->fret_chord_positions[tone] = std::move(positions);
}

}  // namespace quiravo::sample_store
