#include "voice_manager/sample_voice.h"

#include <cmath>
#include <numbers>

#include "voice_manager/engine_hooks.h"

namespace quiravo::voice_manager {

using sample_loader::LoadedSample;
using sample_loader::SampleBuffer;

namespace {

template <class T>
float cubic(const T* v, std::size_t length, std::size_t i, float t) {
  const float p = static_cast<float>(i == 0 ? v[i] : v[i - 1]);
  const float a = static_cast<float>(v[i]);
  const float b = static_cast<float>(v[i + 1]);
  const float c = static_cast<float>(i + 2 >= length ? v[i + 1] : v[i + 2]);
  return a + t * 0.5f * (b - p) + t * t * (p - 2.5f * a + 2.0f * b - 0.5f * c) +
         t * t * t * (-0.5f * p + 1.5f * a - 1.5f * b + 0.5f * c);
}

struct Pair {
  float left;
  float right;
};

Pair read_pair(const LoadedSample& s, double x) {
  const float left = read_cubic(s.left, x);
  return {left, s.right.empty() ? left : read_cubic(s.right, x)};
}

// Crossfade length at the loop start, in source frames.
double crossfade_frames(const LoadedSample& s, float rate) {
  if (!s.loop) return 0.0;
  const double wanted = s.loop_crossfade ? static_cast<double>(*s.loop_crossfade) : rate * 0.001;
  const double room = static_cast<double>(s.frame_count()) - s.loop->second - 4.0;
  return std::min(wanted, std::max(room, 0.0));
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

}  // namespace

float read_cubic(const SampleBuffer& channel, double x) {
  const std::size_t length = channel.size();
  if (!(x >= 0.0)) return 0.0f;
  const double whole = std::floor(x);
  if (whole + 1.0 >= static_cast<double>(length)) return 0.0f;
  const auto i = static_cast<std::size_t>(whole);
  const float t = static_cast<float>(x - whole);
  if (channel.is_i16()) return cubic(channel.i16().data(), length, i, t) * channel.scale();
  return cubic(channel.f32().data(), length, i, t);
}

SampleFrame render_sample_frame(Voice& v, float rate) {
  const LoadedSample& s = *v.sample;
  const double length = static_cast<double>(s.frame_count());
  const bool looped = s.loop.has_value();
  const double loop_start = looped ? s.loop->first : 0.0;
  const double loop_end = looped ? s.loop->second : 0.0;
  const bool shaping = v.loop_filter_mode != kLoopFilterOff;

  Pair out = read_pair(s, v.position);
  const double xf = crossfade_frames(s, rate);

  if (shaping && (v.darken_on || v.eq_settings.count != 0) && v.loop_count != 0) {
    if (v.prev_filter_in_use && looped && v.position - loop_start >= xf) v.prev_filter_in_use = false;
    ++v.frames_since_wrap;
    if (v.loop_filter_mode == kLoopFilterDarkening) {
      out.left = v.cascade.process(0, out.left);
      out.right = v.cascade.process(1, out.right);
    }
    if (v.eq.on) {
      out.left = static_cast<float>(v.eq.process(0, out.left));
      out.right = static_cast<float>(v.eq.process(1, out.right));
    }
  }

  if (v.looped_once && looped) {
    const double d = v.position - loop_start;
    const double q = v.position + (loop_end - loop_start);
    if (d >= 0.0 && d < xf && q + 4.0 < length) {
      Pair tail = read_pair(s, q);
      if (shaping) {
        tail.left *= v.tail_gain;
        tail.right *= v.tail_gain;
        if (v.prev_filter_in_use) {
          if (v.prev_cascade.mode == kLoopFilterDarkening && v.prev_cascade.stages > 0) {
            tail.left = v.prev_cascade.process(0, tail.left);
            tail.right = v.prev_cascade.process(1, tail.right);
          }
          if (v.prev_eq.on) {
            tail.left = static_cast<float>(v.prev_eq.process(0, tail.left));
            tail.right = static_cast<float>(v.prev_eq.process(1, tail.right));
          }
        }
      }
      const float u = static_cast<float>(d / xf);
      float cur_w, tail_w;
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
      out.left = out.left * cur_w + tail.left * tail_w;
      out.right = out.right * cur_w + tail.right * tail_w;
    }
  }

  if (v.shelf_on) {
    out.left = static_cast<float>(v.shelf.process(0, out.left));
    out.right = static_cast<float>(v.shelf.process(1, out.right));
  }

  float g = s.gain * v.gain;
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
  if (!v.loop_released && looped && v.position >= loop_end && loop_end - loop_start > 0.0) {
    v.position = loop_start + std::fmod(v.position - loop_end, loop_end - loop_start);
    v.looped_once = true;
    if (shaping) loop_cycle(v, rate);
  }

  if (v.mode == kModeSampleCut && v.position >= v.cut_position && !v.fade.running()) start_short_fade(v, rate);

  if (v.balance > 0.0f) left *= 1.0f - v.balance;
  else if (v.balance < 0.0f) right *= 1.0f + v.balance;

  const bool sample_over = (!looped || v.loop_released) && v.position >= length;
  const bool fade_over = !sample_over && v.fade.done();
  if (sample_over || fade_over) {
    if (sample_over && audio_diagnostics_enabled() && std::max(std::fabs(left), std::fabs(right)) > 0.001f) {
      push_audio_diag_event(SampleEndEvent{v.note, v.group, left, right, false});
    }
    return {};
  }
  if (v.tail_ring.present()) v.tail_ring.push((left + right) * 0.5f);
  return {true, left, right};
}

bool sample_voice_finished(const Voice& v) {
  const LoadedSample& s = *v.sample;
  if (s.loop && !v.loop_released) return v.fade.done();
  return v.position >= static_cast<double>(s.frame_count()) || v.fade.done();
}

}  // namespace quiravo::voice_manager
