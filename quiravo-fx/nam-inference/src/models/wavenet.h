// The two WaveNet amp models: WaveNetFixed, one form per preset geometry with
// every size a compile-time constant, and WaveNetDyn, the general form with
// sizes from the model file. Both run the kernels of wavenet_layers.h sample by
// sample and give the same bits for the same weights; the builders are in
// loader/dispatcher.h.
//
// Threads: see nam_model.h. process, prewarm and reset allocate nothing.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "quiravo-fx/nam-inference/src/models/nam_model.h"
#include "quiravo-fx/nam-inference/src/models/wavenet_layers.h"

namespace quiravo::fx::nam_inference {

enum class WaveNetPreset : std::uint8_t { Standard = 0, Lite = 1, Feather = 2, Nano = 3 };

std::string_view preset_name(WaveNetPreset preset);

struct PresetGeometry {
  std::size_t channels;   // array 0; array 1 takes its head size
  std::size_t head_size;  // array 0
  std::size_t layers0;
  std::size_t layers1;
};
PresetGeometry preset_geometry(WaveNetPreset preset);

// The parts a builder fills: two arrays and the head scale.
struct WaveNetParts {
  wavenet::LayerArray array0;
  wavenet::LayerArray array1;
  float head_scale = 0.0f;
};

// A fixed-size model for the preset's geometry; the parts must have the
// preset's sizes (the builder guarantees it). It runs an AVX2 build of its
// loops when the processor has AVX2; both builds give the same bits.
NamModelPtr make_wavenet_fixed(WaveNetPreset preset, WaveNetParts parts);

// For tests and benchmarks: whether fixed models built from now on may use the
// AVX2 build (it is still used only where the processor has AVX2). Any thread.
void set_wavenet_avx(bool on);

class WaveNetDyn final : public NamModel {
 public:
  WaveNetDyn(WaveNetParts parts, std::size_t head_terms);
  void process(std::span<const float> input, std::span<float> output) noexcept override;
  void prewarm(std::size_t n) noexcept override;
  void reset() noexcept override;

 private:
  WaveNetParts p_;
  std::size_t head_terms_;
};

}  // namespace quiravo::fx::nam_inference
