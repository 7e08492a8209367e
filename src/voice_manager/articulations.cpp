/*
 * Starts one-shot sample voices for articulation sounds and marks held loops for release by
 * writing straight into the VoiceManager's voice slots. Slap mutes and muted strings pick a
 * round-robin sample and go through play_articulation_sample, which folds the catalogue's dB
 * gains, the per-tone factors and an optional gain variation into one linear gain. The pedal-down
 * noise builds its voice directly at a fixed gain. Every new voice starts from one_shot_voice;
 * callers then set gain, note and release flags before storing it in a free slot.
 */
#include "voice_manager/articulations.h"

#include <algorithm>
#include <cmath>

#include "catalogue/instrument_registry.h"
#include "voice_manager/note_release.h"
#include "voice_manager/strum_realism.h"

namespace quiravo::voice_manager {

namespace {

// No value or a non-finite one gives unity; otherwise the value is clamped to ±36 dB and
// converted, so -6 dB gives 10^(-0.3) ≈ 0.501.
float record_db_gain(std::optional<float> db) {
  if (!db || !std::isfinite(*db)) return 1.0f;
  return static_cast<float>(std::pow(10.0, std::clamp(*db, -36.0f, 36.0f) / 20.0));
}

// The fields every articulation voice shares: a 2 ms attack (96 samples at 48000 Hz), a playback
// rate equal to the sample's rate over the output rate (44100 / 48000 ≈ 0.919), no loop filter,
// group 0 and stream 0.
Voice one_shot_voice(const VoiceManager& vm, const file_access::SharedSample& sample, double position, const ToneId& tone) {
  const float sr = vm.sample_rate;
  Voice v;
  v.mode = kModeSample;
  v.loop_filter_mode = kLoopFilterOff;
  v.sample = sample;
  v.position = v.start_position = position;
  v.attack.start(static_cast<float>(0.002 * static_cast<double>(sr)));
  v.rate = static_cast<float>(static_cast<double>(sample->sample_rate) / static_cast<double>(sr));
  v.started_at = vm.now();
  v.tone = tone;
  v.group = 0;
  v.stream = 0;
  return v;
}

}  // namespace

void play_articulation_sample(VoiceManager& vm, const ToneId& tone, const file_access::SharedSample& sample,
                              std::uint8_t velocity, float gain) {
  if (!sample) return;
  const auto record = catalogue::lookup_instrument_record(tone);
  const auto gains = vm.tone_gains.find(tone);
  const bool has_gains = gains != vm.tone_gains.end();
  const float mute = record_db_gain(record ? std::optional(record->mute_gain) : std::nullopt) *
                     (has_gains ? gains->second.mute : 1.0f);
  float variation = 1.0f;
  if (vm.gain_variation_enabled) {
    // Each tone gets a variation state on first use, seeded from its instrument index; each call
    // steps it once, and the step in dB becomes a linear factor.
    GainVariationState& state =
        vm.gain_variation.try_emplace(tone, gain_variation_state(instrument_index(tone))).first->second;
    variation = static_cast<float>(std::pow(10.0, gain_variation_step(state) / 20.0));
  }
  const float main = record_db_gain(record ? std::optional(record->gain) : std::nullopt) *
                     (has_gains ? gains->second.main : 1.0f);
  auto ring = allocate_tail_ring(tone, vm.sample_rate);
  const auto slot = find_free_voice(vm);
  if (!slot) return;
  // Playback begins at the sample's start_trim rather than at its first frame.
  Voice v = one_shot_voice(vm, sample, static_cast<double>(sample->start_trim), tone);
  if (ring) {
    v.tail_ring = std::move(ring->first);
    v.tail_reverb = ring->second;
  }
  // With every dB gain at 0, every factor at 1 and `gain` at 1, velocity 64 gives 64 / 127 ≈
  // 0.504.
  v.gain = gain * variation * mute * (static_cast<float>(velocity) / 127.0f * main);
  v.balance = std::clamp(sample->pan, -1.0f, 1.0f);
  v.loop_released = true;
  v.one_shot = true;
  v.note = 1;
  v.velocity = velocity;
  vm.voices[*slot] = std::move(v);
}

void play_slap_mute(VoiceManager& vm, const ToneId& tone) {
  if (tone.kind == catalogue::ToneKind::Off || !vm.sample_source) return;
  const auto now = vm.now();
  std::optional<std::uint8_t> softest;
  for (const auto& [at, velocity] : vm.recent_velocities) {
    // Only entries timestamped more than 2 s before now are skipped; entries stamped after now
    // still count.
    if (at <= now && now - at > std::chrono::seconds(2)) continue;
    softest = std::min(softest.value_or(velocity), velocity);
  }
  const std::uint8_t velocity = softest.value_or(90);
  play_articulation_sample(vm, tone, vm.sample_source->round_robin_sample_set0(tone, velocity), velocity, 1.0f);
}

void play_muted_string(VoiceManager& vm, const ToneId& tone, std::uint8_t string_number, std::uint8_t velocity) {
  if (tone.kind == catalogue::ToneKind::Off || !vm.sample_source) return;
  play_articulation_sample(vm, tone, vm.sample_source->round_robin_sample_set1(tone, string_number), velocity, 1.0f);
}

void play_pedal_down(VoiceManager& vm) {
  if (!vm.sample_source) return;
  const ToneId tone = vm.current_tone;
  if (!vm.sample_source->has_pedal_down_samples(tone)) return;
  // Post-increment, so consecutive calls ask for consecutive round-robin indices.
  const std::uint64_t index = vm.pedal_round_robin++;
  auto sample = vm.sample_source->pedal_down_sample(tone, index);
  if (!sample) return;
  const auto slot = find_free_voice(vm);
  if (!slot) return;
  Voice v = one_shot_voice(vm, sample, 0.0, tone);
  // 0.1 is -20 dB.
  v.gain = 0.1f;
  // Already released, so release_note_loops, which skips released voices, never touches it.
  v.released = true;
  v.note = 0;
  vm.voices[*slot] = std::move(v);
}

void release_note_loops(VoiceManager& vm, std::span<const std::uint8_t> notes, std::uint8_t group) {
  for (const std::uint8_t note : notes) {
    for (Voice& v : vm.voices) {
      // Voices that are already released, or that belong to another group, are left as they are.
      if (v.is_sample() && v.note == note && v.group == group && !v.released) v.loop_released = true;
    }
  }
}

bool current_tone_has_pedal_down(const VoiceManager& vm) {
  return vm.sample_source && vm.sample_source->has_pedal_down_samples(vm.current_tone);
}

}  // namespace quiravo::voice_manager
