/*
 * Builds LSTM amp models from a flat weight list. check_lstm first dry-runs every take with
 * TakeWalk, refuses non-finite weights and too much work per sample, and only then are buffers
 * allocated and filled. Seven shapes get LstmFixed, with every buffer in one object and sizes
 * known at compile time; any other shape goes to the general LstmDyn. Both builders take weights
 * in the file's order: per layer the gate rows, biases, initial h and initial c, then the head's H
 * weights and one bias.
 */
#include "quiravo-fx/nam-inference/src/models/lstm.h"

#include <array>
#include <cstdio>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/loader/weight_cursor.h"
#include "quiravo-fx/nam-inference/src/models/lstm_cell.h"
#include "quiravo-fx/nam-inference/src/models/lstm_dyn.h"

namespace quiravo::fx::nam_inference {

namespace {

// Zero input fed by prewarm in chunks of at most kWarmChunk samples.
const std::array<float, lstm::kWarmChunk> kZeros{};

template <std::size_t kI, std::size_t kH>
struct FixedLayer {
  // Gate weights stored input-major by store_rows; xh holds the layer input in its first kI
  // entries and the hidden state after them, so a layer's output is read at xh + kI.
  std::array<float, (kI + kH) * 4 * kH> wt{};
  std::array<float, 4 * kH> b{};
  std::array<float, 4 * kH> gates{};
  std::array<float, kH> c{};
  std::array<float, kI + kH> xh{};

  lstm::CellView view(bool lanes) { return {wt.data(), b.data(), gates.data(), c.data(), xh.data(), kI, kH, lanes}; }
  // Zeroes the state, including the initial h and c taken from the file; wt and b are kept.
  void clear() {
    gates.fill(0.0f);
    c.fill(0.0f);
    xh.fill(0.0f);
  }
};

struct NoLayer {
  void clear() {}
};

// One or two layers of kH, everything in this one object.
template <std::size_t kL, std::size_t kH>
class LstmFixed final : public NamModel {
 public:
  FixedLayer<1, kH> first;
  std::conditional_t<kL == 2, FixedLayer<kH, kH>, NoLayer> second;
  std::array<float, kH> head_w{};
  float head_b = 0.0f;
  bool lanes = activation::use_tanh_lanes();
  // Queried once at construction; process picks the AVX2 build when the CPU reports it.
  bool avx = __builtin_cpu_supports("avx2");

  void process(std::span<const float> input, std::span<float> output) noexcept override {
    if (avx) {
      process_avx(input, output);
    } else {
      process_frames(input, output);
    }
  }
  // Warm-up output goes to warm_out_ and is discarded; each chunk fits its kWarmChunk entries.
  void prewarm(std::size_t n) noexcept override {
    while (n > 0) {
      const std::size_t chunk = std::min(n, lstm::kWarmChunk);
      process(std::span<const float>(kZeros.data(), chunk), warm_out_);
      n -= chunk;
    }
  }
  void reset() noexcept override {
    first.clear();
    second.clear();
    prewarm(lstm::kResetWarmSamples);
  }

 private:
  // The same computation built for AVX2 (no fused multiply-adds): wider
  // vectors over the gate rows and the activation lanes, the same bits.
  [[gnu::target("avx2"), gnu::flatten]] void process_avx(std::span<const float> input,
                                                          std::span<float> output) noexcept {
    process_frames(input, output);
  }
  // always_inline places this loop inside each caller, so inside process_avx it is compiled with
  // the AVX2 target.
  [[gnu::always_inline]] void process_frames(std::span<const float> input, std::span<float> output) noexcept {
    for (std::size_t i = 0; i < input.size(); ++i) output[i] = sample(input[i]);
  }

  [[gnu::always_inline]] float sample(float in) noexcept {
    lstm::cell_step<1, kH>(first.view(lanes), &in);
    // The first layer's h sits at xh + 1 because its input is one sample; the second layer reads
    // it there and leaves its own h at xh + kH.
    const float* x = first.xh.data() + 1;
    if constexpr (kL == 2) {
      lstm::cell_step<kH, kH>(second.view(lanes), x);
      x = second.xh.data() + kH;
    }
    return lstm::head(head_w.data(), x, kH, head_b);
  }

  std::array<float, lstm::kWarmChunk> warm_out_{};
};

// The takes of one layer: the gate rows (row by row in the fixed forms, one
// block in the general form), biases, initial h, initial c.
void walk_layer(TakeWalk& walk, std::uint64_t inputs, std::uint64_t hidden, bool rows) {
  // Example for inputs 1, hidden 8: R 32, N 9, so 32 takes of 9, then 32, 8 and 8, 336 weights in
  // all. If R overflowed, value_or(0) skips the rows and take(R) reports the geometry as too
  // large.
  const auto R = checked_mul(4, hidden);
  const auto N = checked_add(inputs, hidden);
  if (rows) {
    const std::array<std::optional<std::uint64_t>, 1> row{N};
    walk.take_group(row, R.value_or(0));
  } else {
    walk.take(checked_mul(R, N));
  }
  walk.take(R);
  walk.take(hidden);
  walk.take(hidden);
}

Result<void> check_lstm(std::uint64_t L, std::uint64_t H, std::span<const float> weights, bool fixed) {
  TakeWalk walk(weights.size());
  // Layer 1 has one input; in the general form layers 2 to L each take 4H·2H, 4H, H, H, walked as
  // one group so a huge L costs a single step.
  if (L > 0) walk_layer(walk, 1, H, fixed);
  if (L > 1) {
    if (fixed) {
      walk_layer(walk, H, H, true);
    } else {
      const auto R = checked_mul(4, H);
      const std::array<std::optional<std::uint64_t>, 4> layer{checked_mul(R, checked_mul(2, H)), R, H, H};
      walk.take_group(layer, L - 1);
    }
  }
  // Head weights and its bias close the list; with L 0 these H + 1 weights are all the walk
  // expects.
  walk.take(H);
  walk.take(1);
  if (auto r = walk.finish(); !r) return r;
  if (auto r = check_finite(weights); !r) return r;
  // Gate products, then the cell's activations and updates, per layer.
  const auto per_layer = checked_add(checked_mul(checked_mul(4, H), checked_mul(2, H)), checked_mul(16, H));
  const auto work = checked_mul(std::max(kLayerOverheadWork, per_layer.value_or(0)), L);
  if (!per_layer || !work || *work > max_work_per_sample()) {
    return Error(fmt::format("Modelo grande demais: mais de {} operações por amostra", max_work_per_sample()));
  }
  return ok();
}

// Gate rows of I + H weights each, file row-major, stored input-major.
void store_rows(std::span<const float> rows, std::size_t inputs, std::size_t hidden, float* wt) {
  const std::size_t R = 4 * hidden;
  const std::size_t N = inputs + hidden;
  for (std::size_t r = 0; r < R; ++r) {
    for (std::size_t j = 0; j < N; ++j) wt[j * R + r] = rows[r * N + j];
  }
}

void copy(std::span<const float> from, float* to) { std::copy(from.begin(), from.end(), to); }

template <std::size_t kI, std::size_t kH>
void fill_fixed_layer(WeightCursor& cursor, FixedLayer<kI, kH>& layer) {
  constexpr std::size_t N = kI + kH;
  // Largest case, one layer of 24 units: 96 rows of 25 floats on the stack.
  std::array<float, 4 * kH * N> rows;
  // One take per row; the walk has checked that every take is met.
  for (std::size_t r = 0; r < 4 * kH; ++r) copy(*take_weights(cursor, N), rows.data() + r * N);
  store_rows(rows, kI, kH, layer.wt.data());
  // Biases, then initial h into xh after the input slot, then initial c, in the order walk_layer
  // checked.
  copy(*take_weights(cursor, 4 * kH), layer.b.data());
  copy(*take_weights(cursor, kH), layer.xh.data() + kI);
  copy(*take_weights(cursor, kH), layer.c.data());
}

template <std::size_t kL, std::size_t kH>
NamModelPtr build_fixed(std::span<const float> weights) {
  auto model = std::make_unique<LstmFixed<kL, kH>>();
  WeightCursor cursor{weights, 0};
  fill_fixed_layer(cursor, model->first);
  if constexpr (kL == 2) fill_fixed_layer(cursor, model->second);
  copy(*take_weights(cursor, kH), model->head_w.data());
  model->head_b = (*take_weights(cursor, 1))[0];
  return model;
}

NamModelPtr build_dyn(std::size_t L, std::size_t H, std::span<const float> weights) {
  WeightCursor cursor{weights, 0};
  // First layer has 1 input, later ones H; xh starts at zero and gets the initial h after its
  // input slots.
  std::vector<LstmDynLayer> layers(L);
  for (std::size_t k = 0; k < L; ++k) {
    LstmDynLayer& layer = layers[k];
    layer.inputs = k == 0 ? 1 : H;
    layer.hidden = H;
    const std::size_t N = layer.inputs + H;
    layer.wt.resize(4 * H * N);
    // The whole gate block of one layer is one take here, matching the single take walk_layer
    // makes when rows is false.
    store_rows(*take_weights(cursor, 4 * H * N), layer.inputs, H, layer.wt.data());
    auto b = *take_weights(cursor, 4 * H);
    layer.b.assign(b.begin(), b.end());
    layer.xh.assign(N, 0.0f);
    copy(*take_weights(cursor, H), layer.xh.data() + layer.inputs);
    auto c = *take_weights(cursor, H);
    layer.c.assign(c.begin(), c.end());
    layer.gates.assign(4 * H, 0.0f);
  }
  auto head_w = *take_weights(cursor, H);
  const float head_b = (*take_weights(cursor, 1))[0];
  return std::make_unique<LstmDyn>(std::move(layers), std::vector<float>(head_w.begin(), head_w.end()), head_b);
}

}  // namespace

// Exactly the shapes build_lstm has an LstmFixed for; the two lists must stay the same.
bool lstm_is_fixed(std::uint64_t L, std::uint64_t H) {
  if (L == 1) return H == 8 || H == 12 || H == 16 || H == 24;
  if (L == 2) return H == 8 || H == 12 || H == 16;
  return false;
}

std::optional<std::uint64_t> lstm_weight_count(std::uint64_t L, std::uint64_t H) {
  // Head (H + 1), plus 4H·(1 + H) + 6H for layer 1, plus 4H·2H + 6H for each further layer; any
  // overflow gives none. Example L 1, H 8: 9 + 288 + 48 = 345; L 2 adds 560 for 905.
  std::optional<std::uint64_t> total = checked_add(H, 1);
  const auto R = checked_mul(4, H);
  const auto extra = checked_add(R, checked_mul(2, H));
  if (L > 0) total = checked_add(total, checked_add(checked_mul(R, checked_add(1, H)), extra));
  if (L > 1) total = checked_add(total, checked_mul(checked_add(checked_mul(R, checked_mul(2, H)), extra), L - 1));
  return total;
}

Result<NamModelPtr> build_lstm(std::uint64_t L, std::uint64_t H, std::span<const float> weights) {
  const bool fixed = lstm_is_fixed(L, H);
  // The check runs before any allocation and covers every take, so the builders can dereference
  // each take_weights result unchecked.
  if (auto r = check_lstm(L, H, weights, fixed); !r) return std::move(r).error();
  NamModelPtr model;
  if (L == 1 && H == 8) model = build_fixed<1, 8>(weights);
  else if (L == 1 && H == 12) model = build_fixed<1, 12>(weights);
  else if (L == 1 && H == 16) model = build_fixed<1, 16>(weights);
  else if (L == 1 && H == 24) model = build_fixed<1, 24>(weights);
  else if (L == 2 && H == 8) model = build_fixed<2, 8>(weights);
  else if (L == 2 && H == 12) model = build_fixed<2, 12>(weights);
  else if (L == 2 && H == 16) model = build_fixed<2, 16>(weights);
  else model = build_dyn(L, H, weights);
  if (!fixed) {
    print_build_line(fmt::format("[Dispatcher] LSTM Dinâmico {}×{} construído — pesos={}\n", L, H, weights.size()));
  } else if (L == 1) {
    print_build_line(fmt::format("[Dispatcher] LSTM 1×{} construído — pesos={}\n", H, weights.size()));
  } else {
    print_build_line(fmt::format("[Dispatcher] LSTM {}×{} construído — pesos={}\n", L, H, weights.size()));
  }
  return model;
}

}  // namespace quiravo::fx::nam_inference
