/*
 * Makes seeded, repeatable choices for strummed playback: when accents fall, which sample variant
 * plays a note, a gain offset and a per-sample step. Each state is seeded from instrument_index's
 * number, and variants also from note and layer. The step functions load the state's word x into a
 * local Xorshift, draw, and store x back, so results follow only from the seed and the order of
 * calls. Variants run partition_by_root, then pick_variant.
 */
#include "voice_manager/strum_realism.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quiravo::voice_manager {

using catalogue::ToneId;

// Dynamic tones use their custom index. Others use the first catalogue id below 256 of the same
// kind, or 0 when none matches, so unmatched kinds share id 0's sequences.
std::uint64_t instrument_index(const ToneId& tone) {
  if (tone.is_dynamic()) return tone.custom_index;
  for (std::uint16_t id = 0; id < 256; ++id) {
    if (catalogue::tone_from_id(id).kind == tone.kind) return id;
  }
  return 0;
}

// The |1 keeps the Xorshift seed nonzero; period_b starts between 6 and 10.
AccentState accent_state(std::uint64_t instrument) {
  AccentState state;
  Xorshift rng{(instrument * kGoldenGamma + 3) | 1};
  state.period_a = 3 + static_cast<std::uint32_t>(rng.third());
  state.period_b = 6 + static_cast<std::uint32_t>(rng.scrambled() % 5);
  state.x = rng.x;
  return state;
}

// Returns 255 when period_a is due, else 1 when period_b is due, else 0; a wins a tie while b
// keeps counting. Counters advance even on the cooldown call after an accent, which returns 0.
// From a fresh state with period_a 4, calls 1 to 3 give 0, call 4 gives 255, and call 5 gives 0
// and leaves count_a at 1.
std::uint8_t accent_step(AccentState& state) {
  ++state.count_a;
  ++state.count_b;
  if (state.cooldown) {
    state.cooldown = false;
    return 0;
  }
  Xorshift rng{state.x};
  std::uint8_t answer = 0;
  if (state.count_a >= state.period_a) {
    state.count_a = 0;
    state.period_a = 3 + static_cast<std::uint32_t>(rng.third());
    state.cooldown = true;
    answer = 255;
  } else if (state.count_b >= state.period_b) {
    state.count_b = 0;
    state.period_b = 6 + static_cast<std::uint32_t>(rng.scrambled() % 5);
    state.cooldown = true;
    answer = 1;
  }
  state.x = rng.x;
  return answer;
}

// Periods and x are kept, so the draw sequence carries on after a reset.
void accent_reset(AccentState& state) {
  state.count_a = 0;
  state.count_b = 0;
  state.cooldown = false;
}

// Unsigned wraparound mixes layer, note and instrument; x is the seed forced odd.
VariationState variation_state(std::uint64_t instrument, std::uint8_t note, std::uint64_t layer) {
  VariationState state;
  state.seed = layer + note * 0x100000001B3ull + instrument * kGoldenGamma + 0xD1B54A32D192ED03ull;
  state.x = state.seed | 1;
  return state;
}

// Positions into roots, each list ascending.
RootPartition partition_by_root(std::span<const std::uint8_t> roots, std::uint8_t note) {
  RootPartition partition;
  for (std::size_t i = 0; i < roots.size(); ++i) {
    if (roots[i] == note) partition.own.push_back(i);
    else if (roots[i] > note) partition.above.push_back(i);
    else partition.below.push_back(i);
  }
  return partition;
}

// Returns, ascending, the indices of one tuning cluster; neighbours in offset order more than 6
// apart start a new one. With several clusters it cuts at the first largest gap and keeps the side
// holding the offset nearest zero (the first side on a tie), or a coin's pick. For offsets {0, 10,
// 3} the gaps are 3 and 7, and preferring in tune returns {0, 2}.
std::vector<std::size_t> split_tuning_groups(std::span<const std::int32_t> offsets, bool prefer_in_tune,
                                             std::uint64_t seed) {
  if (offsets.size() < 2) return offsets.empty() ? std::vector<std::size_t>{} : std::vector<std::size_t>{0};
  std::vector<std::size_t> sorted(offsets.size());
  std::iota(sorted.begin(), sorted.end(), 0);
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return offsets[a] < offsets[b]; });

  // Widened to 64 bits so the difference of two int32 offsets cannot overflow.
  auto gap = [&](std::size_t k) {  // between sorted[k - 1] and sorted[k]
    return static_cast<std::int64_t>(offsets[sorted[k]]) - offsets[sorted[k - 1]];
  };
  std::size_t clusters = 1;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (gap(k) > 6) ++clusters;
  }
  if (clusters == 1) {
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }
  // Two clusters split where they meet; more split at the first largest gap.
  std::size_t cut = 1;
  for (std::size_t k = 1; k < sorted.size(); ++k) {
    if (gap(k) > gap(cut)) cut = k;
  }
  std::vector<std::size_t> first(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(cut));
  std::vector<std::size_t> second(sorted.begin() + static_cast<std::ptrdiff_t>(cut), sorted.end());

  bool choose_second;
  if (prefer_in_tune) {
    auto smallest_abs = [&](const std::vector<std::size_t>& group) {
      std::int64_t best = INT64_MAX;
      for (std::size_t i : group) best = std::min<std::int64_t>(best, std::llabs(offsets[i]));
      return best;
    };
    choose_second = smallest_abs(second) < smallest_abs(first);
  } else {
    Xorshift rng{seed | 1};
    choose_second = rng.coin();
  }
  std::vector<std::size_t> chosen = choose_second ? std::move(second) : std::move(first);
  std::sort(chosen.begin(), chosen.end());
  return chosen;
}

namespace {

std::uint8_t pick_side(Xorshift& rng, bool up, bool down) {
  if (up && down) return rng.coin() ? kSourceBelow : kSourceAbove;
  if (up) return kSourceAbove;
  if (down) return kSourceBelow;
  return kSourceOwn;
}

}  // namespace

// A side may continue the last direction, or go either way once rested (no direction yet, or two
// own picks since). A one-sample side or own list is not repeated. When nothing is left, the
// direction rule is dropped, then the no-repeat rule.
std::uint8_t choose_variation_source(VariationState& state, std::size_t own, std::size_t above, std::size_t below) {
  Xorshift rng{state.x};
  const bool rested = state.last_direction == 0 || state.run >= 2;
  const bool up = above > 0 && (state.last_direction == 1 || rested) && !(above == 1 && state.last_source == kSourceAbove);
  const bool down =
      below > 0 && (state.last_direction == 255 || rested) && !(below == 1 && state.last_source == kSourceBelow);
  const bool own_ok = own > 0 && (own >= 2 || state.last_source != kSourceOwn);

  std::uint8_t answer;
  if (up || down) {
    // third() is drawn only when own_ok, which changes how far the stream advances.
    answer = own_ok && rng.third() < 2 ? kSourceOwn : pick_side(rng, up, down);
  } else if (own_ok) {
    answer = kSourceOwn;
  } else {
    const bool up_any = above > 0 && !(above == 1 && state.last_source == kSourceAbove);
    const bool down_any = below > 0 && !(below == 1 && state.last_source == kSourceBelow);
    if (up_any || down_any) {
      answer = pick_side(rng, up_any, down_any);
    } else if (own > 0 && (above > 0 || below > 0)) {
      answer = rng.third() < 2 ? kSourceOwn : pick_side(rng, above > 0, below > 0);
    } else {
      answer = pick_side(rng, above > 0, below > 0);
    }
  }
  state.x = rng.x;
  return answer;
}

// Returns a position in roots, or 0 when every list is empty. Side picks rotate that side's
// counter, set the direction and reset run. Own picks rotate counter_own through `chosen`
// (positions in own) when it is given, else through all of own.
std::size_t pick_variant(VariationState& state, const RootPartition& partition, std::span<const std::size_t> chosen) {
  const auto& [own, above, below] = partition;
  if (own.empty() && above.empty() && below.empty()) return 0;
  const std::size_t own_count = chosen.empty() ? own.size() : chosen.size();
  const std::uint8_t source = choose_variation_source(state, own_count, above.size(), below.size());
  if (source == kSourceAbove && !above.empty()) {
    const std::size_t position = above[state.counter_above++ % above.size()];
    state.last_direction = 1;
    state.run = 0;
    state.last_source = kSourceAbove;
    return position;
  }
  if (source == kSourceBelow && !below.empty()) {
    const std::size_t position = below[state.counter_below++ % below.size()];
    state.last_direction = 255;
    state.run = 0;
    state.last_source = kSourceBelow;
    return position;
  }
  if (own.empty()) return 0;
  const std::size_t position = chosen.empty() ? own[state.counter_own % own.size()]
                                              : own[chosen[state.counter_own % chosen.size()]];
  ++state.counter_own;
  if (state.run != UINT32_MAX) ++state.run;
  state.last_source = kSourceOwn;
  return position;
}

GainVariationState gain_variation_state(std::uint64_t instrument) {
  return GainVariationState{(instrument * kGoldenGamma + 7) | 1, 0};
}

// Usually ±2u³, which leans toward small values; a result beyond ±1 makes the next two calls draw
// only ±0.4u. For example, u of 0.9 gives 1.458 and sets calm to 2.
float gain_variation_step(GainVariationState& state) {
  Xorshift rng{state.x};
  float d;
  if (state.calm == 0) {
    const float u = rng.uniform();
    d = 2.0f * u * u * u;
  } else {
    --state.calm;
    d = 0.4f * rng.uniform();
  }
  if (rng.uniform() < 0.5f) d = -d;
  d = std::clamp(d, -2.0f, 2.0f);
  if (std::fabs(d) > 1.0f) state.calm = 2;
  state.x = rng.x;
  return d;
}

AmgState amg_state(std::uint64_t instrument) {
  AmgState state;
  state.x = (instrument * kGoldenGamma + 13) | 1;
  return state;
}

// The first call for a sample name records step 0 and returns 0 without drawing. Later calls pick
// a step from 0 to 5 more than 2 from the last and return it negated: after 0 the candidates are
// 3, 4 and 5; after 2, only 5.
float amg_step(AmgState& state, std::string_view sample_name) {
  auto [it, fresh] = state.last_step.try_emplace(std::string(sample_name), 0);
  if (fresh) return 0.0f;
  const int last = it->second;
  std::uint8_t candidates[6];
  std::size_t count = 0;
  for (int k = 0; k <= 5; ++k) {
    if (std::abs(k - last) > 2) candidates[count++] = static_cast<std::uint8_t>(k);
  }
  Xorshift rng{state.x};
  const std::uint8_t chosen = candidates[(rng.scrambled() >> 33) % count];
  state.x = rng.x;
  it->second = chosen;
  return -static_cast<float>(chosen);
}

}  // namespace quiravo::voice_manager
