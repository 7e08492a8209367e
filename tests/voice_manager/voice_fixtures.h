// Samples and voices built in memory for the voice engine's tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <memory>
#include <numbers>
#include <vector>

#include "file_access/loaded_sample.h"
#include "voice_manager/voice.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager::fixtures {

using file_access::LoadedSample;
using file_access::SampleBuffer;
using file_access::SharedSample;

inline std::vector<float> sine(double hz, double rate, std::size_t frames, double amplitude = 0.5) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * static_cast<double>(i) / rate));
  }
  return out;
}

inline std::vector<std::int16_t> to_i16(const std::vector<float>& in) {
  std::vector<std::int16_t> out(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) out[i] = static_cast<std::int16_t>(std::lround(in[i] * 32767.0f));
  return out;
}

inline std::shared_ptr<LoadedSample> mono_sample(std::vector<float> frames, std::uint32_t rate = 48000) {
  auto s = std::make_shared<LoadedSample>();
  s->left = SampleBuffer::from_f32(std::move(frames));
  s->sample_rate = rate;
  return s;
}

inline std::shared_ptr<LoadedSample> constant_sample(std::size_t frames, float value = 0.25f) {
  return mono_sample(std::vector<float>(frames, value));
}

// A sampled voice at full gain, started now, as note start leaves one.
inline Voice sample_voice(SharedSample sample, float rate = 1.0f) {
  Voice v;
  v.mode = kModeSample;
  v.sample = std::move(sample);
  v.rate = rate;
  v.gain = 1.0f;
  v.loop_filter_mode = kLoopFilterOff;
  v.started_at = Clock::now();
  v.tone = catalogue::ToneId{catalogue::ToneKind::Piano, 0};
  v.note = 60;
  return v;
}

// A looping stereo sine of `frames` frames whose loop starts a quarter in and
// ends 2,000 frames before the end, with a crossfade of `crossfade` frames.
inline std::shared_ptr<LoadedSample> looping_stereo(double hz, std::size_t frames, std::uint32_t crossfade) {
  auto s = mono_sample(sine(hz, 48000.0, frames, 0.2));
  s->right = SampleBuffer::from_f32(sine(hz * 1.01, 48000.0, frames, 0.2));
  s->loop = std::make_pair(static_cast<std::uint32_t>(frames / 4), static_cast<std::uint32_t>(frames - 2000));
  s->loop_crossfade = crossfade;
  return s;
}

// A sampled voice with every filter on: loop decay, darkening, six loop EQ
// bands, the brightness shelf and a tail ring; the i-th of a set gets its own
// rate, balance, stream and note.
inline Voice shaped_voice(SharedSample sample, int i) {
  Voice v = sample_voice(std::move(sample), static_cast<float>(std::pow(2.0, (i % 24 - 12) / 12.0)));
  v.loop_filter_mode = kLoopFilterOn;
  v.loop_gain_decay = 0.995f;
  v.tail_gain = 0.95f;
  v.darken_on = true;
  v.darken_cutoff = 6000.0f;
  v.eq_settings.count = 6;
  v.eq_settings.freqs = {250.0f, 600.0f, 1100.0f, 2300.0f, 4100.0f, 7900.0f};
  v.eq_settings.db_per_loop = {1.0f, 1.5f, 1.0f, 2.0f, 1.0f, 1.5f};
  v.eq_settings.bandwidth = 180.0f;
  v.shelf_on = true;
  v.shelf = design_brightness_shelf(-3.0, 48000.0);
  v.tail_ring.data.assign(7200, 0.0f);
  v.balance = static_cast<float>((i % 7) - 3) / 10.0f;
  v.stream = static_cast<std::uint8_t>(i % 3);
  v.note = static_cast<std::uint8_t>(36 + i % 60);
  return v;
}

// Puts `v` in the first idle slot; its index.
inline std::size_t place(VoiceManager& vm, Voice v) {
  for (std::size_t i = 0; i < vm.voices.size(); ++i) {
    if (vm.voices[i].is_idle()) {
      vm.voices[i] = std::move(v);
      return i;
    }
  }
  vm.voices.push_back(std::move(v));
  return vm.voices.size() - 1;
}

// Both synth chains with every section off (the default patch has reverb),
// so a layer's voices reach its stream unchanged.
inline void dry_synth_chains(VoiceManager& vm) {
  synth::SynthParams dry;
  dry.reverb_enabled = false;
  for (synth::SynthFxChain& chain : vm.synth_fx) {
    synth::update_synth_fx_chain(chain, dry);
    synth::synth_fx_snap_params(chain);
  }
}

// Left channel of stream `k` over the last block.
inline std::vector<float> left_of(const VoiceManager& vm, std::size_t k) {
  std::vector<float> out;
  for (std::size_t i = 0; i < vm.last_block_frames; ++i) out.push_back(vm.stream_buffers[k][2 * i]);
  return out;
}

// Renders `frames` in blocks of `block` and collects stream k's left channel.
inline std::vector<float> render_left(VoiceManager& vm, std::size_t frames, std::size_t k = 0, std::size_t block = 512) {
  std::vector<float> out;
  while (out.size() < frames) {
    const std::size_t n = std::min(block, frames - out.size());
    vm.render_block(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(vm.stream_buffers[k][2 * i]);
  }
  return out;
}

}  // namespace quiravo::voice_manager::fixtures
