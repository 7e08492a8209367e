// The per-block audio host as a share of one core at 48 kHz and 256 frames:
// an idle block (no voices, chains asleep), and a busy one with 32 sounding
// voices, every stage of both chains on, a 3 s reverb response, a 4096-tap
// cabinet and a Standard amp model. The counter "core_share" is the processor
// time of a block over its real-time length; the goal for the busy block is
// under 0.25, printed beside it as "goal".
#include <benchmark/benchmark.h>

#include <time.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio_output/audio_engine.h"
#include "common/denormals.h"
#include "quiravo-fx/nam-inference/src/loader/dispatcher.h"
#include "support/nam_fixtures.h"
#include "voice_manager/voice_fixtures.h"

namespace {

using namespace quiravo;
constexpr std::size_t kFrames = 256;

// A Standard amp model (the largest preset) with seeded weights, built as a
// loaded file would be.
fx::nam_inference::NamModelPtr standard_model() {
  const auto arrays = nam_fixture::preset_arrays(16);
  auto model = fx::nam_inference::build_model(
      nam_fixture::wavenet_data(arrays, nam_fixture::seeded_weights(nam_fixture::wavenet_weights(arrays), 7)));
  return model ? std::move(*model) : nullptr;
}

std::vector<float> decaying_noise(std::size_t frames) {
  std::vector<float> out(frames);
  std::uint32_t seed = 99;
  for (std::size_t i = 0; i < frames; ++i) {
    seed ^= seed << 13;
    seed ^= seed >> 17;
    seed ^= seed << 5;
    out[i] = static_cast<float>((seed / 4294967296.0 - 0.5) * std::exp(-static_cast<double>(i) / 30000.0));
  }
  return out;
}

// Processor time of the whole process (a unit working on a thread of its own
// counts too), so a machine busy with other work does not inflate the share.
double process_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

constexpr double kBusyGoal = 0.25;

void run(benchmark::State& state, audio_output::CallbackState& host) {
  enable_flush_to_zero();
  std::vector<float> out(2 * kFrames);
  double seconds = 0.0;
  for (auto _ : state) {
    const double start = process_seconds();
    audio_output::audio_data_callback(out, 2, host);
    seconds += process_seconds() - start;
    benchmark::DoNotOptimize(out.data());
  }
  const double block_seconds = static_cast<double>(kFrames) / 48000.0;
  state.counters["core_share"] = seconds / static_cast<double>(state.iterations()) / block_seconds;
}

// Every stage of both chains on, with both responses and a Standard model.
bool load_every_stage(audio_output::CallbackState& host, const std::vector<float>& response) {
  auto model = standard_model();
  if (!model) return false;
  namespace ch = fx::chain;
  auto guard = host.fx.lock();
  auto& effects = guard->effects;
  auto ticket = fx::reverb_slot::reverb_slot_begin_load(effects.reverb);
  auto [l, r] = fx::ir_reverb::make_ir_channel_pair(response, response);
  auto prepared = fx::ir_reverb::ir_reverb_prepare_ir(l, r, ticket->generation, 1.0f, 48000.0f);
  const std::vector<float> cabinet(response.begin(), response.begin() + 4096);
  auto cab = fx::cabinet_ir::cabinet_ir_prepare(cabinet, cabinet, 48000.0f);
  if (!prepared || !cab) return false;
  fx::reverb_slot::reverb_slot_install_ir(effects.reverb, *prepared);
  (void)fx::cabinet_ir::cabinet_ir_install(effects.cabinet, *cab);
  (void)ch::fx_install_nam(effects, std::move(model), 1.0f, 1.0f);
  ch::FxRetired retired;
  ch::fx_set_param(effects, "reverb", "wetness", 0.4f, retired);
  fx::spectrum::spectrum_set_enabled(effects.spectrum_input, true);
  fx::spectrum::spectrum_set_enabled(effects.spectrum_post_eq, true);
  for (std::size_t s = 0; s < fx::kStageCount; ++s) ch::fx_set_bypass(effects, s, false);
  return true;
}

void BM_IdleBlock(benchmark::State& state) {
  audio_output::CallbackState host(voice_manager::new_voice_manager(), audio_output::FxShared::create(),
                                   audio_output::new_tap_channel(), 48000, kFrames);
  host.fx.lock()->idle = true;
  run(state, host);
}
BENCHMARK(BM_IdleBlock);

void BM_BusyBlock(benchmark::State& state) {
  audio_output::CallbackState host(voice_manager::new_voice_manager(), audio_output::FxShared::create(),
                                   audio_output::new_tap_channel(), 48000, kFrames);
  {
    auto vm = host.voices->write();
    auto loop = voice_manager::fixtures::looping_stereo(220.0, 6000, 300);
    for (int i = 0; i < 32; ++i) voice_manager::fixtures::place(*vm, voice_manager::fixtures::shaped_voice(loop, i));
  }
  const std::vector<float> response = decaying_noise(3 * 48000);
  if (!load_every_stage(host, response)) {
    state.SkipWithError("could not build the responses or the model");
    return;
  }
  run(state, host);
  state.counters["goal"] = kBusyGoal;
}
BENCHMARK(BM_BusyBlock);

}  // namespace

