/*
 * Supplies the deterministic randomness and signal primitives the modulation effects tick per
 * sample. mix_seed and next_uniform derive seeds and uniform draws, and the ControlNode template
 * in the header uses next_uniform to jitter its intervals. lattice and value_noise build a smooth
 * one-dimensional noise that fractal_noise layers into octaves. DelayLine keeps a power-of-two
 * ring whose write position is the newest sample, so a read counts back from it through a mask.
 */
#include "synth/audio_graph.h"

#include <bit>
#include <cmath>

namespace quiravo::synth::graph {

// splitmix64 finaliser: equal seeds give equal outputs, and nearby seeds such as s and s + 1 give
// unrelated ones.
std::uint64_t mix_seed(std::uint64_t seed) {
  std::uint64_t z = seed + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// xorshift64* step. A zero state stays zero and always yields 0, which is why ControlNode ORs its
// seed with 1.
float next_uniform(std::uint64_t& state) {
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  // The top 24 bits of the product divided by 2^24, so the draw lies in 0 up to but not including
  // 1.
  return static_cast<float>((state * 0x2545F4914F6CDD1Dull) >> 40) / 16777216.0f;
}

namespace {

// -1..1 at integer lattice point i.
double lattice(std::int64_t i, std::uint64_t seed) {
  // Each lattice index gets its own hash of the seed, so the same (i, seed) always returns the
  // same value.
  const std::uint64_t h = mix_seed(seed ^ (static_cast<std::uint64_t>(i) * 0xD6E8FEB86659FD93ull));
  // 53 bits divided by 2^52 give 0..2, and subtracting 1 gives -1..1.
  return static_cast<double>(h >> 11) / 4503599627370496.0 - 1.0;  // 2^52
}

double value_noise(double x, std::uint64_t seed) {
  const double cell = std::floor(x);
  const double t = x - cell;
  // Quintic fade 6t^5 - 15t^4 + 10t^3. For example t = 0.5 gives s = 0.125 * (0.5 * (3 - 15) + 10)
  // = 0.5.
  const double s = t * t * t * (t * (t * 6.0 - 15.0) + 10.0);  // smooth in value, slope and curvature
  const auto i = static_cast<std::int64_t>(cell);
  const double a = lattice(i, seed), b = lattice(i + 1, seed);
  return a + (b - a) * s;
}

}  // namespace

// A weighted average of octaves, so the result stays within -1..1. With 3 octaves and roughness
// 0.5 the weights are 1, 0.5 and 0.25, over a total of 1.75.
float fractal_noise(double position, std::uint64_t seed, int octaves, float roughness) {
  double sum = 0.0, weight = 1.0, total = 0.0, freq = 1.0;
  for (int o = 0; o < octaves; ++o) {
    // Each octave draws from its own seed, mix_seed(seed + o), so the layers do not repeat one
    // another.
    sum += weight * value_noise(position * freq, mix_seed(seed + static_cast<std::uint64_t>(o)));
    total += weight;
    weight *= static_cast<double>(roughness);
    freq *= 2.0;
  }
  // Zero or negative octaves leave total at 0, and the result is then 0.
  return total > 0.0 ? static_cast<float>(sum / total) : 0.0f;
}

void DelayLine::size_for(double max_delay_samples) {
  // The 4 extra samples cover the interpolation's reach past floor(D). For example a maximum of
  // 500 needs 504, which rounds up to 512 with mask 511. A negative maximum counts as 0.
  const double needed = std::max(max_delay_samples, 0.0) + 4.0;
  const std::size_t length = std::bit_ceil(static_cast<std::size_t>(std::ceil(needed)));
  // Resizing zeroes the buffer and restarts the write position.
  buffer_.assign(length, 0.0f);
  mask_ = length - 1;
  write_ = 0;
}

void DelayLine::write(float x) {
  // The position advances before the store, so write_ always indexes the newest sample, which a
  // read treats as 0 samples ago.
  write_ = (write_ + 1) & mask_;
  buffer_[write_] = x;
}

float DelayLine::read(double delay_samples) const {
  const double n_f = std::floor(delay_samples);
  const float t = static_cast<float>(delay_samples - n_f);
  const auto n = static_cast<std::size_t>(n_f);
  // Unsigned subtraction wraps modulo 2^64, and because the length is a power of two the mask maps
  // it onto the right slot.
  const auto at = [this](std::size_t ago) { return buffer_[(write_ - ago) & mask_]; };
  const float ym1 = at(n - 1), y0 = at(n), y1 = at(n + 1), y2 = at(n + 2);
  // Catmull-Rom gives y0 at t = 0 and y1 at t = 1. For example a delay of 2.25 gives n = 2 and t =
  // 0.25, blending the samples 1 to 4 ago.
  return y0 + 0.5f * t * (y1 - ym1 + t * (2.0f * ym1 - 5.0f * y0 + 4.0f * y1 - y2 + t * (3.0f * (y0 - y1) + y2 - ym1)));
}

// Zeroes the stored samples but keeps the length and mask from the last size_for.
void DelayLine::clear() {
  std::fill(buffer_.begin(), buffer_.end(), 0.0f);
  write_ = 0;
}

}  // namespace quiravo::synth::graph
