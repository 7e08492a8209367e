/*
 * Renders each audio block from a list of sample and synth voices into three interleaved stereo
 * streams, then runs two synth layers through effect chains and adds reverb and release tails.
 * render_block drives a block in a fixed order: zero the buffers, drain tail messages, take a
 * short path for fully idle blocks, adjust voices that have not yet sounded (chord endings,
 * ensemble seating), render, retire finished voices, process the synth layers, then mix reverb and
 * tails. Finished voices and ended tails are moved into reserved retired lists or handed to a
 * shared graveyard, and free_retired empties them later. Settings calls change this shared state
 * between blocks. Rate changes build new chains at lowered priority and swap them in under the
 * write lock. A worker thread can render release tails, receiving requests over a channel and
 * answering through a message ring.
 */
#include "voice_manager/voice_manager.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>
#include <span>
#include <thread>
#include <tuple>

#include "common/log.h"
#include "common/named_thread.h"
#include "catalogue/instrument_registry.h"
#include "synth/expression_table.h"
#include "synth/synth_sanitize.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/sample_voice.h"

namespace quiravo::voice_manager {

using catalogue::ToneKind;

namespace {

// Log target for output-rate and worker messages.
constexpr const char* kVoiceManagerTarget = "quiravo::voice_manager::settings";
// Log target for the max-voices messages.
constexpr const char* kSynthFxTarget = "quiravo::voice_manager::synth_fx";
// Peak threshold that counts as sound: it marks a synth layer as sounding and a processed layer as
// loud.
constexpr float kSoundingLevel = 1e-4f;

// Coefficient of a one-pole smoother with a 5 ms time constant, 1 - exp(-1 / (rate * 0.005)); at
// 48000 Hz that is 1 - exp(-1/240), about 0.00416 per sample. A non-positive rate gives 1, which
// jumps straight to the target.
float one_pole_5ms(float rate) { return rate > 0.0f ? 1.0f - std::exp(-1.0f / (rate * 0.005f)) : 1.0f; }

// One smoothing step with the snap rule shared by the bass synth gain and the host's volume.
float smooth_step(float current, float target, float coef) {
  // Snaps to the exact target once within a tolerance relative to the current size, e.g. 4e-4 when
  // current is 1.0, so callers that loop while gain != target stop in finite steps instead of
  // creeping forever.
  if (std::fabs(target - current) <= (std::fabs(current) + 1.0f) * 2e-4f) return target;
  return current + coef * (target - current);
}

bool same_instrument(const ToneId& a, const ToneId& b) { return a == b; }

// Signed: negative when `later` is actually before `earlier`.
std::int64_t nanos_between(Clock::time_point earlier, Clock::time_point later) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(later - earlier).count();
}

// A synth voice is done when it is no longer active or its amplitude envelope has reached Done.
bool synth_voice_finished(const Voice& v) {
  return v.synth.active != 1 || v.synth.amp_env.stage == synth::EnvStage::Done;
}

bool is_ensemble_kind(ToneKind kind) {
  return kind == ToneKind::Solfege || kind == ToneKind::HornsLo || kind == ToneKind::HornsHi ||
         kind == ToneKind::StringQuartetLo || kind == ToneKind::StringQuartetHi;
}

}  // namespace

// Sends each of the voice's four envelopes into release from the start, over `release_samples`;
// envelopes already Done are skipped so they are not revived.
void release_synth_envelopes(synth::SynthVoice& voice, float release_samples) {
  for (std::size_t i = 0; i < 4; ++i) {
    synth::SynthEnvelope& env = synth::synth_voice_envelope(voice, i);
    if (env.stage == synth::EnvStage::Done) continue;
    env.stage = synth::EnvStage::Release;
    env.counter = 0.0f;
    env.release_len = release_samples;
  }
}

// Quick fade used when voices are cleared: sample voices shorten their fade ramp, synth voices
// release over their own base release or 0.1 s, whichever is shorter. A zero sample rate gives a
// zero-length release.
void fade_voice_quickly(Voice& v, float frames) {
  if (v.is_sample()) {
    shorten_fade(v.fade, frames);
  } else if (v.is_synth()) {
    const float voice_rate = v.synth.sample_rate;
    const float release =
        voice_rate > 0.0f ? std::min(v.synth.amp_env.release_base_len, 0.1f * voice_rate) : 0.0f;
    release_synth_envelopes(v.synth, release);
  }
}

// Returns the `filled` most recent values oldest first; the read starts `filled` places behind
// `write`. With 8 slots, write 3 and filled 5, it reads slots 6, 7, 0, 1, 2.
std::vector<float> TailRing::history() const {
  std::vector<float> out;
  out.reserve(filled);
  const std::size_t length = data.size();
  for (std::size_t k = 0; k < filled; ++k) out.push_back(data[(length - filled + write + k) % length]);
  return out;
}

// Starts a fade of `frames` when none runs. Otherwise it keeps the current level and steepens the
// slope to that of a `frames`-long fade. Example: total 1000, remaining 500 gives level 0.5;
// frames 200 gives remaining min(100, 500) = 100 and total 200, so the level stays 0.5 and reaches
// zero in 100 frames. A non-positive or NaN total, or a zero level, leaves the ramp unchanged and
// avoids a division by zero.
void shorten_fade(Ramp& fade, float frames) {
  if (!fade.running()) {
    fade.start(frames);
    return;
  }
  if (!(fade.total > 0.0f)) return;
  const float level = std::min(std::max(fade.remaining / fade.total, 0.0f), 1.0f);
  if (!(level > 0.0f)) return;
  fade.remaining = std::min(frames * level, fade.remaining);
  fade.total = fade.remaining / level;
}

// Release reverbs and the stream 1 reverb are built for 48000 Hz here; retime replaces them when
// the output opens at another rate.
VoiceManager::VoiceManager()
    : voices(kInitialVoices),
      stream1_reverb(synth::freeverb_channel_new(0, 48000.0f)),
      release_reverbs(rebuild_release_reverbs(48000.0f)),
      graveyard(std::make_shared<Graveyard>()) {
  // Reserving up front lets the block path push within capacity instead of reallocating.
  retired_voices.reserve(kRetiredVoicesCapacity);
  retired_tails.reserve(kTailsCapacity);
  tails.reserve(kTailsCapacity);
  for (auto& buffer : stream_buffers) buffer.assign(kStreamInitialValues, 0.0f);
  for (auto& buffer : synth_scratch) buffer.assign(kStreamInitialValues, 0.0f);
  // Mid and side buffers hold one value per frame, while stream and scratch buffers hold
  // interleaved stereo, so they are half the size.
  for (auto& buffer : synth_mid_side) buffer.assign(kStreamInitialValues / 2, 0.0f);
  for (auto& chain : synth_fx) chain = synth::synth_fx_new(sample_rate);
  // Only the first chain publishes meters; retime sets this again after swapping chains.
  synth_fx[0].meter_publish = true;
  gain_smoothing = volume_smoothing = one_pole_5ms(sample_rate);
  chord_a.reserve(kScratchCapacity);
  chord_b.reserve(kScratchCapacity);
  chord_c.reserve(kScratchCapacity);
  chord_d.reserve(kScratchCapacity);
  ensemble_seats.reserve(kScratchCapacity);
  ensemble_kept.reserve(kScratchCapacity);
  recent_velocities.reserve(256);
  update_synth_tail_length();
}

VoiceManager::~VoiceManager() = default;
VoiceManager::VoiceManager(VoiceManager&&) noexcept = default;
VoiceManager& VoiceManager::operator=(VoiceManager&&) noexcept = default;

// ---------------------------------------------------------------- voice list

void VoiceManager::compact_voice_list() {
  // Runs only when the list has grown past max_voices. The stable partition keeps sounding voices
  // first and in order, and the resize never cuts a sounding one. Example: max 8, 12 slots, 10
  // sounding leaves 10 slots.
  if (voices.size() <= max_voices) return;
  auto idle_begin = std::stable_partition(voices.begin(), voices.end(), [](const Voice& v) { return !v.is_idle(); });
  const auto sounding = static_cast<std::size_t>(idle_begin - voices.begin());
  voices.resize(std::max<std::size_t>(max_voices, sounding));
}

// True when a sample voice of this tone is still held: group 0, not released and not already
// fading.
bool VoiceManager::find_sounding_voice(const ToneId& tone) const {
  return std::any_of(voices.begin(), voices.end(), [&](const Voice& v) {
    return !v.is_idle() && same_instrument(v.tone, tone) && v.group == 0 && !v.released && v.is_sample() &&
           !v.fade.running();
  });
}

std::size_t VoiceManager::active_voice_count() const {
  return static_cast<std::size_t>(std::count_if(voices.begin(), voices.end(), [](const Voice& v) { return !v.is_idle(); }));
}

// Destroys what the retired lists hold here, on the calling thread, then lets the graveyard
// collect and reserves the lists again.
void VoiceManager::free_retired() {
  retired_voices.clear();
  retired_tails.clear();
  if (graveyard) graveyard->collect();
  reserve_retired();
}

void VoiceManager::reserve_retired() {
  // Keeps room for at least one more voice per slot, so a block in which every voice finishes can
  // move them all in without reallocating.
  if (retired_voices.capacity() - retired_voices.size() < voices.size()) {
    retired_voices.reserve(retired_voices.size() + std::max(voices.size(), kRetiredVoicesCapacity));
  }
}

// Gives nothing for an unknown instrument or one without release tails. Otherwise it returns a
// zeroed ring of 0.15 s, at least one value (7200 floats at 48000 Hz), with the record's tail
// size.
std::optional<std::pair<TailRing, std::uint8_t>> allocate_tail_ring(const ToneId& tone, float sample_rate) {
  const auto record = catalogue::lookup_instrument_record(tone);
  if (!record || !record->release_tail_on) return std::nullopt;
  TailRing ring;
  const double length = std::max(std::round(0.15 * static_cast<double>(sample_rate)), 1.0);
  ring.data.assign(static_cast<std::size_t>(length), 0.0f);
  return std::make_pair(std::move(ring), static_cast<std::uint8_t>(record->release_tail_size));
}

// ---------------------------------------------------------------- the block

void VoiceManager::render_block(std::uint64_t frames) {
  // An empty block only records its size; the buffers keep their previous contents.
  if (frames == 0) {
    last_block_frames = 0;
    return;
  }
  // Two values per frame, for interleaved left and right.
  prepare_buffers(static_cast<std::size_t>(2 * frames));
  last_block_frames = frames;
  // Drained before the idle check so that a tail that just arrived keeps the block from being
  // treated as idle.
  drain_voice_messages();
  if (block_is_idle()) {
    render_idle_block(frames);
    return;
  }
  // Marks the built chains as used, so the next set_output_sample_rate builds fresh ones rather
  // than reusing them.
  rate_state_as_built = false;
  // Both passes change voices that have not yet rendered a frame, so they must run before
  // render_frames sets `rendered`.
  chord_ending_pass();
  ensemble_seating_pass();
  std::array<bool, 2> layer_sounding{};
  render_frames(frames, layer_sounding);
  retire_finished_voices();
  // Needs the per-layer sounding flags that render_frames filled in.
  process_synth_layers(frames, layer_sounding);
  mix_reverb_and_tails(frames);
}

void VoiceManager::prepare_buffers(std::size_t values) {
  auto prepare = [](std::vector<float>& buffer, std::size_t size) {
    buffer.resize(size);  // grows only for a block larger than any before
    std::fill(buffer.begin(), buffer.end(), 0.0f);
  };
  for (auto& buffer : stream_buffers) prepare(buffer, values);
  for (auto& buffer : synth_scratch) prepare(buffer, values);
  for (auto& buffer : synth_mid_side) prepare(buffer, values / 2);
}

bool VoiceManager::block_is_idle() const {
  // Pending synth delay tails count only while tails are enabled.
  if (synth_tails_on && (synth_tail_remaining[0] != 0 || synth_tail_remaining[1] != 0)) return false;
  if (!tails.empty() || stream1_reverb_on != 0) return false;
  return std::all_of(voices.begin(), voices.end(), [](const Voice& v) { return v.is_idle(); });
}

void VoiceManager::advance_bass_gain() {
  bass_synth_gain = smooth_step(bass_synth_gain, bass_synth_gain_target, gain_smoothing);
}

// An idle block still steps the bass gain frame by frame until it reaches its target, and advances
// modulation with the gate closed, so settings keep moving while nothing sounds.
void VoiceManager::render_idle_block(std::uint64_t frames) {
  for (std::uint64_t i = 0; i < frames && bass_synth_gain != bass_synth_gain_target; ++i) advance_bass_gain();
  if (synth_fx[0].mod.active || synth_fx[1].mod.active) {
    rate_state_as_built = false;
    const std::uint8_t wheel = synth::latest_expression().mod_wheel.load(std::memory_order_relaxed);
    const std::uint8_t pressure = synth::latest_expression().pressure.load(std::memory_order_relaxed);
    synth::synth_fx_update_controls(synth_fx[0], frames, wheel, pressure, false);
    synth::synth_fx_update_controls(synth_fx[1], frames, wheel, pressure, false);
  }
  const auto& meters = synth_fx[0].meters;
  // Zero meters are published once, when some meter is still nonzero, not on every idle block.
  if (synth_fx[0].meter_publish && std::any_of(meters.begin(), meters.end(), [](float m) { return m != 0.0f; })) {
    synth::publish_zero_meters(synth_fx[0]);
  }
  // Both chains are reset, so no effect state carries into the next sounding block.
  synth::synth_fx_reset(synth_fx[0]);
  synth::synth_fx_reset(synth_fx[1]);
}

// Chord notes of instruments that end together: notes that started within
// 100 ms end at the end of the shortest sample, and a note that joins within
// 150 ms of a chord that is already cut ends with it. Durations and cuts are
// measured from each voice's start offset, so trimmed samples still line up.
void VoiceManager::chord_ending_pass() {
  // Only non-looping sample voices flagged for a shared ending take part.
  auto candidate = [](const Voice& v) { return v.is_sample() && v.sample && !v.sample->loop && v.shared_ending; };
  // The pass is skipped unless some candidate has not rendered yet, that is, a note arrived since
  // the last block.
  const bool needed =
      std::any_of(voices.begin(), voices.end(), [&](const Voice& v) { return !v.rendered && candidate(v); });
  if (!needed) return;
  chord_a.clear();
  chord_b.clear();
  chord_c.clear();
  chord_d.clear();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Voice& v = voices[i];
    // Voices already fading keep their fade and are left out of both lists.
    if (!candidate(v) || v.fade.running()) continue;
    if (v.mode == kModeSample && chord_a.size() < chord_a.capacity()) {
      // Remaining length in output frames: the unplayed source frames divided by the playback
      // rate.
      const double duration = (static_cast<double>(v.sample->frame_count()) - v.start_position) / v.rate;
      chord_a.push_back({v.started_at, i, duration, v.rate, v.tone});
    } else if (v.mode == kModeSampleCut && chord_b.size() < chord_b.capacity()) {
      // Voices already cut, with their cut length measured from their own start offset.
      chord_b.push_back({v.started_at, v.cut_position - v.start_position, v.rate, v.tone});
    }
  }
  for (const ChordEndingA& a : chord_a) {
    const ChordEndingB* joined = nullptr;
    for (const ChordEndingB& b : chord_b) {
      if (!same_instrument(a.tone, b.tone)) continue;
      // A cut voice qualifies if it started within 150 ms of this one, on either side; among
      // those, the latest started wins.
      if (std::llabs(nanos_between(b.start, a.start)) > 150'000'000) continue;
      if (joined == nullptr || b.start >= joined->start) joined = &b;
    }
    if (joined == nullptr) continue;
    // Seconds this voice started after the cut voice; a voice that started earlier gets no offset.
    const double late = a.start > joined->start ? std::chrono::duration<double>(a.start - joined->start).count() : 0.0;
    // Seconds left until the cut voice ends, measured from this voice's start. Example: cut length
    // 48000 at rate 1.0 and 48000 Hz is 1 s; starting 0.05 s later leaves t = 0.95, so the cut
    // lands 0.95 * 48000 * rate source frames past this voice's start.
    const double t = (joined->cut / joined->rate) / sample_rate - late;
    Voice& v = voices[a.voice];
    if (t > 0.0 && v.mode < kModeSynth) {
      v.mode = kModeSampleCut;
      v.cut_position = v.start_position + t * sample_rate * a.rate;
      // Listed so that the chord grouping below leaves this voice alone.
      if (chord_c.size() < chord_c.capacity()) chord_c.push_back(a.voice);
    }
  }
  auto in_c = [&](std::size_t voice) { return std::find(chord_c.begin(), chord_c.end(), voice) != chord_c.end(); };
  const ChordEndingA* earliest = nullptr;
  std::size_t free_count = 0;
  // Among voices not just joined to a cut chord, finds the earliest start.
  for (const ChordEndingA& a : chord_a) {
    if (in_c(a.voice)) continue;
    ++free_count;
    if (earliest == nullptr || a.start < earliest->start) earliest = &a;
  }
  // A chord needs at least two such voices.
  if (free_count >= 2) {
    for (const ChordEndingA& a : chord_a) {
      // Voices that started up to 100 ms after the earliest belong to its chord.
      if (in_c(a.voice) || nanos_between(earliest->start, a.start) > 100'000'000) continue;
      if (chord_d.size() < chord_d.capacity()) chord_d.push_back({a.voice, a.duration, a.rate});
    }
  }
  // Every chord voice is cut at the shortest remaining length. Example: 96000 and 72000 frames cut
  // both at start + 72000 * rate.
  if (chord_d.size() >= 2) {
    double shortest = chord_d.front().duration;
    for (const ChordEndingD& d : chord_d) shortest = std::min(shortest, d.duration);
    for (const ChordEndingD& d : chord_d) {
      Voice& v = voices[d.voice];
      if (v.mode >= kModeSynth) continue;
      v.mode = kModeSampleCut;
      v.cut_position = v.start_position + shortest * d.rate;
    }
  }
}

// Ensemble instruments: the notes of one chord are seated across the stereo
// field by pitch before their first frame.
void VoiceManager::ensemble_seating_pass() {
  // Runs every block; only ensemble voices that have not rendered a frame take part.
  ensemble_seats.clear();
  ensemble_kept.clear();
  for (std::size_t i = 0; i < voices.size(); ++i) {
    const Voice& v = voices[i];
    if (v.is_idle() || v.rendered || !is_ensemble_kind(v.tone.kind)) continue;
    if (ensemble_seats.size() < ensemble_seats.capacity()) ensemble_seats.push_back({v.started_at, i, v.note});
  }
  if (ensemble_seats.size() < 2) return;
  Clock::time_point latest = ensemble_seats.front().start;
  // Only notes within 30 ms before the latest start count as one chord.
  for (const EnsembleSeat& s : ensemble_seats) latest = std::max(latest, s.start);
  for (const EnsembleSeat& s : ensemble_seats) {
    if (nanos_between(s.start, latest) <= 30'000'000) ensemble_kept.push_back(s);
  }
  if (ensemble_kept.size() < 2) return;
  // Insertion sort: a handful of entries, and std::sort may allocate nothing but is not promised to.
  for (std::size_t i = 1; i < ensemble_kept.size(); ++i) {
    for (std::size_t j = i; j > 0 && ensemble_kept[j].note < ensemble_kept[j - 1].note; --j) {
      std::swap(ensemble_kept[j], ensemble_kept[j - 1]);
    }
  }
  const std::size_t n = ensemble_kept.size();
  // Checks whether the two lowest notes are an octave apart. The list is sorted ascending, so the
  // difference is not negative.
  const bool octave = static_cast<std::uint8_t>(ensemble_kept[1].note - ensemble_kept[0].note) == 12;
  // Later assignments override earlier ones. Three notes without an octave get -0.1, -0.5, 0.1
  // from low to high. Four with an octave get 0, -0.1, -0.5, 0.1.
  for (std::size_t k = 0; k < n; ++k) {
    float balance;
    if (k == 0) {
      balance = octave ? 0.0f : -0.1f;
    } else {
      balance = 0.0f;
      if (k == n - 2) balance = 0.5f;
      if (k == n - 1) balance = 0.1f;
      if ((octave && k == 2) || (!octave && k == 1)) balance = -0.5f;
      if (octave && k == 1) balance = -0.1f;
    }
    Voice& v = voices[ensemble_kept[k].voice];
    // Only voices with a mode below kModeSynth take the balance.
    if (v.mode < kModeSynth) v.balance = balance;
  }
}

// Voice by voice over the whole block: each frame's sums still add the
// voices in list order to zero, so the result is the same as frame by frame.
void VoiceManager::render_frames(std::uint64_t frames, std::array<bool, 2>& layer_sounding) {
  const auto n = static_cast<std::size_t>(frames);
  for (std::size_t k = 0; k < voices.size(); ++k) {
    Voice& v = voices[k];
    if (v.is_idle()) continue;
    // Set before rendering so the passes above skip this voice from the next block on.
    v.rendered = true;
    // Stream indices above 2 are treated as stream 2.
    const std::size_t stream = std::min<std::uint8_t>(v.stream, 2);
    if (v.is_sample()) {
      // A sample voice without a sample renders nothing; retire_finished_voices treats it as
      // finished.
      if (!v.sample) continue;
      // With the next sounding voices, when they are steady shelved mono
      // voices: up to four render side by side, in list order.
      std::array<Voice*, 4> group{&v};
      std::array<float*, 4> outs{stream_buffers[stream].data()};
      std::array<std::size_t, 4> at{k};
      std::size_t count = 1;
      // Idle slots are skipped; the first synth voice or sampleless voice ends the group.
      for (std::size_t next = k + 1; next < voices.size() && count < group.size(); ++next) {
        Voice& w = voices[next];
        if (w.is_idle()) continue;
        if (!w.is_sample() || !w.sample) break;
        group[count] = &w;
        outs[count] = stream_buffers[std::min<std::uint8_t>(w.stream, 2)].data();
        at[count++] = next;
      }
      const std::size_t together = render_sample_group(std::span(group.data(), count), sample_rate, n,
                                                       std::span(outs.data(), count));
      // render_sample_group reports how many voices it rendered together; zero means the first
      // voice renders alone below.
      if (together > 0) {
        for (std::size_t j = 1; j < together; ++j) group[j]->rendered = true;
        // Jumps to the last voice rendered in the group; the loop's increment resumes after it.
        k = at[together - 1];
        continue;
      }
      render_sample_block(v, sample_rate, n, stream_buffers[stream].data());
      continue;
    }
    // Each synth voice adds into its stream's mid and side buffers, slots 2 * stream and 2 *
    // stream + 1.
    float* mid = synth_mid_side[2 * stream].data();
    float* side = synth_mid_side[2 * stream + 1].data();
    for (std::size_t i = 0; i < n; ++i) {
      float l = 0.0f, r = 0.0f;
      // Plain synth mode, or no unison, ticks one mono value into both channels. A unison voice
      // ticks only while active and not Done, and otherwise adds silence.
      if (v.mode == kModeSynth || v.synth.unison_count == 0) {
        l = r = synth::synth_voice_tick(v.synth);
      } else if (v.synth.active == 1 && v.synth.amp_env.stage != synth::EnvStage::Done) {
        std::tie(l, r) = synth::synth_voice_tick_unison(v.synth);
      }
      // Pan is applied only in unison mode.
      if (v.mode == kModeSynthUnison && v.synth.pan != 0.0f) {
        const auto [gl, gr] = synth::synth_pan_gains(v.synth.pan);
        l *= gl;
        r *= gr;
      }
      // Mid-side encoding; mid + side restores left and mid - side restores right below.
      mid[i] += (l + r) * 0.5f;
      side[i] += (l - r) * 0.5f;
    }
  }
  auto& s2 = stream_buffers[2];
  for (std::size_t i = 0; i < n; ++i) {
    // Layers 0 and 1 are decoded into interleaved scratch for their effect chains.
    for (std::size_t k = 0; k < 2; ++k) {
      const float mid = synth_mid_side[2 * k][i], side = synth_mid_side[2 * k + 1][i];
      synth_scratch[k][2 * i] = mid + side;
      synth_scratch[k][2 * i + 1] = mid - side;
      // A layer counts as sounding if any frame of its mid or side exceeds the threshold.
      if (std::fabs(mid) > kSoundingLevel || std::fabs(side) > kSoundingLevel) layer_sounding[k] = true;
    }
    float g = 1.0f;
    // The bass gain is stepped only while it is off unity or still moving, once per frame.
    if (bass_synth_gain != 1.0f || bass_synth_gain != bass_synth_gain_target) {
      advance_bass_gain();
      g = bass_synth_gain;
    }
    // Layer 2 goes straight into stream 2 with the bass gain and no effect chain.
    const float mid = synth_mid_side[4][i], side = synth_mid_side[5][i];
    s2[2 * i] += g * (mid + side);
    s2[2 * i + 1] += g * (mid - side);
  }
}

void VoiceManager::retire_finished_voices() {
  for (Voice& v : voices) {
    if (v.is_idle()) continue;
    // Sample voices with no sample count as finished.
    const bool finished = v.is_synth() ? synth_voice_finished(v) : (!v.sample || sample_voice_finished(v));
    if (!finished) continue;
    // Moved into reserved capacity when room remains; otherwise the tail buffer and sample are
    // handed to let_go.
    if (retired_voices.size() < retired_voices.capacity()) {
      retired_voices.push_back(std::move(v));
    } else {
      let_go(std::move(v.tail_ring.data), std::move(v.sample));
    }
    // The slot is reset to a default Voice for reuse.
    v = Voice{};
  }
}

void VoiceManager::process_synth_layers(std::uint64_t frames, const std::array<bool, 2>& sounding) {
  const std::size_t values = static_cast<std::size_t>(2 * frames);
  std::array<bool, 2> processed{}, fading{};
  for (std::size_t k = 0; k < 2; ++k) {
    // A layer is processed while it sounds or while its delay tail still has samples left. It
    // fades once it is silent and its hold has run out.
    processed[k] = sounding[k] || (synth_tails_on && synth_tail_remaining[k] != 0);
    fading[k] = synth_tails_on && !sounding[k] && synth_tail_hold[k] == 0;
  }
  if (synth_fx[0].mod.active || synth_fx[1].mod.active) {
    std::array<bool, 2> gate{};
    for (const Voice& v : voices) {
      // The gate for a layer is open while any active synth voice on that stream holds its note:
      // plain synth voices until Done, others until they reach Release.
      if (!v.is_synth() || v.stream >= 2 || v.synth.active != 1) continue;
      const synth::EnvStage stage = v.synth.amp_env.stage;
      if (v.mode == kModeSynth ? stage != synth::EnvStage::Done : stage < synth::EnvStage::Release) gate[v.stream] = true;
    }
    const std::uint8_t wheel = synth::latest_expression().mod_wheel.load(std::memory_order_relaxed);
    const std::uint8_t pressure = synth::latest_expression().pressure.load(std::memory_order_relaxed);
    synth::synth_fx_update_controls(synth_fx[0], frames, wheel, pressure, gate[0]);
    synth::synth_fx_update_controls(synth_fx[1], frames, wheel, pressure, gate[1]);
  }
  for (std::size_t k = 0; k < 2; ++k) {
    synth::SynthFxChain& chain = synth_fx[k];
    // An unprocessed layer gets zero meters published once and a reset chain.
    if (!processed[k]) {
      const auto& meters = chain.meters;
      if (k == 0 && chain.meter_publish &&
          std::any_of(meters.begin(), meters.end(), [](float m) { return m != 0.0f; })) {
        synth::publish_zero_meters(chain);
      }
      synth::synth_fx_reset(chain);
      continue;
    }
    std::vector<float>& scratch = synth_scratch[k];
    std::vector<float>& stream = stream_buffers[k];
    // The chain processes the scratch buffer in place before it is added to the stream.
    synth::synth_fx_process(chain, std::span<float>(scratch.data(), values));
    float peak = 0.0f;
    for (std::size_t j = 0; j < frames; ++j) {
      float factor = 1.0f;
      if (fading[k]) {
        // A linear fade over the last 1024 samples of the tail. Example: with 512 remaining the
        // factor starts at 0.5 and reaches zero at frame 512.
        factor = std::clamp((static_cast<float>(synth_tail_remaining[k]) - static_cast<float>(j)) / 1024.0f, 0.0f, 1.0f);
      }
      stream[2 * j] += scratch[2 * j] * factor;
      stream[2 * j + 1] += scratch[2 * j + 1] * factor;
      peak = std::max({peak, std::fabs(scratch[2 * j]), std::fabs(scratch[2 * j + 1])});
    }
    if (!synth_tails_on) continue;
    const bool loud = peak > kSoundingLevel;
    // A sounding layer refills both the tail and the hold.
    if (sounding[k]) {
      synth_tail_remaining[k] = synth_tail_length;
      synth_tail_hold[k] = synth_tail_hold_length;
      continue;
    }
    const std::uint64_t hold = synth_tail_hold[k];
    // The hold counts down by the block length and stops at zero.
    synth_tail_hold[k] = static_cast<std::uint32_t>(hold > frames ? hold - frames : 0);
    // Still loud while the hold outlasts the block: keep the full tail. Loud in the block where
    // the hold runs out: a short tail of max(2 * frames, 1024), e.g. 1024 for 256 frames.
    // Otherwise the tail counts down.
    if (loud && frames < hold) {
      synth_tail_remaining[k] = synth_tail_length;
    } else if (loud && hold >= 1 && hold <= frames) {
      synth_tail_remaining[k] = static_cast<std::uint32_t>(std::max<std::uint64_t>(2 * frames, 1024));
    } else {
      const std::uint64_t remaining = synth_tail_remaining[k];
      synth_tail_remaining[k] = static_cast<std::uint32_t>(remaining > frames ? remaining - frames : 0);
    }
  }
}

void VoiceManager::mix_reverb_and_tails(std::uint64_t frames) {
  auto& s1 = stream_buffers[1];
  for (std::size_t j = 0; j < frames; ++j) {
    if (stream1_reverb_on == 1) {
      // The reverb takes the mean of both channels and adds the same wet value to each.
      const float o = synth::freeverb_channel_tick(stream1_reverb, (s1[2 * j] + s1[2 * j + 1]) * 0.5f) * stream1_reverb_wet;
      s1[2 * j] += o;
      s1[2 * j + 1] += o;
    }
    // Drained every frame, so a tail that arrives mid-block starts at this frame.
    drain_voice_messages();
    if (tails.empty()) continue;
    float sums[3] = {0.0f, 0.0f, 0.0f};
    for (ReleaseTail& tail : tails) {
      // A tail past its end adds silence but still advances.
      const float x = tail.position < tail.samples.size() ? tail.samples[tail.position] : 0.0f;
      ++tail.position;
      sums[std::min<std::uint8_t>(tail.stream, 2)] += x * tail.gain;
    }
    // Walks backwards and swaps the last tail into the removed slot, so no elements shift. The
    // moved tail was already checked this frame.
    for (std::size_t t = tails.size(); t-- > 0;) {
      if (tails[t].position < tails[t].samples.size()) continue;
      ReleaseTail ended = std::move(tails[t]);
      if (t + 1 != tails.size()) tails[t] = std::move(tails.back());
      tails.pop_back();
      retire_tail(std::move(ended));
    }
    for (std::size_t k = 0; k < 3; ++k) {
      // Tails are mono, added at a fixed 0.075 gain to both channels of their stream.
      stream_buffers[k][2 * j] += 0.075f * sums[k];
      stream_buffers[k][2 * j + 1] += 0.075f * sums[k];
    }
  }
}

void VoiceManager::let_go(std::vector<float>&& floats, file_access::SharedSample&& sample) {
  // Nothing to hand off when the buffer owns no storage and there is no sample.
  if (floats.capacity() == 0 && !sample) return;
  // The last resort, with both the retired list and the graveyard full, frees here.
  if (graveyard) graveyard->bury(Graveyard::Body{std::move(floats), std::move(sample)});
}

void VoiceManager::retire_tail(ReleaseTail&& tail) {
  // Tails go to the reserved retired list while it has room, otherwise to let_go.
  if (retired_tails.size() < retired_tails.capacity()) {
    retired_tails.push_back(std::move(tail));
  } else {
    let_go(std::move(tail.samples), nullptr);
  }
}

void VoiceManager::drain_voice_messages() {
  if (!message_receiver) return;
  // The clock is read at most once per drain, and only when a message is waiting.
  std::optional<TailClock::time_point> now;
  while (VoiceMessage* message = message_receiver->front()) {
    if (!now) now = TailClock::now();
    const double elapsed = elapsed_ms(message->sent_at, *now);
    ReleaseTail tail{std::move(message->samples), message->position, message->gain, message->stream};
    message_receiver->pop();
    // Tails sent 100 ms or more ago are dropped. Between 30 and 100 ms the gain replaces the
    // message's gain and falls linearly, e.g. 65 ms gives (100 - 65) / 70 = 0.5.
    if (elapsed >= 100.0) {
      retire_tail(std::move(tail));
      continue;
    }
    if (elapsed > 30.0) tail.gain = static_cast<float>((100.0 - elapsed) / 70.0);
    // Tails beyond the reserved capacity are retired instead of pushed.
    if (tails.size() < tails.capacity()) {
      tails.push_back(std::move(tail));
    } else {
      retire_tail(std::move(tail));
    }
  }
}

// ---------------------------------------------------------------- tails

void VoiceManager::request_tail_render(std::uint64_t reverb, std::uint8_t stream, std::vector<float> samples) {
  // Without a worker the tail renders here, on the calling thread, with the reverb index limited
  // to 0..2, and the reverbs count as used.
  if (!tail_request_sender) {
    rate_state_as_built = false;
    const std::size_t idx = std::min<std::uint64_t>(reverb, 2);
    std::vector<float> tail = render_release_tail(release_reverbs[idx], samples, true, kReleaseT60[idx], sample_rate);
    if (!tail.empty()) tails.push_back(ReleaseTail{std::move(tail), 0, 1.0f, stream});
    return;
  }
  // The send time lets drain_voice_messages judge how late the result arrives.
  tail_request_sender->send(TailRenderRequest{std::move(samples), TailClock::now(), reverb, sample_rate, stream});
}

// ---------------------------------------------------------------- settings

void VoiceManager::fade_all_voices(bool duck_synth_layers) {
  // Clears legato memory and fades every voice over 0.1 s, at least one frame (4800 frames at
  // 48000 Hz).
  for (LegatoMemory& memory : legato_memory) memory = LegatoMemory{};
  const float f1 = static_cast<float>(std::max(0.1 * static_cast<double>(sample_rate), 1.0));
  for (Voice& v : voices) fade_voice_quickly(v, f1);
  // Ducking caps each delay for 8 s of samples. It sets feedback to the raw feedback, at most 0.6,
  // times the duck gain while the duck counter runs, clamped to 0..1.
  if (duck_synth_layers) {
    for (synth::SynthFxChain& chain : synth_fx) {
      synth::SynthDelayDuck& duck = chain.duck;
      duck.cap = true;
      duck.cap_samples = static_cast<std::uint32_t>(std::max(8.0f * chain.sample_rate, 1.0f));
      const float level = std::min(duck.raw_feedback, 0.6f) * (duck.counter != 0 ? synth::kDelayDuckGain : 1.0f);
      synth::synth_fx_set_delay_feedback(chain, std::clamp(level, 0.0f, 1.0f));
    }
  }
  if (sample_source) sample_source->clear_fret_chord_cache();
}

// Stops everything at once with no fade, and frees retired voices and tails on the calling thread.
void VoiceManager::end_all_voices() {
  for (LegatoMemory& memory : legato_memory) memory = LegatoMemory{};
  for (Voice& v : voices) v = Voice{};
  tails.clear();
  free_retired();
  if (sample_source) sample_source->clear_fret_chord_cache();
}

void VoiceManager::update_synth_tail_length() {
  const float sr = std::max(sample_rate, 1.0f);
  // Tail length for a layer whose delay can be heard: 1.25 times the delay time in samples, e.g.
  // 48000 * 0.4 * 1.25 = 24000. A silent delay gives 0.
  auto tail_of = [sr](const synth::SynthParams& p) -> std::uint32_t {
    const bool audible = p.delay_enabled && (p.delay_mix > 0.0f || p.wheel_to_delay_mix != 0.0f ||
                                             (p.mod_env1_enabled && p.mod_env1_to_delay_mix != 0.0f));
    if (!audible) return 0;
    const double samples = std::floor(static_cast<double>(sr) * p.delay_time * 1.25);
    return samples > 0.0 ? static_cast<std::uint32_t>(std::min(samples, 4294967295.0)) : 0;
  };
  // A floor of 1024 samples at 48000 Hz, scaled with the rate: 2048 at 96000.
  const std::uint32_t base = static_cast<std::uint32_t>(std::lround(static_cast<double>(sr) * 1024.0 / 48000.0));
  // Covers layer 0 and the layer that feeds the second chain.
  synth_tail_length = std::max({tail_of(synth_params[0]), tail_of(synth_params[std::min<std::uint8_t>(fx_b_layer, 2)]), base});
  // The hold lasts 8 s of samples.
  synth_tail_hold_length = static_cast<std::uint32_t>(std::floor(static_cast<double>(sr) * 8.0));
}

namespace {
float bass_gain_target(const synth::SynthParams& bass) {
  // Converts dB to linear gain, e.g. -6 dB gives about 0.501; 0 dB gives exactly 1.
  return bass.auto_gain_db == 0.0f ? 1.0f : std::pow(10.0f, bass.auto_gain_db / 20.0f);
}
}  // namespace

void VoiceManager::apply_synth_fx_params(std::uint8_t role, synth::SynthParams params) {
  // Params are sanitized before storing and before any voice or chain sees them.
  synth::sanitize_synth_params(params);
  const std::uint8_t layer = std::min<std::uint8_t>(role, 2);
  synth_params[layer] = params;
  for (Voice& v : voices) {
    // Active voices of that layer take the new patch at once.
    if (v.is_synth() && v.synth.active == 1 && v.synth.role == layer) synth::synth_voice_apply_patch(v.synth, params);
  }
  // Both chains are refreshed, since the second one reads whichever layer fx_b_layer selects.
  synth::update_synth_fx_chain(synth_fx[0], synth_params[0]);
  synth::update_synth_fx_chain(synth_fx[1], synth_params[std::min<std::uint8_t>(fx_b_layer, 2)]);
  bass_synth_gain_target = bass_gain_target(synth_params[2]);
  update_synth_tail_length();
}

void VoiceManager::set_max_voices(std::uint64_t requested) {
  // The request is limited to 4..64 voices.
  const std::uint64_t n = std::clamp<std::uint64_t>(requested, 4, 64);
  if (n == max_voices) return;
  log::info(kSynthFxTarget, "Changing max voices from {} to {}", max_voices, n);
  if (n < max_voices) {
    std::vector<std::size_t> sounding;
    for (std::size_t i = 0; i < voices.size(); ++i) {
      if (!voices[i].is_idle()) sounding.push_back(i);
    }
    if (sounding.size() > n) {
      // Released voices come first, then the oldest, so those are faded first. Example: 10
      // sounding and a limit of 6 fades the first 4 in this order.
      std::stable_sort(sounding.begin(), sounding.end(), [&](std::size_t a, std::size_t b) {
        if (voices[a].released != voices[b].released) return voices[a].released;
        return voices[a].started_at < voices[b].started_at;
      });
      const float frames = static_cast<float>(std::max(0.05 * static_cast<double>(sample_rate), 1.0));
      for (std::size_t k = 0; k < sounding.size() - n; ++k) {
        Voice& v = voices[sounding[k]];
        // Samples fade over 50 ms; synth voices release over 5 ms of their own rate.
        if (v.is_sample()) shorten_fade(v.fade, frames);
        else release_synth_envelopes(v.synth, 0.005f * v.synth.sample_rate);
      }
    }
    max_voices = n;
    // Faded voices still count as sounding, so the list may stay longer than the new limit until
    // they finish.
    compact_voice_list();
  } else {
    // Slots past the new count go only when idle: a stolen voice still fading
    // there must finish its fade.
    if (voices.size() < n) voices.resize(n);
    // Walks from the back so an erase never shifts an index still to be visited.
    for (std::size_t i = voices.size(); i-- > n;) {
      if (voices[i].is_idle()) voices.erase(voices.begin() + static_cast<std::ptrdiff_t>(i));
    }
    if (retired_voices.capacity() - retired_voices.size() < n) retired_voices.reserve(retired_voices.size() + n);
    max_voices = n;
  }
  reserve_retired();
  log::info(kSynthFxTarget, "Max voices now set to {}", n);
}

// Builds both effect chains, the release reverbs and the stream 1 reverb for the given rate.
RateState build_rate_state(std::uint32_t rate) {
  const float sr = static_cast<float>(rate);
  return RateState{{synth::synth_fx_new(sr), synth::synth_fx_new(sr)},
                   rebuild_release_reverbs(sr),
                   synth::freeverb_channel_new(0, sr)};
}

void VoiceManager::retime(std::uint32_t rate, RateState* fresh) {
  const float old_rate = sample_rate;
  sample_rate = static_cast<float>(rate);
  log::info(kVoiceManagerTarget, "Voice manager output sample rate set to {} Hz", rate);
  if (fresh != nullptr) {
    // The swap leaves the replaced chains and reverbs in `fresh`, for the caller to free outside
    // the lock.
    std::swap(synth_fx, fresh->synth_fx);
    synth_fx[0].meter_publish = true;
    std::swap(release_reverbs, fresh->release_reverbs);
    std::swap(stream1_reverb, fresh->stream1_reverb);
    // The new reverb has its default decay: the next note sets the instrument's again.
    stream1_reverb_applied = ReverbApplied{};
  }
  // Marks the chains as unused since building; the next block that sounds clears this.
  rate_state_as_built = true;
  // Tails and retired buffers from the old rate are dropped, and the stream 1 reverb is turned
  // off.
  tails.clear();
  free_retired();
  stream1_reverb_on = 0;
  gain_smoothing = volume_smoothing = one_pole_5ms(sample_rate);
  synth::update_synth_fx_chain(synth_fx[0], synth_params[0]);
  synth::update_synth_fx_chain(synth_fx[1], synth_params[std::min<std::uint8_t>(fx_b_layer, 2)]);
  bass_synth_gain_target = bass_gain_target(synth_params[2]);
  update_synth_tail_length();
  // Snapping moves the chain settings straight to their new values instead of gliding from the old
  // rate's state; the bass gain also jumps to its target.
  synth::synth_fx_snap_params(synth_fx[0]);
  synth::synth_fx_snap_params(synth_fx[1]);
  bass_synth_gain = bass_synth_gain_target;
  synth_tail_remaining = {0, 0};
  update_synth_tail_length();
  // Voices fade only when the rate actually changed.
  if (sample_rate != old_rate) fade_all_voices(false);
}

namespace {

// The chains and reverbs take a tenth of a second or more of a core to build
// (their delay lines are written through). They are built below the caller's
// priority, so that on a busy machine what the user is waiting for (the window
// drawing as the application starts, the page answering) goes first; the
// caller keeps its own priority for the threads it starts afterwards.
constexpr int kBuildPriorityDrop = 10;

}  // namespace

SharedVoiceManager new_voice_manager() {
  // Stays null if the helper could not build, which the next line handles.
  SharedVoiceManager manager;
  run_at_lowered_priority("voice-build", kBuildPriorityDrop,
                          [&manager] { manager = std::make_shared<LockedVoiceManager>(std::in_place); });
  // A build that failed on the helper fails here again, to the caller.
  if (!manager) manager = std::make_shared<LockedVoiceManager>(std::in_place);
  return manager;
}

void set_output_sample_rate(LockedVoiceManager& manager, std::uint32_t rate) {
  {
    // The first stream usually opens at the rate the manager was built for,
    // while the application starts: building everything again would only
    // compete with the window for the processor.
    auto vm = manager.write();
    // Reuses the chains only if nothing has sounded since they were built at this same rate.
    if (vm->rate_state_as_built && vm->sample_rate == static_cast<float>(rate)) {
      vm->retime(rate, nullptr);
      engine_sample_rate.store(rate, std::memory_order_relaxed);
      return;
    }
  }
  std::optional<RateState> built;
  // Built outside the lock at lowered priority; if the helper produced nothing, the caller builds
  // instead.
  run_at_lowered_priority("rate-build", kBuildPriorityDrop, [&built, rate] { built.emplace(build_rate_state(rate)); });
  RateState fresh = built ? std::move(*built) : build_rate_state(rate);
  manager.write()->retime(rate, &fresh);
  // The engine rate is published only after the manager has been retimed.
  engine_sample_rate.store(rate, std::memory_order_relaxed);
  // `fresh` now holds the replaced chains and reverbs; they are freed here,
  // outside the lock.
}

std::optional<std::thread> start_release_tail_worker(LockedVoiceManager& manager) {
  // Requests go to the worker over the channel; results come back through a ring of 256 messages,
  // and the worker shares the manager's graveyard.
  auto [sender, receiver] = make_channel<TailRenderRequest>();
  auto messages = std::make_shared<VoiceMessageRing>(256);
  std::shared_ptr<Graveyard> graveyard = manager.read()->graveyard;
  std::thread worker;
  try {
    worker = spawn_named("release-tail-render", [receiver = std::move(receiver), messages, graveyard]() mutable {
      release_tail_worker(std::move(receiver), messages, graveyard);
    });
  } catch (const std::exception& e) {
    // The manager keeps no sender, so request_tail_render goes on rendering tails synchronously.
    log::warn(kVoiceManagerTarget, "async tail-render worker failed to spawn ({}); keeping synchronous renders", e.what());
    return std::nullopt;
  }
  // The sender and receiver are installed under the write lock; the caller owns and joins the
  // returned thread.
  auto locked = manager.write();
  locked->tail_request_sender = std::move(sender);
  locked->message_receiver = std::move(messages);
  return worker;
}

}  // namespace quiravo::voice_manager
