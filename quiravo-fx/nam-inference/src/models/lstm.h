// The LSTM amp models: a stack of LSTM layers and a linear head, one sample at a
// time. LstmFixed covers 1 layer of 8, 12, 16 or 24 and 2 layers of 8, 12 or 16
// with every size fixed in the program and all values in one block; LstmDyn
// covers every other geometry, 0 layers and hidden size 0 included. Both run the
// same cell kernel and give the same bits for the same weights. Gate weights are
// stored input-major (for each input, the 4H rows side by side) so that all rows
// advance together; each row still sums its inputs in order.
//
// Threads: see nam_model.h. process, prewarm and reset allocate nothing.
#pragma once

#include <cstdint>
#include <span>

#include "common/result.h"
#include "quiravo-fx/nam-inference/src/models/nam_model.h"

namespace quiravo::fx::nam_inference {

// Builds the model for L layers of hidden size H from the flat weight list:
// per layer the gate rows, biases, initial h and c, then the head weights and
// bias. Refuses short or long lists with the shortage and leftover texts,
// non-finite weights, and geometries beyond the work limit, all before
// allocating. Prints the "[Dispatcher] LSTM" line on success.
Result<NamModelPtr> build_lstm(std::uint64_t layers, std::uint64_t hidden, std::span<const float> weights);

// Weights an L x H model takes (none on overflow).
std::optional<std::uint64_t> lstm_weight_count(std::uint64_t layers, std::uint64_t hidden);

// Whether (L, H) has a fixed form.
bool lstm_is_fixed(std::uint64_t layers, std::uint64_t hidden);

}  // namespace quiravo::fx::nam_inference
