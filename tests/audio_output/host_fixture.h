// A render callback state over a fresh voice manager and effects host at
// 48 kHz, with the start-up fade already done, and helpers that drive the
// effects half of the block with streams the test writes.
#pragma once

#include <cmath>
#include <numbers>
#include <vector>

#include "audio_output/audio_engine.h"
#include "quiravo-fx/src/chain.h"

namespace quiravo::audio_output::testing {

inline CallbackState make_state(std::size_t block_frames = 256) {
  CallbackState state(voice_manager::new_voice_manager(), FxShared::create(), new_tap_channel(), 48000, block_frames);
  state.buffers.fade_gain = 1.0f;
  state.buffers.fade_in_pos = state.buffers.fade_in_len;
  return state;
}

inline void bypass_all(FxShared& fx) {
  auto host = fx.lock();
  for (std::size_t s = 0; s < fx::kStageCount; ++s) fx::chain::fx_set_bypass(host->effects, s, true);
}

// A stereo sine, interleaved, continuing from frame `start`.
inline std::vector<float> stereo_sine(double hz, float amplitude, std::size_t frames, std::size_t start = 0,
                                      float right_scale = 1.0f) {
  std::vector<float> out(2 * frames);
  for (std::size_t j = 0; j < frames; ++j) {
    const double t = static_cast<double>(start + j) / 48000.0;
    const float v = amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * hz * t));
    out[2 * j] = v;
    out[2 * j + 1] = v * right_scale;
  }
  return out;
}

// Runs the effects half for `frames` with the given stream contents (missing
// streams silent); returns the device buffer.
inline std::vector<float> run_effects(CallbackState& state, const std::vector<std::vector<float>>& streams,
                                      std::size_t frames, std::size_t channels = 2) {
  state.buffers.reserve_frames(frames);
  for (std::size_t i = 0; i < kStreamCount; ++i) {
    auto& s = state.buffers.streams[i];
    std::fill_n(s.begin(), 2 * frames, 0.0f);
    if (i < streams.size() && !streams[i].empty()) std::copy_n(streams[i].begin(), 2 * frames, s.begin());
  }
  std::vector<float> out(channels * frames, -7.0f);
  host_effects_block(out, channels, frames, state);
  return out;
}

inline float peak(const std::vector<float>& v) {
  float p = 0.0f;
  for (float x : v) p = std::max(p, std::fabs(x));
  return p;
}

}  // namespace quiravo::audio_output::testing
