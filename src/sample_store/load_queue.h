// The order in which the loader decodes an instrument's files, so that it
// becomes playable as early as possible: one sample near every C, spreading out
// from the middle of the keyboard, then near every G sharp, then the pitch
// classes that halve the remaining gaps, all in the main dynamic layer; then
// the other layers; the articulation groups last. The depth cuts the order
// short. Pure: reads the classified files, touches neither store nor disk.
// Loader thread, or any.
#pragma once

#include <cstdint>
#include <span>
#include <unordered_set>
#include <vector>

#include "sample_store/loader_command.h"
#include "catalogue/scan.h"

namespace quiravo::sample_store {

// The files in load order, each at most once; files no rule picks are left out
// (notes the main layer lacks, layerless main files beside layered ones, and
// everything but the main layer's notes below depth Full).
// `interleave_releases` puts each release right after its note's file.
std::vector<catalogue::ClassifiedSample> run_load_queue(std::span<const catalogue::ClassifiedSample> files, LoadDepth depth,
                                             bool interleave_releases);

// The notes of pitch class `pc` (0 = C .. 11 = B), nearest to the middle of the
// keyboard first: c, c - 12, c + 12, c - 24, c + 24 ... within 0..127, where c
// is 60 + pc for pc 0..6 and 48 + pc for 7..11.
std::vector<std::uint8_t> order_notes_for_pitch_class(std::uint8_t pc);

// For each wanted note, appends to `order` the nearest available note that is
// not picked yet (the lower one on a tie) and marks it picked. `available` is
// sorted ascending.
void pick_nearest_available(std::span<const std::uint8_t> available, std::unordered_set<std::uint8_t>& picked,
                            std::span<const std::uint8_t> wanted, std::vector<std::uint8_t>& order);

// The pitch classes in the order the full load fills them: C, G sharp, then
// each halving step's midpoints (E, A sharp, D, F sharp, A, B, C sharp, ...).
std::vector<std::uint8_t> pitch_class_fill_order();

}  // namespace quiravo::sample_store
