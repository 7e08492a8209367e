// The two band-limited table sets of the synth oscillators (sawtooth and
// triangle): 40 tables a quarter octave apart from 20 Hz, each holding only the
// harmonics of its fundamental that stay below 22 kHz. Built once by whichever
// thread asks first, published with a compare-and-swap, then shared read-only
// for the life of the process.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace quiravo::synth {

inline constexpr std::size_t kWavetableCount = 40;
inline constexpr float kWavetableLowestHz = 20.0f;

struct Wavetable {
  float fundamental = 0.0f;
  std::uint32_t mask = 0;  // length - 1; the length is a power of two
  // length + 3 samples: one wrapped sample before index 0 and two after the
  // end, so the four-point read never wraps an index.
  std::vector<float> samples;
};

struct WavetableSet {
  std::array<Wavetable, kWavetableCount> tables;
};

enum class WavetableKind : std::uint8_t { Saw, Triangle };

// The shared set of a kind; builds and publishes it on first use (allocates
// then, so the start-up warms both before any voice plays). Any thread.
const WavetableSet& wavetable_set(WavetableKind kind);

// Builds a fresh, unpublished set (the work of a first use; allocates). Any thread.
std::unique_ptr<WavetableSet> build_wavetable_set(WavetableKind kind);

// Builds both sets now. Any thread; the start-up calls it before the audio
// engine starts so that no note start builds a set under the voice manager's lock.
void warm_synth_wavetables();

struct WavetableRead {
  float value = 0.0f;
  std::uint64_t hint = 0;
};

// Which two tables a read at `freq` blends, and how: `first` weighs 1 - blend,
// `second` blend. Both indexes stay below kWavetableCount. `pair` is the index
// i with fundamental(i) <= freq < fundamental(i + 1), the hint of the next read.
struct WavetablePick {
  std::size_t first = 0;
  std::size_t second = 0;
  float blend = 0.0f;
  std::uint64_t pair = 0;
};
WavetablePick wavetable_pick(float freq, std::uint64_t hint);

// The band-limited value at `phase` (0..1) for a tone of `freq` Hz: the two
// tables just above the one whose fundamental lies below `freq`, blended by
// where `freq` sits between the fundamentals. `hint` is the pair index of the
// previous read. Real-time safe.
WavetableRead wavetable_read(const WavetableSet& set, std::uint64_t hint, float freq, float phase);

}  // namespace quiravo::synth
