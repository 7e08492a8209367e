#include "quiravo-fx/src/ir.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::cabinet_ir {

namespace {

bool fft_path(float rate) noexcept { return rate > kDirectPathMaxRate; }

void clear_rings(CabinetIr& cab) noexcept { fft_convolver::fft_convolver_clear_state(cab.conv); }

void clear_histories(CabinetPath& p) noexcept {
  std::fill(p.hist_l.begin(), p.hist_l.end(), 0.0f);
  std::fill(p.hist_r.begin(), p.hist_r.end(), 0.0f);
}

// Direct convolution of one channel of a piece. The history holds the last
// n - 1 inputs, then the piece's inputs; each output sums its taps in tap
// order, and the loop over frames is the inner one so that it vectorises
// without reordering any sum.
[[gnu::always_inline]] inline void direct_channel(const std::vector<float>& taps, std::vector<float>& hist,
                                                  std::span<float> block, std::size_t c) noexcept {
  const std::size_t n = taps.size();
  const std::size_t frames = block.size() / 2;
  float* h = hist.data();
  for (std::size_t t = 0; t < frames; ++t) h[n - 1 + t] = block[2 * t + c];
  float out[kMaxBlockFrames];
  std::fill_n(out, frames, 0.0f);
  // Four taps per pass keep each output in a register; every output still
  // adds its taps one after another in tap order.
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const float a0 = taps[i], a1 = taps[i + 1], a2 = taps[i + 2], a3 = taps[i + 3];
    const float* x0 = h + (n - 1 - i);
    const float* x1 = x0 - 1;
    const float* x2 = x0 - 2;
    const float* x3 = x0 - 3;
    for (std::size_t t = 0; t < frames; ++t) {
      float o = out[t];
      o += a0 * x0[t];
      o += a1 * x1[t];
      o += a2 * x2[t];
      o += a3 * x3[t];
      out[t] = o;
    }
  }
  for (; i < n; ++i) {
    const float tap = taps[i];
    const float* x = h + (n - 1 - i);
    for (std::size_t t = 0; t < frames; ++t) out[t] += tap * x[t];
  }
  for (std::size_t t = 0; t < frames; ++t) block[2 * t + c] = out[t];
  std::copy(h + frames, h + frames + n - 1, h);
}

template <class Channel>
void pieces(CabinetPath& p, std::span<float> samples, Channel&& channel) noexcept {
  for (std::size_t at = 0; at < samples.size(); at += 2 * kMaxBlockFrames) {
    const std::span<float> piece = samples.subspan(at, std::min(2 * kMaxBlockFrames, samples.size() - at));
    channel(p.taps_l, p.hist_l, piece, 0);
    channel(p.taps_r, p.hist_r, piece, 1);
  }
}

void direct_baseline(const std::vector<float>& taps, std::vector<float>& hist, std::span<float> block,
                     std::size_t c) noexcept {
  direct_channel(taps, hist, block, c);
}

// The same loops built for AVX2 (no fused multiply-adds): eight frames per
// vector instead of four, every sum in the same order, the same bits.
[[gnu::target("avx2")]] void direct_avx2(const std::vector<float>& taps, std::vector<float>& hist,
                                         std::span<float> block, std::size_t c) noexcept {
  direct_channel(taps, hist, block, c);
}

std::atomic<int> g_avx2_override{-1};

bool use_avx2() noexcept {
  const bool present = __builtin_cpu_supports("avx2");
  const int forced = g_avx2_override.load(std::memory_order_relaxed);
  return forced >= 0 ? forced != 0 && present : present;
}

void process_direct(CabinetPath& p, std::span<float> samples) noexcept {
  if (use_avx2()) {
    pieces(p, samples, direct_avx2);
  } else {
    pieces(p, samples, direct_baseline);
  }
}

}  // namespace

void set_cabinet_avx2(bool on) { g_avx2_override.store(on ? 1 : 0, std::memory_order_relaxed); }

Result<CabinetPath> cabinet_ir_prepare(std::vector<float> left, std::vector<float> right, float sample_rate) {
  CabinetPath p;
  p.sample_rate = sample_rate;
  const std::size_t n = std::min(left.size(), right.size());
  left.resize(n);
  right.resize(n);
  p.ir_l = std::move(left);
  p.ir_r = std::move(right);
  if (n == 0) return p;
  if (fft_path(sample_rate)) {
    auto engine = fft_convolver::fft_convolver_build_engine(p.ir_l, p.ir_r, kCabinetBlock);
    if (!engine) return std::move(engine).error();
    p.engine = std::move(*engine);
    return p;
  }
  p.taps_l = p.ir_l;
  p.taps_r = p.ir_r;
  p.hist_l.assign(n - 1 + kMaxBlockFrames, 0.0f);
  p.hist_r.assign(n - 1 + kMaxBlockFrames, 0.0f);
  return p;
}

bool cabinet_ir_install(CabinetIr& cab, CabinetPath& prepared) noexcept {
  if (prepared.sample_rate != cab.sample_rate) return false;
  std::swap(cab.path, prepared);
  fft_convolver::fft_convolver_swap_engine(cab.conv, cab.path.engine);
  std::swap(prepared.engine, cab.path.engine);
  clear_histories(cab.path);
  clear_rings(cab);
  return true;
}

CabinetPath cabinet_ir_unload(CabinetIr& cab) noexcept {
  CabinetPath empty;
  empty.sample_rate = cab.sample_rate;
  const bool ok = cabinet_ir_install(cab, empty);
  (void)ok;  // built for the unit's own rate, so always taken
  return empty;
}

Result<CabinetPath> cabinet_ir_reinit(CabinetIr& cab, float sample_rate) {
  auto fresh = cabinet_ir_prepare(cab.path.ir_l, cab.path.ir_r, sample_rate);
  if (!fresh) return std::move(fresh).error();
  cab.sample_rate = sample_rate;
  cab.conv.sample_rate = sample_rate;
  const bool ok = cabinet_ir_install(cab, *fresh);
  (void)ok;
  return std::move(*fresh);
}

void cabinet_ir_clear_state(CabinetIr& cab) noexcept {
  clear_histories(cab.path);
  clear_rings(cab);
}

void cabinet_ir_process(CabinetIr& cab, std::span<float> samples) noexcept {
  const std::span<float> frames = samples.first(samples.size() & ~std::size_t{1});
  if (frames.empty()) return;
  if (!cab.conv.engine.empty()) {
    fft_convolver::fft_convolver_push(cab.conv, frames, frames);
  } else if (!cab.path.taps_l.empty()) {
    process_direct(cab.path, frames);
  }
}

}  // namespace quiravo::fx::cabinet_ir
