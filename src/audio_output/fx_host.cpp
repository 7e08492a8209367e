#include "audio_output/fx_host.h"

#include <cmath>
#include <thread>

namespace quiravo::audio_output {

void ByteLock::lock_contended() noexcept {
  // A short spin first: the render thread holds the lock for well under a
  // millisecond, so parking is rarely needed.
  for (int i = 0; i < 64; ++i) {
    std::uint8_t expected = 0;
    if (state_.compare_exchange_weak(expected, 1, std::memory_order_acquire)) return;
  }
  // Mark the lock contended, so its release wakes us, and park until it does.
  while (state_.exchange(2, std::memory_order_acquire) != 0) state_.wait(2, std::memory_order_relaxed);
}

FxHost::FxHost() {
  const std::uint32_t len = fx::smoothed_param::standard_ramp_len(sample_rate);
  for (auto& ramp : stream_ramps) ramp = fx::smoothed_param::SmoothedParam(1.0f, len);
}

FxShared FxShared::create() { return FxShared(std::make_shared<Block>()); }

void set_start_bypass(FxShared& fx) {
  auto host = fx.lock();
  for (std::size_t s = 0; s < fx::kStageCount; ++s) fx::chain::fx_set_bypass(host->effects, s, kStartBypass[s]);
}

Result<fx::chain::FxRetired> retime_fx_host(FxHost& host, float sample_rate) {
  host.sample_rate = sample_rate;
  auto retired = fx::chain::fx_retime(host.effects, sample_rate);
  host.wake();
  return retired;
}

float stream_target_gain(const FxHost& host, std::size_t stream) noexcept {
  return std::pow(10.0f, (host.stream_gain_db[stream] + host.stream_trim_db[stream]) / 20.0f);
}

}  // namespace quiravo::audio_output
