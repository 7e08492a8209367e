// Amp-model fixtures made in test code: seeded weight lists for any WaveNet or
// LSTM geometry, the model records that describe them, the .nam JSON text and
// the .namb bytes of a record, and plain reference networks that compute the
// same models straight from the flat weight list with unbounded histories.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "quiravo-fx/nam-inference/src/loader/nam_file.h"

namespace nam_fixture {

using quiravo::fx::nam_inference::NamConfig;
using quiravo::fx::nam_inference::NamLayerConfig;
using quiravo::fx::nam_inference::NamModelData;

// Small weights keep the tanh away from saturation, so every weight matters.
inline std::vector<float> seeded_weights(std::size_t n, std::uint32_t seed, float scale = 0.3f) {
  // The generator is seeded with `seed` alone, so the same `n` and seed give the same list each
  // time on one build, and a test can rebuild the weights it handed to the loader.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-scale, scale);
  std::vector<float> w(n);
  for (float& v : w) v = d(rng);
  return w;
}

inline std::vector<float> seeded_signal(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.8f, 0.8f);
  std::vector<float> s(n);
  // Each sample is uniform noise scaled into [-0.4, 0.4) plus a sine of amplitude 0.4 that repeats
  // about every 628 samples, so every value stays inside (-0.8, 0.8).
  for (std::size_t i = 0; i < n; ++i) s[i] = d(rng) * 0.5f + 0.4f * std::sin(0.01f * static_cast<float>(i));
  return s;
}

// One array of a WaveNet: `input` values come in, each of `dilations.size()` layers works on
// `channels` values, and `head` values leave through the head.
struct ArrayGeometry {
  std::uint64_t input, channels, kernel, head;
  std::vector<std::uint64_t> dilations;
  bool head_bias;
};

inline std::uint64_t array_weights(const ArrayGeometry& a) {
  const std::uint64_t C = a.channels;
  // Entry mix input×C, then per layer a C×C×K convolution, three C-long vectors (convolution bias,
  // conditioning, output bias) and a C×C output mix, then the head matrix and its optional bias.
  // Example: C=16, K=3, ten layers, head 8, no bias gives 16 + 10×1072 + 128 = 10864.
  return a.input * C + a.dilations.size() * (C * C * a.kernel + 3 * C + C * C) + C * a.head + (a.head_bias ? a.head : 0);
}

// The two arrays of a WaveNet with array 0's channels C, head size H, kernel K.
inline std::vector<ArrayGeometry> wavenet_arrays(std::uint64_t C, std::uint64_t H, std::uint64_t K,
                                                 std::vector<std::uint64_t> d0, std::vector<std::uint64_t> d1,
                                                 bool bias0 = false, bool bias1 = true) {
  // Array 1 takes array 0's C-value output frame as its input, runs H channels and has a head of
  // one value.
  return {{1, C, K, H, std::move(d0), bias0}, {C, H, K, 1, std::move(d1), bias1}};
}

inline std::uint64_t wavenet_weights(const std::vector<ArrayGeometry>& arrays) {
  // Indexes only the first two arrays; the extra 1 is the head scale that ReferenceWaveNet reads
  // as the very last weight. For preset_arrays(16) this is 10864 + 2937 + 1 = 13802.
  return array_weights(arrays[0]) + array_weights(arrays[1]) + 1;
}

inline const std::vector<std::uint64_t> kD10{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
inline const std::vector<std::uint64_t> kD7{1, 2, 4, 8, 16, 32, 64};
inline const std::vector<std::uint64_t> kD13{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

// Sixteen channels give ten dilations in both arrays with head 8; any other count gives 7 and 13
// dilations and a head of half the channels.
inline std::vector<ArrayGeometry> preset_arrays(std::uint64_t channels) {
  if (channels == 16) return wavenet_arrays(16, 8, 3, kD10, kD10);
  return wavenet_arrays(channels, channels / 2, 3, kD7, kD13);
}

// A WaveNet record; `omit_head_bias1` leaves array 1's head_bias key out.
inline NamModelData wavenet_data(const std::vector<ArrayGeometry>& arrays, std::vector<float> weights,
                                 bool omit_head_bias1 = false) {
  NamModelData d;
  d.architecture = "WaveNet";
  for (std::size_t k = 0; k < 2; ++k) {
    NamLayerConfig l;
    l.input_size = 1;
    l.condition_size = 1;
    l.channels = arrays[k].channels;
    l.head_size = arrays[k].head;
    l.kernel_size = arrays[k].kernel;
    l.dilations = arrays[k].dilations;
    l.activation = "Tanh";
    l.gated = false;
    // Array 0 always carries its head_bias; with `omit_head_bias1` array 1's stays unset, so
    // nam_json writes no head_bias key for it.
    if (k == 0) l.head_bias = arrays[0].head_bias;
    else if (!omit_head_bias1) l.head_bias = arrays[1].head_bias;
    d.config.layers.push_back(l);
  }
  d.weights = std::move(weights);
  return d;
}

inline std::uint64_t lstm_weights(std::uint64_t L, std::uint64_t H) {
  std::uint64_t total = H + 1;
  // Per layer: a 4H×(I+H) gate matrix with I = 1 for the first layer and H after it, then 6H for
  // the 4H gate bias and the H-long initial h and c; the H + 1 is the head. Example L=1, H=3: 4 +
  // 48 + 18 = 70.
  for (std::uint64_t k = 0; k < L; ++k) total += 4 * H * ((k == 0 ? 1 : H) + H) + 6 * H;
  return total;
}

inline NamModelData lstm_data(std::uint64_t L, std::uint64_t H, std::vector<float> weights) {
  NamModelData d;
  d.architecture = "LSTM";
  d.config.num_layers = L;
  d.config.hidden_size = H;
  d.weights = std::move(weights);
  return d;
}

// ---- Reference networks: the computation written out plainly ----

// One frame history with every frame since time 0 and one frame standing for
// all earlier times.
struct History {
  std::vector<std::vector<float>> frames;
  std::vector<float> before;
  // Any negative time returns `before`, so a tap reaching past the first recorded frame sees the
  // settled frame, not an error.
  const std::vector<float>& at(std::int64_t t) const {
    return t < 0 ? before : frames[static_cast<std::size_t>(t)];
  }
};

class ReferenceWaveNet {
 public:
  // Walks the weights in the order array_weights counts them, noting where each block starts, so
  // the two must stay in step.
  ReferenceWaveNet(std::vector<ArrayGeometry> arrays, std::vector<float> w) : a_(std::move(arrays)), w_(std::move(w)) {
    std::size_t pos = 0;
    for (auto& a : a_) {
      Offsets o;
      o.entry = pos;
      pos += a.input * a.channels;
      for (std::size_t k = 0; k < a.dilations.size(); ++k) {
        const std::uint64_t C = a.channels;
        o.conv.push_back(pos);
        pos += C * C * a.kernel;
        o.conv_bias.push_back(pos);
        pos += C;
        o.cond.push_back(pos);
        pos += C;
        o.out.push_back(pos);
        pos += C * C;
        o.out_bias.push_back(pos);
        pos += C;
      }
      o.head = pos;
      pos += a.channels * a.head;
      o.head_bias = pos;
      if (a.head_bias) pos += a.head;
      off_.push_back(o);
      // One History per layer, starting from zero frames; until prewarm or reset runs, the past is
      // all zeros rather than a settled state.
      hist_.emplace_back(a.dilations.size());
      for (auto& h : hist_.back()) h.before.assign(a.channels, 0.0f);
    }
    // Reads one past both arrays, so `w` needs at least wavenet_weights(arrays) entries.
    head_scale_ = w_[pos];
  }

  float step(float x) {
    std::vector<float> in{x};
    std::vector<std::vector<float>> head_out(2);
    // Array 0 gets the sample alone, array 1 gets array 0's output frame, and both layers'
    // conditioning uses the raw sample `x`.
    for (std::size_t k = 0; k < 2; ++k) in = run_array(k, in, x, head_out[k], false);
    return finish(head_out);
  }

  // With settle, each layer's earlier frames all equal the frame it gets for a zero input. One
  // pass suffices because a layer's input depends only on layers already settled in the same pass.
  void prewarm() {
    std::vector<float> in{0.0f};
    std::vector<std::vector<float>> head_out(2);
    for (std::size_t k = 0; k < 2; ++k) in = run_array(k, in, 0.0f, head_out[k], true);
  }

  // prewarm clears every frames list and rewrites every `before`, so after reset the network runs
  // as if its input had been zero forever.
  void reset() {
    for (auto& arr : hist_) {
      for (auto& h : arr) std::fill(h.before.begin(), h.before.end(), 0.0f);
    }
    prewarm();
  }

 private:
  struct Offsets {
    std::size_t entry = 0, head = 0, head_bias = 0;
    std::vector<std::size_t> conv, conv_bias, cond, out, out_bias;
  };

  // All of array 0's head values are summed into one number before array 1's single head value is
  // added and the total scaled.
  float finish(const std::vector<std::vector<float>>& head_out) const {
    float s = 0.0f;
    for (float v : head_out[0]) s = s + v;
    return head_scale_ * (s + head_out[1][0]);
  }

  // settle: every earlier frame of each layer becomes its present input, and
  // nothing is appended.
  std::vector<float> run_array(std::size_t k, const std::vector<float>& input, float x, std::vector<float>& head_out,
                               bool settle) {
    const ArrayGeometry& a = a_[k];
    const Offsets& o = off_[k];
    const std::size_t C = a.channels;
    std::vector<float> frame(C);
    // Entry matrix is row-major, one row of `a.input` weights per channel, with no bias.
    for (std::size_t c = 0; c < C; ++c) {
      float acc = 0.0f;
      for (std::size_t i = 0; i < a.input; ++i) acc = acc + input[i] * w_[o.entry + c * a.input + i];
      frame[c] = acc;
    }
    std::vector<float> head_acc(C, 0.0f);
    for (std::size_t l = 0; l < a.dilations.size(); ++l) {
      History& h = hist_[k][l];
      if (settle) {
        h.before = frame;
        h.frames.clear();
      }
      // Frames hold this layer's input at each time since the last settle, so their count is the
      // present time index.
      const auto now = static_cast<std::int64_t>(h.frames.size());
      const std::int64_t d = static_cast<std::int64_t>(a.dilations[l]);
      std::vector<float> z(C);
      for (std::size_t c = 0; c < C; ++c) {
        float acc = w_[o.conv_bias[l] + c];
        for (std::size_t j = 0; j < a.kernel; ++j) {
          // Tap j looks back (K-1-j)·d steps: with K=3 and d=4 the taps read 8, 4 and 0 steps ago,
          // the last being the present frame.
          const std::int64_t back = static_cast<std::int64_t>(a.kernel - 1 - j) * d;
          // The present frame is not stored yet, so it is taken from `frame` directly.
          const std::vector<float>& row = back == 0 ? frame : h.at(now - back);
          float dot = 0.0f;
          // Convolution weights are laid out [out channel][in channel][tap].
          for (std::size_t i = 0; i < C; ++i) dot = dot + row[i] * w_[o.conv[l] + (c * C + i) * a.kernel + j];
          acc = acc + dot;
        }
        z[c] = acc + (0.0f + x * w_[o.cond[l] + c]);
        z[c] = std::tanh(z[c]);
        // Every layer's activations add into one skip sum, which alone feeds the head.
        head_acc[c] = head_acc[c] + z[c];
      }
      std::vector<float> next(C);
      for (std::size_t c = 0; c < C; ++c) {
        float acc = 0.0f;
        for (std::size_t i = 0; i < C; ++i) acc = acc + z[i] * w_[o.out[l] + c * C + i];
        // Residual: the layer's input plus the output mix and its bias becomes the next layer's
        // input.
        next[c] = frame[c] + (acc + w_[o.out_bias[l] + c]);
      }
      // Pushed after use, so frames[t] is this layer's input at time t.
      if (!settle) h.frames.push_back(frame);
      frame = std::move(next);
    }
    head_out.assign(a.head, 0.0f);
    for (std::size_t c = 0; c < a.head; ++c) {
      float acc = 0.0f;
      for (std::size_t i = 0; i < C; ++i) acc = acc + head_acc[i] * w_[o.head + c * C + i];
      head_out[c] = a.head_bias ? acc + w_[o.head_bias + c] : acc;
    }
    // The last layer's output, which step hands to array 1 as its input.
    return frame;
  }

  std::vector<ArrayGeometry> a_;
  std::vector<float> w_;
  std::vector<Offsets> off_;
  std::vector<std::vector<History>> hist_;
  float head_scale_ = 0.0f;
};

class ReferenceLstm {
 public:
  // Per layer the weights hold the gate matrix, gate bias, then initial h and initial c, followed
  // after all layers by H head weights and one head bias.
  ReferenceLstm(std::size_t L, std::size_t H, const std::vector<float>& w) : H_(H) {
    std::size_t pos = 0;
    for (std::size_t k = 0; k < L; ++k) {
      Layer l;
      l.I = k == 0 ? 1 : H;
      const std::size_t n = 4 * H * (l.I + H);
      l.w.assign(w.begin() + pos, w.begin() + pos + n);
      pos += n;
      l.b.assign(w.begin() + pos, w.begin() + pos + 4 * H);
      pos += 4 * H;
      l.h.assign(w.begin() + pos, w.begin() + pos + H);
      pos += H;
      l.c.assign(w.begin() + pos, w.begin() + pos + H);
      pos += H;
      layers_.push_back(l);
    }
    head_w_.assign(w.begin() + pos, w.begin() + pos + H);
    head_b_ = w[pos + H];
  }

  float step(float in) {
    std::vector<float> x{in};
    for (Layer& l : layers_) {
      // Gate input is the layer input followed by the previous hidden state, matching the matrix
      // row length I + H.
      std::vector<float> xh = x;
      xh.insert(xh.end(), l.h.begin(), l.h.end());
      std::vector<float> g(4 * H_);
      for (std::size_t r = 0; r < 4 * H_; ++r) {
        float acc = 0.0f;
        for (std::size_t j = 0; j < xh.size(); ++j) acc = acc + l.w[r * xh.size() + j] * xh[j];
        g[r] = acc + l.b[r];
      }
      // Logistic sigmoid written through tanh: σ(v) = (tanh(v/2) + 1) / 2.
      auto sig = [](float v) { return (std::tanh(v / 2.0f) + 1.0f) / 2.0f; };
      for (std::size_t k = 0; k < H_; ++k) {
        // Gate blocks in order: input, forget, cell candidate, output, each H wide.
        l.c[k] = sig(g[k]) * std::tanh(g[2 * H_ + k]) + sig(g[H_ + k]) * l.c[k];
        l.h[k] = std::tanh(l.c[k]) * sig(g[3 * H_ + k]);
      }
      x = l.h;
    }
    float acc = 0.0f;
    for (std::size_t k = 0; k < std::min(head_w_.size(), x.size()); ++k) acc = acc + head_w_[k] * x[k];
    return acc + head_b_;
  }

  void reset() {
    for (Layer& l : layers_) {
      std::fill(l.h.begin(), l.h.end(), 0.0f);
      std::fill(l.c.begin(), l.c.end(), 0.0f);
    }
    // After zeroing, 2048 silent steps run, so a reset network starts from the state that warm-up
    // reaches rather than from zeros.
    for (int i = 0; i < 2048; ++i) step(0.0f);
  }

 private:
  struct Layer {
    std::size_t I = 1;
    std::vector<float> w, b, h, c;
  };
  std::size_t H_;
  std::vector<Layer> layers_;
  std::vector<float> head_w_;
  float head_b_ = 0.0f;
};

// ---- File forms ----

inline std::string json_list(const std::vector<std::uint64_t>& v) {
  // For example {1,2,4} gives "[1,2,4]".
  return fmt::format("[{}]", fmt::join(v, ","));
}

// A .nam document for a record (floats written with round-trip digits).
inline std::string nam_json(const NamModelData& d) {
  std::string layers;
  for (const auto& l : d.config.layers) {
    if (!layers.empty()) layers += ",";
    layers += fmt::format(R"({{"input_size":1,"condition_size":1,"channels":{},"head_size":{},"kernel_size":{},)"
                          R"("dilations":{},"activation":"Tanh","gated":false{}}})",
                          *l.channels, *l.head_size, *l.kernel_size, json_list(*l.dilations),
                          l.head_bias ? fmt::format(R"(,"head_bias":{})", *l.head_bias) : std::string());
  }
  std::string config = fmt::format(R"({{"layers":[{}])", layers);
  // The LSTM keys are written only when num_layers is set, and then hidden_size must be set as
  // well.
  if (d.config.num_layers) config += fmt::format(R"(,"num_layers":{},"hidden_size":{})", *d.config.num_layers,
                                                 *d.config.hidden_size);
  config += "}";
  std::string weights;
  for (float w : d.weights) {
    if (!weights.empty()) weights += ",";
    // fmt's default float format gives the shortest text that reads back to the same float.
    weights += fmt::format("{}", w);
  }
  return fmt::format(R"({{"version":"0.5.2","architecture":"{}","config":{},"weights":[{}],"sample_rate":48000}})",
                     d.architecture, config, weights);
}

// A .namb file: header fields as given, the weights from `offset`, the CRC of
// everything from the offset to the end.
inline std::vector<std::uint8_t> namb_bytes(const std::vector<float>& weights, const char* magic = "NAMB",
                                            std::uint16_t version = 1, std::uint32_t offset = 80) {
  // At least 80 zeroed header bytes, so fields not written below stay zero.
  std::vector<std::uint8_t> b(std::max<std::size_t>(80, offset), 0);
  std::memcpy(b.data(), magic, 4);
  b[4] = static_cast<std::uint8_t>(version);
  b[5] = static_cast<std::uint8_t>(version >> 8);
  // Version is little-endian at bytes 4–5, the weight offset little-endian at bytes 12–15.
  for (int k = 0; k < 4; ++k) b[12 + k] = static_cast<std::uint8_t>(offset >> (8 * k));
  std::memcpy(b.data() + 0x20, "Test amp", 8);
  const float rate = 48000.0f;
  std::memcpy(b.data() + 0x40, &rate, 4);
  // An offset under 80 cuts the header at the offset, dropping any field beyond it; a larger one
  // leaves zero padding before the weights.
  b.resize(offset);
  for (float w : weights) {
    std::uint8_t raw[4];
    std::memcpy(raw, &w, 4);
    b.insert(b.end(), raw, raw + 4);
  }
  // The zlib CRC-32 covers only the bytes from the offset on and is stored little-endian at 0x18.
  const auto crc = static_cast<std::uint32_t>(crc32(0L, b.data() + offset, static_cast<uInt>(b.size() - offset)));
  for (int k = 0; k < 4; ++k) b[0x18 + k] = static_cast<std::uint8_t>(crc >> (8 * k));
  return b;
}

}  // namespace nam_fixture
