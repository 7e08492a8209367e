/*
 * Builds and runs a Freeverb-style reverb channel. Parallel feedback combs, each with a one-pole
 * lowpass in its loop, are averaged and then passed through a series of allpasses. Line lengths
 * are the 44.1 kHz tunings plus `spread`, scaled to the rate. Comb feedback comes from a target
 * decay time, and damping sets the loop filter. The decay and damping setters only change
 * coefficients, and clearing only zeroes the stored signal.
 */
#include "synth/fx_units.h"

#include <algorithm>
#include <cmath>

namespace quiravo::synth {
namespace {

// Long silent tails would otherwise decay into subnormal numbers, which are
// slow on most processors.
inline float flush_tiny(float v) { return std::fabs(v) < 1e-25f ? 0.0f : v; }

}  // namespace

std::size_t freeverb_length(std::uint32_t base, std::uint64_t spread, float sample_rate) {
  // For example, a base of 1000 plus a spread of 23 at 48 kHz gives floor(1113.47) = 1113 samples.
  const double length = std::floor(static_cast<double>(sample_rate) / 44100.0 * static_cast<double>(base + spread));
  // A zero, negative or NaN rate still yields a one-sample line, so the read position always has a
  // slot.
  if (!(length >= 1.0)) return 1;
  return static_cast<std::size_t>(length);
}

float freeverb_comb_feedback(std::size_t length, float sample_rate, float t60) {
  const double exponent = -3.0 * static_cast<double>(length) / (static_cast<double>(sample_rate) * t60);
  const double feedback = std::pow(10.0, exponent);
  // NaN arises only when length and rate x t60 are both 0; that comb is then silenced.
  if (std::isnan(feedback)) return 0.0f;
  return static_cast<float>(std::min(feedback, 0.98));
}

FreeverbChannel freeverb_channel_new(std::uint64_t spread, float sample_rate) {
  FreeverbChannel channel;
  channel.sample_rate = sample_rate;
  for (std::size_t i = 0; i < FreeverbChannel::kCombs; ++i) {
    FreeverbComb& comb = channel.combs[i];
    comb.buffer.assign(freeverb_length(kFreeverbCombTunings[i], spread, sample_rate), 0.0f);
    // A new channel starts with a 2 s decay and 0.4 damping, and every line is zeroed.
    comb.feedback = freeverb_comb_feedback(comb.buffer.size(), sample_rate, 2.0f);
  }
  for (std::size_t i = 0; i < FreeverbChannel::kAllpasses; ++i) {
    channel.allpasses[i].buffer.assign(freeverb_length(kFreeverbAllpassTunings[i], spread, sample_rate), 0.0f);
  }
  freeverb_set_damping(channel, 0.4f);
  return channel;
}

float freeverb_channel_tick(FreeverbChannel& channel, float x) {
  float sum = 0.0f;
  for (FreeverbComb& comb : channel.combs) {
    const float out = comb.buffer[comb.position];
    comb.filter_state = flush_tiny(out * comb.damp2 + comb.filter_state * comb.damp1);
    // The comb's oldest sample is read before its slot is overwritten with the input plus the
    // fed-back filtered value, giving a delay of the full buffer length.
    comb.buffer[comb.position] = flush_tiny(x + comb.feedback * comb.filter_state);
    if (++comb.position >= comb.buffer.size()) comb.position = 0;
    sum += out;
  }
  float y = sum / static_cast<float>(FreeverbChannel::kCombs);
  for (FreeverbAllpass& allpass : channel.allpasses) {
    const float b = allpass.buffer[allpass.position];
    allpass.buffer[allpass.position] = flush_tiny(y + b * allpass.feedback);
    if (++allpass.position >= allpass.buffer.size()) allpass.position = 0;
    // Each allpass outputs the delayed value minus its input.
    y = b - y;
  }
  return y;
}

void freeverb_set_decay(FreeverbChannel& channel, float t60) {
  for (FreeverbComb& comb : channel.combs) {
    comb.feedback = freeverb_comb_feedback(comb.buffer.size(), channel.sample_rate, t60);
  }
}

void freeverb_set_damping(FreeverbChannel& channel, float damping) {
  channel.damping = damping;
  for (FreeverbComb& comb : channel.combs) {
    comb.damp1 = damping;
    // Damping 0 passes the comb output unfiltered; damping 1 freezes the filter state.
    comb.damp2 = 1.0f - damping;
  }
}

// Positions are not rewound, but with zeroed lines the channel is silent whatever they hold.
void freeverb_clear(FreeverbChannel& channel) {
  for (FreeverbComb& comb : channel.combs) {
    std::fill(comb.buffer.begin(), comb.buffer.end(), 0.0f);
    comb.filter_state = 0.0f;
  }
  for (FreeverbAllpass& allpass : channel.allpasses) std::fill(allpass.buffer.begin(), allpass.buffer.end(), 0.0f);
}

}  // namespace quiravo::synth
