#include "voice_manager/sample_voice.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <span>
#include <type_traits>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "voice_manager/engine_hooks.h"

namespace quiravo::voice_manager {

using file_access::LoadedSample;
using file_access::SampleBuffer;

namespace {

// What stays fixed while a voice renders one block.
struct BlockContext {
  const LoadedSample* sample;
  double length;
  bool looped;
  double loop_start;
  double loop_end;
  double xf;  // crossfade frames at the loop start
  float rate;
  bool diagnostics;
};

// One channel's frames, as the integers or floats they are stored as, with the
// scale that turns the cubic's result into a float sample (1 for floats).
template <class T>
struct Channel {
  const T* data;
  std::size_t length;
  float scale;

  float cubic(double x) const {
    // Positions are never negative, where truncation is the floor; the range
    // test keeps the conversion defined.
    if (!(x >= 0.0) || !(x < static_cast<double>(length))) return 0.0f;
    const auto i = static_cast<std::size_t>(static_cast<std::int64_t>(x));
    if (i + 1 >= length) return 0.0f;
    const float t = static_cast<float>(x - static_cast<double>(i));
    return catmull_rom(i == 0 ? data[i] : data[i - 1], data[i], data[i + 1],
                       i + 2 >= length ? data[i + 1] : data[i + 2], t) *
           scale;
  }

  // The same read where frames i - 1 .. i + 2 all exist (1 <= x < length - 2).
  float cubic_inside(double x) const {
    // x >= 1: the signed integer converts to the double the unsigned one would.
    const auto i = static_cast<std::int64_t>(x);
    const float t = static_cast<float>(x - static_cast<double>(i));
    const float y = catmull_rom(data[i - 1], data[i], data[i + 1], data[i + 2], t);
    if constexpr (std::is_same_v<T, float>) return y;  // the scale of float frames is 1
    else return y * scale;
  }

  static float catmull_rom(T pv, T av, T bv, T cv, float t) {
    const float p = static_cast<float>(pv), a = static_cast<float>(av), b = static_cast<float>(bv),
                c = static_cast<float>(cv);
    return a + t * 0.5f * (b - p) + t * t * (p - 2.5f * a + 2.0f * b - 0.5f * c) +
           t * t * t * (-0.5f * p + 1.5f * a - 1.5f * b + 0.5f * c);
  }
};

template <class T>
Channel<T> channel_of(const SampleBuffer& buffer) {
  if constexpr (std::is_same_v<T, std::int16_t>) return {buffer.i16().data(), buffer.size(), buffer.scale()};
  else return {buffer.f32().data(), buffer.size(), 1.0f};
}

struct Pair {
  float left;
  float right;
};

// Crossfade length at the loop start, in source frames.
double crossfade_frames(const LoadedSample& s, float rate) {
  if (!s.loop) return 0.0;
  const double wanted = s.loop_crossfade ? static_cast<double>(*s.loop_crossfade) : rate * 0.001;
  const double room = static_cast<double>(s.frame_count()) - s.loop->second - 4.0;
  return std::min(wanted, std::max(room, 0.0));
}

BlockContext context_of(const LoadedSample& s, float rate) {
  return {&s,
          static_cast<double>(s.frame_count()),
          s.loop.has_value(),
          s.loop ? static_cast<double>(s.loop->first) : 0.0,
          s.loop ? static_cast<double>(s.loop->second) : 0.0,
          crossfade_frames(s, rate),
          rate,
          audio_diagnostics_enabled()};
}

// 2 ms, worked out in double so common rates give whole frames (96 at 48 kHz).
void start_short_fade(Voice& v, float rate) { v.fade.start(static_cast<float>(0.002 * static_cast<double>(rate))); }

// A loop wrap: the loop gain decays and the filters of the new cycle are designed.
void loop_cycle(Voice& v, float rate) {
  if (v.loop_count != UINT32_MAX) ++v.loop_count;
  v.loop_gain *= v.loop_gain_decay;
  if (v.darken_on || v.eq_settings.count != 0) {
    const EqBank before_wrap = v.prev_eq;
    v.prev_cascade = v.cascade;
    v.prev_cascade.mode = v.loop_filter_mode;
    v.prev_filter_in_use = true;
    v.prev_eq = v.eq;
    v.eq.on = false;
    if (v.darken_on) {
      design_darkening(v.cascade, v.loop_count, v.darken_cutoff, rate);
      v.loop_filter_mode = kLoopFilterDarkening;
    } else {
      v.cascade.designed = true;
      v.cascade.designed_stages = 0;
      v.cascade.designed_cutoff = 0.0f;
    }
    if (v.eq_settings.count != 0) design_eq_bank(v.eq, before_wrap, v.eq_settings, v.loop_count, rate);
    v.frames_since_wrap = 0;
  }
  if (v.loop_gain <= 0.001f && !v.fade.running()) start_short_fade(v, rate);
}

// The weights of the loop-start crossfade at `u` (0..1) of its length: the
// current read's and the loop tail's.
inline void crossfade_weights(const LoadedSample& s, float u, float& cur_w, float& tail_w) {
  if (s.loop_crossfade && s.equal_power_crossfade) {
    cur_w = std::sin(u * std::numbers::pi_v<float> / 2.0f);
    tail_w = std::cos(u * std::numbers::pi_v<float> / 2.0f);
  } else if (s.loop_crossfade) {
    cur_w = u;
    tail_w = 1.0f - u;
  } else {
    cur_w = std::sqrt(u);
    tail_w = std::sqrt(1.0f - u);
  }
}

template <class T, bool Stereo>
inline Pair read_pair(const Channel<T>& left, const Channel<T>& right, double x) {
  const float l = left.cubic(x);
  if constexpr (Stereo) return {l, right.cubic(x)};
  else return {l, l};
}

template <class T, bool Stereo>
[[gnu::always_inline]] inline SampleFrame frame(Voice& v, const BlockContext& c, const Channel<T>& lch, const Channel<T>& rch) {
  const bool shaping = v.loop_filter_mode != kLoopFilterOff;
  Pair out = read_pair<T, Stereo>(lch, rch, v.position);

  if (shaping && v.loop_count != 0 && (v.darken_on || v.eq_settings.count != 0)) {
    if (v.prev_filter_in_use && c.looped && v.position - c.loop_start >= c.xf) v.prev_filter_in_use = false;
    ++v.frames_since_wrap;
    if (v.loop_filter_mode == kLoopFilterDarkening) v.cascade.process_pair(out.left, out.right);
    if (v.eq.on) v.eq.process_pair(out.left, out.right);
  }

  if (v.looped_once && c.looped) {
    const double d = v.position - c.loop_start;
    if (d >= 0.0 && d < c.xf) {
      const double q = v.position + (c.loop_end - c.loop_start);
      if (q + 4.0 < c.length) {
        Pair tail = read_pair<T, Stereo>(lch, rch, q);
        if (shaping) {
          tail.left *= v.tail_gain;
          tail.right *= v.tail_gain;
          if (v.prev_filter_in_use) {
            if (v.prev_cascade.mode == kLoopFilterDarkening && v.prev_cascade.stages > 0) {
              v.prev_cascade.process_pair(tail.left, tail.right);
            }
            if (v.prev_eq.on) v.prev_eq.process_pair(tail.left, tail.right);
          }
        }
        float cur_w, tail_w;
        crossfade_weights(*c.sample, static_cast<float>(d / c.xf), cur_w, tail_w);
        out.left = out.left * cur_w + tail.left * tail_w;
        out.right = out.right * cur_w + tail.right * tail_w;
      }
    }
  }

  if (v.shelf_on) v.shelf.process_pair(out.left, out.right);

  float g = c.sample->gain * v.gain;
  if (shaping) g *= v.loop_gain;
  float left = out.left * g;
  float right = out.right * g;
  if (v.attack.active == 1 && v.attack.remaining > 0.0f) {
    const float k = 1.0f - v.attack.remaining / v.attack.total;
    left *= k;
    right *= k;
    v.attack.remaining -= 1.0f;
  }
  if (v.fade.running() && v.fade.remaining > 0.0f) {
    const float k = v.fade.remaining / v.fade.total;
    left *= k;
    right *= k;
    v.fade.remaining -= 1.0f;
  }
  if (v.gain_ramp.running() && v.gain_ramp.remaining > 0.0f) {
    const float k = 1.0f + v.gain_ramp.remaining / v.gain_ramp.total;
    left *= k;
    right *= k;
    v.gain_ramp.remaining -= 1.0f;
  }

  v.position += static_cast<double>(v.rate);
  if (!v.loop_released && c.looped && v.position >= c.loop_end && c.loop_end - c.loop_start > 0.0) {
    v.position = c.loop_start + std::fmod(v.position - c.loop_end, c.loop_end - c.loop_start);
    v.looped_once = true;
    if (shaping) loop_cycle(v, c.rate);
  }

  if (v.mode == kModeSampleCut && v.position >= v.cut_position && !v.fade.running()) start_short_fade(v, c.rate);

  if (v.balance > 0.0f) left *= 1.0f - v.balance;
  else if (v.balance < 0.0f) right *= 1.0f + v.balance;

  const bool sample_over = (!c.looped || v.loop_released) && v.position >= c.length;
  if (sample_over || v.fade.done()) {
    if (sample_over && c.diagnostics && std::max(std::fabs(left), std::fabs(right)) > 0.001f) {
      push_audio_diag_event(SampleEndEvent{v.note, v.group, left, right, false});
    }
    return {};
  }
  if (v.tail_ring.present()) v.tail_ring.push((left + right) * 0.5f);
  return {true, left, right};
}

#if defined(__SSE2__)
// Four frames' p, a, b, c as floats, one frame per vector.
[[gnu::always_inline]] inline __m128 four_frames(const float* at) { return _mm_loadu_ps(at); }
[[gnu::always_inline]] inline __m128 four_frames(const std::int16_t* at) {
  const __m128i raw = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(at));
  return _mm_cvtepi32_ps(_mm_srai_epi32(_mm_unpacklo_epi16(raw, raw), 16));
}
#endif

#if defined(__SSE2__)
// cubic_inside's single-precision polynomial, lane by lane.
[[gnu::always_inline]] inline __m128 catmull_rom4(__m128 p, __m128 a, __m128 b, __m128 c, __m128 t) {
  const __m128 half = _mm_set1_ps(0.5f), two_half = _mm_set1_ps(2.5f), two = _mm_set1_ps(2.0f);
  const __m128 minus_half = _mm_set1_ps(-0.5f), one_half = _mm_set1_ps(1.5f);
  const __m128 tt = _mm_mul_ps(t, t);
  __m128 y = _mm_add_ps(a, _mm_mul_ps(_mm_mul_ps(t, half), _mm_sub_ps(b, p)));
  const __m128 second =
      _mm_sub_ps(_mm_add_ps(_mm_sub_ps(p, _mm_mul_ps(two_half, a)), _mm_mul_ps(two, b)), _mm_mul_ps(half, c));
  y = _mm_add_ps(y, _mm_mul_ps(tt, second));
  const __m128 third = _mm_add_ps(
      _mm_sub_ps(_mm_add_ps(_mm_mul_ps(minus_half, p), _mm_mul_ps(one_half, a)), _mm_mul_ps(one_half, b)),
      _mm_mul_ps(half, c));
  return _mm_add_ps(y, _mm_mul_ps(_mm_mul_ps(tt, t), third));
}

// The reads of four frames at `position`, `position + step`, ... strictly
// inside the sample, times the channel's scale: the single-precision
// operations of cubic_inside lane by lane, so each lane holds its bits.
template <class T>
inline __m128 four_reads(const Channel<T>& ch, double& position, double step) {
  double x[4];
  for (double& xi : x) {
    xi = position;
    position += step;
  }
  std::int64_t idx[4];
  alignas(16) float frac[4];
  for (int j = 0; j < 4; ++j) {
    // Positions are at least 1, so the signed integer converts to the same
    // double as the unsigned one, without the unsigned conversion's test.
    idx[j] = static_cast<std::int64_t>(x[j]);
    frac[j] = static_cast<float>(x[j] - static_cast<double>(idx[j]));
  }
  __m128 p = four_frames(ch.data + idx[0] - 1), a = four_frames(ch.data + idx[1] - 1);
  __m128 b = four_frames(ch.data + idx[2] - 1), c = four_frames(ch.data + idx[3] - 1);
  _MM_TRANSPOSE4_PS(p, a, b, c);
  __m128 y = catmull_rom4(p, a, b, c, _mm_load_ps(frac));
  if constexpr (!std::is_same_v<T, float>) y = _mm_mul_ps(y, _mm_set1_ps(ch.scale));
  return y;
}
#endif

// `run` frames of a centred mono voice read strictly inside the sample, added
// to both channels of `out`. Four frames at a time run the very same
// single-precision operations lane by lane, so the result is bit for bit the
// one-frame loop's.
template <class T>
void centred_mono_run(const Channel<T>& ch, double& position, double step, float g, std::size_t run,
                      float* __restrict out) {
  std::size_t k = 0;
#if defined(__SSE2__)
  const __m128 gain = _mm_set1_ps(g);
  for (; k + 4 <= run; k += 4) {
    const __m128 y = _mm_mul_ps(four_reads(ch, position, step), gain);
    float* at = out + 2 * k;
    _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), _mm_unpacklo_ps(y, y)));
    _mm_storeu_ps(at + 4, _mm_add_ps(_mm_loadu_ps(at + 4), _mm_unpackhi_ps(y, y)));
  }
#endif
  for (; k < run; ++k) {
    const float y = ch.cubic_inside(position) * g;
    out[2 * k] += y;
    out[2 * k + 1] += y;
    position += step;
  }
}

// A voice with nothing to shape, ramp, filter or record: only its read, gain,
// balance, loop and end remain, which the plain loop below does with its
// state in registers. Other voices take the full frame.
bool is_plain(const Voice& v) {
  return v.mode == kModeSample && v.loop_filter_mode == kLoopFilterOff && !v.shelf_on && !v.tail_ring.present() &&
         !v.fade.running() && !(v.attack.active == 1 && v.attack.remaining > 0.0f) &&
         !(v.gain_ramp.running() && v.gain_ramp.remaining > 0.0f);
}

template <class T, bool Stereo>
void plain_block(Voice& v, const BlockContext& c, const Channel<T>& lch, const Channel<T>& rch, std::size_t frames,
                 float* __restrict out) {
  double position = v.position;
  bool looped_once = v.looped_once;
  const double step = static_cast<double>(v.rate);
  const double span = c.loop_end - c.loop_start;
  const bool wraps = !v.loop_released && c.looped && span > 0.0;
  const bool ends = !c.looped || v.loop_released;
  const float g = c.sample->gain * v.gain;
  const float balance_left = v.balance > 0.0f ? 1.0f - v.balance : 1.0f;
  const float balance_right = v.balance < 0.0f ? 1.0f + v.balance : 1.0f;
  // Frames read strictly inside the sample and before the loop end need no
  // test at all; runs of them go through the tight loop.
  const double run_limit = wraps ? std::min(c.length - 3.0, c.loop_end) : c.length - 3.0;
  for (std::size_t i = 0; i < frames; ++i) {
    const bool in_crossfade = looped_once && c.looped && position - c.loop_start < c.xf;
    if (!in_crossfade && step > 0.0 && position >= 1.0 && position < run_limit) {
      // One frame short of the limit, so rounding in the running sum cannot carry a read past it.
      const double room = std::floor((run_limit - position) / step) - 1.0;
      const std::size_t run = room > 0.0 ? std::min(frames - i, static_cast<std::size_t>(room)) : 0;
      if (!Stereo && v.balance == 0.0f) {
        // Centred mono: one product serves both channels (x * 1 is x, so the
        // sums are those of the general loop).
        centred_mono_run(lch, position, step, g, run, out + 2 * i);
        i += run;
      } else {
        for (std::size_t k = 0; k < run; ++k, ++i) {
          float left, right;
          left = lch.cubic_inside(position);
          if constexpr (Stereo) right = rch.cubic_inside(position);
          else right = left;
          out[2 * i] += left * g * balance_left;
          out[2 * i + 1] += right * g * balance_right;
          position += step;
        }
      }
      if (i >= frames) break;
    }
    if (looped_once && c.looped) {
      const double d = position - c.loop_start;
      if (d >= 0.0 && d < c.xf && position + span + 4.0 < c.length) {
        // The loop-start crossfade: one full frame.
        v.position = position;
        v.looped_once = looped_once;
        const SampleFrame f = frame<T, Stereo>(v, c, lch, rch);
        position = v.position;
        if (!f.live) return;
        out[2 * i] += f.left;
        out[2 * i + 1] += f.right;
        continue;
      }
    }
    const Pair in = read_pair<T, Stereo>(lch, rch, position);
    const float left = in.left * g * balance_left;
    const float right = in.right * g * balance_right;
    position += step;
    if (wraps && position >= c.loop_end) {
      position = c.loop_start + std::fmod(position - c.loop_end, span);
      looped_once = true;
    }
    if (ends && position >= c.length) {
      if (c.diagnostics && std::max(std::fabs(left), std::fabs(right)) > 0.001f) {
        push_audio_diag_event(SampleEndEvent{v.note, v.group, left, right, false});
      }
      break;
    }
    out[2 * i] += left;
    out[2 * i + 1] += right;
  }
  v.position = position;
  v.looped_once = looped_once;
}

// How many of the next `frames` frames of a shaped voice hold no event: no
// loop wrap (so no filter redesign), no loop-start crossfade, no attack, fade,
// gain ramp, cut or end, every read inside the sample. 0 when the voice is in
// none of those stretches.
std::size_t steady_frames(const Voice& v, const BlockContext& c, std::size_t frames) {
  if (v.mode != kModeSample || v.fade.running() || (v.attack.active == 1 && v.attack.remaining > 0.0f) ||
      (v.gain_ramp.running() && v.gain_ramp.remaining > 0.0f)) {
    return 0;
  }
  const double step = static_cast<double>(v.rate);
  const double position = v.position;
  if (!(step > 0.0) || !(position >= 1.0)) return 0;
  const bool in_loop_tail = v.looped_once && c.looped;
  if (in_loop_tail && !(position - c.loop_start >= c.xf)) return 0;  // crossfading
  const bool filtering = v.loop_filter_mode != kLoopFilterOff && v.loop_count != 0 &&
                         (v.darken_on || v.eq_settings.count != 0);
  // The previous cycle's filters stay in use only through the crossfade; a
  // flag still set must be one the first frame clears.
  if (filtering && v.prev_filter_in_use && !(c.looped && position - c.loop_start >= c.xf)) return 0;
  const double span = c.loop_end - c.loop_start;
  const bool wraps = !v.loop_released && c.looped && span > 0.0;
  const double limit = wraps ? std::min(c.length - 3.0, c.loop_end) : c.length - 3.0;
  // One frame short of the limit, so rounding in the running sum cannot carry
  // the position past it.
  const double room = std::floor((limit - position) / step) - 1.0;
  return room > 0.0 ? std::min(frames, static_cast<std::size_t>(room)) : 0;
}

// Whether both channels of the shelf hold the same state, bit for bit: then a
// mono voice, whose two channels carry the same input, keeps them equal, and
// one channel's arithmetic gives the other's bits too.
bool shelf_channels_equal(const ShelfFilter& f) {
  return std::memcmp(&f.s1[0], &f.s1[1], sizeof(double)) == 0 && std::memcmp(&f.s2[0], &f.s2[1], sizeof(double)) == 0;
}

// Steady frames of a mono voice without loop filters: the read, shelf and
// gain of one channel (both carry the same values up to the balance), the
// arithmetic of `frame` per frame, in pieces of up to 64 frames and three
// passes (read, shelf, mix), so that the shelf's loop holds nothing but its
// recursion and the other two run four frames at a time.
// Which of a group's voices shelve: the lanes skip the recursion, or the
// choice between shelved and plain values, where they can.
enum class Shelves { None, Every, Some };

LaneWidth widest_lane_width() {
#if defined(__SSE2__)
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx") ? LaneWidth::Avx : LaneWidth::Sse2;
#else
  return LaneWidth::Sse2;
#endif
}

// Set before main, so the render never meets a guarded first use.
std::atomic<LaneWidth> g_lane_width{widest_lane_width()};

std::atomic<LaneWidth>& lane_width_setting() { return g_lane_width; }

template <class T>
class MonoRun {
 public:
  static constexpr std::size_t kPiece = 64;

  MonoRun(Voice& v, const BlockContext& c, const Channel<T>& ch)
      : v_(v), ch_(ch), position_(v.position), step_(static_cast<double>(v.rate)), shelving_(v.shelf_on),
        b0_(v.shelf.b0), b1_(v.shelf.b1), b2_(v.shelf.b2), a1_(v.shelf.a1), a2_(v.shelf.a2), s1_(v.shelf.s1[0]),
        s2_(v.shelf.s2[0]), ring_(v.tail_ring.present() ? v.tail_ring.data.data() : nullptr),
        ring_size_(v.tail_ring.data.size()), ring_at_(v.tail_ring.write) {
    g_ = c.sample->gain * v.gain;
    if (v.loop_filter_mode != kLoopFilterOff) g_ *= v.loop_gain;
    // x * 1 is x, so a centred voice's channels get the bits of no balance.
    balance_left_ = v.balance > 0.0f ? 1.0f - v.balance : 1.0f;
    balance_right_ = v.balance < 0.0f ? 1.0f + v.balance : 1.0f;
  }

  bool shelving() const { return shelving_; }

  void read(float* __restrict y, std::size_t n) {
    std::size_t t = 0;
#if defined(__SSE2__)
    prefetch_next_piece(n);
    for (; t + 4 <= n; t += 4) _mm_store_ps(y + t, four_reads(ch_, position_, step_));
#endif
    for (; t < n; ++t) {
      y[t] = ch_.cubic_inside(position_);
      position_ += step_;
    }
  }

  // Two voices' reads taken turn about, so that neither waits on its own
  // running position alone.
  static void read_pair(MonoRun& a, float* __restrict ya, MonoRun& b, float* __restrict yb, std::size_t n) {
    std::size_t t = 0;
#if defined(__SSE2__)
    a.prefetch_next_piece(n);
    b.prefetch_next_piece(n);
    for (; t + 4 <= n; t += 4) {
      _mm_store_ps(ya + t, four_reads(a.ch_, a.position_, a.step_));
      _mm_store_ps(yb + t, four_reads(b.ch_, b.position_, b.step_));
    }
#endif
    for (; t < n; ++t) {
      ya[t] = a.ch_.cubic_inside(a.position_);
      a.position_ += a.step_;
      yb[t] = b.ch_.cubic_inside(b.position_);
      b.position_ += b.step_;
    }
  }

  // Frames of the loop-start crossfade, as frame blends them for a voice
  // without loop filters: the current read and the loop tail's, weighted.
  // Stops before the first frame that is not such a frame, or whose step
  // wraps or ends the sample; returns how many it read.
  std::size_t read_crossfade(const BlockContext& c, float* __restrict y, std::size_t n) {
    const double span = c.loop_end - c.loop_start;
    const bool wraps = !v_.loop_released && c.looped && span > 0.0;
    const bool ends = !c.looped || v_.loop_released;
    std::size_t t = 0;
    for (; t < n; ++t) {
      const double x = position_;
      const double d = x - c.loop_start;
      const double q = x + span;
      const double next = x + step_;
      if (!(x >= 1.0) || !(d >= 0.0 && d < c.xf) || !(q + 4.0 < c.length)) break;
      if ((wraps && next >= c.loop_end) || (ends && next >= c.length)) break;
      float cur_w, tail_w;
      crossfade_weights(*c.sample, static_cast<float>(d / c.xf), cur_w, tail_w);
      y[t] = ch_.cubic_inside(x) * cur_w + ch_.cubic_inside(q) * tail_w;
      position_ = next;
    }
    return t;
  }

  void shelve(float* __restrict y, std::size_t n) {
    double s1 = s1_, s2 = s2_;
    for (std::size_t t = 0; t < n; ++t) {
      const double x = y[t];
      const double yd = b0_ * x + s1;
      s1 = s2 + b1_ * x - a1_ * yd;
      s2 = b2_ * x - a2_ * yd;
      y[t] = static_cast<float>(yd);
    }
    s1_ = s1;
    s2_ = s2;
  }

#if defined(__SSE2__)
  // What the lanes of read_shelve_group start from and leave behind, a voice
  // to a lane; lanes past `count` repeat the first voice.
  struct Lanes {
    alignas(32) double position[4], step[4], b0[4], b1[4], b2[4], a1[4], a2[4], s1[4], s2[4];
    alignas(16) std::int32_t shelving[4];  // all ones: the lane's voice shelves
    alignas(16) float scale[4];
    const T* data[4];
  };

  static Lanes lanes_of(MonoRun* const* runs, std::size_t count) {
    Lanes l;
    for (std::size_t k = 0; k < 4; ++k) {
      const MonoRun& r = *runs[k < count ? k : 0];
      l.position[k] = r.position_;
      l.step[k] = r.step_;
      l.b0[k] = r.b0_;
      l.b1[k] = r.b1_;
      l.b2[k] = r.b2_;
      l.a1[k] = r.a1_;
      l.a2[k] = r.a2_;
      l.s1[k] = r.s1_;
      l.s2[k] = r.s2_;
      l.shelving[k] = r.shelving_ ? -1 : 0;
      l.scale[k] = r.ch_.scale;
      l.data[k] = r.ch_.data;
    }
    return l;
  }

  static void store_lanes(const Lanes& l, MonoRun* const* runs, std::size_t count) {
    for (std::size_t k = 0; k < count; ++k) {
      runs[k]->position_ = l.position[k];
      if (runs[k]->shelving_) {
        runs[k]->s1_ = l.s1[k];
        runs[k]->s2_ = l.s2[k];
      }
    }
  }

  // The four frames at the lanes' 32-bit indices (two to a 64-bit word),
  // transposed so that each vector holds one neighbour of every lane.
  [[gnu::always_inline]] static void lane_frames(const Lanes& l, std::uint64_t w01, std::uint64_t w23, __m128& p,
                                                 __m128& a, __m128& b, __m128& c) {
    p = four_frames(l.data[0] + static_cast<std::uint32_t>(w01) - 1);
    a = four_frames(l.data[1] + (w01 >> 32) - 1);
    b = four_frames(l.data[2] + static_cast<std::uint32_t>(w23) - 1);
    c = four_frames(l.data[3] + (w23 >> 32) - 1);
    _MM_TRANSPOSE4_PS(p, a, b, c);
  }

  // Every lane's four frames of a step stored to its piece; the rest frame by frame.
  [[gnu::always_inline]] static void store_four(__m128 f0, __m128 f1, __m128 f2, __m128 f3, float* const* ys,
                                                std::size_t t) {
    _MM_TRANSPOSE4_PS(f0, f1, f2, f3);  // now a voice's four frames each
    _mm_store_ps(ys[0] + t, f0);
    _mm_store_ps(ys[1] + t, f1);
    _mm_store_ps(ys[2] + t, f2);
    _mm_store_ps(ys[3] + t, f3);
  }
  [[gnu::always_inline]] static void store_one(__m128 f, float* const* ys, std::size_t t) {
    alignas(16) float four[4];
    _mm_store_ps(four, f);
    for (std::size_t k = 0; k < 4; ++k) ys[k][t] = four[k];
  }

  // One frame of the four lanes in two-lane double vectors: read and shelve
  // lane by lane with the operations of read and shelve, so each voice keeps
  // its bits.
  template <Shelves S>
  struct SseLanes {
    explicit SseLanes(const Lanes& l)
        : pos01(_mm_load_pd(l.position)), pos23(_mm_load_pd(l.position + 2)), step01(_mm_load_pd(l.step)),
          step23(_mm_load_pd(l.step + 2)), b0_01(_mm_load_pd(l.b0)), b0_23(_mm_load_pd(l.b0 + 2)),
          b1_01(_mm_load_pd(l.b1)), b1_23(_mm_load_pd(l.b1 + 2)), b2_01(_mm_load_pd(l.b2)),
          b2_23(_mm_load_pd(l.b2 + 2)), a1_01(_mm_load_pd(l.a1)), a1_23(_mm_load_pd(l.a1 + 2)),
          a2_01(_mm_load_pd(l.a2)), a2_23(_mm_load_pd(l.a2 + 2)), s1_01(_mm_load_pd(l.s1)),
          s1_23(_mm_load_pd(l.s1 + 2)), s2_01(_mm_load_pd(l.s2)), s2_23(_mm_load_pd(l.s2 + 2)),
          shelved_lanes(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(l.shelving)))),
          scale(_mm_load_ps(l.scale)) {}

    [[gnu::always_inline]] __m128 frame(const Lanes& l) {
      // Positions lie in 1 .. length - 3 and lengths below 2^31 (see
      // render_sample_group): truncation to 32 bits is the 64-bit one.
      const __m128i i01 = _mm_cvttpd_epi32(pos01), i23 = _mm_cvttpd_epi32(pos23);
      const __m128 t = _mm_movelh_ps(_mm_cvtpd_ps(_mm_sub_pd(pos01, _mm_cvtepi32_pd(i01))),
                                     _mm_cvtpd_ps(_mm_sub_pd(pos23, _mm_cvtepi32_pd(i23))));
      pos01 = _mm_add_pd(pos01, step01);
      pos23 = _mm_add_pd(pos23, step23);
      __m128 p, a, b, c;
      lane_frames(l, static_cast<std::uint64_t>(_mm_cvtsi128_si64(i01)),
                  static_cast<std::uint64_t>(_mm_cvtsi128_si64(i23)), p, a, b, c);
      __m128 y = catmull_rom4(p, a, b, c, t);
      if constexpr (!std::is_same_v<T, float>) y = _mm_mul_ps(y, scale);
      if constexpr (S == Shelves::None) {
        return y;
      } else {
        const __m128d x01 = _mm_cvtps_pd(y), x23 = _mm_cvtps_pd(_mm_movehl_ps(y, y));
        const __m128d y01 = _mm_add_pd(_mm_mul_pd(b0_01, x01), s1_01);
        const __m128d y23 = _mm_add_pd(_mm_mul_pd(b0_23, x23), s1_23);
        s1_01 = _mm_sub_pd(_mm_add_pd(s2_01, _mm_mul_pd(b1_01, x01)), _mm_mul_pd(a1_01, y01));
        s1_23 = _mm_sub_pd(_mm_add_pd(s2_23, _mm_mul_pd(b1_23, x23)), _mm_mul_pd(a1_23, y23));
        s2_01 = _mm_sub_pd(_mm_mul_pd(b2_01, x01), _mm_mul_pd(a2_01, y01));
        s2_23 = _mm_sub_pd(_mm_mul_pd(b2_23, x23), _mm_mul_pd(a2_23, y23));
        const __m128 shelved = _mm_movelh_ps(_mm_cvtpd_ps(y01), _mm_cvtpd_ps(y23));
        if constexpr (S == Shelves::Every) return shelved;
        else return _mm_or_ps(_mm_and_ps(shelved_lanes, shelved), _mm_andnot_ps(shelved_lanes, y));
      }
    }

    void store(Lanes& l) const {
      _mm_store_pd(l.position, pos01);
      _mm_store_pd(l.position + 2, pos23);
      _mm_store_pd(l.s1, s1_01);
      _mm_store_pd(l.s1 + 2, s1_23);
      _mm_store_pd(l.s2, s2_01);
      _mm_store_pd(l.s2 + 2, s2_23);
    }

    __m128d pos01, pos23;
    const __m128d step01, step23, b0_01, b0_23, b1_01, b1_23, b2_01, b2_23, a1_01, a1_23, a2_01, a2_23;
    __m128d s1_01, s1_23, s2_01, s2_23;
    const __m128 shelved_lanes, scale;
  };

  // The same frame with the four lanes' doubles in one 256-bit vector.
  template <Shelves S>
  struct AvxLanes {
    __attribute__((target("avx"))) explicit AvxLanes(const Lanes& l)
        : pos(_mm256_load_pd(l.position)), step(_mm256_load_pd(l.step)), b0(_mm256_load_pd(l.b0)),
          b1(_mm256_load_pd(l.b1)), b2(_mm256_load_pd(l.b2)), a1(_mm256_load_pd(l.a1)), a2(_mm256_load_pd(l.a2)),
          s1(_mm256_load_pd(l.s1)), s2(_mm256_load_pd(l.s2)),
          shelved_lanes(_mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(l.shelving)))),
          scale(_mm_load_ps(l.scale)) {}

    __attribute__((target("avx"), always_inline)) __m128 frame(const Lanes& l) {
      const __m128i i = _mm256_cvttpd_epi32(pos);
      const __m128 t = _mm256_cvtpd_ps(_mm256_sub_pd(pos, _mm256_cvtepi32_pd(i)));
      pos = _mm256_add_pd(pos, step);
      __m128 p, a, b, c;
      lane_frames(l, static_cast<std::uint64_t>(_mm_cvtsi128_si64(i)),
                  static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(i, i))), p, a, b, c);
      __m128 y = catmull_rom4(p, a, b, c, t);
      if constexpr (!std::is_same_v<T, float>) y = _mm_mul_ps(y, scale);
      if constexpr (S == Shelves::None) {
        return y;
      } else {
        const __m256d x = _mm256_cvtps_pd(y);
        const __m256d yd = _mm256_add_pd(_mm256_mul_pd(b0, x), s1);
        s1 = _mm256_sub_pd(_mm256_add_pd(s2, _mm256_mul_pd(b1, x)), _mm256_mul_pd(a1, yd));
        s2 = _mm256_sub_pd(_mm256_mul_pd(b2, x), _mm256_mul_pd(a2, yd));
        const __m128 shelved = _mm256_cvtpd_ps(yd);
        if constexpr (S == Shelves::Every) return shelved;
        else return _mm_or_ps(_mm_and_ps(shelved_lanes, shelved), _mm_andnot_ps(shelved_lanes, y));
      }
    }

    __attribute__((target("avx"))) void store(Lanes& l) const {
      _mm256_store_pd(l.position, pos);
      _mm256_store_pd(l.s1, s1);
      _mm256_store_pd(l.s2, s2);
    }

    __m256d pos;
    const __m256d step, b0, b1, b2, a1, a2;
    __m256d s1, s2;
    const __m128 shelved_lanes, scale;
  };

  // The lanes over n frames; the AVX form repeats the loop, since code built
  // for AVX cannot be inlined into code that is not.
  template <Shelves S>
  static void sse_lanes(Lanes& l, float* const* ys, std::size_t n) {
    SseLanes<S> k(l);
    std::size_t t = 0;
    for (; t + 4 <= n; t += 4) {
      const __m128 f0 = k.frame(l), f1 = k.frame(l), f2 = k.frame(l), f3 = k.frame(l);
      store_four(f0, f1, f2, f3, ys, t);
    }
    for (; t < n; ++t) store_one(k.frame(l), ys, t);
    k.store(l);
  }
  template <Shelves S>
  __attribute__((target("avx"))) static void avx_lanes(Lanes& l, float* const* ys, std::size_t n) {
    AvxLanes<S> k(l);
    std::size_t t = 0;
    for (; t + 4 <= n; t += 4) {
      const __m128 f0 = k.frame(l), f1 = k.frame(l), f2 = k.frame(l), f3 = k.frame(l);
      store_four(f0, f1, f2, f3, ys, t);
    }
    for (; t < n; ++t) store_one(k.frame(l), ys, t);
    k.store(l);
  }

  // Up to four voices' reads and shelves in one loop over the frames, a voice
  // to a vector lane: lane by lane the operations of read and shelve, so each
  // voice keeps its bits, while the positions step by vector adds and the
  // shelves' recursions run side by side instead of one after another. Lanes
  // past `count` repeat the first voice; their results are dropped. `ys`
  // holds four writable pieces.
  static void read_shelve_group(MonoRun* const* runs, std::size_t count, float* const* ys, std::size_t n) {
    for (std::size_t k = 0; k < count; ++k) runs[k]->prefetch_next_piece(n);
    Lanes l = lanes_of(runs, count);
    std::size_t shelving = 0;
    for (std::size_t k = 0; k < count; ++k) shelving += runs[k]->shelving_ ? 1 : 0;
    const Shelves s = shelving == 0 ? Shelves::None : shelving == count ? Shelves::Every : Shelves::Some;
    if (lane_width_setting().load(std::memory_order_relaxed) == LaneWidth::Avx) {
      if (s == Shelves::None) avx_lanes<Shelves::None>(l, ys, n);
      else if (s == Shelves::Every) avx_lanes<Shelves::Every>(l, ys, n);
      else avx_lanes<Shelves::Some>(l, ys, n);
    } else {
      if (s == Shelves::None) sse_lanes<Shelves::None>(l, ys, n);
      else if (s == Shelves::Every) sse_lanes<Shelves::Every>(l, ys, n);
      else sse_lanes<Shelves::Some>(l, ys, n);
    }
    store_lanes(l, runs, count);
  }
#endif

  // Two voices' shelves in one loop: two recursions that do not wait on each other.
  static void shelve_pair(MonoRun& a, float* __restrict ya, MonoRun& b, float* __restrict yb, std::size_t n) {
    std::size_t t = 0;
#if defined(__SSE2__)
    // a in the low lane, b in the high one: the scalar operations lane by lane.
    const __m128d b0 = _mm_setr_pd(a.b0_, b.b0_), b1 = _mm_setr_pd(a.b1_, b.b1_), b2 = _mm_setr_pd(a.b2_, b.b2_);
    const __m128d a1 = _mm_setr_pd(a.a1_, b.a1_), a2 = _mm_setr_pd(a.a2_, b.a2_);
    __m128d s1 = _mm_setr_pd(a.s1_, b.s1_), s2 = _mm_setr_pd(a.s2_, b.s2_);
    auto step = [&](__m128d x) {
      const __m128d y = _mm_add_pd(_mm_mul_pd(b0, x), s1);
      s1 = _mm_sub_pd(_mm_add_pd(s2, _mm_mul_pd(b1, x)), _mm_mul_pd(a1, y));
      s2 = _mm_sub_pd(_mm_mul_pd(b2, x), _mm_mul_pd(a2, y));
      return _mm_cvtpd_ps(y);
    };
    for (; t + 2 <= n; t += 2) {
      // (a[t], b[t], a[t + 1], b[t + 1])
      const __m128 in = _mm_unpacklo_ps(_mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(ya + t))),
                                        _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(yb + t))));
      const __m128 first = step(_mm_cvtps_pd(in));
      const __m128 second = step(_mm_cvtps_pd(_mm_movehl_ps(in, in)));
      // (a[t], a[t + 1], b[t], b[t + 1])
      const __m128 out = _mm_unpacklo_ps(first, second);
      _mm_store_sd(reinterpret_cast<double*>(ya + t), _mm_castps_pd(out));
      _mm_storeh_pd(reinterpret_cast<double*>(yb + t), _mm_castps_pd(out));
    }
    a.s1_ = _mm_cvtsd_f64(s1);
    b.s1_ = _mm_cvtsd_f64(_mm_unpackhi_pd(s1, s1));
    a.s2_ = _mm_cvtsd_f64(s2);
    b.s2_ = _mm_cvtsd_f64(_mm_unpackhi_pd(s2, s2));
#endif
    double as1 = a.s1_, as2 = a.s2_, bs1 = b.s1_, bs2 = b.s2_;
    for (; t < n; ++t) {
      const double xa = ya[t], xb = yb[t];
      const double yda = a.b0_ * xa + as1;
      const double ydb = b.b0_ * xb + bs1;
      as1 = as2 + a.b1_ * xa - a.a1_ * yda;
      bs1 = bs2 + b.b1_ * xb - b.a1_ * ydb;
      as2 = a.b2_ * xa - a.a2_ * yda;
      bs2 = b.b2_ * xb - b.a2_ * ydb;
      ya[t] = static_cast<float>(yda);
      yb[t] = static_cast<float>(ydb);
    }
    a.s1_ = as1;
    a.s2_ = as2;
    b.s1_ = bs1;
    b.s2_ = bs2;
  }

  void mix(const float* __restrict y, std::size_t n, float* __restrict out) {
    std::size_t t = 0;
#if defined(__SSE2__)
    const __m128 gain = _mm_set1_ps(g_), to_left = _mm_set1_ps(balance_left_), to_right = _mm_set1_ps(balance_right_);
    const __m128 half = _mm_set1_ps(0.5f);
    for (; t + 4 <= n; t += 4) {
      const __m128 scaled = _mm_mul_ps(_mm_load_ps(y + t), gain);
      const __m128 left = _mm_mul_ps(scaled, to_left), right = _mm_mul_ps(scaled, to_right);
      if (ring_ != nullptr) {
        const __m128 mono = _mm_mul_ps(_mm_add_ps(left, right), half);
        if (ring_at_ + 4 <= ring_size_) {
          _mm_storeu_ps(ring_ + ring_at_, mono);
          ring_at_ += 4;
          if (ring_at_ >= ring_size_) ring_at_ = 0;
        } else {
          alignas(16) float four[4];
          _mm_store_ps(four, mono);
          for (const float value : four) push(value);
        }
      }
      float* at = out + 2 * t;
      _mm_storeu_ps(at, _mm_add_ps(_mm_loadu_ps(at), _mm_unpacklo_ps(left, right)));
      _mm_storeu_ps(at + 4, _mm_add_ps(_mm_loadu_ps(at + 4), _mm_unpackhi_ps(left, right)));
    }
#endif
    for (; t < n; ++t) {
      const float left = y[t] * g_ * balance_left_;
      const float right = y[t] * g_ * balance_right_;
      if (ring_ != nullptr) push((left + right) * 0.5f);
      out[2 * t] += left;
      out[2 * t + 1] += right;
    }
  }

  // Stores the run's state back into the voice after `frames` frames.
  void finish(std::size_t frames) {
    v_.position = position_;
    if (shelving_) {
      v_.shelf.s1 = {s1_, s1_};
      v_.shelf.s2 = {s2_, s2_};
    }
    if (ring_ != nullptr) {
      v_.tail_ring.write = static_cast<std::uint32_t>(ring_at_);
      v_.tail_ring.filled =
          static_cast<std::uint32_t>(std::min<std::size_t>(v_.tail_ring.filled + frames, ring_size_));
    }
  }

 private:
#if defined(__SSE2__)
  // Asks for the frames the next piece reads while this one is read: many
  // voices read far apart, more streams than the hardware follows on its own.
  void prefetch_next_piece(std::size_t n) {
    const double span = static_cast<double>(n) * step_;
    const double last = static_cast<double>(ch_.length) - 1.0;
    const double from = std::min(position_ + span - 1.0, last);
    const double to = std::min(position_ + 2.0 * span + 3.0, last);
    if (!(from >= 0.0) || !(to >= from)) return;
    constexpr std::size_t kLine = 64 / sizeof(T);
    const auto first = static_cast<std::size_t>(static_cast<std::int64_t>(from));
    const auto end = static_cast<std::size_t>(static_cast<std::int64_t>(to));
    for (std::size_t i = first; i <= end; i += kLine) {
      _mm_prefetch(reinterpret_cast<const char*>(ch_.data + i), _MM_HINT_T0);
    }
    _mm_prefetch(reinterpret_cast<const char*>(ch_.data + end), _MM_HINT_T0);
  }
#endif

  void push(float value) {
    ring_[ring_at_] = value;
    if (++ring_at_ >= ring_size_) ring_at_ = 0;
  }

  Voice& v_;
  const Channel<T>& ch_;
  double position_;
  const double step_;
  const bool shelving_;
  const double b0_, b1_, b2_, a1_, a2_;
  double s1_, s2_;
  float* const ring_;
  const std::size_t ring_size_;
  std::size_t ring_at_;
  float g_ = 1.0f;
  float balance_left_ = 1.0f;
  float balance_right_ = 1.0f;
};

template <class T>
void steady_mono_run(Voice& v, const BlockContext& c, const Channel<T>& ch, std::size_t run, float* __restrict out) {
  MonoRun<T> mono(v, c, ch);
  alignas(16) float y[MonoRun<T>::kPiece];
  for (std::size_t done = 0; done < run;) {
    const std::size_t n = std::min(MonoRun<T>::kPiece, run - done);
    mono.read(y, n);
    if (mono.shelving()) mono.shelve(y, n);
    mono.mix(y, n, out + 2 * done);
    done += n;
  }
  mono.finish(run);
}

// The loop-start crossfade of a mono voice without loop filters, shelved (with
// equal channels) or not, and with no attack, fade or gain ramp running: up to
// `most` of its frames added to `out` with frame's arithmetic, one channel for
// both. Returns how many it rendered; 0 for any other voice or stretch.
template <class T>
std::size_t crossfade_mono_run(Voice& v, const BlockContext& c, const Channel<T>& ch, std::size_t most,
                               float* __restrict out) {
  if (v.mode != kModeSample || v.loop_filter_mode != kLoopFilterOff || !v.looped_once || !c.looped ||
      v.fade.running() || (v.attack.active == 1 && v.attack.remaining > 0.0f) ||
      (v.gain_ramp.running() && v.gain_ramp.remaining > 0.0f) || (v.shelf_on && !shelf_channels_equal(v.shelf)) ||
      !(v.rate > 0.0f)) {
    return 0;
  }
  MonoRun<T> mono(v, c, ch);
  alignas(16) float y[MonoRun<T>::kPiece];
  std::size_t done = 0;
  while (done < most) {
    const std::size_t n = std::min(MonoRun<T>::kPiece, most - done);
    const std::size_t got = mono.read_crossfade(c, y, n);
    if (mono.shelving()) mono.shelve(y, got);
    mono.mix(y, got, out + 2 * done);
    done += got;
    if (got < n) break;
  }
  mono.finish(done);
  return done;
}

// `run` steady frames (see steady_frames) of a shaped voice, added to `out`:
// what `frame` computes for each, with the darkening cascade run stage by
// stage over pieces of the run.
template <class T, bool Stereo>
void steady_run(Voice& v, const BlockContext& c, const Channel<T>& lch, const Channel<T>& rch, std::size_t run,
                float* __restrict out) {
  const bool shaping = v.loop_filter_mode != kLoopFilterOff;
  const bool filtering = shaping && v.loop_count != 0 && (v.darken_on || v.eq_settings.count != 0);
  const bool darkening = filtering && v.loop_filter_mode == kLoopFilterDarkening;
  const bool eq = filtering && v.eq.on;
  if constexpr (!Stereo) {
    if (!darkening && !eq && (!v.shelf_on || shelf_channels_equal(v.shelf))) {
      if (filtering) {
        v.prev_filter_in_use = false;
        v.frames_since_wrap += static_cast<std::uint32_t>(run);
      }
      steady_mono_run(v, c, lch, run, out);
      return;
    }
  }
  if (filtering) {
    v.prev_filter_in_use = false;
    v.frames_since_wrap += static_cast<std::uint32_t>(run);
  }
  float g = c.sample->gain * v.gain;
  if (shaping) g *= v.loop_gain;
  const double step = static_cast<double>(v.rate);
  constexpr std::size_t kPiece = 64;
  float l[kPiece], r[kPiece];
  for (std::size_t done = 0; done < run;) {
    const std::size_t n = std::min(kPiece, run - done);
    // Every read lies inside the sample (1 <= position < length - 3), where
    // the unchecked read gives the checked one's bits.
    for (std::size_t t = 0; t < n; ++t) {
      l[t] = lch.cubic_inside(v.position);
      r[t] = Stereo ? rch.cubic_inside(v.position) : l[t];
      v.position += step;
    }
    if (darkening) v.cascade.process_run(l, r, n);
    if (eq || v.shelf_on) eq_shelf_run(eq ? &v.eq : nullptr, v.shelf_on ? &v.shelf : nullptr, l, r, n);
    for (std::size_t t = 0; t < n; ++t) {
      float left = l[t] * g;
      float right = r[t] * g;
      if (v.balance > 0.0f) left *= 1.0f - v.balance;
      else if (v.balance < 0.0f) right *= 1.0f + v.balance;
      if (v.tail_ring.present()) v.tail_ring.push((left + right) * 0.5f);
      out[2 * (done + t)] += left;
      out[2 * (done + t) + 1] += right;
    }
    done += n;
  }
}

template <class T, bool Stereo>
void block(Voice& v, const BlockContext& c, std::size_t frames, float* __restrict out) {
  const Channel<T> left = channel_of<T>(c.sample->left);
  const Channel<T> right = Stereo ? channel_of<T>(c.sample->right) : left;
  if (is_plain(v)) {
    plain_block<T, Stereo>(v, c, left, right, frames, out);
    return;
  }
  for (std::size_t i = 0; i < frames; ++i) {
    std::size_t run = steady_frames(v, c, frames - i);
    if (run > 0) steady_run<T, Stereo>(v, c, left, right, run, out + 2 * i);
    else if constexpr (!Stereo) run = crossfade_mono_run(v, c, left, frames - i, out + 2 * i);
    if (run > 0) {
      i += run;
      if (i >= frames) break;
    }
    const SampleFrame f = frame<T, Stereo>(v, c, left, right);
    if (!f.live) {
      // Ended: silence from here on; the render retires the voice after the block.
      return;
    }
    out[2 * i] += f.left;
    out[2 * i + 1] += f.right;
  }
}

template <class Fn>
decltype(auto) dispatch(const LoadedSample& s, Fn&& fn) {
  const bool stereo = !s.right.empty();
  if (s.left.is_i16()) {
    return stereo ? fn.template operator()<std::int16_t, true>() : fn.template operator()<std::int16_t, false>();
  }
  return stereo ? fn.template operator()<float, true>() : fn.template operator()<float, false>();
}

}  // namespace

bool lane_width_available(LaneWidth width) {
#if defined(__SSE2__)
  __builtin_cpu_init();
  return width == LaneWidth::Sse2 || __builtin_cpu_supports("avx");
#else
  return false;
#endif
}

void set_lane_width(LaneWidth width) {
  if (lane_width_available(width)) lane_width_setting().store(width, std::memory_order_relaxed);
}

LaneWidth lane_width() { return lane_width_setting().load(std::memory_order_relaxed); }

float read_cubic(const SampleBuffer& channel, double x) {
  if (channel.is_i16()) return channel_of<std::int16_t>(channel).cubic(x);
  return channel_of<float>(channel).cubic(x);
}

SampleFrame render_sample_frame(Voice& v, float rate) {
  const BlockContext c = context_of(*v.sample, rate);
  return dispatch(*v.sample, [&]<class T, bool Stereo>() {
    const Channel<T> left = channel_of<T>(c.sample->left);
    const Channel<T> right = Stereo ? channel_of<T>(c.sample->right) : left;
    return frame<T, Stereo>(v, c, left, right);
  });
}

void render_sample_block(Voice& v, float rate, std::size_t frames, float* interleaved) {
  const BlockContext c = context_of(*v.sample, rate);
  dispatch(*v.sample, [&]<class T, bool Stereo>() { block<T, Stereo>(v, c, frames, interleaved); });
}

namespace {

// A voice whose whole block is one steady stretch of a mono voice without
// loop filters, with the shelf or the release-tail ring (what the organs'
// voices are between their loop wraps): block renders it through
// steady_mono_run alone, which a pair may run side by side.
bool pairable(const Voice& v, const BlockContext& c, std::size_t frames) {
  return v.mode == kModeSample && c.sample->right.empty() && v.loop_filter_mode == kLoopFilterOff && !is_plain(v) &&
         (!v.shelf_on || shelf_channels_equal(v.shelf)) && steady_frames(v, c, frames) == frames;
}

}  // namespace

namespace {

template <class T>
void render_two(Voice& a, const BlockContext& ca, Voice& b, const BlockContext& cb, std::size_t frames,
                float* interleaved_a, float* interleaved_b) {
  const Channel<T> left_a = channel_of<T>(a.sample->left);
  const Channel<T> left_b = channel_of<T>(b.sample->left);
  MonoRun<T> ma(a, ca, left_a), mb(b, cb, left_b);
  alignas(16) float ya[MonoRun<T>::kPiece], yb[MonoRun<T>::kPiece];
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(MonoRun<T>::kPiece, frames - done);
    MonoRun<T>::read_pair(ma, ya, mb, yb, n);
    if (ma.shelving() && mb.shelving()) {
      MonoRun<T>::shelve_pair(ma, ya, mb, yb, n);
    } else {
      if (ma.shelving()) ma.shelve(ya, n);
      if (mb.shelving()) mb.shelve(yb, n);
    }
    // a's frames go in before b's, as the voice-by-voice order adds them.
    ma.mix(ya, n, interleaved_a + 2 * done);
    mb.mix(yb, n, interleaved_b + 2 * done);
    done += n;
  }
  ma.finish(frames);
  mb.finish(frames);
}

// The most voices render_sample_group takes at once.
inline constexpr std::size_t kGroupLanes = 4;

#if defined(__SSE2__)

// Three or four voices, a voice to a lane of read_shelve_group; each adds its
// pieces into its stream after the voice before it.
template <class T>
void render_lanes(Voice* const* voices, const BlockContext* contexts, std::size_t count, std::size_t frames,
                  float* const* interleaved) {
  Channel<T> channels[kGroupLanes];
  for (std::size_t k = 0; k < kGroupLanes; ++k) channels[k] = channel_of<T>(voices[k < count ? k : 0]->sample->left);
  auto run_of = [&](std::size_t k) {
    const std::size_t at = k < count ? k : 0;
    return MonoRun<T>(*voices[at], contexts[at], channels[at]);
  };
  MonoRun<T> runs[kGroupLanes] = {run_of(0), run_of(1), run_of(2), run_of(3)};
  MonoRun<T>* lanes[kGroupLanes] = {&runs[0], &runs[1], &runs[2], &runs[3]};
  alignas(16) float y[kGroupLanes][MonoRun<T>::kPiece];
  float* const ys[kGroupLanes] = {y[0], y[1], y[2], y[3]};
  for (std::size_t done = 0; done < frames;) {
    const std::size_t n = std::min(MonoRun<T>::kPiece, frames - done);
    MonoRun<T>::read_shelve_group(lanes, count, ys, n);
    for (std::size_t k = 0; k < count; ++k) runs[k].mix(y[k], n, interleaved[k] + 2 * done);
    done += n;
  }
  for (std::size_t k = 0; k < count; ++k) runs[k].finish(frames);
}
#endif

}  // namespace

bool render_sample_pair(Voice& a, Voice& b, float rate, std::size_t frames, float* interleaved_a,
                        float* interleaved_b) {
  if (!a.sample || !b.sample || &a == &b || a.sample->left.is_i16() != b.sample->left.is_i16()) return false;
  const BlockContext ca = context_of(*a.sample, rate);
  const BlockContext cb = context_of(*b.sample, rate);
  if (!pairable(a, ca, frames) || !pairable(b, cb, frames)) return false;
  if (a.sample->left.is_i16()) render_two<std::int16_t>(a, ca, b, cb, frames, interleaved_a, interleaved_b);
  else render_two<float>(a, ca, b, cb, frames, interleaved_a, interleaved_b);
  return true;
}

std::size_t render_sample_group(std::span<Voice* const> voices, float rate, std::size_t frames,
                                std::span<float* const> interleaved) {
  const std::size_t most = std::min({voices.size(), interleaved.size(), kGroupLanes});
  if (most < 2 || !voices[0]->sample) return 0;
  const bool i16 = voices[0]->sample->left.is_i16();
  BlockContext contexts[kGroupLanes];
  std::size_t count = 0;
  for (; count < most; ++count) {
    Voice& v = *voices[count];
    if (!v.sample || v.sample->left.is_i16() != i16) break;
    bool repeated = false;
    for (std::size_t k = 0; k < count; ++k) repeated = repeated || voices[k] == &v;
    if (repeated) break;
    contexts[count] = context_of(*v.sample, rate);
    // The lanes truncate positions to 32 bits.
    if (!pairable(v, contexts[count], frames) || !(contexts[count].length < 2147483648.0)) break;
  }
  if (count < 2) return 0;
#if defined(__SSE2__)
  if (count > 2) {
    if (i16) render_lanes<std::int16_t>(voices.data(), contexts, count, frames, interleaved.data());
    else render_lanes<float>(voices.data(), contexts, count, frames, interleaved.data());
    return count;
  }
#endif
  Voice& a = *voices[0];
  Voice& b = *voices[1];
  if (i16) render_two<std::int16_t>(a, contexts[0], b, contexts[1], frames, interleaved[0], interleaved[1]);
  else render_two<float>(a, contexts[0], b, contexts[1], frames, interleaved[0], interleaved[1]);
  return 2;
}

bool sample_voice_finished(const Voice& v) {
  const LoadedSample& s = *v.sample;
  if (s.loop && !v.loop_released) return v.fade.done();
  return v.position >= static_cast<double>(s.frame_count()) || v.fade.done();
}

}  // namespace quiravo::voice_manager
