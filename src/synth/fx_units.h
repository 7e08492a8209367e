// FreeverbChannel: one channel of a Schroeder-Moorer reverberator in the
// Freeverb arrangement (eight damped feedback combs in parallel, four all-passes
// in series) with the classic 44.1 kHz tunings scaled to the running rate. The
// synth effects chain runs two of them; the voice engine's release and melody
// reverbs run more.
// Building allocates (any non-audio thread); ticking and clearing allocate
// nothing and may run on the audio thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace quiravo::synth {

struct FreeverbComb {
  std::vector<float> buffer;  // length >= 1
  std::uint64_t position = 0;
  float feedback = 0.0f;
  float filter_state = 0.0f;
  float damp1 = 0.4f;
  float damp2 = 0.6f;
};

struct FreeverbAllpass {
  std::vector<float> buffer;  // length >= 1
  std::uint64_t position = 0;
  float feedback = 0.5f;
};

struct FreeverbChannel {
  static constexpr std::size_t kCombs = 8;
  static constexpr std::size_t kAllpasses = 4;
  std::array<FreeverbComb, kCombs> combs;
  std::array<FreeverbAllpass, kAllpasses> allpasses;
  float sample_rate = 0.0f;
  // The value the combs' damping pair was set from (damp1 = damping, damp2 = 1 - damping).
  float damping = 0.4f;
};

inline constexpr std::array<std::uint32_t, FreeverbChannel::kCombs> kFreeverbCombTunings = {
    1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
inline constexpr std::array<std::uint32_t, FreeverbChannel::kAllpasses> kFreeverbAllpassTunings = {556, 441, 341,
                                                                                                     225};

// A filter length for a base tuning, a stereo spread and a rate: floor(rate/44100 * (base + spread)), at least 1.
std::size_t freeverb_length(std::uint32_t base, std::uint64_t spread, float sample_rate);

// The feedback with which a comb of `length` samples decays by 60 dB in `t60`
// seconds, never above 0.98.
float freeverb_comb_feedback(std::size_t length, float sample_rate, float t60);

// A channel with zeroed buffers, comb feedbacks for a 2 s decay, damping 0.4 and all-pass feedback 0.5.
FreeverbChannel freeverb_channel_new(std::uint64_t spread, float sample_rate);

// One output sample for the input `x`.
float freeverb_channel_tick(FreeverbChannel& channel, float x);

// Sets every comb's feedback for a decay of `t60` seconds.
void freeverb_set_decay(FreeverbChannel& channel, float t60);

// Sets the channel's damping and every comb's damping pair from it.
void freeverb_set_damping(FreeverbChannel& channel, float damping);

// Zeroes every buffer and comb filter state; positions stay.
void freeverb_clear(FreeverbChannel& channel);

}  // namespace quiravo::synth
