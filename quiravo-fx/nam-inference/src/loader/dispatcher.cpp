/*
 * Turns a parsed model file into a runnable model. WaveNet files that match one of four fixed
 * presets get a specialised model, others a general one. Both paths go through build_parts, which
 * first checks the whole geometry against the weight count, finiteness and the history and work
 * limits. Only then does it read the weights, in file order through one cursor, into two layer
 * arrays and a head scale. LSTM files go to the LSTM builder, and any other architecture is
 * refused.
 */
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"

#include <array>
#include <atomic>
#include <cstdio>

#include <fmt/format.h>

#include "quiravo-fx/nam-inference/src/models/lstm.h"

namespace quiravo::fx::nam_inference {

namespace {

using wavenet::Conv1x1;
using wavenet::LayerArray;
using wavenet::RollingBuffer;

// Dilation lists the presets must match exactly: ten for Standard, seven then thirteen for the
// three smaller ones.
constexpr std::array<std::uint64_t, 10> kD10{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
constexpr std::array<std::uint64_t, 7> kD7{1, 2, 4, 8, 16, 32, 64};
constexpr std::array<std::uint64_t, 13> kD13{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

template <std::size_t N>
bool equals(const std::vector<std::uint64_t>& list, const std::array<std::uint64_t, N>& want) {
  // Same length and same values in order; a prefix does not match.
  return list.size() == N && std::equal(list.begin(), list.end(), want.begin());
}

// The takes of one array, in file order.
void walk_array(TakeWalk& walk, const ArrayShape& s) {
  // Wrapping C lets every product go through the checked helpers, whose result is empty on
  // overflow.
  const auto C = std::optional<std::uint64_t>(s.channels);
  walk.take(checked_mul(s.input_size, C));
  // The five takes of a layer, in the order build_wavenet_dyn reads them: dilated taps C×C×K,
  // their bias C, the condition map 1×C, the output map C×C and its bias C.
  const std::array<std::optional<std::uint64_t>, 5> layer{checked_mul(checked_mul(C, C), s.kernel_size), C, C,
                                                          checked_mul(C, C), C};
  walk.take_group(layer, s.layers);
  walk.take(checked_mul(C, s.head_size));
  if (s.head_bias) walk.take(s.head_size);
}

std::optional<std::uint64_t> history_bytes(const ArrayShape& s, std::span<const std::uint64_t> dilations) {
  std::optional<std::uint64_t> total = 0;
  for (std::uint64_t d : dilations) {
    // Each layer keeps (kernel - 1) × dilation frames plus the spare frames for every channel, as
    // 4-byte floats; kernel 3 at dilation 512 keeps 1024 frames.
    const auto keep = checked_mul(s.kernel_size - 1, d);
    total = checked_add(total, checked_mul(checked_mul(checked_add(keep, wavenet::kSpareFrames), s.channels), 4));
  }
  return total;
}

struct ArrayPlan {
  ArrayShape shape;
  std::span<const std::uint64_t> dilations;
};

// Everything that can refuse a geometry, before anything is allocated.
Result<void> check_wavenet(const std::array<ArrayPlan, 2>& plan, std::span<const float> weights) {
  // The walk runs first, so a wrong weight count is reported before a bad value or a size limit.
  TakeWalk walk(weights.size());
  for (const ArrayPlan& a : plan) walk_array(walk, a.shape);
  walk.take(1);  // head scale
  if (auto r = walk.finish(); !r) return r;
  if (auto r = check_finite(weights); !r) return r;
  std::optional<std::uint64_t> bytes = 0;
  for (std::size_t k = 0; k < plan.size(); ++k) {
    for (std::uint64_t d : plan[k].dilations) {
      const auto keep = checked_mul(plan[k].shape.kernel_size - 1, d);
      // An empty (overflowed) product is refused as too large, the same as one over 2^20 frames.
      if (!keep || *keep > kMaxLayerHistory) {
        return Error(fmt::format("Layer {}: dilatação {} grande demais para kernel_size {} (histórico máximo de {} amostras)",
                                 k, d, plan[k].shape.kernel_size, kMaxLayerHistory));
      }
    }
    bytes = checked_add(bytes, history_bytes(plan[k].shape, plan[k].dilations));
  }
  // The sum covers both arrays; an overflow anywhere leaves it empty, and it is refused.
  if (!bytes || *bytes > kMaxHistoryBytes) {
    return Error(fmt::format("Modelo grande demais: históricos de mais de {} bytes", kMaxHistoryBytes));
  }
  const std::array<ArrayShape, 2> shapes{plan[0].shape, plan[1].shape};
  const auto work = wavenet_work_per_sample(shapes);
  if (!work || *work > max_work_per_sample()) {
    return Error(fmt::format("Modelo grande demais: mais de {} operações por amostra", max_work_per_sample()));
  }
  return ok();
}

Conv1x1 read_conv1x1(WeightCursor& cursor, std::size_t in, std::size_t out, bool has_bias) {
  Conv1x1 c;
  c.in = in;
  c.out = out;
  c.has_bias = has_bias;
  // File order is output-major (w[o·in + i]), stored order input-major (wt[i·out + o]): with in 2
  // and out 3, file weight 2 (output 1, input 0) lands at stored index 1. Biases stay zero when
  // the file has none.
  c.wt.resize(in * out);
  c.bias.assign(out, 0.0f);
  // The walk has checked every take, so none of these can run short.
  std::span<const float> w = *take_weights(cursor, in * out);
  for (std::size_t o = 0; o < out; ++o) {
    for (std::size_t i = 0; i < in; ++i) c.wt[i * out + o] = w[o * in + i];
  }
  if (has_bias) {
    std::span<const float> b = *take_weights(cursor, out);
    std::copy(b.begin(), b.end(), c.bias.begin());
  }
  return c;
}

}  // namespace

std::optional<std::uint64_t> wavenet_work_per_sample(std::span<const ArrayShape> arrays) {
  std::optional<std::uint64_t> total = 0;
  for (const ArrayShape& s : arrays) {
    const auto C = std::optional<std::uint64_t>(s.channels);
    // Per layer: the taps and the out map, then condition, tanh, head sum and
    // residual; a layer costs at least its bookkeeping.
    const auto layer = checked_add(checked_mul(checked_mul(C, C), checked_add(s.kernel_size, 1)), checked_mul(C, 4));
    if (!layer) return std::nullopt;
    total = checked_add(total, checked_mul(s.input_size, C));
    // The floor keeps a narrow layer from counting as nearly free: with C = 1 and K = 3 the
    // formula gives only 8, so 64 is counted.
    total = checked_add(total, checked_mul(std::max(kLayerOverheadWork, *layer), s.layers));
    total = checked_add(total, checked_mul(C, s.head_size));
  }
  return total;
}

std::uint64_t max_work_per_sample() {
  // The first array costs 16 + 10·1088 + 128 = 11024 and the second (C = 8) 128 + 10·288 + 8 =
  // 3016, 14040 in all, so the limit is 449280.
  const std::array<ArrayShape, 2> standard{ArrayShape{1, 16, 3, 8, 10, false}, ArrayShape{16, 8, 3, 1, 10, true}};
  return 32 * wavenet_work_per_sample(standard).value_or(0);
}

Result<wavenet::LayerArray> build_wavenet_dyn(WeightCursor& cursor, std::uint64_t input_size, std::uint64_t channels,
                                              std::uint64_t kernel_size, std::uint64_t head_size,
                                              std::span<const std::uint64_t> dilations, bool head_bias,
                                              std::uint64_t& layer_counter) {
  // The caller has checked the geometry, so the sizes and products below fit.
  const std::size_t C = channels;
  const std::size_t K = kernel_size;
  LayerArray a;
  a.channels = C;
  a.head_size = head_size;
  a.entry_map = read_conv1x1(cursor, input_size, C, false);
  a.layers.reserve(dilations.size());
  a.buffers.reserve(dilations.size());
  for (std::uint64_t d : dilations) {
    wavenet::WaveNetLayer layer;
    layer.conv.dilation = d;
    layer.conv.kernel_size = K;
    layer.conv.has_bias = true;
    layer.conv.wt.resize(C * K * C);
    auto w = take_weights(cursor, C * C * K);
    if (!w) return std::move(w).error();
    // File order: output, input, tap (tap fastest); stored tap, input, output.
    for (std::size_t o = 0; o < C; ++o) {
      for (std::size_t i = 0; i < C; ++i) {
        // With C = 2 and K = 3, file weight 8 (output 1, input 0, tap 2) lands at stored index
        // (2·2 + 0)·2 + 1 = 9.
        for (std::size_t k = 0; k < K; ++k) layer.conv.wt[(k * C + i) * C + o] = (*w)[(o * C + i) * K + k];
      }
    }
    auto b = take_weights(cursor, C);
    if (!b) return std::move(b).error();
    layer.conv.bias.assign(b->begin(), b->end());
    layer.cond_map = read_conv1x1(cursor, 1, C, false);
    layer.out_map = read_conv1x1(cursor, C, C, true);
    a.layers.push_back(std::move(layer));

    RollingBuffer buf;
    // keep is the history the dilated taps reach back over: kernel 3 at dilation 4 keeps 8 frames.
    buf.keep = (K - 1) * d;
    buf.frames = buf.keep + wavenet::kSpareFrames;
    buf.data.assign(buf.frames * C, 0.0f);
    // layer_counter runs on across both arrays, so each layer's start position steps back by its
    // number modulo the stagger cycle instead of every layer starting at the same place.
    buf.pos = buf.keep + wavenet::kStaggerStart - wavenet::kStaggerStep * (layer_counter % wavenet::kStaggerCycle);
    a.buffers.push_back(std::move(buf));
    ++layer_counter;
  }
  a.head_map = read_conv1x1(cursor, C, head_size, head_bias);
  a.layer_out.assign(C, 0.0f);
  a.head_acc.assign(C, 0.0f);
  a.head_out.assign(head_size, 0.0f);
  a.z.assign(C, 0.0f);
  a.dot.assign(C, 0.0f);
  // mapped serves both the C-wide and the head-sized maps, so it takes the larger size.
  a.mapped.assign(std::max<std::size_t>(C, head_size), 0.0f);
  return a;
}

std::optional<WaveNetPreset> match_preset(const NamModelData& data) {
  if (data.architecture != "WaveNet") return std::nullopt;
  const auto& layers = data.config.layers;
  if (layers.size() != 2) return std::nullopt;
  // Every preset is ungated, with a head bias only on the second array.
  if (layers[0].gated.value_or(false) || layers[1].gated.value_or(false)) return std::nullopt;
  if (layers[0].head_bias.value_or(false)) return std::nullopt;
  if (!layers[1].head_bias.value_or(false)) return std::nullopt;
  if (!layers[0].channels || !layers[0].dilations || !layers[1].dilations) return std::nullopt;
  const auto& d0 = *layers[0].dilations;
  const auto& d1 = *layers[1].dilations;
  switch (*layers[0].channels) {
    case 16:
      if (equals(d0, kD10) && equals(d1, kD10)) return WaveNetPreset::Standard;
      return std::nullopt;
    case 12:
    case 8:
    case 4:
      if (!equals(d0, kD7) || !equals(d1, kD13)) return std::nullopt;
      // 12, 8 and 4 channels share the dilation lists and differ only in width.
      return *layers[0].channels == 12 ? WaveNetPreset::Lite
             : *layers[0].channels == 8 ? WaveNetPreset::Feather
                                         : WaveNetPreset::Nano;
    default:
      return std::nullopt;
  }
}

namespace {

struct WaveNetGeometry {
  std::uint64_t channels, kernel_size, head_size;
  bool head_bias0, head_bias1;
  std::span<const std::uint64_t> d0, d1;
};

Result<WaveNetParts> build_parts(const WaveNetGeometry& g, std::span<const float> weights) {
  const std::array<ArrayPlan, 2> plan{
      ArrayPlan{{1, g.channels, g.kernel_size, g.head_size, g.d0.size(), g.head_bias0}, g.d0},
      ArrayPlan{{g.channels, g.head_size, g.kernel_size, 1, g.d1.size(), g.head_bias1}, g.d1}};
  if (auto r = check_wavenet(plan, weights); !r) return std::move(r).error();
  WeightCursor cursor{weights, 0};
  std::uint64_t counter = 0;
  WaveNetParts parts;
  auto a0 = build_wavenet_dyn(cursor, 1, g.channels, g.kernel_size, g.head_size, g.d0, g.head_bias0, counter);
  if (!a0) return std::move(a0).error();
  auto a1 = build_wavenet_dyn(cursor, g.channels, g.head_size, g.kernel_size, 1, g.d1, g.head_bias1, counter);
  if (!a1) return std::move(a1).error();
  // The head scale is the file's last weight, after both arrays.
  auto scale = take_weights(cursor, 1);
  if (!scale) return std::move(scale).error();
  if (auto r = expect_all_taken(cursor); !r) return std::move(r).error();
  parts.array0 = std::move(*a0);
  parts.array1 = std::move(*a1);
  parts.head_scale = (*scale)[0];
  return parts;
}

Result<NamModelPtr> build_preset(WaveNetPreset preset, const NamModelData& data) {
  const PresetGeometry pg = preset_geometry(preset);
  const bool standard = preset == WaveNetPreset::Standard;
  // Presets always use kernel 3 and the fixed dilation lists; only width and head size come from
  // the preset geometry.
  const WaveNetGeometry g{pg.channels, 3, pg.head_size, false, true,
                          standard ? std::span<const std::uint64_t>(kD10) : std::span<const std::uint64_t>(kD7),
                          standard ? std::span<const std::uint64_t>(kD10) : std::span<const std::uint64_t>(kD13)};
  auto parts = build_parts(g, data.weights);
  if (!parts) return std::move(parts).error();
  // Read before the parts are moved into the model, for the build line.
  const float head_scale = parts->head_scale;
  NamModelPtr model = make_wavenet_fixed(preset, std::move(*parts));
  print_build_line(fmt::format("[Dispatcher] WaveNet {} construído — CH={}, K={}, HEAD={}, head_scale={:.6f}, pesos={}\n",
                         preset_name(preset), pg.channels, 3, pg.head_size, head_scale, data.weights.size()));
  return model;
}

Result<NamModelPtr> build_general(const NamModelData& data) {
  const auto& layers = data.config.layers;
  if (layers.size() != 2) return Error("WaveNet dinâmico exige 2 arrays");
  const NamLayerConfig& l0 = layers[0];
  const NamLayerConfig& l1 = layers[1];
  if (!l0.channels) return Error("Layer 0: sem channels");
  // A missing kernel_size means 3; a missing head_bias means none on the first array and one on
  // the second, as in the presets.
  const std::uint64_t K = l0.kernel_size.value_or(3);
  if (!l0.head_size) return Error("Layer 0: sem head_size");
  if (!l0.dilations) return Error("Layer 0: sem dilations");
  if (!l1.dilations) return Error("Layer 1: sem dilations");
  // The runner needs at least one channel, tap and layer everywhere.
  if (*l0.channels == 0) return Error("Layer 0: channels igual a 0");
  if (K == 0) return Error("Layer 0: kernel_size igual a 0");
  if (*l0.head_size == 0) return Error("Layer 0: head_size igual a 0");
  if (l0.dilations->empty()) return Error("Layer 0: dilations vazio");
  if (l1.dilations->empty()) return Error("Layer 1: dilations vazio");
  const WaveNetGeometry g{*l0.channels, K,    *l0.head_size, l0.head_bias.value_or(false), l1.head_bias.value_or(true),
                          *l0.dilations, *l1.dilations};
  auto parts = build_parts(g, data.weights);
  if (!parts) return std::move(parts).error();
  NamModelPtr model = std::make_unique<WaveNetDyn>(std::move(*parts), *l0.head_size);
  print_build_line(fmt::format("[Dispatcher] WaveNet Dinâmico construído — CH={}, K={}, HEAD={}, PESOS={}\n", *l0.channels, K,
                         *l0.head_size, data.weights.size()));
  return model;
}

}  // namespace

namespace {
// Atomic so that a sink can be set from one thread while another builds.
std::atomic<BuildLineSink> build_line_sink{nullptr};
}  // namespace

void set_build_line_sink(BuildLineSink sink) { build_line_sink.store(sink); }

void print_build_line(std::string_view line) {
  // A set sink gets the line instead of standard error, not as well.
  if (const BuildLineSink sink = build_line_sink.load()) return sink(line);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

std::uint64_t max_model_file_bytes() {
  // With the work limit of 449280: 4 × 449280 × 48 + 1 MiB = 87310336 bytes.
  return 4 * max_work_per_sample() * kMaxWeightTextBytes + kModelFileOverheadBytes;
}

Result<NamModelPtr> build_wavenet(const NamModelData& data) {
  // Only a configuration that matches a preset exactly gets the preset build; any other WaveNet,
  // near misses included, takes the general form.
  if (auto preset = match_preset(data)) return build_preset(*preset, data);
  return build_general(data);
}

Result<NamModelPtr> build_model(const NamModelData& data) {
  if (data.architecture == "WaveNet") return build_wavenet(data);
  if (data.architecture == "LSTM") {
    // Both LSTM sizes must be given in the configuration; a missing one refuses the file before
    // the weights are looked at.
    if (!data.config.num_layers || !data.config.hidden_size) {
      return Error("Geometria LSTM não detectável (verifique num_layers e hidden_size)");
    }
    return build_lstm(*data.config.num_layers, *data.config.hidden_size, data.weights);
  }
  return Error(fmt::format("Arquitetura não suportada: '{}'", data.architecture));
}

}  // namespace quiravo::fx::nam_inference
