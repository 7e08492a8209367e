/*
 * Turns a tone's classified sample files into the order they are loaded in. partition puts each
 * file into one bucket, and primary_layer and available_notes pick the leading layer and its
 * notes. note_order spreads those notes over the keyboard by pitch_class_fill_order, so shallow
 * depths cover the range early. QueueBuilder then emits one pass per layer from pass_layers,
 * optionally with each note's releases beside it, and a full load appends the remaining groups.
 */
#include "sample_store/load_queue.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <set>
#include <utility>

namespace quiravo::sample_store {
namespace {

using Layer = std::optional<std::uint8_t>;

struct Buckets {
  std::vector<const catalogue::ClassifiedSample*> main, letter_variants, round_robins, stabs, releases, release_round_robins,
      pedals;
};

Buckets partition(std::span<const catalogue::ClassifiedSample> files) {
  Buckets b;
  for (const auto& f : files) {
    // The checks run in this order, so each file lands in exactly one bucket; a file that is both
    // pedal_down and a release goes to pedals.
    if (f.pedal_down)
      b.pedals.push_back(&f);
    else if (f.release_round_robin)
      b.release_round_robins.push_back(&f);
    else if (f.release)
      b.releases.push_back(&f);
    else if (f.stab)
      b.stabs.push_back(&f);
    else if (f.round_robin)
      b.round_robins.push_back(&f);
    else if (f.letter_variant)
      b.letter_variants.push_back(&f);
    else
      b.main.push_back(&f);
  }
  return b;
}

bool has_layer(const std::vector<const catalogue::ClassifiedSample*>& files, std::uint8_t layer) {
  return std::any_of(files.begin(), files.end(), [&](const catalogue::ClassifiedSample* f) { return f->layer == layer; });
}

// Layer 1 ("_dyn2") leads when present, then 0, 2, 3; none when no main file has a layer.
Layer primary_layer(const std::vector<const catalogue::ClassifiedSample*>& main) {
  for (const std::uint8_t layer : {1, 0, 2, 3}) {
    if (has_layer(main, layer)) return layer;
  }
  return std::nullopt;
}

std::vector<std::uint8_t> available_notes(const std::vector<const catalogue::ClassifiedSample*>& main, Layer primary) {
  std::vector<std::uint8_t> notes;
  for (const auto* f : main) {
    if (f->layer == primary) notes.push_back(f->note);
  }
  std::sort(notes.begin(), notes.end());
  notes.erase(std::unique(notes.begin(), notes.end()), notes.end());
  return notes;
}

std::uint8_t midpoint(std::uint8_t a, std::uint8_t b) {
  if (a < b) return static_cast<std::uint8_t>((a + b) / 2);
  // When b <= a the midpoint wraps through the octave: midpoint(8, 0) is (8 + 0 + 12) / 2 % 12 =
  // 10, halfway from 8 up to 12.
  return static_cast<std::uint8_t>(((a + b + 12) / 2) % 12);
}

std::vector<std::uint8_t> note_order(const std::vector<std::uint8_t>& available, LoadDepth depth) {
  std::vector<std::uint8_t> order;
  std::unordered_set<std::uint8_t> picked;
  const auto fill_order = pitch_class_fill_order();
  // COnly takes pitch class 0 only, CAndGs takes classes 0 and 8, and other depths take all
  // twelve.
  const std::size_t classes = depth == LoadDepth::COnly ? 1 : depth == LoadDepth::CAndGs ? 2 : fill_order.size();
  for (std::size_t i = 0; i < classes; ++i) {
    // Each wanted note takes its nearest unpicked note, so one class can queue several notes: with
    // {50, 55, 62, 70}, class 0 wants 60, 48, 72, 36 and gets 62, 50, 70, 55.
    pick_nearest_available(available, picked, order_notes_for_pitch_class(fill_order[i]), order);
  }
  if (depth == LoadDepth::Full) {
    for (const std::uint8_t note : available) {
      if (!picked.contains(note)) order.push_back(note);
    }
  }
  return order;
}

// The layers to queue, primary first; the others only for a full load.
std::vector<Layer> pass_layers(const std::vector<const catalogue::ClassifiedSample*>& main, Layer primary, LoadDepth depth) {
  std::vector<Layer> passes{primary};
  // Otherwise passes holds just the primary, even when it is none.
  if (!primary || depth != LoadDepth::Full) return passes;
  for (const std::uint8_t layer : {0, 3, 2, 1}) {
    if (layer != *primary && has_layer(main, layer)) passes.push_back(layer);
  }
  return passes;
}

// Holds the buckets by reference, so they must outlive it. released_ and
// released_round_robin_notes_ record what the passes already emitted, so that tail_groups does not
// queue it twice.
class QueueBuilder {
 public:
  QueueBuilder(const Buckets& buckets, std::vector<std::uint8_t> notes, bool interleave_releases)
      : b_(buckets), notes_(std::move(notes)), interleave_(interleave_releases) {}

  void layer_pass(Layer layer, bool first) {
    for (const std::uint8_t note : notes_) {
      const auto main = std::find_if(b_.main.begin(), b_.main.end(),
                                     [&](const catalogue::ClassifiedSample* f) { return f->note == note && f->layer == layer; });
      if (main == b_.main.end()) continue;
      out_.push_back(**main);
      if (!interleave_) continue;
      append_releases(note, layer);
      // On the first pass, releases without a layer go with the note. When the pass itself has no
      // layer, the call above already covered them.
      if (first && layer) append_releases(note, std::nullopt);
      // Release round robins match the note only, so they ride with the first pass and are marked
      // for tail_groups.
      if (first) {
        append_all(b_.release_round_robins, note);
        released_round_robin_notes_.insert(note);
      }
    }
  }

  void tail_groups() {
    // Only notes in the order are visited, so these files follow the notes' load order, and a file
    // of a note outside the order is not queued here.
    for (const auto* group : {&b_.letter_variants, &b_.round_robins, &b_.stabs}) {
      for (const std::uint8_t note : notes_) append_all(*group, note);
    }
    for (const std::uint8_t note : notes_) {
      for (const auto* f : b_.releases) {
        // Skips releases a pass already emitted for this (layer, note).
        if (f->note == note && !released_.contains({f->layer, note})) out_.push_back(*f);
      }
    }
    for (const std::uint8_t note : notes_) {
      if (!released_round_robin_notes_.contains(note)) append_all(b_.release_round_robins, note);
    }
    std::vector<const catalogue::ClassifiedSample*> pedals = b_.pedals;
    // Pedal files ignore note order and come last, sorted by path; stable_sort keeps equal paths
    // in bucket order.
    std::stable_sort(pedals.begin(), pedals.end(),
                     [](const catalogue::ClassifiedSample* a, const catalogue::ClassifiedSample* b) { return a->path < b->path; });
    for (const auto* f : pedals) out_.push_back(*f);
  }

  // Moves the queue out; call it once, after the passes and the tail.
  std::vector<catalogue::ClassifiedSample> take() { return std::move(out_); }

 private:
  void append_releases(std::uint8_t note, Layer layer) {
    for (const auto* f : b_.releases) {
      if (f->note == note && f->layer == layer) out_.push_back(*f);
    }
    released_.insert({layer, note});
  }

  void append_all(const std::vector<const catalogue::ClassifiedSample*>& group, std::uint8_t note) {
    for (const auto* f : group) {
      if (f->note == note) out_.push_back(*f);
    }
  }

  const Buckets& b_;
  const std::vector<std::uint8_t> notes_;
  const bool interleave_;
  std::vector<catalogue::ClassifiedSample> out_;
  std::set<std::pair<Layer, std::uint8_t>> released_;
  std::unordered_set<std::uint8_t> released_round_robin_notes_;
};

}  // namespace

std::vector<std::uint8_t> order_notes_for_pitch_class(std::uint8_t pc) {
  // Centres stay within 55..66: classes 0..6 sit at 60..66 and classes 7..11 at 55..59. Octaves
  // then alternate below and above, so class 0 gives 60, 48, 72, 36, 84, 24, 96, 12, 108, 0, 120.
  const int c = pc <= 6 ? 60 + pc : 48 + pc;
  std::vector<std::uint8_t> notes;
  auto add = [&](int note) {
    if (note >= 0 && note <= 127) notes.push_back(static_cast<std::uint8_t>(note));
  };
  add(c);
  for (int k = 1; k <= 8; ++k) {
    add(c - 12 * k);
    add(c + 12 * k);
  }
  return notes;
}

void pick_nearest_available(std::span<const std::uint8_t> available, std::unordered_set<std::uint8_t>& picked,
                            std::span<const std::uint8_t> wanted, std::vector<std::uint8_t>& order) {
  for (const std::uint8_t want : wanted) {
    std::optional<std::uint8_t> best;
    int best_distance = 0;
    for (const std::uint8_t note : available) {
      // The picked set is shared by every call from note_order, so a note taken by an earlier
      // class is never offered again.
      if (picked.contains(note)) continue;
      const int distance = std::abs(static_cast<int>(note) - static_cast<int>(want));
      // Ascending order: on equal distances the lower note, met first, stays.
      if (!best || distance < best_distance) {
        best = note;
        best_distance = distance;
      }
    }
    if (!best) continue;
    order.push_back(*best);
    picked.insert(*best);
  }
}

std::vector<std::uint8_t> pitch_class_fill_order() {
  // Starts with 0 and 8 and adds circular midpoints between neighbouring classes: 4 and 10, then
  // 2, 6, 9, 11, then 1, 3, 5, 7, making twelve.
  std::vector<std::uint8_t> order{0, 8};
  std::vector<std::uint8_t> done{0, 8};
  while (done.size() < 12) {
    std::vector<std::uint8_t> found;
    for (std::size_t i = 0; i < done.size(); ++i) {
      const std::uint8_t mid = midpoint(done[i], done[(i + 1) % done.size()]);
      const bool known = std::find(done.begin(), done.end(), mid) != done.end() ||
                         std::find(found.begin(), found.end(), mid) != found.end();
      if (!known) found.push_back(mid);
    }
    if (found.empty()) break;
    order.insert(order.end(), found.begin(), found.end());
    done.insert(done.end(), found.begin(), found.end());
    // Sorted so the next round pairs neighbours around the circle.
    std::sort(done.begin(), done.end());
  }
  return order;
}

std::vector<catalogue::ClassifiedSample> run_load_queue(std::span<const catalogue::ClassifiedSample> files, LoadDepth depth,
                                             bool interleave_releases) {
  const Buckets buckets = partition(files);
  const Layer primary = primary_layer(buckets.main);
  QueueBuilder builder(buckets, note_order(available_notes(buckets.main, primary), depth), interleave_releases);
  const auto passes = pass_layers(buckets.main, primary, depth);
  for (std::size_t i = 0; i < passes.size(); ++i) builder.layer_pass(passes[i], i == 0);
  // Only a full load queues the tail groups; below that, releases appear only when interleaved.
  if (depth == LoadDepth::Full) builder.tail_groups();
  return builder.take();
}

}  // namespace quiravo::sample_store
