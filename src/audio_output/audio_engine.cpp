/*
 * Renders each audio block. The data callback holds the voice-manager lock while it renders the
 * streams and builds a per-frame volume curve. effects_part then, under the effects-host lock,
 * filters and ramps each stream, mixes them by route through the effects chain and the master bus,
 * and writes soft-clipped frames to the device buffer. The render thread never logs: it leaves
 * counters in render_notes and in atomics that log_render_notes and other threads read. The chains
 * go idle after three quiet seconds and wake as soon as input returns or a stage is busy. With
 * diagnostics on, clock readings around both locks become one event per late or long block.
 */
#include "audio_output/audio_engine.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <thread>

#include "common/denormals.h"
#include "common/log.h"
#include "common/saturating.h"
#include "platform/audio_backend.h"
#include "platform/realtime_scheduling.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::audio_output {

namespace {

using fx::dc_blocker::DcBlocker;
using fx::smoothed_param::SmoothedParam;

constexpr std::string_view kEngineTarget = "quiravo::audio_engine";
constexpr std::string_view kFxTarget = "quiravo::fx_host";
// Relative distance at which the volume curve jumps straight to its target: |g - x| within (|x| +
// 1) x 0.0002.
constexpr float kVolumeSnap = 0.0002f;
// Bus peak below which a block counts toward idling the chains.
constexpr float kQuietPeak = 0.00001f;
// Peak given to a non-finite sample in the meters, so a NaN or an infinity still reads as the
// largest finite float.
constexpr float kMaxFinite = std::numeric_limits<float>::max();

// A zero rate is treated as 48000 Hz for filters, fades and budgets.
std::uint32_t stream_rate(std::uint32_t rate) { return rate == 0 ? 48000u : rate; }

// What the render thread has noticed for the log. It never formats or writes a
// line itself (formatting allocates, a logger takes locks and writes files):
// log_render_notes writes them from another thread.
struct RenderNotes {
  // Raised by the first callback, after first_frames and first_channels are stored, and cleared by
  // log_render_notes; the release store orders the three.
  std::atomic<bool> first_block{false};
  std::atomic<std::uint64_t> first_frames{0};
  std::atomic<std::uint64_t> first_channels{0};
  // chain_idles and chain_wakes count events since the last log_render_notes call, which swaps
  // them back to 0.
  std::atomic<std::uint64_t> chain_idles{0};
  std::atomic<std::uint64_t> idle_quiet_ms{0};
  std::atomic<std::uint64_t> chain_wakes{0};
  // Callback count, in thousands, that log_render_notes last traced.
  std::atomic<std::uint64_t> traced_thousands{0};
};

RenderNotes render_notes;

DcBlocker blocker(double cutoff, float rate) {
  DcBlocker dc(cutoff);
  fx::dc_blocker::dc_blocker_set_sample_rate(dc, rate);
  return dc;
}

// Highest |x| of a block, a non-finite sample counting as `non_finite`.
float block_peak(std::span<const float> block, float non_finite) noexcept {
  float peak = 0.0f;
  for (float x : block) {
    // Callers choose what a bad sample counts as: the meters pass kMaxFinite, while the idle check
    // passes infinity so that a bad sample never counts as quiet.
    const float a = std::isfinite(x) ? std::fabs(x) : non_finite;
    peak = std::max(peak, a);
  }
  return peak;
}

bool all_zero(std::span<const float> block) noexcept {
  for (float x : block) {
    if (x != 0.0f) return false;
  }
  return true;
}

void zero_non_finite(std::span<float> block) noexcept {
  for (float& x : block) {
    if (!std::isfinite(x)) x = 0.0f;
  }
}

void add_into(std::span<float> to, std::span<const float> from) noexcept {
  for (std::size_t i = 0; i < to.size(); ++i) to[i] += from[i];
}

// Applies a stream's gain ramp to its block. The branch is chosen by the
// steps left when the block starts, so the block in which a ramp ends is not
// multiplied by the target a second time.
void apply_ramp(SmoothedParam& ramp, std::span<float> block) noexcept {
  ramp.snap = false;
  if (ramp.steps_left > 0) {
    // The block is interleaved L,R: the ramp steps once per stereo frame, and both samples of that
    // frame get the same gain.
    for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
      ramp.next();
      block[i] *= ramp.current;
      block[i + 1] *= ramp.current;
    }
  } else if (ramp.current != 1.0f && !std::isnan(ramp.current)) {
    for (float& x : block) x *= ramp.current;
  }
  ramp.snap = false;
}

void atomic_max(std::atomic<std::uint64_t>& slot, std::uint64_t value) noexcept {
  std::uint64_t seen = slot.load(std::memory_order_relaxed);
  // On failure compare_exchange_weak reloads seen, so the loop retries only while the stored value
  // is still lower; a spurious failure just goes round again.
  while (seen < value && !slot.compare_exchange_weak(seen, value, std::memory_order_relaxed)) {
  }
}

void atomic_max(std::atomic<std::uint32_t>& slot, float value) noexcept {
  // Compares float bit patterns as unsigned integers; for the non-negative finite values
  // block_peak returns, this order is the numeric order, and peak_value turns the bits back into a
  // float.
  const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
  std::uint32_t seen = slot.load(std::memory_order_relaxed);
  while (seen < bits && !slot.compare_exchange_weak(seen, bits, std::memory_order_relaxed)) {
  }
}

struct Routing {
  std::optional<std::size_t> lone;  // the one stream with route 1, if exactly one
  bool any_master = false;          // some stream has route 2
};

Routing read_routes(const FxHost& host) noexcept {
  Routing r;
  std::size_t chain_count = 0;
  for (std::size_t i = 0; i < kStreamCount; ++i) {
    if (host.routes[i] == kRouteChain) {
      ++chain_count;
      r.lone = i;
    }
    if (host.routes[i] == kRouteMaster) r.any_master = true;
  }
  // With zero or several chain streams there is no lone stream, and every stream gets its ramp
  // before mixing.
  if (chain_count != 1) r.lone.reset();
  return r;
}

bool chains_busy(const FxHost& host) noexcept {
  for (const auto& stage : host.effects.stages) {
    // A stage that is capturing gain, ramping or matching loudness keeps the chains running even
    // through silence.
    if (stage.gain_capture.capturing || stage.gain_capture.ramping || stage.loudness_match.active) return true;
  }
  return false;
}

void go_idle(FxHost& host) noexcept {
  host.idle = true;
  auto& fx = host.effects;
  const float rate = host.sample_rate;
  for (auto& stage : fx.stages) {
    stage.peak_meter = {0.0f, 0.0f};
    // 2 x rate is two seconds of frames, and exp(-1 / (2 x rate)) is the per-sample decay of a
    // two-second exponential.
    stage.level = fx::stage::StageLevel{rate,
                                        0.0f,
                                        0,
                                        saturating_cast<std::uint32_t>(2.0f * rate),
                                        0.0f,
                                        static_cast<float>(std::exp(-1.0 / (2.0 * rate)))};
  }
  // Meters, spectra and compressor state are cleared, so readers see silence while idle and waking
  // starts from empty state.
  fx::lufs::lufs_meter_clear(fx.lufs);
  fx::spectrum::spectrum_reset(fx.spectrum_input);
  fx::spectrum::spectrum_reset(fx.spectrum_post_eq);
  fx::ott::ott_clear_state(fx.ott);
  // Example: 144000 quiet frames at 48000 Hz reports 3000 ms; the max guards against a zero rate.
  const double quiet_ms = 1000.0 * static_cast<double>(host.quiet_frames) / std::max(static_cast<double>(rate), 1.0);
  render_notes.idle_quiet_ms.store(saturating_round<std::uint64_t>(quiet_ms), std::memory_order_relaxed);
  // Release after the store of idle_quiet_ms, so the logger's acquire exchange sees the matching
  // duration.
  render_notes.chain_idles.fetch_add(1, std::memory_order_release);
}

// Steps 30-31: counts quiet frames and sends the chains to sleep after 3 s.
void track_idle(FxHost& host, bool busy, bool all_silent, std::span<const float> fx_bus,
                std::span<const float> master_bus, std::size_t frames) noexcept {
  // A non-silent stream or a busy stage restarts the three-second count.
  if (busy || !all_silent) {
    host.quiet_frames = 0;
    return;
  }
  const float inf = std::numeric_limits<float>::infinity();
  // Even with silent input, the chains' tails on both buses must fall below kQuietPeak; a
  // non-finite value counts as loud.
  if (block_peak(fx_bus, inf) >= kQuietPeak || block_peak(master_bus, inf) >= kQuietPeak) {
    host.quiet_frames = 0;
    return;
  }
  host.quiet_frames += frames;
  // At 48000 Hz the threshold is 144000 frames, about 281 blocks of 512; after go_idle, run stays
  // false while the silence lasts, so this is not reached again.
  if (host.quiet_frames >= saturating_cast<std::uint64_t>(host.sample_rate * 3.0)) go_idle(host);
}

void fade(StreamBuffers& b, std::span<float> bus) noexcept {
  const std::size_t frames = bus.size() / 2;
  // Quit fade: fade_gain falls by quit_step per frame, 5 ms from 1 to 0. A block that starts at 0
  // is zeroed and sets quit_fade_done for the waiting quit_fade_guard.
  if (quit_fade_requested.load(std::memory_order_acquire)) {
    if (b.fade_gain <= 0.0f) {
      std::fill(bus.begin(), bus.end(), 0.0f);
      quit_fade_done.store(true, std::memory_order_release);
      return;
    }
    for (std::size_t j = 0; j < frames; ++j) {
      b.fade_gain = std::max(b.fade_gain - b.quit_step, 0.0f);
      bus[2 * j] *= b.fade_gain;
      bus[2 * j + 1] *= b.fade_gain;
    }
    return;
  }
  // Fade-in: gain is fade_in_pos / fade_in_len over the first 10 ms; once it reaches 1 the loop
  // condition stops it at once in every later block.
  for (std::size_t j = 0; j < frames && b.fade_gain < 1.0f; ++j) {
    if (b.fade_in_pos >= b.fade_in_len) {
      b.fade_gain = 1.0f;
      if (b.fade_in_pos != UINT32_MAX) ++b.fade_in_pos;
      continue;
    }
    b.fade_gain = static_cast<float>(b.fade_in_pos) / static_cast<float>(b.fade_in_len);
    ++b.fade_in_pos;
    // Position 0 gives gain 0, so the first frame of the stream is silent.
    if (b.fade_gain < 1.0f) {
      bus[2 * j] *= b.fade_gain;
      bus[2 * j + 1] *= b.fade_gain;
    }
  }
}

using TimePoint = std::chrono::steady_clock::time_point;

// The block's clock readings, taken only while diagnostics are on.
struct BlockTimes {
  TimePoint start, vm_request, vm_acquired, render_end, fx_acquired, fx_end;
  std::uint64_t voices = 0;
};

TimePoint now() noexcept { return std::chrono::steady_clock::now(); }

// Builds a Block event from the clock readings and compares it with the previous timed block
// through DiagState.
void report_block(DiagState& diag, const BlockTimes& t, std::uint64_t frames) noexcept {
  const TimePoint end = now();
  AudioDiagEvent e;
  e.kind = AudioDiagEvent::Kind::Block;
  e.stream_us = micros_between(diag.stream_start, t.start);
  e.frames = frames;
  e.budget_us = block_budget_us(frames, diag.rate);
  // The first timed block has no previous start, so its gap is 0 and it is never judged late.
  e.gap_us = diag.prev_block_start ? micros_between(*diag.prev_block_start, t.start) : 0;
  diag.prev_block_start = t.start;
  e.total_us = micros_between(t.start, end);
  e.vm_wait_us = micros_between(t.vm_request, t.vm_acquired);
  e.render_us = micros_between(t.vm_acquired, t.render_end);
  e.fx_wait_us = micros_between(t.render_end, t.fx_acquired);
  e.fx_us = micros_between(t.fx_acquired, t.fx_end);
  e.voices = t.voices;
  const std::uint64_t starts = voice_manager::note_starts_total.load(std::memory_order_relaxed);
  const std::uint64_t stops = voice_manager::note_stops_total.load(std::memory_order_relaxed);
  // Note counts are deltas of the global totals since the last timed block; a total that went down
  // gives 0.
  e.note_starts = starts > diag.seen_note_starts ? starts - diag.seen_note_starts : 0;
  e.note_stops = stops > diag.seen_note_stops ? stops - diag.seen_note_stops : 0;
  diag.seen_note_starts = starts;
  diag.seen_note_stops = stops;
  e.rate = diag.rate;
  e.started = t.start;
  // Read once, on the first timed block, from the render thread itself.
  if (diag.render_tid == 0) diag.render_tid = platform::current_thread_id();
  e.render_tid = diag.render_tid;
  const platform::AudioRequest& request = platform::current_audio_request;
  // A frame count of 0 means no server request is recorded, and the request fields stay 0.
  if (request.frames != 0) {
    e.request_us = micros_between(diag.stream_start, request.taken);
    e.request_gap_us = micros_between(request.previous, request.taken);
    e.request_frames = request.frames;
  }
  // The maxima are updated for every timed block, whether or not it is pushed.
  atomic_max(longest_block_us, e.total_us);
  atomic_max(longest_vm_wait_us, e.vm_wait_us);
  // Only blocks more than 1.5 budgets late, or longer than one budget, reach the queue.
  if (e.gap_us > e.budget_us + e.budget_us / 2 || e.total_us > e.budget_us) push_audio_diag_event(e);
}

void effects_part(std::span<float> output, std::size_t channels, std::size_t n, CallbackState& state,
                  BlockTimes* times) noexcept;

}  // namespace

// Holds up to 16 pending master-tap handovers for the render thread.
std::shared_ptr<TapChannel> new_tap_channel() { return std::make_shared<TapChannel>(16); }

StreamBuffers::StreamBuffers(std::uint32_t rate_hz, std::size_t block_frames)
    : stream_hpf{blocker(20.0, static_cast<float>(stream_rate(rate_hz))),
                 blocker(20.0, static_cast<float>(stream_rate(rate_hz))),
                 blocker(15.0, static_cast<float>(stream_rate(rate_hz))),
                 blocker(15.0, static_cast<float>(stream_rate(rate_hz)))},
      master_hpf(blocker(15.0, static_cast<float>(stream_rate(rate_hz)))) {
  const double rate = stream_rate(rate_hz);
  // 10 ms fade-in and 5 ms quit fade: at 48000 Hz fade_in_len is 480 and quit_step is 1/240, each
  // floored at one frame.
  fade_in_len = std::max(saturating_round<std::uint32_t>(rate * 0.01), 1u);
  quit_step = 1.0f / static_cast<float>(std::max(saturating_round<std::uint32_t>(rate * 0.005), 1u));
  // Sizes the buffers for the expected block; a larger block later grows them from inside the
  // callback.
  reserve_frames(block_frames);
}

void StreamBuffers::reserve_frames(std::size_t frames) {
  const std::size_t values = 2 * frames;
  for (auto& s : streams) {
    if (s.size() < values) s.resize(values, 0.0f);
  }
  if (fx_bus.size() < values) fx_bus.resize(values, 0.0f);
  if (master_bus.size() < values) master_bus.resize(values, 0.0f);
  if (master_silenced.size() < values) master_silenced.resize(values, 0);
  if (volume_ramp.size() < frames) volume_ramp.resize(frames, 1.0f);
}

CallbackState::CallbackState(voice_manager::SharedVoiceManager voice_manager, FxShared fx_shared,
                             std::shared_ptr<TapChannel> taps, std::uint32_t rate, std::size_t block_frames)
    : buffers(rate, block_frames),
      voices(std::move(voice_manager)),
      fx(std::move(fx_shared)),
      tap_channel(std::move(taps)) {
  diag.rate = stream_rate(rate);
}

float soft_clip(float x) noexcept {
  // NaN and infinities leave as silence.
  if (!std::isfinite(x)) return 0.0f;
  const float a = std::fabs(x);
  // Linear up to 0.89; above that a tanh knee approaches 0.99, e.g. 1.0 maps to 0.89 + 0.1 x
  // tanh(1.1), about 0.970, and the clamp keeps the result within [-1, 1].
  if (a <= 0.89f) return x;
  const float shaped = 0.89f + 0.1f * std::tanh((a - 0.89f) / 0.1f);
  return std::clamp(std::copysign(shaped, x), -1.0f, 1.0f);
}

bool quit_fade_guard() {
  // done is cleared before the request is raised, so only a fade finished after this call can
  // answer it.
  quit_fade_done.store(false, std::memory_order_release);
  quit_fade_requested.store(true, std::memory_order_release);
  // Checks about once a millisecond, 81 times in all; returns false if the render thread has not
  // reached silence by then.
  for (int waited = 0; waited <= 80; ++waited) {
    if (quit_fade_done.load(std::memory_order_acquire)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

float peak_value(std::uint32_t bits) noexcept { return std::bit_cast<float>(bits); }

void audio_data_callback(std::span<float> output, std::size_t channels, CallbackState& state) noexcept {
  enable_flush_to_zero();
  BlockTimes times;
  BlockTimes* timed = nullptr;
  // Clock readings are taken only while diagnostics are on; otherwise timed stays null and every
  // reading is skipped.
  if (audio_diagnostics_on()) {
    timed = &times;
    times.start = now();
  }
  audio_callback_count.fetch_add(1, std::memory_order_relaxed);
  // A channel count of 0 is treated as 1, which keeps the division below from failing.
  channels = std::max<std::size_t>(channels, 1);
  const std::size_t n = output.size() / channels;
  // The exchange lets only the very first callback store the first-block note.
  if (!first_callback_seen.exchange(true, std::memory_order_relaxed)) {
    render_notes.first_frames.store(n, std::memory_order_relaxed);
    render_notes.first_channels.store(channels, std::memory_order_relaxed);
    render_notes.first_block.store(true, std::memory_order_release);
  }
  StreamBuffers& b = state.buffers;
  b.reserve_frames(n);
  const std::size_t values = 2 * n;

  {
    if (timed) times.vm_request = now();
    // The wait for the voice-manager write lock is bracketed by vm_request and vm_acquired.
    auto vm = state.voices->write();
    if (timed) times.vm_acquired = now();
    vm->block_counter = 0;
    vm->render_block(n);
    float x = vm->volume_current;
    const float g = vm->volume_gain;
    const float k = vm->volume_smoothing;
    for (std::size_t i = 0; i < n; ++i) {
      // One-pole smoothing toward volume_gain per frame, snapping once close enough. Example: x 0,
      // g 1, k 0.01 gives 0.01, then 0.0199, and so on.
      if (std::fabs(g - x) > (std::fabs(x) + 1.0f) * kVolumeSnap) {
        x = x + k * (g - x);
      } else {
        x = g;
      }
      b.volume_ramp[i] = x;
    }
    vm->volume_current = x;
    // Streams 0 to 2 come from the voice manager; stream 3 is zeroed below.
    for (std::size_t s = 0; s < 3; ++s) {
      std::copy_n(vm->stream_buffers[s].begin(), values, b.streams[s].begin());
    }
    while (auto message = state.tap_channel->try_pop()) state.master_tap = std::move(*message);
    std::fill_n(b.streams[3].begin(), values, 0.0f);
    const std::size_t voices = vm->active_voice_count();
    active_voice_count.store(voices, std::memory_order_relaxed);
    times.voices = voices;
    if (vm->recorder_tap) {
      // Stem taps are copied for this block only; effects_part resets them at its end.
      for (std::size_t k = 0; k < 3; ++k) state.stem_taps[k] = (*vm->recorder_tap)[k];
    }
  }
  if (timed) times.render_end = now();

  // Runs after the voice lock is released, so the voice manager is not held during effects.
  effects_part(output, channels, n, state, timed);
}

void log_render_notes() {
  if (render_notes.first_block.exchange(false, std::memory_order_acquire)) {
    log::debug(kEngineTarget, "First audio callback: {} frames, {} channels",
               render_notes.first_frames.load(std::memory_order_relaxed),
               render_notes.first_channels.load(std::memory_order_relaxed));
  }
  // An idle and a wake between two calls happened in that order: the chains
  // idle only after three quiet seconds.
  if (render_notes.chain_idles.exchange(0, std::memory_order_acquire) != 0) {
    log::debug(kFxTarget, "[fx] master chain idle after {:.1f} s quiet",
               static_cast<double>(render_notes.idle_quiet_ms.load(std::memory_order_relaxed)) / 1000.0);
  }
  if (render_notes.chain_wakes.exchange(0, std::memory_order_acquire) != 0)
    log::debug(kFxTarget, "[fx] master chain active again");
  // Traces once per thousand callbacks: the stored thousands value changes only when the count
  // crosses a multiple of 1000.
  const std::uint64_t thousands = audio_callback_count.load(std::memory_order_relaxed) / 1000;
  if (render_notes.traced_thousands.exchange(thousands, std::memory_order_relaxed) != thousands) {
    log::trace(kEngineTarget, "Audio callback #{}, active voices: {}", thousands * 1000,
               active_voice_count.load(std::memory_order_relaxed));
  }
}

void host_effects_block(std::span<float> output, std::size_t channels, std::size_t n,
                        CallbackState& state) noexcept {
  // The same effects pass without timing, run on whatever the stream buffers hold.
  effects_part(output, channels, n, state, nullptr);
}

namespace {

void effects_part(std::span<float> output, std::size_t channels, std::size_t n, CallbackState& state,
                  BlockTimes* times) noexcept {
  StreamBuffers& b = state.buffers;
  b.reserve_frames(n);
  const std::size_t values = 2 * n;
  auto stream = [&](std::size_t i) { return std::span<float>(b.streams[i].data(), values); };
  const std::span<float> fx_bus(b.fx_bus.data(), values);
  const std::span<float> master_bus(b.master_bus.data(), values);

  // A non-finite sample would latch in a stream's high-pass until 0.3 s of
  // exact silence and keep the guards silencing the chains meanwhile.
  for (std::size_t i = 0; i < kStreamCount; ++i) {
    zero_non_finite(stream(i));
    // Each stream has its own high-pass, run before the host lock is taken.
    fx::dc_blocker::dc_blocker_process(b.stream_hpf[i], stream(i));
  }

  Routing routing;
  {
    auto host = state.fx.lock();
    if (times) times->fx_acquired = now();
    // Ramp lengths follow the host's current rate on every block.
    const std::uint32_t ramp_len = fx::smoothed_param::standard_ramp_len(host->sample_rate);
    for (std::size_t i = 0; i < kStreamCount; ++i) {
      host->stream_ramps[i].ramp_len = ramp_len;
      host->stream_ramps[i].set_target(stream_target_gain(*host, i));
    }
    routing = read_routes(*host);
    for (std::size_t i = 0; i < kStreamCount; ++i) {
      // The lone chain stream skips its ramp here: its gain goes on after the chain, so the chain
      // sees it at full level.
      if (routing.lone != i) apply_ramp(host->stream_ramps[i], stream(i));
    }
    bool all_silent = true;
    for (std::size_t i = 0; i < kStreamCount && all_silent; ++i) {
      // After-master streams do not count toward silence, since they never enter the chains.
      if (host->routes[i] != kRouteAfterMaster && !all_zero(stream(i))) all_silent = false;
    }
    const bool busy = chains_busy(*host);
    // run is false only when the chains are idle, all input is silent and no stage is busy; any
    // input wakes them within this block.
    const bool run = !(host->idle && all_silent && !busy);
    if (host->idle && run) {
      host->wake();
      render_notes.chain_wakes.fetch_add(1, std::memory_order_release);
    }

    std::fill(fx_bus.begin(), fx_bus.end(), 0.0f);
    for (std::size_t i = 0; i < kStreamCount; ++i) {
      if (host->routes[i] == kRouteChain) add_into(fx_bus, stream(i));
    }
    if (run) fx::chain::process_fx_chain(host->effects, fx_bus);
    // With master-routed streams present, the lone stream's ramp goes on the fx bus before they
    // join it; otherwise it goes on the master bus after master processing.
    if (routing.lone && routing.any_master) apply_ramp(host->stream_ramps[*routing.lone], fx_bus);

    std::copy(fx_bus.begin(), fx_bus.end(), master_bus.begin());
    for (std::size_t i = 0; i < kStreamCount; ++i) {
      if (host->routes[i] == kRouteMaster) add_into(master_bus, stream(i));
    }
    if (run) fx::chain::process_master_bus(host->effects, master_bus);
    if (routing.lone && !routing.any_master) apply_ramp(host->stream_ramps[*routing.lone], master_bus);

    // Idle tracking happens only while the chains run; once idle, only wake() above changes the
    // state.
    if (run) track_idle(*host, busy, all_silent, fx_bus, master_bus, n);

    for (std::size_t i = 0; i < kStreamCount; ++i) {
      // After-master streams bypass the chain and master processing but still take the volume
      // curve.
      if (host->routes[i] == kRouteAfterMaster) add_into(master_bus, stream(i));
    }
    for (std::size_t j = 0; j < n; ++j) {
      master_bus[2 * j] *= b.volume_ramp[j];
      master_bus[2 * j + 1] *= b.volume_ramp[j];
    }
    for (std::size_t i = 0; i < kStreamCount; ++i) {
      float peak = block_peak(stream(i), kMaxFinite);
      // The lone stream's own buffer was never ramped, so its peak is scaled by the ramp target
      // instead.
      if (routing.lone == i) peak *= host->stream_ramps[i].target;
      atomic_max(stream_peaks[i], peak);
    }
    const float out_peak = block_peak(master_bus, kMaxFinite);
    // Slot 4 holds the output peak, measured before soft clipping, which is also why it can exceed
    // 1.
    atomic_max(stream_peaks[4], out_peak);
    if (out_peak > 1.0f) output_clipped.store(true, std::memory_order_relaxed);
  }
  if (times) times->fx_end = now();

  for (std::size_t k = 0; k < state.stem_taps.size(); ++k) {
    if (!state.stem_taps[k]) continue;
    // A lone chain stream's stem tap receives the fx bus after the chain, not the dry stream.
    const std::span<float> source = routing.lone == k ? fx_bus : stream(k);
    for (std::size_t j = 0; j < n; ++j) state.stem_taps[k]->send_frame(source[2 * j], source[2 * j + 1]);
    state.stem_taps[k]->wake_writer();
  }

  // The high-pass hears 0 for a non-finite sample, so its state stays sound;
  // the sample itself leaves as silence, not as the filter's small answer.
  bool silenced_any = false;
  for (std::size_t i = 0; i < master_bus.size(); ++i) {
    const bool bad = !std::isfinite(master_bus[i]);
    b.master_silenced[i] = bad ? 1 : 0;
    if (bad) master_bus[i] = 0.0f;
    silenced_any = silenced_any || bad;
  }
  fx::dc_blocker::dc_blocker_process(b.master_hpf, master_bus);
  if (silenced_any) {
    // The filter's answer at a bad position is replaced by 0 again.
    for (std::size_t i = 0; i < master_bus.size(); ++i) {
      if (b.master_silenced[i] != 0) master_bus[i] = 0.0f;
    }
  }
  // Fades act after the high-pass, so the quit fade ends on true zeros.
  fade(b, master_bus);

  for (std::size_t j = 0; j < n; ++j) {
    const float left = soft_clip(master_bus[2 * j]);
    const float right = soft_clip(master_bus[2 * j + 1]);
    if (state.master_tap) state.master_tap->send_frame(left, right);
    float* frame = output.data() + j * channels;
    if (channels == 1) {
      // Mono output gets the average of left and right.
      frame[0] = (left + right) * 0.5f;
    } else {
      frame[0] = left;
      frame[1] = right;
      // Channels beyond the first two are written as silence.
      for (std::size_t ch = 2; ch < channels; ++ch) frame[ch] = 0.0f;
    }
  }

  if (state.master_tap) state.master_tap->wake_writer();
  // Reported after the output is written, so total_us covers the whole block.
  if (times) report_block(state.diag, *times, n);
  // Stem taps are dropped every block; the data callback copies them again from the voice manager.
  for (auto& tap : state.stem_taps) tap.reset();
}

}  // namespace

}  // namespace quiravo::audio_output
