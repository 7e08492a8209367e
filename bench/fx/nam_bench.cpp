// Amp-model runners: the real-time multiple on one core at 48 kHz (seconds of
// audio per second of CPU) of every WaveNet preset, a general-form WaveNet and
// LSTMs of several sizes, each shown beside the arithmetic it does per sample
// (multiply-adds and tanh evaluations), so a slow runner stands out against the
// work it has to do. Goal: the Standard preset at least 8x real time. The
// Standard preset and the fixed LSTMs also run with the activation one tanhf
// call at a time, the peer of the eight-lane activation that gives the same
// bits; the LSTMs' goal is at least twice the real-time multiple they had with
// tanhf alone (16.4x for 1x16, 6.2x for 2x16 when measured).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "quiravo-fx/nam-inference/src/models/lstm.h"
#include "quiravo-fx/nam-inference/src/models/tanh_lanes.h"

namespace {

using namespace quiravo::fx::nam_inference;

std::vector<float> weights(std::size_t n) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.2f, 0.2f);
  std::vector<float> w(n);
  for (float& v : w) v = d(rng);
  return w;
}

struct Arrays {
  std::uint64_t channels, head, kernel;
  std::vector<std::uint64_t> d0, d1;
};

NamModelData wavenet(const Arrays& a) {
  NamModelData d;
  d.architecture = "WaveNet";
  for (int k = 0; k < 2; ++k) {
    NamLayerConfig l;
    l.channels = k == 0 ? a.channels : a.head;
    l.head_size = k == 0 ? a.head : 1;
    l.kernel_size = a.kernel;
    l.dilations = k == 0 ? a.d0 : a.d1;
    l.head_bias = k == 1;
    d.config.layers.push_back(l);
  }
  const std::uint64_t C = a.channels, H = a.head, K = a.kernel;
  const std::uint64_t n = C + a.d0.size() * (C * C * K + 3 * C + C * C) + C * H + C * H +
                          a.d1.size() * (H * H * K + 3 * H + H * H) + H + 1 + 1;
  d.weights = weights(n);
  return d;
}

// Multiply-adds and tanh evaluations per sample.
std::pair<double, double> wavenet_work(const Arrays& a) {
  auto array = [&](double in, double C, double H, double layers) {
    return std::pair<double, double>{in * C + layers * (C * C * a.kernel + C + C * C) + C * H, layers * C};
  };
  const auto [m0, t0] = array(1, a.channels, a.head, a.d0.size());
  const auto [m1, t1] = array(a.channels, a.head, 1, a.d1.size());
  return {m0 + m1, t0 + t1};
}

void run(benchmark::State& state, NamModelPtr model, std::pair<double, double> work) {
  std::vector<float> in(4096), out(4096);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = 0.3f * std::sin(0.01f * static_cast<float>(i));
  model->reset();
  for (auto _ : state) {
    model->process(in, out);
    benchmark::DoNotOptimize(out.data());
  }
  const double samples = static_cast<double>(state.iterations()) * static_cast<double>(in.size());
  state.counters["x_realtime"] = benchmark::Counter(samples / 48000.0, benchmark::Counter::kIsRate);
  state.counters["madds_per_sample"] = work.first;
  state.counters["tanh_per_sample"] = work.second;
  state.counters["Gmadds_per_s"] = benchmark::Counter(samples * work.first * 1e-9, benchmark::Counter::kIsRate);
}

NamModelPtr build(const NamModelData& d) {
  std::FILE* keep = stdout;
  (void)keep;
  auto m = build_model(d);
  if (!m) std::fprintf(stderr, "%s\n", m.error().message.c_str());
  return std::move(*m);
}

const std::vector<std::uint64_t> kD10{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
const std::vector<std::uint64_t> kD7{1, 2, 4, 8, 16, 32, 64};
const std::vector<std::uint64_t> kD13{128, 256, 512, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512};

void wavenet_case(benchmark::State& state, Arrays a, bool general) {
  NamModelData d = wavenet(a);
  if (general) d.config.layers[1].head_bias.reset();  // no preset match: the general form
  run(state, build(d), wavenet_work(a));
}

void wavenet_platform_tanh(benchmark::State& state, Arrays a) {
  activation::set_tanh_lanes(false);
  NamModelPtr model = build(wavenet(a));
  activation::set_tanh_lanes(true);
  run(state, std::move(model), wavenet_work(a));
}

void lstm_case(benchmark::State& state, std::uint64_t L, std::uint64_t H, bool lanes = true) {
  NamModelData d;
  d.architecture = "LSTM";
  d.config.num_layers = L;
  d.config.hidden_size = H;
  d.weights = weights(*lstm_weight_count(L, H));
  double madds = 0.0;
  for (std::uint64_t k = 0; k < L; ++k) madds += 4.0 * H * ((k == 0 ? 1 : H) + H);
  activation::set_tanh_lanes(lanes);
  NamModelPtr model = build(d);
  activation::set_tanh_lanes(true);
  run(state, std::move(model), {madds + H, 5.0 * H * L});
}

BENCHMARK_CAPTURE(wavenet_case, Standard, Arrays{16, 8, 3, kD10, kD10}, false);
BENCHMARK_CAPTURE(wavenet_platform_tanh, Standard_scalar_tanhf, Arrays{16, 8, 3, kD10, kD10});
BENCHMARK_CAPTURE(wavenet_case, Standard_general_form, Arrays{16, 8, 3, kD10, kD10}, true);
BENCHMARK_CAPTURE(wavenet_case, Lite, Arrays{12, 6, 3, kD7, kD13}, false);
BENCHMARK_CAPTURE(wavenet_case, Feather, Arrays{8, 4, 3, kD7, kD13}, false);
BENCHMARK_CAPTURE(wavenet_case, Nano, Arrays{4, 2, 3, kD7, kD13}, false);
BENCHMARK_CAPTURE(lstm_case, 1x8, 1, 8);
BENCHMARK_CAPTURE(lstm_case, 1x16, 1, 16);
BENCHMARK_CAPTURE(lstm_case, 1x16_scalar_tanhf, 1, 16, false);
BENCHMARK_CAPTURE(lstm_case, 1x24, 1, 24);
BENCHMARK_CAPTURE(lstm_case, 2x16, 2, 16);
BENCHMARK_CAPTURE(lstm_case, 2x16_scalar_tanhf, 2, 16, false);
BENCHMARK_CAPTURE(lstm_case, 3x8_general_form, 3, 8);

}  // namespace
