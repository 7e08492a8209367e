/*
 * Holds the process-wide meter block and the chain entry points; processing only marks the chain
 * active, and reset depends on that flag.
 */
#include "synth/synth_engine.h"

namespace quiravo::synth {

SynthMeterBlock& synth_meter_block() {
  static SynthMeterBlock block;
  return block;
}

void publish_zero_meters(SynthFxChain& chain) {
  SynthMeterBlock& block = synth_meter_block();
  // The sequence moves once before and once after the stores, so a reader comparing it around its
  // own reads can tell a write overlapped.
  block.sequence.fetch_add(1, std::memory_order_acq_rel);
  for (auto& value : block.values) value.store(0.0f, std::memory_order_relaxed);
  chain.meters.fill(0.0f);
  block.sequence.fetch_add(1, std::memory_order_release);
}

SynthFxChain synth_fx_new(float sample_rate) {
  SynthFxChain chain;
  chain.sample_rate = sample_rate;
  chain.duck.sample_rate = sample_rate;
  return chain;
}

void update_synth_fx_chain(SynthFxChain&, const SynthParams&) {}

void synth_fx_snap_params(SynthFxChain&) {}

void synth_fx_update_controls(SynthFxChain& chain, std::uint64_t, std::uint8_t, std::uint8_t, bool gate) {
  chain.last_gate = gate;
}

void synth_fx_process(SynthFxChain& chain, std::span<float>) { chain.active = true; }

void synth_fx_reset(SynthFxChain& chain) {
  ++chain.reset_calls;
  // Every call is counted, but the meters drop to -100 only if processing ran since the last
  // reset.
  if (!chain.active) return;
  chain.active = false;
  chain.meters.fill(-100.0f);
}

}  // namespace quiravo::synth
