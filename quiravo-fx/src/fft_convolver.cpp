#include "quiravo-fx/src/fft_convolver.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace quiravo::fx::fft_convolver {

namespace {

void zero(std::vector<float>& v) noexcept { std::fill(v.begin(), v.end(), 0.0f); }

// Four floats, one SSE register; every operation on it is the same IEEE
// operation per element as on a float, so vector and scalar code give the same
// bits.
typedef float Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;

[[gnu::always_inline]] inline void load(Lanes& v, const float* p) noexcept { std::memcpy(&v, p, sizeof v); }

[[gnu::always_inline]] inline void store(float* p, const Lanes& v) noexcept { std::memcpy(p, &v, sizeof v); }

[[gnu::always_inline]] inline void add(Lanes& sum, const float* p) noexcept {
  Lanes v;
  load(v, p);
  sum += v;
}

// One lane group of a complex product a x b.
[[gnu::always_inline]] inline void product(Lanes& re, Lanes& im, const float* a_re, const float* a_im,
                                           const float* b_re, const float* b_im) noexcept {
  Lanes ar, ai, br, bi;
  load(ar, a_re), load(ai, a_im), load(br, b_re), load(bi, b_im);
  re = ar * br - ai * bi;
  im = ar * bi + ai * br;
}

std::size_t tiles(std::size_t bins) noexcept { return (bins + kTermTile - 1) / kTermTile; }

// The product a x b of one partition, bin by bin.
[[gnu::always_inline]] inline void multiply(float* out_re, float* out_im, const float* a_re, const float* a_im,
                                            const float* b_re, const float* b_im, std::size_t bins) noexcept {
  for (std::size_t k = 0; k < bins; ++k) {
    out_re[k] = a_re[k] * b_re[k] - a_im[k] * b_im[k];
    out_im[k] = a_re[k] * b_im[k] + a_im[k] * b_re[k];
  }
}

// The product of one full tile into its row: kTermTile real parts, then as
// many imaginary parts.
[[gnu::always_inline]] inline void multiply_tile(float* row, const float* a_re, const float* a_im, const float* b_re,
                                                 const float* b_im) noexcept {
  for (std::size_t h = 0; h < kTermTile; h += kLanes) {
    Lanes re, im;
    product(re, im, a_re + h, a_im + h, b_re + h, b_im + h);
    store(row + h, re);
    store(row + kTermTile + h, im);
  }
}

// Computes the terms j in [terms_ready, upto) of the sum for the block being
// collected, whose transform will go to slot fdl_pos: term j pairs partition j
// with the block j blocks older, already in the delay line.
void prepare_terms(ConvolverEngine& e, std::size_t upto) noexcept {
  const std::size_t bins = e.block + 1;
  const std::size_t p = e.partitions;
  const std::size_t row = 2 * kTermTile;
  for (; e.terms_ready < upto; ++e.terms_ready) {
    const std::size_t j = e.terms_ready;
    const std::size_t slot = (e.fdl_pos + p - j) % p;
    for (ChannelEngine& ch : e.channels) {
      const float* a_re = ch.ir_re.data() + j * bins;
      const float* a_im = ch.ir_im.data() + j * bins;
      const float* x_re = ch.fdl_re.data() + slot * bins;
      const float* x_im = ch.fdl_im.data() + slot * bins;
      float* out = ch.terms.data() + j * row;
      std::size_t k = 0;
      for (; k + kTermTile <= bins; k += kTermTile, out += p * row) {
        multiply_tile(out, a_re + k, a_im + k, x_re + k, x_im + k);
      }
      if (k < bins) multiply(out, out + kTermTile, a_re + k, a_im + k, x_re + k, x_im + k, bins - k);
    }
  }
}

// Stores a lane group's sums as complex bins (real, imaginary, real, ...).
[[gnu::always_inline]] inline void store_bins(float* bins, const Lanes& re, const Lanes& im) noexcept {
  store(bins, __builtin_shufflevector(re, im, 0, 4, 1, 5));
  store(bins + kLanes, __builtin_shufflevector(re, im, 2, 6, 3, 7));
}

// One full tile of the sum: partition 0's product with the new block, then the
// tile's rows of terms 1 .. P - 1 added in index order, with the sums held in
// registers while the rows stream past; the sums go out as complex bins.
[[gnu::always_inline]] inline void sum_full_tile(const float* a_re, const float* a_im, const float* x_re,
                                                 const float* x_im, const float* rows, std::size_t count,
                                                 float* out) noexcept {
  static_assert(kTermTile == 4 * kLanes);
  Lanes re0, re1, re2, re3, im0, im1, im2, im3;
  product(re0, im0, a_re, a_im, x_re, x_im);
  product(re1, im1, a_re + kLanes, a_im + kLanes, x_re + kLanes, x_im + kLanes);
  product(re2, im2, a_re + 2 * kLanes, a_im + 2 * kLanes, x_re + 2 * kLanes, x_im + 2 * kLanes);
  product(re3, im3, a_re + 3 * kLanes, a_im + 3 * kLanes, x_re + 3 * kLanes, x_im + 3 * kLanes);
  for (std::size_t j = 0; j < count; ++j, rows += 2 * kTermTile) {
    add(re0, rows), add(re1, rows + kLanes), add(re2, rows + 2 * kLanes), add(re3, rows + 3 * kLanes);
    const float* i_rows = rows + kTermTile;
    add(im0, i_rows), add(im1, i_rows + kLanes), add(im2, i_rows + 2 * kLanes), add(im3, i_rows + 3 * kLanes);
  }
  store_bins(out, re0, im0);
  store_bins(out + 2 * kLanes, re1, im1);
  store_bins(out + 4 * kLanes, re2, im2);
  store_bins(out + 6 * kLanes, re3, im3);
}

// The spectrum to invert: partition 0 x the new block (in the delay line's
// newest slot), then each prepared term added in index order, so that the sum's
// order never depends on the block layout or the push sizes.
void sum_terms(ConvolverEngine& e, ChannelEngine& ch, std::span<std::complex<float>> spec) noexcept {
  const std::size_t bins = e.block + 1;
  const std::size_t p = e.partitions;
  const std::size_t row = 2 * kTermTile;
  const float* x_re = ch.fdl_re.data() + e.fdl_pos * bins;
  const float* x_im = ch.fdl_im.data() + e.fdl_pos * bins;
  const float* a_re = ch.ir_re.data();
  const float* a_im = ch.ir_im.data();
  // std::complex<float> is laid out as two floats, real first.
  float* out = reinterpret_cast<float*>(spec.data());
  const std::size_t full = bins / kTermTile;
  for (std::size_t t = 0; t < full; ++t) {
    const std::size_t k = t * kTermTile;
    sum_full_tile(a_re + k, a_im + k, x_re + k, x_im + k, ch.terms.data() + (t * p + 1) * row, p - 1, out + 2 * k);
  }
  const float* rows = ch.terms.data() + full * p * row;
  for (std::size_t k = full * kTermTile; k < bins; ++k) {
    const std::size_t at = k - full * kTermTile;
    float re = a_re[k] * x_re[k] - a_im[k] * x_im[k];
    float im = a_re[k] * x_im[k] + a_im[k] * x_re[k];
    for (std::size_t j = 1; j < p; ++j) {
      re += rows[j * row + at];
      im += rows[j * row + kTermTile + at];
    }
    spec[k] = {re, im};
  }
}

void convolve_channel(ConvolverEngine& e, ChannelEngine& ch, std::span<float> frames, std::size_t c) noexcept {
  const std::size_t b = e.block;
  const std::size_t bins = b + 1;
  real_fft::RealFft& fft = *e.fft;
  std::span<float> time = fft.input();
  for (std::size_t k = 0; k < b; ++k) time[k] = frames[2 * k + c];
  std::fill(time.begin() + static_cast<std::ptrdiff_t>(b), time.end(), 0.0f);
  fft.forward();
  const std::span<std::complex<float>> spec = fft.spectrum();
  float* slot_re = ch.fdl_re.data() + e.fdl_pos * bins;
  float* slot_im = ch.fdl_im.data() + e.fdl_pos * bins;
  for (std::size_t k = 0; k < bins; ++k) {
    slot_re[k] = spec[k].real();
    slot_im[k] = spec[k].imag();
  }
  sum_terms(e, ch, spec);
  fft.inverse();
  for (std::size_t k = 0; k < b; ++k) {
    frames[2 * k + c] = time[k] + ch.overlap[k];
    ch.overlap[k] = time[b + k];
  }
}

void transform_partitions(real_fft::RealFft& fft, std::span<const float> taps, std::size_t n,
                                  std::size_t block, ChannelEngine& ch) {
  const std::size_t bins = block + 1;
  const float scale = 1.0f / static_cast<float>(2 * block);
  const std::size_t partitions = ch.ir_re.size() / bins;
  for (std::size_t i = 0; i < partitions; ++i) {
    std::span<float> time = fft.input();
    std::fill(time.begin(), time.end(), 0.0f);
    const std::size_t from = i * block;
    const std::size_t count = std::min(block, n - from);
    std::copy_n(taps.begin() + static_cast<std::ptrdiff_t>(from), count, time.begin());
    fft.forward();
    const std::span<std::complex<float>> spec = fft.spectrum();
    for (std::size_t k = 0; k < bins; ++k) {
      ch.ir_re[i * bins + k] = spec[k].real() * scale;
      ch.ir_im[i * bins + k] = spec[k].imag() * scale;
    }
  }
}

}  // namespace

FftConvolver::FftConvolver(std::size_t block_frames, float rate)
    : block(std::max<std::size_t>(block_frames, 1)),
      in_ring(2 * block, 0.0f),
      out_ring(4 * block, 0.0f),
      write_pos(block),
      sample_rate(rate) {}

Result<ConvolverEngine> fft_convolver_build_engine(std::span<const float> left, std::span<const float> right,
                                                   std::size_t block) {
  ConvolverEngine e;
  const std::size_t n = std::min(left.size(), right.size());
  if (n == 0 || block == 0) return e;
  auto fft = real_fft::RealFft::create(2 * block);
  if (!fft) return Error("could not build the convolver", std::move(fft).error());
  e.fft = std::move(*fft);
  e.block = block;
  e.partitions = (n + block - 1) / block;
  const std::size_t spectra = e.partitions * (block + 1);
  for (ChannelEngine& ch : e.channels) {
    ch.ir_re.assign(spectra, 0.0f);
    ch.ir_im.assign(spectra, 0.0f);
    ch.fdl_re.assign(spectra, 0.0f);
    ch.fdl_im.assign(spectra, 0.0f);
    ch.overlap.assign(block, 0.0f);
    ch.terms.assign(tiles(block + 1) * e.partitions * 2 * kTermTile, 0.0f);
  }
  transform_partitions(*e.fft, left, n, block, e.channels[0]);
  transform_partitions(*e.fft, right, n, block, e.channels[1]);
  return e;
}

void fft_convolver_swap_engine(FftConvolver& conv, ConvolverEngine& engine) noexcept {
  std::swap(conv.engine, engine);
}

ConvolverEngine fft_convolver_take_engine(FftConvolver& conv) noexcept {
  ConvolverEngine out;
  std::swap(conv.engine, out);
  return out;
}

void fft_convolver_process_block(ConvolverEngine& engine, std::span<float> frames) noexcept {
  if (engine.empty() || frames.size() != 2 * engine.block) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    return;
  }
  prepare_terms(engine, engine.partitions);
  convolve_channel(engine, engine.channels[0], frames, 0);
  convolve_channel(engine, engine.channels[1], frames, 1);
  engine.fdl_pos = (engine.fdl_pos + 1) % engine.partitions;
  engine.terms_ready = 1;
}

namespace {

// The share of the next block's terms due once `fill` of its B frames are in:
// all of them once 15/16 of the block is in, so that at host blocks of up to
// B / 16 frames the push that completes the block has only the transforms and
// the sums left (it computes whatever else is left).
void spread_terms(FftConvolver& conv) noexcept {
  ConvolverEngine& e = conv.engine;
  if (e.empty() || e.block != conv.block) return;
  const std::size_t due = 15 * conv.block;
  prepare_terms(e, 1 + (e.partitions - 1) * std::min(16 * conv.fill, due) / due);
}

}  // namespace

void fft_convolver_push(FftConvolver& conv, std::span<const float> in, std::span<float> out) noexcept {
  const std::size_t b = conv.block;
  const std::size_t ring_frames = 2 * b;
  const std::size_t frames = std::min(in.size(), out.size()) / 2;
  std::size_t i = 0;
  while (i < frames) {
    // The chunk never crosses a partition boundary of either ring: read_pos
    // stays congruent to fill modulo B.
    const std::size_t k = std::min(b - conv.fill, frames - i);
    std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(2 * i), 2 * k,
                conv.in_ring.begin() + static_cast<std::ptrdiff_t>(2 * conv.fill));
    std::copy_n(conv.out_ring.begin() + static_cast<std::ptrdiff_t>(2 * conv.read_pos), 2 * k,
                out.begin() + static_cast<std::ptrdiff_t>(2 * i));
    conv.read_pos = (conv.read_pos + k) % ring_frames;
    conv.fill += k;
    i += k;
    if (conv.fill < b) {
      spread_terms(conv);
      continue;
    }
    if (conv.engine.empty()) {
      zero(conv.in_ring);
    } else {
      fft_convolver_process_block(conv.engine, conv.in_ring);
    }
    std::copy(conv.in_ring.begin(), conv.in_ring.end(),
              conv.out_ring.begin() + static_cast<std::ptrdiff_t>(2 * conv.write_pos));
    conv.write_pos = (conv.write_pos + b) % ring_frames;
    conv.fill = 0;
  }
}

void fft_convolver_fade_pending(FftConvolver& conv) noexcept {
  const std::size_t ring_frames = 2 * conv.block;
  const std::size_t pending = (conv.write_pos + ring_frames - conv.read_pos) % ring_frames;
  if (pending == 0) return;
  for (std::size_t i = 0; i < pending; ++i) {
    const float g = 1.0f - static_cast<float>(i) / static_cast<float>(pending);
    const std::size_t at = 2 * ((conv.read_pos + i) % ring_frames);
    conv.out_ring[at] *= g;
    conv.out_ring[at + 1] *= g;
  }
}

void fft_convolver_clear_state(FftConvolver& conv) noexcept {
  ConvolverEngine& e = conv.engine;
  for (ChannelEngine& ch : e.channels) {
    zero(ch.fdl_re);
    zero(ch.fdl_im);
    zero(ch.overlap);
  }
  e.fdl_pos = 0;
  e.terms_ready = 1;
  zero(conv.in_ring);
  zero(conv.out_ring);
  conv.fill = 0;
  conv.read_pos = 0;
  conv.write_pos = conv.block;
}

}  // namespace quiravo::fx::fft_convolver
