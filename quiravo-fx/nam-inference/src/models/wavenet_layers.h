// The pieces of a WaveNet layer array and the per-sample kernels that both
// WaveNet forms run: the general form with its sizes read at load time, and the
// four fixed presets, which instantiate the same kernels with the channel count
// and kernel size as compile-time constants (kC, kK; 0 means "the stored size").
//
// Arithmetic is single precision with every product and the sum after it kept
// apart (the build passes -ffp-contract=off) and every sum added in input order.
// Weights are stored input-major (for each input, the weights of every output
// side by side) so that the accumulators of all outputs advance together and the
// compiler can vectorise across outputs; each output's own sum still runs over
// its inputs in order, so the fixed and general forms give the same bits.
//
// Threads: one thread at a time uses an array (see nam_model.h). The kernels
// allocate nothing.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "quiravo-fx/nam-inference/src/models/tanh_lanes.h"

namespace quiravo::fx::nam_inference::wavenet {

// A frame history of one layer: `frames` frames of `channels` floats. The layer
// writes its current input frame at `pos` and reads taps up to `keep` frames
// back; 1600 spare frames mean one rewind per 1537 advances.
struct alignas(64) RollingBuffer {
  std::vector<float> data;
  std::uint64_t frames = 0;
  std::uint64_t pos = 0;
  std::uint64_t keep = 0;

  float* frame(std::uint64_t f, std::size_t channels) { return data.data() + f * channels; }
};

inline constexpr std::uint64_t kSpareFrames = 1600;
inline constexpr std::uint64_t kStaggerStart = 1536;
inline constexpr std::uint64_t kStaggerStep = 64;
inline constexpr std::uint64_t kStaggerCycle = 24;

// A 1x1 convolution, in inputs to out outputs; wt[i * out + o].
struct Conv1x1 {
  std::vector<float> wt;
  std::vector<float> bias;
  std::size_t in = 0;
  std::size_t out = 0;
  bool has_bias = false;
};

// A causal dilated convolution, channels to channels, kernel_size taps, tap 0 the
// oldest; wt[(j * channels + i) * channels + o].
struct DilatedConv {
  std::vector<float> wt;
  std::vector<float> bias;
  std::uint64_t dilation = 1;
  std::size_t kernel_size = 3;
  bool has_bias = true;
};

struct WaveNetLayer {
  DilatedConv conv;
  Conv1x1 cond_map;  // 1 -> channels, no bias
  Conv1x1 out_map;   // channels -> channels, with bias
};

struct LayerArray {
  std::size_t channels = 0;
  std::size_t head_size = 0;
  Conv1x1 entry_map;
  std::vector<WaveNetLayer> layers;
  std::vector<RollingBuffer> buffers;
  Conv1x1 head_map;
  std::vector<float> layer_out;
  std::vector<float> head_acc;
  std::vector<float> head_out;
  // Working frames of the general form: the layer's activation, one tap's dot
  // products and a mapped frame (max(channels, head_size) floats). The fixed
  // forms keep them in locals.
  std::vector<float> z;
  std::vector<float> dot;
  std::vector<float> mapped;
};

// The rewind that keeps a history inside its buffer; moves values, changes none
// that a layer reads.
inline void advance(RollingBuffer& b, std::size_t channels) noexcept {
  b.pos += 1;
  if (b.pos + 64 > b.frames) {
    if (b.keep > 0) {
      std::memmove(b.data.data(), b.data.data() + (b.pos - b.keep) * channels, b.keep * channels * sizeof(float));
    }
    b.pos = b.keep;
  }
}

// Copies the frame at pos into the keep frames before it: every tap then sees
// the present input, as after an endless run of it.
inline void fill_history(RollingBuffer& b, std::size_t channels) noexcept {
  const float* src = b.frame(b.pos, channels);
  for (std::uint64_t i = 1; i <= b.keep; ++i) std::memcpy(b.frame(b.pos - i, channels), src, channels * sizeof(float));
}

// y = conv(x) over the first min(in, width) inputs, accumulated in acc (which
// may be y); kIn and kOut fix the sizes (the fixed forms always pass width = in,
// and accumulate in a local array the compiler keeps in registers).
template <std::size_t kIn, std::size_t kOut>
inline void conv1x1_apply(const Conv1x1& c, const float* x, std::size_t width, float* y, float* scratch) noexcept {
  const std::size_t out = kOut != 0 ? kOut : c.out;
  const std::size_t n = kIn != 0 ? kIn : std::min(c.in, width);
  float local[kOut != 0 ? kOut : 1];
  float* acc = kOut != 0 ? local : scratch;
  const float* w = c.wt.data();
  for (std::size_t o = 0; o < out; ++o) acc[o] = 0.0f;
  for (std::size_t i = 0; i < n; ++i) {
    const float xi = x[i];
    const float* wi = w + i * out;
    for (std::size_t o = 0; o < out; ++o) acc[o] = acc[o] + xi * wi[o];
  }
  if (c.has_bias) {
    for (std::size_t o = 0; o < out; ++o) y[o] = acc[o] + c.bias[o];
  } else if (y != acc) {
    for (std::size_t o = 0; o < out; ++o) y[o] = acc[o];
  }
}

// A layer's pre-activation for the frame at row `pos` of `in` (kC channels,
// kK taps): the dilated convolution plus the condition's map, into z.
template <std::size_t kC, std::size_t kK>
[[gnu::always_inline]] inline void layer_input(const WaveNetLayer& layer, std::size_t stored_c, float x,
                                               const RollingBuffer& in, std::uint64_t pos, float* z,
                                               float* dot_work) noexcept {
  const std::size_t C = kC != 0 ? kC : stored_c;
  constexpr std::size_t kLocal = kC != 0 ? kC : 1;
  float dot_local[kLocal];
  float* dot = kC != 0 ? dot_local : dot_work;
  const std::size_t K = kK != 0 ? kK : layer.conv.kernel_size;
  const DilatedConv& conv = layer.conv;
  for (std::size_t o = 0; o < C; ++o) z[o] = conv.has_bias ? conv.bias[o] : 0.0f;
  for (std::size_t j = 0; j < K; ++j) {
    const float* row = in.data.data() + (pos - (K - 1 - j) * conv.dilation) * C;
    const float* wj = conv.wt.data() + j * C * C;
    for (std::size_t o = 0; o < C; ++o) dot[o] = 0.0f;
    for (std::size_t i = 0; i < C; ++i) {
      const float ri = row[i];
      const float* wi = wj + i * C;
      for (std::size_t o = 0; o < C; ++o) dot[o] = dot[o] + ri * wi[o];
    }
    for (std::size_t o = 0; o < C; ++o) z[o] = z[o] + dot[o];
  }
  // The condition's 1x1 map: a sum of one product from zero, then its bias.
  const Conv1x1& cm = layer.cond_map;
  for (std::size_t o = 0; o < C; ++o) {
    float m = 0.0f + x * cm.wt[o];
    if (cm.has_bias) m = m + cm.bias[o];
    z[o] = z[o] + m;
  }
}

// tanh of n values; `lanes`: eight at a time (the same bits as tanhf).
[[gnu::always_inline]] inline void activate(float* z, std::size_t n, bool lanes) noexcept {
  if (lanes) {
    activation::tanh_lanes(z, n);
  } else {
    for (std::size_t o = 0; o < n; ++o) z[o] = std::tanh(z[o]);
  }
}

// What a layer does with its activated frame z: the head sum, the mixer and
// the residual into out_frame.
template <std::size_t kC>
[[gnu::always_inline]] inline void layer_output(const WaveNetLayer& layer, std::size_t stored_c, const float* z,
                                                float* head_acc, const RollingBuffer& in, std::uint64_t pos,
                                                float* out_frame, float* mapped_work) noexcept {
  const std::size_t C = kC != 0 ? kC : stored_c;
  constexpr std::size_t kLocal = kC != 0 ? kC : 1;
  float mapped_local[kLocal];
  float* mapped = kC != 0 ? mapped_local : mapped_work;
  for (std::size_t o = 0; o < C; ++o) head_acc[o] = head_acc[o] + z[o];
  conv1x1_apply<kC, kC>(layer.out_map, z, C, mapped, mapped);
  const float* own = in.data.data() + pos * C;
  for (std::size_t o = 0; o < C; ++o) out_frame[o] = own[o] + mapped[o];
}

// One layer for the frame at row `pos` of `in` (kC channels, kK taps). The
// fixed forms work in local frames (kept in registers); the general form in
// the array's working vectors.
template <std::size_t kC, std::size_t kK>
[[gnu::always_inline]] inline void layer_step_at(const WaveNetLayer& layer, std::size_t stored_c, float x,
                                                 float* head_acc, const RollingBuffer& in, std::uint64_t pos,
                                                 float* out_frame, float* z_work, float* dot_work, float* mapped_work,
                                                 bool lanes) noexcept {
  const std::size_t C = kC != 0 ? kC : stored_c;
  constexpr std::size_t kLocal = kC != 0 ? kC : 1;
  float z_local[kLocal];
  float* z = kC != 0 ? z_local : z_work;
  layer_input<kC, kK>(layer, stored_c, x, in, pos, z, dot_work);
  activate(z, C, lanes);
  layer_output<kC>(layer, stored_c, z, head_acc, in, pos, out_frame, mapped_work);
}

// One layer for the current frame of `in`.
template <std::size_t kC, std::size_t kK>
inline void layer_step(const WaveNetLayer& layer, std::size_t stored_c, float x, float* head_acc, RollingBuffer& in,
                       float* out_frame, float* z_work, float* dot_work, float* mapped_work, bool lanes) noexcept {
  layer_step_at<kC, kK>(layer, stored_c, x, head_acc, in, in.pos, out_frame, z_work, dot_work, mapped_work, lanes);
}

// One frame through an array of kIn inputs (kSettle: the warm-up pass that fills
// each history before its layer and moves no position).
template <std::size_t kIn, std::size_t kC, std::size_t kK, std::size_t kHead, bool kSettle>
inline void array_step(LayerArray& a, const float* input, std::size_t width, float x, float* z, float* dot,
                       float* mapped, bool lanes) noexcept {
  const std::size_t C = kC != 0 ? kC : a.channels;
  float* head_acc = a.head_acc.data();
  for (std::size_t o = 0; o < C; ++o) head_acc[o] = 0.0f;
  conv1x1_apply<kIn, kC>(a.entry_map, input, width, a.buffers[0].frame(a.buffers[0].pos, C), mapped);
  const std::size_t n = a.layers.size();
  for (std::size_t k = 0; k < n; ++k) {
    RollingBuffer& buf = a.buffers[k];
    float* out = k + 1 < n ? a.buffers[k + 1].frame(a.buffers[k + 1].pos, C) : a.layer_out.data();
    if constexpr (kSettle) fill_history(buf, C);
    layer_step<kC, kK>(a.layers[k], C, x, head_acc, buf, out, z, dot, mapped, lanes);
    if constexpr (!kSettle) advance(buf, C);
  }
  conv1x1_apply<kC, kHead>(a.head_map, head_acc, C, a.head_out.data(), mapped);
}

// The most frames a chunk takes: every frame of a chunk fits in each history
// before its next rewind.
inline constexpr std::size_t kChunkFrames = 64;

// Frames that buffer `b` can still take before an advance rewinds it (the
// rewinding advance included); at least 1, since an advance leaves 64 spare.
inline std::uint64_t frames_before_rewind(const RollingBuffer& b) noexcept { return b.frames - 64 - b.pos + 1; }

// The frames of a chunk through one array of a fixed form, layer by layer
// instead of frame by frame: a layer's frames depend only on the layer before,
// so the frames of one layer run independently of each other, while each
// frame's arithmetic is exactly that of `array_step`. Rows `input` (n x kIn),
// conditions `xs` (n); writes the last layer's rows into `out` (n x kC) and the
// head rows into `head` (n x kHead), accumulating in `head_acc` (n x kC). n is
// at most the frames every history takes before its next rewind.
template <std::size_t kIn, std::size_t kC, std::size_t kK, std::size_t kHead>
[[gnu::always_inline]] inline void array_chunk(LayerArray& a, const float* input, const float* xs, std::size_t n,
                                               float* head_acc, float* out, float* head, bool lanes) noexcept {
  float z[kChunkFrames * kC], dot[kC], mapped[kC];
  RollingBuffer& first = a.buffers[0];
  for (std::size_t t = 0; t < n; ++t) {
    for (std::size_t o = 0; o < kC; ++o) head_acc[t * kC + o] = 0.0f;
    conv1x1_apply<kIn, kC>(a.entry_map, input + t * kIn, kIn, first.frame(first.pos + t, kC), mapped);
  }
  const std::size_t layers = a.layers.size();
  for (std::size_t k = 0; k < layers; ++k) {
    RollingBuffer& buf = a.buffers[k];
    RollingBuffer* next = k + 1 < layers ? &a.buffers[k + 1] : nullptr;
    // Phase by phase over the chunk's frames, each phase's frames independent
    // of each other: the pre-activations, the activation of them all, then
    // the outputs.
    for (std::size_t t = 0; t < n; ++t) layer_input<kC, kK>(a.layers[k], kC, xs[t], buf, buf.pos + t, z + t * kC, dot);
    activate(z, n * kC, lanes);
    for (std::size_t t = 0; t < n; ++t) {
      float* row_out = next != nullptr ? next->frame(next->pos + t, kC) : out + t * kC;
      layer_output<kC>(a.layers[k], kC, z + t * kC, head_acc + t * kC, buf, buf.pos + t, row_out, mapped);
    }
    for (std::size_t t = 0; t < n; ++t) advance(buf, kC);
  }
  for (std::size_t t = 0; t < n; ++t) {
    conv1x1_apply<kC, kHead>(a.head_map, head_acc + t * kC, kC, head + t * kHead, mapped);
  }
}

// Frames the next chunk of an array may take, at most `wanted`.
inline std::size_t chunk_frames(const LayerArray& a, std::size_t wanted) noexcept {
  std::uint64_t n = std::min<std::uint64_t>(wanted, kChunkFrames);
  for (const RollingBuffer& b : a.buffers) n = std::min(n, frames_before_rewind(b));
  return static_cast<std::size_t>(n);
}

// Zeroes every history and frame, positions untouched.
inline void clear_array(LayerArray& a) noexcept {
  for (RollingBuffer& b : a.buffers) std::fill(b.data.begin(), b.data.end(), 0.0f);
  for (std::vector<float>* v : {&a.layer_out, &a.head_acc, &a.head_out, &a.z, &a.dot, &a.mapped}) {
    std::fill(v->begin(), v->end(), 0.0f);
  }
}

}  // namespace quiravo::fx::nam_inference::wavenet
