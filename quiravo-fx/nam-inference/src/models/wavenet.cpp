#include "quiravo-fx/nam-inference/src/models/wavenet.h"

#include <array>
#include <atomic>

namespace quiravo::fx::nam_inference {

using wavenet::array_step;
using wavenet::clear_array;
using wavenet::LayerArray;

std::string_view preset_name(WaveNetPreset preset) {
  switch (preset) {
    case WaveNetPreset::Standard: return "Standard";
    case WaveNetPreset::Lite: return "Lite";
    case WaveNetPreset::Feather: return "Feather";
    case WaveNetPreset::Nano: return "Nano";
  }
  return "";
}

PresetGeometry preset_geometry(WaveNetPreset preset) {
  switch (preset) {
    case WaveNetPreset::Standard: return {16, 8, 10, 10};
    case WaveNetPreset::Lite: return {12, 6, 7, 13};
    case WaveNetPreset::Feather: return {8, 4, 7, 13};
    case WaveNetPreset::Nano: return {4, 2, 7, 13};
  }
  return {0, 0, 0, 0};
}

namespace {

std::atomic<int> g_avx_override{-1};

bool use_avx() {
  const int forced = g_avx_override.load(std::memory_order_relaxed);
  if (forced >= 0) return forced != 0 && __builtin_cpu_supports("avx2");
  return __builtin_cpu_supports("avx2");
}

}  // namespace

void set_wavenet_avx(bool on) { g_avx_override.store(on ? 1 : 0, std::memory_order_relaxed); }

namespace {

// The fixed forms: array 0 has kC channels and kH head outputs, array 1 kH
// channels and one head output, kernel 3 everywhere. Working frames are locals.
template <std::size_t kC, std::size_t kH>
class WaveNetFixed final : public NamModel {
 public:
  explicit WaveNetFixed(WaveNetParts parts)
      : p_(std::move(parts)), avx_(use_avx()), lanes_(activation::use_tanh_lanes()) {}

  void process(std::span<const float> input, std::span<float> output) noexcept override {
    if (avx_) {
      process_avx(input, output);
    } else {
      process_chunks(input, output);
    }
  }
  void prewarm(std::size_t) noexcept override { sample<true>(0.0f); }
  void reset() noexcept override {
    clear_array(p_.array0);
    clear_array(p_.array1);
    prewarm(0);
  }

 private:
  // The same computation built for AVX2 (without fused multiply-adds): wider
  // vectors across outputs and activation lanes, the same sums in the same
  // order, the same bits. Flattened, so every kernel it calls is inlined and
  // built for AVX2 as well.
  [[gnu::target("avx2"), gnu::flatten]] void process_avx(std::span<const float> input,
                                                          std::span<float> output) noexcept {
    process_chunks(input, output);
  }

  // The block in chunks that fit every history before its next rewind, each
  // chunk layer by layer (see wavenet::array_chunk): the same sums in the same
  // order as one frame at a time.
  [[gnu::always_inline]] void process_chunks(std::span<const float> input, std::span<float> output) noexcept {
    constexpr std::size_t kMax = wavenet::kChunkFrames;
    alignas(32) float acc0[kMax * kC], rows0[kMax * kC], head0[kMax * kH];
    alignas(32) float acc1[kMax * kH], rows1[kMax * kH], head1[kMax];
    std::size_t t = 0;
    while (t < input.size()) {
      const std::size_t n =
          std::min(wavenet::chunk_frames(p_.array0, input.size() - t), wavenet::chunk_frames(p_.array1, kMax));
      const float* xs = input.data() + t;
      wavenet::array_chunk<1, kC, 3, kH>(p_.array0, xs, xs, n, acc0, rows0, head0, lanes_);
      wavenet::array_chunk<kC, kH, 3, 1>(p_.array1, rows0, xs, n, acc1, rows1, head1, lanes_);
      for (std::size_t f = 0; f < n; ++f) {
        float s = 0.0f;
        for (std::size_t j = 0; j < kH; ++j) s = s + head0[f * kH + j];
        output[t + f] = p_.head_scale * (s + head1[f]);
      }
      t += n;
    }
  }

  template <bool kSettle>
  float sample(float x) noexcept {
    std::array<float, kC> z, dot, mapped;
    array_step<1, kC, 3, kH, kSettle>(p_.array0, &x, 1, x, z.data(), dot.data(), mapped.data(), lanes_);
    std::array<float, kH> z1, dot1, mapped1;
    array_step<kC, kH, 3, 1, kSettle>(p_.array1, p_.array0.layer_out.data(), kC, x, z1.data(), dot1.data(),
                                      mapped1.data(), lanes_);
    float s = 0.0f;
    for (std::size_t j = 0; j < kH; ++j) s = s + p_.array0.head_out[j];
    return p_.head_scale * (s + p_.array1.head_out[0]);
  }

  WaveNetParts p_;
  bool avx_;
  bool lanes_;
};

}  // namespace

NamModelPtr make_wavenet_fixed(WaveNetPreset preset, WaveNetParts parts) {
  switch (preset) {
    case WaveNetPreset::Standard: return std::make_unique<WaveNetFixed<16, 8>>(std::move(parts));
    case WaveNetPreset::Lite: return std::make_unique<WaveNetFixed<12, 6>>(std::move(parts));
    case WaveNetPreset::Feather: return std::make_unique<WaveNetFixed<8, 4>>(std::move(parts));
    case WaveNetPreset::Nano: return std::make_unique<WaveNetFixed<4, 2>>(std::move(parts));
  }
  return nullptr;
}

WaveNetDyn::WaveNetDyn(WaveNetParts parts, std::size_t head_terms) : p_(std::move(parts)), head_terms_(head_terms) {}

namespace {
// Frame by frame every layer waits on its activation; there the platform's
// tanhf calls, which overlap each other, beat the activation lanes' longer
// chain, so the general form keeps them.
template <bool kSettle>
void dyn_array_step(LayerArray& a, const float* input, std::size_t width, float x) noexcept {
  array_step<0, 0, 0, 0, kSettle>(a, input, width, x, a.z.data(), a.dot.data(), a.mapped.data(), false);
}
}  // namespace

void WaveNetDyn::process(std::span<const float> input, std::span<float> output) noexcept {
  for (std::size_t t = 0; t < input.size(); ++t) {
    float x = input[t];
    dyn_array_step<false>(p_.array0, &x, 1, x);
    dyn_array_step<false>(p_.array1, p_.array0.layer_out.data(), p_.array0.channels, x);
    float s = 0.0f;
    for (std::size_t j = 0; j < head_terms_; ++j) s = s + p_.array0.head_out[j];
    output[t] = p_.head_scale * (s + p_.array1.head_out[0]);
  }
}

void WaveNetDyn::prewarm(std::size_t) noexcept {
  float x = 0.0f;
  dyn_array_step<true>(p_.array0, &x, 1, x);
  dyn_array_step<true>(p_.array1, p_.array0.layer_out.data(), p_.array0.channels, x);
}

void WaveNetDyn::reset() noexcept {
  clear_array(p_.array0);
  clear_array(p_.array1);
  prewarm(0);
}

}  // namespace quiravo::fx::nam_inference
