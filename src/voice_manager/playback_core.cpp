/*
 * Runs a chord's note starts and stops against the voice manager. start_batch marks a batch, sets
 * one random detune for the whole chord, and for each note either keeps a sounding voice of that
 * note (adopt_common_tone, using substitute_by_range and envelope_swells) or starts it through
 * note_on_internal, then clears the batch state. stop_notes releases notes under one write lock.
 * apply_synth_chord_change restarts the delay duck on the synth chains whose delay still sounds.
 */
#include "voice_manager/playback_core.h"

#include <algorithm>
#include <cmath>

#include "catalogue/instrument_registry.h"
#include <fmt/ranges.h>

#include "common/log.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"

namespace quiravo::voice_manager {

namespace {

constexpr std::string_view kPlaybackCoreTarget = "quiravo::voice_manager::play_notes";
constexpr std::string_view kAdoptTarget = "quiravo::voice_manager::note_on_entry";
using catalogue::ToneKind;

// One common random detune for every voice of a chord.
ChordDetune chord_detune_for(VoiceManager& vm, const ToneId& tone, std::size_t pairs) {
  // Single notes and disabled variation get the default, unapplied detune, as does a record whose
  // vary_tune_cents is not positive (NaN included).
  if (pairs <= 1 || !vm.tuning_variation_enabled) return {};
  const auto record = catalogue::lookup_instrument_record(tone);
  if (!record || !(record->vary_tune_cents > 0.0f)) return {};
  const float range = record->vary_tune_cents;
  // The tone's generator state is seeded from its instrument index on first use, then carried over
  // so each chord advances it by two draws.
  TuningVariationState& state =
      vm.tuning_variation.try_emplace(tone, tuning_variation_state(instrument_index(tone))).first->second;
  Xorshift rng{state.x};
  const float u1 = rng.uniform();
  const float u2 = rng.uniform();
  state.x = rng.x;
  // Cubing pulls the detune toward zero: with a 10 cent range, u1 = 0.5 gives 1.25 cents, and u2
  // picks the sign.
  float d = u1 * u1 * u1 * range;
  if (u2 < 0.5f) d = -d;
  return ChordDetune{true, std::clamp(d, -range, range)};
}

}  // namespace

bool envelope_swells(const file_access::LoadedSample& s) {
  const auto& rms = s.rms_envelope;
  // Fewer than three windows, or a zero or NaN peak, never counts as swelling.
  if (rms.size() < 3) return false;
  const float peak = *std::max_element(rms.begin(), rms.end());
  if (!(peak > 1e-9f)) return false;
  std::size_t onset = 0;
  while (onset < rms.size() && rms[onset] < 0.05f * peak) ++onset;
  float early = 0.0f;
  for (std::size_t i = onset; i < std::min(onset + 3, rms.size()); ++i) early = std::max(early, rms[i]);
  return early < 0.5f * peak;
}

ToneId substitute_by_range(ToneId tone, std::uint8_t note) {
  auto as = [](ToneKind kind) { return ToneId{kind, 0}; };
  switch (tone.kind) {
    // A substituted tone always has index 0; notes between the thresholds (55 to 71 for horns, 54
    // to 72 for strings) stay on the half they were asked of.
    case ToneKind::HornsLo: return note >= 72 ? as(ToneKind::HornsHi) : tone;
    case ToneKind::HornsHi: return note <= 54 ? as(ToneKind::HornsLo) : tone;
    case ToneKind::StringQuartetLo: return note >= 73 ? as(ToneKind::StringQuartetHi) : tone;
    case ToneKind::StringQuartetHi: return note <= 53 ? as(ToneKind::StringQuartetLo) : tone;
    default: return tone;
  }
}

bool adopt_common_tone(const VoiceManager& vm, const ToneId& tone, std::uint8_t note, bool legato) {
  const auto record = catalogue::lookup_instrument_record(tone);
  const ToneId played = substitute_by_range(tone, note);
  auto matching = [&](const Voice& v) { return !v.is_idle() && v.note == note && v.group == 0 && v.tone == played; };
  auto adopt = [&] {
    log::debug(kAdoptTarget, "[SUSTAIN-ADOPT] common tone midi={} kept looping through chord change", note);
    return true;
  };
  // Instruments that ask for it keep any unreleased, unfading sampled voice of the note, looped or
  // not.
  if (record && record->sustain_common_tones_on_chord_change) {
    for (const Voice& v : vm.voices) {
      if (matching(v) && !v.released && v.is_sample() && !v.fade.running()) return adopt();
    }
  }
  // Otherwise only the first eligible voice decides: it needs a loop with nonzero start and end,
  // and is kept only if it swells (the record's swell setting overrides the envelope test) and the
  // instrument is orchestral or the change is legato.
  for (const Voice& v : vm.voices) {
    if (!matching(v) || v.released || !v.is_sample() || v.fade.running() || v.loop_released) continue;
    if (!v.sample || !v.sample->loop || v.sample->loop->first == 0 || v.sample->loop->second == 0) continue;
    const bool swells = record && record->swell ? *record->swell : envelope_swells(*v.sample);
    // The category says "orch" for orchestral instruments; the type word never does.
    const bool orchestral = record && record->category == "orch";
    return swells && (orchestral || legato) ? adopt() : false;
  }
  return false;
}

void start_batch(VoiceManager& vm, std::span<const std::uint8_t> notes, std::span<const std::uint8_t> velocities,
                 const SustainedNotes& sustained) {
  const ToneId tone = vm.current_tone;
  log::debug(kPlaybackCoreTarget, "play_notes notes={} vel={} group={} tone={} sustained={}", notes, velocities, 0, tone,
             sustained.notes);
  // The batch fields are set before any start so the starts see them, and cleared at the end so
  // later single starts do not.
  vm.sustain_flag = sustained.legato ? 1 : 0;
  const std::size_t pairs = std::min(notes.size(), velocities.size());
  vm.batch_active = 1;
  vm.batch_layer = 0;
  // ModelledStrings starts no voices here; only the flags are set and cleared.
  if (tone.kind != ToneKind::ModelledStrings) {
    vm.chord_detune = chord_detune_for(vm, tone, pairs);
    for (std::size_t i = 0; i < pairs; ++i) {
      const bool common = std::find(sustained.notes.begin(), sustained.notes.end(), notes[i]) != sustained.notes.end();
      if (common && adopt_common_tone(vm, tone, notes[i], sustained.legato)) continue;
      note_on_internal(vm, tone, notes[i], velocities[i], 0);
    }
    // Resetting keeps this chord's detune off notes started outside the batch.
    vm.chord_detune = ChordDetune{};
  }
  vm.batch_active = 0;
  vm.sustain_flag = 0;
}

void stop_notes(LockedVoiceManager& manager, std::span<const std::uint8_t> notes, bool chord_change) {
  log::debug(kPlaybackCoreTarget, "stop_notes notes={} group={} release={} chord_change={} fade_ms={}", notes, 0, true,
             chord_change, "None");
  auto vm = manager.write();
  for (const std::uint8_t note : notes) note_off(*vm, note, true, chord_change, 0);
}

void apply_synth_chord_change(VoiceManager& vm) {
  for (synth::SynthFxChain& chain : vm.synth_fx) {
    if (!synth::synth_fx_delay_sounding(chain)) continue;
    synth::SynthDelayDuck& duck = chain.duck;
    // Duck length in frames, at least 1: 0.25 s at 48000 Hz gives 12000.
    duck.counter = static_cast<std::uint32_t>(std::max(duck.raw_time * chain.sample_rate, 1.0f));
    // With cap set, feedback is first limited to 0.6, then scaled by the duck gain and kept within
    // 0 to 1.
    const float base = duck.cap ? std::min(duck.raw_feedback, 0.6f) : duck.raw_feedback;
    synth::synth_fx_set_delay_feedback(chain, std::clamp(base * synth::kDelayDuckGain, 0.0f, 1.0f));
  }
}

void apply_synth_chord_change(LockedVoiceManager& manager) { apply_synth_chord_change(*manager.write()); }

}  // namespace quiravo::voice_manager
