// What the voice engine uses of the synthesizer: the synth part of a voice
// (synth_voice.h), one synth layer's effects chain, and the operations on them.
// Until the effects chain is built, a chain passes its audio through unchanged.
// Every operation here is real-time safe except where noted: no allocation,
// no lock, no I/O.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

#include "synth/synth_params.h"
#include "synth/synth_voice.h"

namespace quiravo::synth {

// The chord-change duck of a chain.
struct ChainDuck {
  float base_level = 1.0f;
  float length_secs = 0.0f;
  float sample_rate = 48000.0f;
  std::uint32_t counter = 0;  // samples
  bool cap = false;
  std::uint32_t cap_samples = 0;
  float level = 1.0f;
};

struct SynthFxChain {
  float sample_rate = 48000.0f;
  std::array<float, 4> activity{};
  ChainDuck duck;
  std::uint8_t per_block_controls = 0;  // bit 0: call synth_fx_update_controls every block
  std::uint8_t meter_publish = 0;       // 1: this chain publishes its meters
  std::array<float, 8> meters{};
  bool active = false;  // processed since the last reset
  std::uint64_t reset_calls = 0;  // synth_fx_reset calls, for the render's tests
  bool last_gate = false;
};

// Layer 0's published meters, read by the synth meter command with the
// sequence counter (odd while a writer is inside).
struct SynthMeterBlock {
  std::atomic<std::uint32_t> sequence{0};
  std::array<std::atomic<float>, 8> values{};
};
SynthMeterBlock& synth_meter_block();

// Writes zeros into the published block and the chain's own meters. Audio thread.
void publish_zero_meters(SynthFxChain& chain);

// Builds a chain for a rate (allocates; not on the audio thread).
SynthFxChain synth_fx_new(float sample_rate);
void update_synth_fx_chain(SynthFxChain& chain, const SynthParams& params);
void synth_fx_snap_params(SynthFxChain& chain);
void synth_fx_update_controls(SynthFxChain& chain, std::uint64_t frames, std::uint8_t mod_wheel,
                              std::uint8_t pressure, bool gate);
void synth_fx_process(SynthFxChain& chain, std::span<float> interleaved);
void synth_fx_reset(SynthFxChain& chain);

}  // namespace quiravo::synth
