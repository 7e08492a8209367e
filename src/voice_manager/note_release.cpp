/*
 * Ends the sounding voices of one note and decides what sound follows them. note_off first drops
 * the note from the waiting list and stamps the group's legato memory, then reads the matching
 * voices to learn the tone, velocity, sample and whether any voice still loops. A matching
 * one-shot voice makes the whole release a no-op. Otherwise it fades each matching sample voice,
 * releases or lifts synth voices, and queues reverb-tail renders. It captures the first sample
 * voice that was not already fading, which then starts either the note's own sample from its
 * release point or, through spawn_release_sample, a release sample plus a quiet release layer. New
 * voices here take slots from find_free_voice, which never steals, so with every slot busy the
 * sound is dropped.
 */
#include "voice_manager/note_release.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "common/log.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/note_start.h"
#include "voice_manager/note_timing.h"

namespace quiravo::voice_manager {

namespace {

constexpr std::string_view kTarget = "quiravo::voice_manager::note_off";
constexpr std::string_view kSpawnTarget = "quiravo::voice_manager::spawn_release_sample";
using catalogue::ToneKind;

// A voice takes part in a release only while it is busy, unreleased and carries this note in this
// group. Release voices are created released, so a later note_off for the same note passes them
// over.
bool matches(const Voice& v, std::uint8_t note, std::uint8_t group) {
  return !v.is_idle() && v.note == note && v.group == group && !v.released;
}

// The first sample voice that was not yet fading when the release began. The release sound is
// matched to its tone, velocity, sample and age, and scaled by its gain.
struct Captured {
  ToneId tone;
  std::uint8_t velocity = 0;
  float gain = 1.0f;
  file_access::SharedSample sample;
  std::uint64_t elapsed_ms = 0;
};

// A voice that replays a release sound: released from the start, so no note
// release reaches it.
Voice release_voice(const file_access::SharedSample& sample, double position, float rate, float gain,
                    float attack_frames, const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                    std::uint8_t group, std::uint8_t stream, Clock::time_point now) {
  Voice v;
  v.mode = kModeSample;
  v.loop_filter_mode = kLoopFilterOff;
  v.sample = sample;
  v.position = v.start_position = position;
  v.attack.start(attack_frames);
  v.rate = rate;
  v.gain = gain;
  v.started_at = now;
  v.tone = tone;
  // released = true keeps matches() from picking this voice up. It also marks the voice for
  // spawn_release_sample's detach pass when the same note is released again.
  v.released = true;
  v.note = note;
  v.velocity = velocity;
  v.group = group;
  v.stream = stream;
  return v;
}

// The step is in source frames per output frame: the semitone distance from the sample's root plus
// the playback cents, times the sample-rate ratio. For example, a 48 kHz sample rooted at 60,
// played as note 72 at 48 kHz with 0 cents, steps 2.0.
float release_step(const VoiceManager& vm, const file_access::LoadedSample& s, std::uint8_t note) {
  const double pitch = std::pow(2.0, (static_cast<double>(note) - s.note) / 12.0) *
                       std::pow(2.0, static_cast<double>(playback_cents(vm, s.tune_cents, note)) / 1200.0);
  return static_cast<float>(static_cast<double>(s.sample_rate) / static_cast<double>(vm.sample_rate) * pitch);
}

// The note's own sample from its release point on (the instrument has no release samples).
void start_release_point_voice(VoiceManager& vm, const Captured& c, const file_access::SharedSample& s,
                               const std::optional<catalogue::InstrumentRecord>& record, std::uint8_t note,
                               std::uint8_t group, std::uint8_t stream, Clock::time_point now) {
  // The caller only comes here when release_point is set. A point at or past the end logs a
  // warning and starts nothing.
  const std::uint64_t rp = *s->release_point;
  const std::uint64_t len = s->frame_count();
  if (rp >= len) {
    log::warn(kTarget, "release_point out of range for {}: rp={} len={}", s->name, rp, len);
    return;
  }
  std::uint64_t start = rp;
  // Piano-family records start no earlier than the last 0.3 s of the sample. At 44100 Hz with
  // 100000 frames, last = 13230, so start = max(rp, 86770). A sample shorter than that keeps rp.
  if (record && record->piano_family) {
    const auto last = static_cast<std::uint64_t>(std::floor(0.3 * s->sample_rate));
    start = std::max(rp, len > last ? len - last : 0);
  }
  const float step = release_step(vm, *s, note);
  // There is no stealing here: with every slot busy, the release-point voice is not started.
  const auto slot = find_free_voice(vm);
  if (!slot) return;
  Voice v = release_voice(s, static_cast<double>(start), step, c.gain, static_cast<float>(0.01 * vm.sample_rate),
                          c.tone, note, c.velocity, group, stream, now);
  // With release_fade the voice fades over exactly the output frames left to play, (len - start) /
  // step. The step is floored at 1e-6 for the division.
  if (s->release_fade) v.fade.start(static_cast<float>(static_cast<double>(len - start) / std::max(step, 0.000001f)));
  v.loop_released = true;
  vm.voices[*slot] = std::move(v);
}

// Pianet release levels are compressed in dB. Above -10 dB, the distance above -10 is quartered;
// below, the level is kept but floored at -40 dB. Level 2.0 (about +6 dB) becomes about -6 dB, and
// 1.0 becomes -7.5 dB. A level at or below 1e-6 counts -120 dB and ends at -40 dB.
float compress_pianet_level(float level) {
  double d = level <= 0.000001f ? -120.0 : 20.0 * std::log10(level);
  d = d > -10.0 ? (d + 10.0) * 0.25 - 10.0 : std::max(d, -40.0);
  return static_cast<float>(std::pow(10.0, d / 20.0));
}

}  // namespace

std::optional<std::size_t> find_free_voice(VoiceManager& vm) {
  vm.free_retired();
  for (std::size_t i = 0; i < vm.voices.size(); ++i) {
    if (vm.voices[i].is_idle()) return i;
  }
  return std::nullopt;
}

void note_off(VoiceManager& vm, std::uint8_t note, bool trigger_release, bool is_chord_change, std::uint8_t group,
              std::optional<float> fade_ms) {
  note_stops_total.fetch_add(1, std::memory_order_relaxed);
  // A note released while it still waits for its samples must not start later on.
  forget_waiting_note(vm, note, group);
  const auto now = vm.now();
  const float sr = vm.sample_rate;
  // Groups 0 and 4 keep no legato memory, and groups above 2 share slot 2. Only the first release
  // of the remembered note is stamped. synth_legato reads that stamp to judge whether the next
  // note falls inside its 30 ms legato window.
  if (group != 0 && group != 4) {
    LegatoMemory& memory = vm.legato_memory[std::min<std::uint8_t>(group, 2)];
    if (memory.has_note && memory.last_note == note && !memory.released_at) memory.released_at = now;
  }
  const auto first_match = std::find_if(vm.voices.begin(), vm.voices.end(),
                                        [&](const Voice& v) { return matches(v, note, group); });
  // The bass-group trace is formatted only when debug logging is enabled for this target.
  if (group == 2 && log::enabled(log::Level::Debug, kTarget)) {
    const std::string detail =
        first_match == vm.voices.end()
            ? std::string("no matching voice")
            : fmt::format("auto_bass={} companion_seen={} fading={}", first_match->auto_bass,
                          first_match->companion_seen, first_match->is_sample() && first_match->fade.running());
    log::debug(kTarget, "[BASS-DBG] note_off midi={} trigger_release={} is_chord_change={} voice_group={} {}", note,
               trigger_release, is_chord_change, group, detail);
  }
  bool looping = false;
  const Voice* source_voice = nullptr;
  // This first pass changes nothing. A matching one-shot voice returns at once, so the note plays
  // to its end. Non-sample voices are skipped. A loop-filtered voice with a nonzero loop_count
  // rules out a release-point voice.
  for (const Voice& v : vm.voices) {
    if (!matches(v, note, group)) continue;
    if (v.one_shot) return;
    if (!v.is_sample()) continue;
    if (v.loop_filter_mode != kLoopFilterOff && v.loop_count != 0) looping = true;
    if (!source_voice) source_voice = &v;
  }
  // The tone, velocity and sample come from the first matching sample voice. Without one, no
  // release sound can be looked up.
  const bool known = source_voice != nullptr;
  const ToneId tone = known ? source_voice->tone : ToneId::none();
  const std::uint8_t velocity = known ? source_voice->velocity : 0;
  const file_access::SharedSample sample = known ? source_voice->sample : nullptr;
  if (known && tone.kind != ToneKind::Solfege) log::debug(kTarget, "[NOTE STOP] {}", note_display(note));

  const auto record = known ? catalogue::lookup_instrument_record(tone) : std::nullopt;
  // A chord change suppresses release sounds only for records that set
  // suppress_release_on_chord_change.
  const bool suppressed = is_chord_change && record && record->suppress_release_on_chord_change;
  bool has_release_sample = false;
  bool release_point = false;
  // A release sample for the velocity takes precedence. The release-point path is used only when
  // there is none, the sample has a release point, no chord-change suppression applies and nothing
  // loops.
  if (trigger_release && known && vm.sample_source) {
    has_release_sample = vm.sample_source->release_sample_for_velocity(tone, note, velocity) != nullptr;
    release_point = !has_release_sample && sample && sample->release_point && !suppressed && !looping;
  }
  // The fade length in frames is fade_ms if given, else 10 ms before a release-point voice and 50
  // ms otherwise, floored at one frame. At 48 kHz the default is 2400 frames, or 480 before a
  // release-point voice.
  const double fade = fade_ms ? static_cast<double>(*fade_ms) / 1000.0 * sr : (release_point ? 0.01 : 0.05) * sr;
  const auto f1 = static_cast<float>(std::max(fade, 1.0));
  // Reverb tails are rendered only when a release was asked for and no other release sound
  // follows: no release sample, no release-point voice and no suppression.
  const bool tails = !release_point && trigger_release && known && vm.sample_source && !has_release_sample && !suppressed;

  // The stream defaults to the group's, but takes the first matching voice's own stream so the
  // release sound plays where the note played.
  std::uint8_t stream = stream_for_group(group);
  bool stream_taken = false;
  std::size_t count = 0;
  std::optional<Captured> captured;
  std::vector<std::pair<std::uint8_t, std::pair<std::uint8_t, std::vector<float>>>> queued;
  for (Voice& v : vm.voices) {
    if (!matches(v, note, group)) continue;
    if (!stream_taken) {
      stream = v.stream;
      stream_taken = true;
    }
    ++count;
    // Synth voices are not faded here. A chord change releases their envelopes over 0.2 s;
    // otherwise their lift is applied.
    if (v.is_synth()) {
      if (is_chord_change) {
        release_synth_envelopes(v.synth, 0.2f * v.synth.sample_rate);
      } else {
        synth::synth_voice_apply_lift(v.synth);
      }
      continue;
    }
    if (!v.is_sample()) continue;
    const bool was_fading = v.fade.running();
    // A voice that was already fading is neither captured nor given a tail. A second note_off
    // therefore spawns no second release sound.
    if (trigger_release && !captured && !was_fading) {
      captured = Captured{v.tone, v.velocity, v.gain, v.sample, elapsed_ms_since(v.started_at, now)};
    }
    shorten_fade(v.fade, f1);
    if (tails && !was_fading && v.tail_ring.present() && v.tail_ring.filled > 0) {
      // The tail is copied now, while the voice's ring still holds its recent output. The render
      // is requested after the loop.
      queued.push_back({v.tail_reverb, {v.stream, shaped_tail_copy(v.tail_ring, sr)}});
    }
  }
  for (auto& [reverb, tail] : queued) vm.request_tail_render(reverb, tail.first, std::move(tail.second));
  if (count >= 1) log::debug(kTarget, "[CORE] note_off: Fading {} voice(s) for midi_note {}", count, note);

  // Nothing is captured when no sample voice matched, all of them were already fading, or
  // trigger_release was false; no release sound starts then.
  if (!captured) return;
  if (release_point) {
    start_release_point_voice(vm, *captured, sample, record, note, group, stream, now);
  } else {
    // The final true also allows the quiet release layer.
    spawn_release_sample(vm, captured->tone, note, captured->sample, captured->elapsed_ms, captured->velocity, group,
                         captured->gain, stream, is_chord_change, true);
  }
}

void spawn_release_sample(VoiceManager& vm, const ToneId& tone, std::uint8_t note,
                          const file_access::SharedSample& sample, std::uint64_t elapsed_ms, std::uint8_t velocity,
                          std::uint8_t group, float voice_gain, std::uint8_t stream, bool is_chord_change,
                          bool allow_release_layer) {
  const auto record = catalogue::lookup_instrument_record(tone);
  // The same chord-change suppression as in note_off is applied here, because note start also
  // calls this function directly.
  if (is_chord_change && record && record->suppress_release_on_chord_change) return;
  if (!vm.sample_source) return;
  const auto now = vm.now();
  const float sr = vm.sample_rate;
  const float f1 = frames_of(0.05, sr);
  // Earlier release voices of this note and group are detached to kDetachedNote and their fade is
  // shortened to 50 ms. Repeated releases of one note therefore do not pile up.
  for (Voice& v : vm.voices) {
    if (v.is_idle() || !v.released || v.note != note || v.group != group) continue;
    v.note = kDetachedNote;
    if (v.is_sample()) shorten_fade(v.fade, f1);
  }

  // The release sample is scaled to how loud the note still is. The sample's RMS envelope is read
  // in 50 ms steps at the voice's age, clamped to the last entry, then divided by the release
  // sample's first-window RMS and clamped to 0..2. For example, age 130 ms reads entry 2, and an
  // envelope of 0.2 over a first-window RMS of 0.4 gives level 0.5.
  if (auto r = vm.sample_source->release_sample_for_velocity(tone, note, velocity)) {
    float x = 0.0f;
    if (sample && !sample->rms_envelope.empty()) {
      const std::size_t index = std::min<std::size_t>(sample->rms_envelope.size() - 1, elapsed_ms / 50);
      x = sample->rms_envelope[index];
    }
    float level = std::clamp(x / std::max(r->first_window_rms, 0.000001f), 0.0f, 2.0f);
    if (tone.kind == ToneKind::Pianet) level = compress_pianet_level(level);
    float gain = 1.0f;
    // The record's release_gain in dB, clamped to ±36, is multiplied by the editor's release
    // factor, the voice's gain and the level.
    if (record && std::isfinite(record->release_gain)) {
      gain = static_cast<float>(std::pow(10.0, std::clamp(record->release_gain, -36.0f, 36.0f) / 20.0));
    }
    if (const auto gains = vm.tone_gains.find(tone); gains != vm.tone_gains.end()) gain *= gains->second.release;
    gain *= voice_gain * level;
    if (const auto slot = find_free_voice(vm)) {
      log::debug(kSpawnTarget, "[CORE] Spawning release sample for midi_note {} tone {} (elapsed={}ms, gain={})", note,
                 tone, elapsed_ms, level);
      vm.voices[*slot] = release_voice(r, static_cast<double>(r->start_trim), release_step(vm, *r, note), gain,
                                       static_cast<float>(0.002 * sr), tone, note, velocity, group, stream, now);
    }
  }

  // The release layer is an extra sound. It plays only when allowed and while fewer than half of
  // max_voices are active; with 64 voices it is skipped once 32 are active.
  if (!allow_release_layer) return;
  if (2 * vm.active_voice_count() >= vm.max_voices) return;
  auto r2 = vm.sample_source->release_sample_for_note(tone, note);
  if (!r2) return;
  // The layer level in dB is -37 at velocity 127, falls 30 dB across the velocity range, and loses
  // 2 dB per second the note was held. For example, velocity 64 held for 1.5 s gives (64/127 - 1)
  // * 30 - 37 - 3 ≈ -54.9 dB.
  double db = (static_cast<double>(velocity) / 127.0 - 1.0) * 30.0 - 37.0 - 2.0 * static_cast<double>(elapsed_ms) / 1000.0;
  // Soft strikes lose up to 15 dB more. Velocity 10 loses 15 * 10 / 19 ≈ 7.9 dB, and velocity 0
  // counts as 1.
  if (velocity <= 19) db -= 15.0 * (20.0 - std::max<int>(velocity, 1)) / 19.0;
  if (const auto slot = find_free_voice(vm)) {
    vm.voices[*slot] = release_voice(r2, static_cast<double>(r2->start_trim), release_step(vm, *r2, note),
                                     static_cast<float>(std::pow(10.0, db / 20.0)), static_cast<float>(0.002 * sr),
                                     tone, note, velocity, group, stream, now);
  }
}

void fade_group_voices(VoiceManager& vm, std::uint8_t group) {
  const float f1 = frames_of(0.1, vm.sample_rate);
  for (Voice& v : vm.voices) {
    // Every busy voice of the group gets the same 0.1 s fade, released or not.
    if (!v.is_idle() && v.group == group) fade_voice_quickly(v, f1);
  }
}

}  // namespace quiravo::voice_manager
