#include "synth/wavetables.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cmath>
#include <memory>
#include <numbers>

#include "common/saturating.h"

namespace quiravo::synth {
namespace {

constexpr double kHarmonicLimitHz = 22000.0;
constexpr double kFadeStartHz = 20000.0;
// 64 samples per highest harmonic keeps the four-point read's error far below
// the 80 dB alias goal; the longest table (8192) still gives the 20 Hz table's
// top harmonics more than the required four samples each.
constexpr std::size_t kSamplesPerHarmonic = 64;
constexpr std::size_t kMinLength = 32;
constexpr std::size_t kMaxLength = 8192;

float fundamental_of(std::size_t index) {
  return kWavetableLowestHz * std::exp2(static_cast<float>(index) / 4.0f);
}

// The fade of a partial between 20 and 22 kHz (1 below, 0 above).
double partial_weight(double hz) {
  if (hz <= kFadeStartHz) return 1.0;
  if (hz >= kHarmonicLimitHz) return 0.0;
  const double t = (hz - kFadeStartHz) / (kHarmonicLimitHz - kFadeStartHz);
  return 1.0 - t * t * t * (t * (6.0 * t - 15.0) + 10.0);
}

const std::array<float, kWavetableCount> kFundamentals = [] {
  std::array<float, kWavetableCount> f{};
  for (std::size_t k = 0; k < kWavetableCount; ++k) f[k] = fundamental_of(k);
  return f;
}();

std::size_t table_length(std::size_t harmonics) {
  std::size_t length = kMinLength;
  while (length < harmonics * kSamplesPerHarmonic && length < kMaxLength) length *= 2;
  return length;
}

// Amplitude of harmonic n (0 for harmonics the waveform does not have).
double harmonic_amplitude(WavetableKind kind, std::size_t n) {
  if (kind == WavetableKind::Saw) return 1.0 / static_cast<double>(n);
  if (n % 2 == 0) return 0.0;
  const double sign = ((n - 1) / 2) % 2 == 0 ? 1.0 : -1.0;
  return sign / (static_cast<double>(n) * static_cast<double>(n));
}

void fill_table(Wavetable& table, WavetableKind kind, float fundamental) {
  const auto harmonics = static_cast<std::size_t>(std::max(1.0, std::floor(kHarmonicLimitHz / fundamental)));
  const std::size_t length = table_length(harmonics);
  // Sine values on the table's own grid: harmonic n at sample j is sine[(n j) mod length].
  std::vector<double> sine(length);
  for (std::size_t j = 0; j < length; ++j) {
    sine[j] = std::sin(2.0 * std::numbers::pi * static_cast<double>(j) / static_cast<double>(length));
  }
  std::vector<double> sum(length, 0.0);
  for (std::size_t n = 1; n <= harmonics; ++n) {
    const double hz = static_cast<double>(n) * fundamental;
    if (hz >= kHarmonicLimitHz) break;
    const double a = harmonic_amplitude(kind, n) * partial_weight(hz);
    if (a == 0.0) continue;
    std::size_t k = 0;
    for (std::size_t j = 0; j < length; ++j) {
      sum[j] += a * sine[k];
      k = (k + n) & (length - 1);
    }
  }
  table.fundamental = fundamental;
  table.mask = static_cast<std::uint32_t>(length - 1);
  table.samples.resize(length + 3);
  for (std::size_t j = 0; j < length + 3; ++j) {
    table.samples[j] = static_cast<float>(sum[(j + length - 1) & (length - 1)]);
  }
}

}  // namespace

std::unique_ptr<WavetableSet> build_wavetable_set(WavetableKind kind) {
  auto set = std::make_unique<WavetableSet>();
  for (std::size_t i = 0; i < kWavetableCount; ++i) fill_table(set->tables[i], kind, fundamental_of(i));
  float peak = 0.0f;
  for (const Wavetable& t : set->tables)
    for (float v : t.samples) peak = std::max(peak, std::fabs(v));
  if (peak > 0.0f) {
    for (Wavetable& t : set->tables)
      for (float& v : t.samples) v /= peak;
  }
  return set;
}

namespace {

std::atomic<const WavetableSet*>& published(WavetableKind kind) {
  static std::atomic<const WavetableSet*> saw{nullptr};
  static std::atomic<const WavetableSet*> triangle{nullptr};
  return kind == WavetableKind::Saw ? saw : triangle;
}

float read_table(const Wavetable& table, float phase) {
  const float pos = phase * static_cast<float>(table.mask + 1);
  const auto whole = saturating_cast<std::uint32_t>(pos);
  const float frac = pos - static_cast<float>(whole);
  const std::uint32_t i = whole & table.mask;
  const float* s = table.samples.data() + i;  // s[0..3] = table[i - 1 .. i + 2]
  const float c1 = 0.5f * (s[2] - s[0]);
  const float c2 = s[0] - 2.5f * s[1] + 2.0f * s[2] - 0.5f * s[3];
  const float c3 = 0.5f * (s[3] - s[0]) + 1.5f * (s[1] - s[2]);
  return ((c3 * frac + c2) * frac + c1) * frac + s[1];
}

}  // namespace

const WavetableSet& wavetable_set(WavetableKind kind) {
  std::atomic<const WavetableSet*>& slot = published(kind);
  if (const WavetableSet* set = slot.load(std::memory_order_acquire)) return *set;
  std::unique_ptr<WavetableSet> built = build_wavetable_set(kind);
  const WavetableSet* expected = nullptr;
  // The winner's set lives until the process ends; a loser drops its copy.
  if (slot.compare_exchange_strong(expected, built.get(), std::memory_order_acq_rel)) return *built.release();
  return *expected;
}

void warm_synth_wavetables() {
  wavetable_set(WavetableKind::Saw);
  wavetable_set(WavetableKind::Triangle);
}

WavetablePick wavetable_pick(float freq, std::uint64_t hint) {
  constexpr std::size_t kLastPair = kWavetableCount - 2;
  std::size_t i = std::min<std::size_t>(hint, kLastPair);
  const auto& fundamentals = kFundamentals;
  while (i > 0 && freq < fundamentals[i]) --i;
  while (i < kLastPair && freq >= fundamentals[i + 1]) ++i;
  const float lo = fundamentals[i];
  const float hi = fundamentals[i + 1];
  WavetablePick pick;
  pick.pair = i;
  // Above the fundamental of table i the tables i + 1 and i + 2 keep their
  // partials below 22 kHz; at the top there is no table i + 2, and the last
  // table's single partial is low enough on its own.
  pick.first = std::min(i + 1, kWavetableCount - 1);
  pick.second = std::min(i + 2, kWavetableCount - 1);
  pick.blend = std::clamp((freq - lo) / (hi - lo), 0.0f, 1.0f);
  if (!(pick.blend == pick.blend)) pick.blend = 0.0f;
  return pick;
}

WavetableRead wavetable_read(const WavetableSet& set, std::uint64_t hint, float freq, float phase) {
  const WavetablePick pick = wavetable_pick(freq, hint);
  assert(pick.first < kWavetableCount && pick.second < kWavetableCount);
  const float a = read_table(set.tables[pick.first], phase);
  const float b = read_table(set.tables[pick.second], phase);
  return {a + (b - a) * pick.blend, pick.pair};
}

}  // namespace quiravo::synth
