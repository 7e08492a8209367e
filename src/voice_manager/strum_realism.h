// Strum realism: the small deterministic random processes with which note start
// varies what a sampled instrument plays: which recorded variant answers (round
// robin with occasional borrowing of a neighbouring note's recording), which
// tuning group of variants a note uses, accents on fast repeats, and gain and
// tone-colour wobble. Every state is seeded from the instrument's identity
// (and note and layer), so a performance replays identically from a fresh start.
// Plain functions on states kept in the voice manager; any thread holding it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/tone_id.h"

namespace quiravo::voice_manager {

inline constexpr std::uint64_t kGoldenGamma = 0x9E3779B97F4A7C15ull;
inline constexpr std::uint64_t kScrambleMul = 0x2545F4914F6CDD1Dull;

// A 64-bit xorshift generator; every draw takes one step first.
struct Xorshift {
  std::uint64_t x;
  std::uint64_t step() {
    x ^= x >> 12;
    x ^= x << 25;
    x ^= x >> 27;
    return x;
  }
  std::uint64_t scrambled() { return step() * kScrambleMul; }
  float uniform() { return static_cast<float>(scrambled() >> 40) / 16777216.0f; }
  std::uint64_t third() { return scrambled() % 3; }
  bool coin() { return (step() & 1) != 0; }
};

// The instrument index that seeds the states: the first wire id whose tone has
// the tone's kind (0 when none below 256); a custom instrument's own index.
std::uint64_t instrument_index(const catalogue::ToneId& tone);

struct AccentState {
  std::uint64_t x = 1;
  std::uint32_t count_a = 0;
  std::uint32_t count_b = 0;
  std::uint32_t period_a = 3;
  std::uint32_t period_b = 6;
  bool cooldown = false;
};
AccentState accent_state(std::uint64_t instrument);
// 0 plain, 255 one layer softer, 1 one layer louder.
std::uint8_t accent_step(AccentState& state);
// A note that is no repeat starts the counting again.
void accent_reset(AccentState& state);

inline constexpr std::uint8_t kSourceOwn = 0;
inline constexpr std::uint8_t kSourceAbove = 1;
inline constexpr std::uint8_t kSourceBelow = 2;
inline constexpr std::uint8_t kSourceNone = 3;

struct VariationState {
  std::uint64_t seed = 0;
  std::uint64_t x = 1;
  std::uint64_t counter_above = 0;
  std::uint64_t counter_below = 0;
  std::uint64_t counter_own = 0;
  std::uint32_t run = 0;
  std::uint8_t last_direction = 0;  // 0 never borrowed, 1 from above, 255 from below
  std::uint8_t last_source = kSourceNone;
};
VariationState variation_state(std::uint64_t instrument, std::uint8_t note, std::uint64_t layer);

// Positions into a variant list, by root note against the played note.
struct RootPartition {
  std::vector<std::size_t> own;
  std::vector<std::size_t> above;
  std::vector<std::size_t> below;
};
RootPartition partition_by_root(std::span<const std::uint8_t> roots, std::uint8_t note);

// One tuning group of the own variants (positions into the own list, ascending).
std::vector<std::size_t> split_tuning_groups(std::span<const std::int32_t> offsets, bool prefer_in_tune,
                                             std::uint64_t seed);

std::uint8_t choose_variation_source(VariationState& state, std::size_t own, std::size_t above, std::size_t below);

// A position in the variant list; `chosen` are positions into partition.own.
std::size_t pick_variant(VariationState& state, const RootPartition& partition, std::span<const std::size_t> chosen);

struct GainVariationState {
  std::uint64_t x = 1;
  std::uint8_t calm = 0;
};
GainVariationState gain_variation_state(std::uint64_t instrument);
// dB; note start multiplies the voice gain by 10^(dB/20).
float gain_variation_step(GainVariationState& state);

struct AmgState {
  std::uint64_t x = 1;
  std::unordered_map<std::string, std::uint8_t> last_step;  // by sample name
};
AmgState amg_state(std::uint64_t instrument);
// dB (0 or negative) added to the voice's tone colour; changes the level of
// each replay of one recording so repeats never sound machine-gunned.
float amg_step(AmgState& state, std::string_view sample_name);

}  // namespace quiravo::voice_manager
