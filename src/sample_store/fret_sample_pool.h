// The samples a fret position can play: the note and its two neighbours on one
// fret layer, each with its single samples and round robins of the candidate
// dynamic layers, every sample (by name) once. sample_for_note picks from the
// pool in turn; fret_layers_for_note takes its first entry. Pure; the caller
// holds the store's read lock.
#pragma once

#include <cstdint>
#include <vector>

#include "sample_store/fret_layer.h"

namespace quiravo::sample_store {

// Notes n, n - 1 (n > 0), n + 1 (n < 255); per note the candidate layers of
// `layer` ({0}, {1, 2}, {1, 2}, {3}); per layer the single sample, then the
// round-robin list of (note, layer). A sample whose name is already in the
// pool is skipped. A layer above 3 gives an empty pool.
std::vector<file_access::SharedSample> fret_sample_pool(const FretLayer& fret_layer, std::uint8_t note, std::uint8_t layer);

}  // namespace quiravo::sample_store
