/*
 * Splits a response into a head of kHeadTaps taps, run as a direct FIR without latency, and two
 * zones run by FFT convolvers with short and long partitions. Prepare trims, fades and builds the
 * heads and engines off the lock. Install swaps them in only when their generation is not older
 * than the installed one. Process adds the three paths piece by piece.
 */
#include "quiravo-fx/src/ir_reverb.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::ir_reverb {

namespace {

constexpr std::size_t kMinTaps = 32;

std::size_t kept_taps(std::size_t length, float size) noexcept {
  if (length == 0) return 0;
  // Length 10000 at size 0.5 keeps 5000 taps; size 0.001 wants 10, raised to kMinTaps (32); a
  // 20-tap response keeps all 20.
  const std::size_t wanted = saturating_round<std::size_t>(static_cast<double>(size) * static_cast<double>(length));
  return std::min(length, std::max(wanted, kMinTaps));
}

std::vector<float> cut_and_fade(const std::vector<float>& src, std::size_t n, bool fade) {
  std::vector<float> out(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(n));
  if (!fade) return out;
  // Dividing by n − 1 takes the first tap at gain 1 and the last to 0; n = 5 gives 1, 0.75, 0.5,
  // 0.25, 0.
  const float m = n <= 2 ? 1.0f : static_cast<float>(n - 1);
  for (std::size_t i = 0; i < n; ++i) out[i] *= 1.0f - static_cast<float>(i) / m;
  return out;
}

std::array<float, kHeadTaps> head_of(const std::vector<float>& ir) noexcept {
  std::array<float, kHeadTaps> head{};
  const std::size_t n = std::min(ir.size(), kHeadTaps);
  // Reversed so head[kHeadTaps − 1], which holds ir[0], meets the newest input at the end of the
  // window; for a shorter response the unfilled leading entries stay zero.
  for (std::size_t i = 0; i < n; ++i) head[kHeadTaps - 1 - i] = ir[i];
  return head;
}

std::span<const float> zone(const std::vector<float>& ir, std::size_t from, std::size_t to) noexcept {
  // A response that ends before `from` gives an empty span and so an empty engine.
  if (to <= from) return {};
  return std::span<const float>(ir).subspan(from, to - from);
}

void clear_running_state(IrReverb& r) noexcept {
  r.head_hist_l.fill(0.0f);
  r.head_hist_r.fill(0.0f);
  r.head_pos = 0;
  fft_convolver::fft_convolver_clear_state(r.conv_short);
  fft_convolver::fft_convolver_clear_state(r.conv_long);
}

// Exchanges the response (copies, heads, channels, engines); streams stay.
void swap_response(IrReverb& r, PreparedIr& p) noexcept {
  // After the swaps `p` holds the replaced response, for the caller to free off the lock.
  std::swap(r.ir_l, p.ir_l);
  std::swap(r.ir_r, p.ir_r);
  std::swap(r.head_l, p.head_l);
  std::swap(r.head_r, p.head_r);
  std::swap(r.src_l, p.src_l);
  std::swap(r.src_r, p.src_r);
  fft_convolver::fft_convolver_swap_engine(r.conv_short, p.short_engine);
  fft_convolver::fft_convolver_swap_engine(r.conv_long, p.long_engine);
}

// Four floats, one SSE register; each operation on it is the float operation
// lane by lane.
typedef float Lanes __attribute__((vector_size(16)));
constexpr std::size_t kLanes = 4;
// One group is eight frames, two vectors of four lanes.
constexpr std::size_t kGroup = 2 * kLanes;

// The direct FIR of the first 64 taps over one channel of a piece, in place;
// the history is mirrored so the dot product reads 64 contiguous values. Eight
// frames whose windows do not wrap run side by side, each lane summing its taps
// in the same order as one frame alone, so the bits are those of one frame at a
// time. Their inputs go into the upper copy first: the lower copy still holds
// the older frames the earlier lanes' windows start with.
void run_head(const std::array<float, kHeadTaps>& head, std::array<float, 2 * kHeadTaps>& hist,
              std::size_t pos, std::span<float> block, std::size_t c) noexcept {
  const std::size_t frames = block.size() / 2;
  std::size_t i = 0;
  while (i < frames) {
    // The group path is taken only when all eight new inputs land inside the upper copy and eight
    // frames remain. Otherwise the single-frame path below runs.
    if (pos + kGroup <= kHeadTaps && frames - i >= kGroup) {
      for (std::size_t g = 0; g < kGroup; ++g) hist[pos + g + kHeadTaps] = block[2 * (i + g) + c];
      // Lane g's window ends at hist[pos + g + kHeadTaps], its own new input, just as in the
      // single-frame path.
      const float* h = hist.data() + pos + 1;
      Lanes first{}, second{};
      for (std::size_t k = 0; k < kHeadTaps; ++k) {
        Lanes w0, w1;
        std::memcpy(&w0, h + k, sizeof w0);
        std::memcpy(&w1, h + k + kLanes, sizeof w1);
        first += head[k] * w0;
        second += head[k] * w1;
      }
      for (std::size_t g = 0; g < kGroup; ++g) {
        // The lower copy is updated only after the sums, since the earlier lanes' windows still
        // read the older values held there.
        hist[pos + g] = hist[pos + g + kHeadTaps];
        block[2 * (i + g) + c] = g < kLanes ? first[g] : second[g - kLanes];
      }
      pos = (pos + kGroup) % kHeadTaps;
      i += kGroup;
      continue;
    }
    // Single frame: the input is written to both copies so that a window starting anywhere reads
    // it contiguously.
    const float x = block[2 * i + c];
    hist[pos] = x;
    hist[pos + kHeadTaps] = x;
    const float* h = hist.data() + pos + 1;
    float sum = 0.0f;
    for (std::size_t k = 0; k < kHeadTaps; ++k) sum += head[k] * h[k];
    block[2 * i + c] = sum;
    pos = (pos + 1) % kHeadTaps;
    ++i;
  }
}

void process_piece(IrReverb& r, std::span<float> block) noexcept {
  const std::span<float> s1(r.short_out.data(), block.size());
  const std::span<float> s2(r.long_out.data(), block.size());
  // Both convolvers read the piece before the head overwrites it in place.
  fft_convolver::fft_convolver_push(r.conv_short, block, s1);
  fft_convolver::fft_convolver_push(r.conv_long, block, s2);
  // Both channels start from the same position, so head_pos advances once for the piece.
  const std::size_t pos = r.head_pos;
  run_head(r.head_l, r.head_hist_l, pos, block, 0);
  run_head(r.head_r, r.head_hist_r, pos, block, 1);
  r.head_pos = (pos + block.size() / 2) % kHeadTaps;
  for (std::size_t k = 0; k < block.size(); ++k) block[k] = block[k] + s1[k] + s2[k];
}

}  // namespace

// Equal contents share one buffer, so prepare can see equal channels by comparing the handles and
// reuse the left cut.
std::pair<IrChannel, IrChannel> make_ir_channel_pair(std::vector<float> left, std::vector<float> right) {
  auto l = std::make_shared<const std::vector<float>>(std::move(left));
  if (*l == right) return {l, l};
  return {l, std::make_shared<const std::vector<float>>(std::move(right))};
}

IrReverb::IrReverb(float rate)
    : conv_short(kShortBlock, rate),
      conv_long(kLongBlock, rate),
      sample_rate(rate),
      short_out(2 * kMaxBlockFrames, 0.0f),
      long_out(2 * kMaxBlockFrames, 0.0f) {}

Result<PreparedIr> ir_reverb_prepare_ir(IrChannel left, IrChannel right, std::uint64_t generation, float size,
                                        float sample_rate) {
  PreparedIr p;
  p.generation = generation;
  // A non-finite size means the whole response; others are clamped to 0.01..1.
  p.size = std::isfinite(size) ? std::clamp(size, 0.01f, 1.0f) : 1.0f;
  const std::size_t length = std::min(ir_channel_length(left), ir_channel_length(right));
  const std::size_t n = kept_taps(length, p.size);
  if (n > 0) {
    // Sizes of 0.999 or more keep the taps unfaded.
    const bool fade = p.size < 0.999f;
    p.ir_l = cut_and_fade(*left, n, fade);
    p.ir_r = left == right ? p.ir_l : cut_and_fade(*right, n, fade);
  }
  p.head_l = head_of(p.ir_l);
  p.head_r = head_of(p.ir_r);
  // The short zone ends at kLongBlock, or at n for a shorter response.
  const std::size_t short_end = std::min(n, kLongBlock);
  auto short_engine = fft_convolver::fft_convolver_build_engine(zone(p.ir_l, kHeadTaps, short_end),
                                                                zone(p.ir_r, kHeadTaps, short_end), kShortBlock);
  // A failure returns before the reverb is touched.
  if (!short_engine) return std::move(short_engine).error();
  p.short_engine = std::move(*short_engine);
  auto long_engine =
      fft_convolver::fft_convolver_build_engine(zone(p.ir_l, kLongBlock, n), zone(p.ir_r, kLongBlock, n), kLongBlock);
  if (!long_engine) return std::move(long_engine).error();
  p.long_engine = std::move(*long_engine);
  p.src_l = std::move(left);
  p.src_r = std::move(right);
  (void)sample_rate;  // the channels are already at the engine rate
  return p;
}

Result<PreparedIr> ir_reverb_prepare_from_request(const IrResizeRequest& request) {
  return ir_reverb_prepare_ir(request.src_l, request.src_r, request.generation, request.size, request.sample_rate);
}

void ir_reverb_install_ir(IrReverb& r, PreparedIr& p) noexcept {
  // A load older than the installed one is dropped and `p` keeps its own contents; an equal
  // generation is accepted.
  if (p.generation < r.installed_gen) return;
  r.installed_gen = p.generation;
  const bool had_response = !r.ir_l.empty();
  swap_response(r, p);
  // An empty response clears the streams. Replacing a response fades the pending output so the old
  // tail dies away. A first response after none does neither.
  if (r.ir_l.empty()) {
    clear_running_state(r);
  } else if (had_response) {
    fft_convolver::fft_convolver_fade_pending(r.conv_short);
    fft_convolver::fft_convolver_fade_pending(r.conv_long);
  }
}

IrLoadTicket ir_reverb_begin_load(IrReverb& r) noexcept {
  // Each load gets a fresh number, so any later begin_load makes earlier tickets older.
  r.gen_counter += 1;
  return {r.gen_counter, r.size, r.sample_rate};
}

void ir_reverb_advance_generation(IrReverb& r) noexcept {
  r.gen_counter += 1;
  // Every ticket issued so far now lies below installed_gen, so their loads are dropped on
  // install.
  r.installed_gen = r.gen_counter;
}

PreparedIr ir_reverb_unload(IrReverb& r) noexcept {
  ir_reverb_advance_generation(r);
  PreparedIr retired;  // empty: zero heads, no engines
  swap_response(r, retired);
  clear_running_state(r);
  return retired;
}

void ir_reverb_reset(IrReverb& r, float sample_rate) noexcept {
  // Only the rates and running state change; the engines are not rebuilt.
  r.sample_rate = sample_rate;
  r.conv_short.sample_rate = sample_rate;
  r.conv_long.sample_rate = sample_rate;
  clear_running_state(r);
}

void ir_reverb_process(IrReverb& r, std::span<float> samples) noexcept {
  // A trailing odd sample is left as it is.
  const std::size_t even = samples.size() & ~std::size_t{1};
  // Without a response the output is silence.
  if (r.ir_l.empty()) {
    std::fill(samples.begin(), samples.end(), 0.0f);
    return;
  }
  const std::size_t piece = r.short_out.size();
  // Pieces are at most short_out.size() values, the size of the scratch buffers process_piece
  // uses.
  for (std::size_t at = 0; at < even; at += piece) process_piece(r, samples.subspan(at, std::min(piece, even - at)));
}

}  // namespace quiravo::fx::ir_reverb
