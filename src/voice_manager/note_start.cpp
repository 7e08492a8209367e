/*
 * Starts one note. note_on_internal substitutes the tone by range and parks the note when its
 * sampled instrument has no samples yet. It lets a synth voice carry the note on legato where it
 * can, makes voices already playing the note give way, takes a slot (stealing when none is idle)
 * and writes a synth, solfege or sampled voice into it. A sampled start chains layer and variant
 * choice, velocity shaping, tuning and gain variation, the record's and editor's gains, and loop
 * shaping into one Voice. A piano-family retrigger ends with a release sample for the struck-over
 * note. Parked notes sit in a 16-entry array on the VoiceManager and are retried by
 * start_waiting_notes.
 */
#include "voice_manager/note_start.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "common/log.h"
#include "synth/synth_voice.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/instrument_levels.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_timing.h"
#include "voice_manager/playback_core.h"
#include "voice_manager/sample_voice.h"
#include "voice_manager/strum_realism.h"
#include "voice_manager/tuning.h"

namespace quiravo::voice_manager {

namespace {

constexpr std::string_view kNoteStartTarget = "quiravo::voice_manager::note_on_internal";
// This is the level every sampled and solfege voice starts from; record_gain multiplies the
// record's gain into it.
constexpr float kBaseGain = 0.62992126f;
using catalogue::ToneKind;

float db_to_gain(double db) { return static_cast<float>(std::pow(10.0, db / 20.0)); }

// Asking starts the instrument's loading; an instrument that answers nothing
// for any velocity is not loaded yet.
bool samples_ready(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  auto& source = *vm.sample_source;
  // Besides the struck velocity, four fixed velocities across the layers are asked, so an
  // instrument with only some layers loaded already counts as ready.
  for (const std::uint8_t v : {velocity, std::uint8_t{110}, std::uint8_t{85}, std::uint8_t{60}, std::uint8_t{40}}) {
    if (source.fret_layers_for_note(tone, note, v)) return true;
  }
  // Sustain mode 3 plays the nearest sample (see pick_sample), so any sample at all is enough
  // there.
  return vm.sustain_mode == 3 && source.nearest_sample(tone, note) != nullptr;
}

// start_waiting_notes drops notes that have waited longer than this.
constexpr auto kLongestWait = std::chrono::seconds(10);

void keep_waiting(VoiceManager& vm, std::uint8_t note, std::uint8_t velocity, std::uint8_t group,
                  Clock::time_point now) {
  // A repeated strike replaces its earlier entry, so each note and group waits at most once.
  forget_waiting_note(vm, note, group);
  auto& list = vm.waiting_notes;
  // When the list is full, the oldest entry at index 0 is dropped by shifting the rest down.
  if (vm.waiting_count == list.size()) {
    std::move(list.begin() + 1, list.end(), list.begin());
    --vm.waiting_count;
  }
  list[vm.waiting_count++] = VoiceManager::WaitingNote{note, velocity, group, now};
  log::debug(kNoteStartTarget, "[NOTE WAIT] {} vel {} group {}: {} has no samples yet", note_display(note), velocity, group,
             vm.current_tone);
}

// Velocity layers, loudest first: 96..127 is 0, 71..95 is 1, 50..70 is 2 and 0..49 is 3.
std::uint8_t layer_of(std::uint8_t velocity) {
  if (velocity > 95) return 0;
  if (velocity > 70) return 1;
  if (velocity > 49) return 2;
  return 3;
}

// This is what spawn_release_sample needs for the struck-over note of a piano-family tone, taken
// from its first unreleased sample voice.
struct RetriggerCapture {
  ToneId tone;
  std::uint8_t velocity = 0;
  std::uint64_t elapsed_ms = 0;
  file_access::SharedSample sample;
  float gain = 1.0f;
};

// Voices already playing the note give way to the new strike.
std::optional<RetriggerCapture> retrigger(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t group,
                                          bool has_release_sample, Clock::time_point now) {
  const auto record = catalogue::lookup_instrument_record(tone);
  // Piano-family tones keep the old strike sounding under the new one for 0.35 s at half gain, and
  // leave their already-released voices alone. Other tones cut the old voice within 3 ms when a
  // shelf is on, else at the next zero crossing.
  const bool release_previous = record && record->piano_family;
  const float sr = vm.sample_rate;
  std::optional<RetriggerCapture> captured;
  for (Voice& v : vm.voices) {
    if (v.is_idle() || v.note != note || v.group != group) continue;
    if (release_previous && v.released) continue;
    if (v.is_sample()) {
      float length;
      if (release_previous) {
        if (!captured) captured = RetriggerCapture{v.tone, v.velocity, elapsed_ms_since(v.started_at, now), v.sample, v.gain};
        v.gain *= 0.5f;
        const float progress = v.gain_ramp.running() && v.gain_ramp.total > 0.0f
                                   ? std::max(v.gain_ramp.remaining / v.gain_ramp.total, 0.0f)
                                   : 0.0f;
        const float ramp = frames_of(0.01, sr);
        v.gain_ramp.active = 1;
        v.gain_ramp.total = ramp;
        // The halving is ramped over 10 ms. remaining is set to between 1 and 3 times the ramp, by
        // how much of an earlier ramp was still left. A voice with no running ramp gets remaining
        // = total; one halfway through a ramp gets twice it.
        v.gain_ramp.remaining = ramp * (2.0f * progress + 1.0f);
        length = frames_of(0.35, sr);
      } else {
        length = v.shelf_on ? frames_of(0.003, sr) : zero_crossing_fade(v, sr);
      }
      shorten_fade(v.fade, length);
      // A tail is rendered here only when no release sample will follow the new strike.
      if (!has_release_sample && v.tail_ring.present() && v.tail_ring.filled > 0) {
        vm.request_tail_render(v.tail_reverb, v.stream, shaped_tail_copy(v.tail_ring, sr));
      }
    } else if (v.is_synth()) {
      release_synth_envelopes(v.synth, 0.005f * v.synth.sample_rate);
    }
    // Detaching keeps note_off and later retriggers from finding the old voice, which plays out
    // its fade on its own.
    v.note = kDetachedNote;
  }
  return captured;
}

// The earliest-started voice among those `eligible` admits; the first of equal times wins.
std::optional<std::size_t> earliest(const std::vector<Voice>& voices, auto eligible) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < voices.size(); ++i) {
    if (!eligible(voices[i])) continue;
    if (!best || voices[i].started_at < voices[*best].started_at) best = i;
  }
  return best;
}

// Every slot busy: a voice gives way and keeps sounding at the end of the list
// while it fades. A voice already fading has given way before (or is ending on
// its own): taking it again would leave the new note without a slot to free, so
// it is passed over unless every voice fades.
std::size_t steal_slot(VoiceManager& vm, std::uint8_t note, std::uint8_t group) {
  auto& voices = vm.voices;
  // Victims by preference: a released voice not yet fading, then any voice not fading, then any
  // voice at all.
  auto victim = earliest(voices, [](const Voice& v) { return v.released && !v.fade.running(); });
  if (!victim) victim = earliest(voices, [](const Voice& v) { return !v.fade.running(); });
  if (!victim) victim = earliest(voices, [](const Voice&) { return true; });
  const std::size_t index = victim.value_or(0);
  if (voices[index].group == 2) {
    log::debug(kNoteStartTarget,
               "[BASS-DBG] voice STEAL victim is bass-layer: midi={} tone={} is_release={} (incoming midi={} group={})",
               voices[index].note, voices[index].tone, voices[index].released, note, group);
  }
  // The list grows by one idle voice, which is swapped with the victim. The victim fades at the
  // end of the list, and its old index, now idle, goes to the new note. voices.back() is only
  // taken after emplace_back, since growing the vector can move its elements.
  voices.emplace_back();
  vm.reserve_retired();
  std::swap(voices[index], voices.back());
  Voice& stolen = voices.back();
  if (stolen.is_sample()) {
    shorten_fade(stolen.fade, frames_of(0.005, vm.sample_rate));
  } else if (stolen.is_synth()) {
    release_synth_envelopes(stolen.synth, 0.005f * stolen.synth.sample_rate);
  }
  return index;
}

// Unlike find_free_voice, this always answers a slot: it compacts the list first and steals when
// nothing is idle.
std::size_t take_slot(VoiceManager& vm, std::uint8_t note, std::uint8_t group) {
  vm.free_retired();
  vm.compact_voice_list();
  for (std::size_t i = 0; i < vm.voices.size(); ++i) {
    if (vm.voices[i].is_idle()) return i;
  }
  return steal_slot(vm, note, group);
}

// The record's gain in dB, clamped to ±36, is applied over kBaseGain. A missing record or a
// non-finite gain gives kBaseGain alone; -6 dB gives about 0.501 × kBaseGain.
float record_gain(const std::optional<catalogue::InstrumentRecord>& record) {
  if (!record || !std::isfinite(record->gain)) return kBaseGain;
  return db_to_gain(std::clamp(record->gain, -36.0f, 36.0f)) * kBaseGain;
}

// A melody note sets the melody stream's reverb to its instrument's; an
// instrument without one switches it off.
void configure_melody_reverb(VoiceManager& vm, const ToneId& tone) {
  const auto record = catalogue::lookup_instrument_record(tone);
  if (!record || !record->reverb) {
    vm.stream1_reverb_on = 0;
    return;
  }
  const catalogue::InstrumentReverb& reverb = *record->reverb;
  apply_stream1_reverb(vm, reverb.decay_secs, reverb.damping, reverb.wet, true);
}

// The parts of a sampled voice worked out before it is written.
struct SampledStart {
  file_access::SharedSample sample;
  // This is the velocity the sample was chosen with. It can differ from the struck one through the
  // phrase-start boost or an accent.
  std::uint8_t selection_velocity = 0;
  float rate = 1.0f;
  float cents = 0.0f;
  float gain = 1.0f;
  float shelf_db = 0.0f;
  float amg_db = 0.0f;
  float soft_db = 0.0f;
};

// A voice of `mode` for one strike: what was struck, by which group (and so
// into which stream), and when; the caller fills in how it sounds.
Voice struck_voice(std::uint64_t mode, const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                   std::uint8_t group, Clock::time_point now) {
  Voice v;
  v.mode = mode;
  v.tone = tone;
  v.note = note;
  v.velocity = velocity;
  v.group = group;
  v.stream = stream_for_group(group);
  v.started_at = now;
  return v;
}

// The voice starts at the sample's start_trim with a 2 ms attack and the sample's pan clamped to
// -1..1. Callers set rate and gain.
Voice fresh_voice(const VoiceManager& vm, const file_access::SharedSample& sample, const ToneId& tone,
                  std::uint8_t note, std::uint8_t velocity, std::uint8_t group, Clock::time_point now) {
  Voice v = struck_voice(kModeSample, tone, note, velocity, group, now);
  v.loop_filter_mode = kLoopFilterOff;
  v.sample = sample;
  v.position = v.start_position = static_cast<double>(sample->start_trim);
  v.attack.start(frames_of(0.002, vm.sample_rate));
  v.balance = std::clamp(sample->pan, -1.0f, 1.0f);
  return v;
}

float sample_rate_ratio(const file_access::LoadedSample& s, float sr) {
  return static_cast<float>(static_cast<double>(s.sample_rate) / static_cast<double>(sr));
}

float pitch_ratio(std::uint8_t note, std::uint8_t root, float cents) {
  return static_cast<float>(std::pow(2.0, (static_cast<double>(note) - root) / 12.0) *
                            std::pow(2.0, static_cast<double>(cents) / 1200.0));
}

void start_solfege(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                   std::uint8_t group, std::size_t slot, Clock::time_point now) {
  if (!vm.sample_source) return;
  // Both tables are indexed by the key, clamped to 11. kSet picks the set passed to
  // solfege_sample, and kShift moves the lookup note.
  static constexpr std::array<std::uint8_t, 12> kSet = {0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 0, 0};
  static constexpr std::array<int, 12> kShift = {0, 1, -2, -1, 0, 1, -2, -1, 0, 1, -2, -1};
  const std::uint8_t key = std::min<std::uint8_t>(vm.solfege_key, 11);
  // With key 2 the shift is -2, so note 60 looks up 62. The result is clamped to 0..127.
  const auto lookup = static_cast<std::uint8_t>(std::clamp(note - kShift[key], 0, 127));
  const bool low = note < 60;
  const auto found = vm.solfege_alterations.find(static_cast<std::uint8_t>(note % 12));
  const std::int8_t alteration = found == vm.solfege_alterations.end() ? 0 : found->second;
  log::debug(kNoteStartTarget, "[CORE] solfege voice: midi={} lookup={} range={} alt={} ah={} (map size={})", note, lookup,
             low, alteration, vm.solfege_ah, vm.solfege_alterations.size());
  auto ask = [&](bool range_low) {
    const auto reg = static_cast<std::uint8_t>(range_low ? 1 : 0);
    return vm.solfege_ah ? vm.sample_source->solfege_ah_sample(reg, lookup, velocity)
                         : vm.sample_source->solfege_sample(kSet[key], reg, lookup, velocity, alteration);
  };
  // Notes below 60 ask the low register first. When that register has no sample, the other one is
  // tried.
  file_access::SharedSample sample = ask(low);
  if (!sample) sample = ask(!low);
  if (!sample) {
    log::warn(kNoteStartTarget, "No solfege sample for note {} (key={}, folder={}, lookup={})", note, key, kSet[key], lookup);
    return;
  }
  Voice v = fresh_voice(vm, sample, tone, note, velocity, group, now);
  v.rate = pitch_ratio(note, sample->note, playback_cents(vm, sample->tune_cents, note)) *
           sample_rate_ratio(*sample, vm.sample_rate);
  // The level always comes from the solfege record (kind Solfege, index 0), whatever tone was
  // passed in.
  v.gain = record_gain(catalogue::lookup_instrument_record(ToneId{ToneKind::Solfege, 0}));
  // Without ah mode the voice is one-shot, so note_off leaves it to play to its end.
  v.one_shot = !vm.solfege_ah;
  vm.voices[slot] = std::move(v);
}

// True while another voice of the tone is still held: busy, unreleased and not detached.
bool other_voice_of(const VoiceManager& vm, const ToneId& tone) {
  return std::any_of(vm.voices.begin(), vm.voices.end(), [&](const Voice& v) {
    return !v.is_idle() && v.tone == tone && !v.released && v.note != kDetachedNote;
  });
}

// A repeat within 180 ms may move to a louder or softer layer (accents).
struct LayerChoice {
  std::uint64_t layer = 0;
  std::uint8_t velocity = 0;
  // Set for a repeat that lands on layer 1 or 2, and passed on to variant_count_for_note.
  bool middle_repeat = false;
};

LayerChoice choose_layer(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                         Clock::time_point now) {
  LayerChoice choice{layer_of(velocity), velocity, false};
  const NoteKey key{tone, note};
  const auto last = vm.last_note_starts.find(key);
  bool repeat = false;
  if (last != vm.last_note_starts.end()) {
    // A repeat is a start of the same tone and note within 180 ms. A stored time later than now
    // also counts.
    repeat = last->second > now || now - last->second < std::chrono::milliseconds(180);
  }
  // The time is stored on every call, so three quick strikes make two repeats.
  vm.last_note_starts[key] = now;
  AccentState& accent = vm.accent_states.try_emplace(tone, accent_state(instrument_index(tone))).first->second;
  if (!repeat) {
    // A start that is not a repeat resets the tone's accent state, so each run of repeats starts
    // afresh.
    accent_reset(accent);
    return choice;
  }
  choice.middle_repeat = choice.layer == 1 || choice.layer == 2;
  if (!vm.accent_enabled) return choice;
  // The layer class is 0 for the loudest layer, 2 for the softest and 1 between; the accent step
  // is added to it. A sum of 0 jumps to layer 0 at velocity 110, only when the record flag is off
  // and a layer-0 sample exists. A sum of 1 jumps to layer 1 at velocity 85 when layer 1 or 2 has
  // a sample. A loud repeat with an accent step of 1 lands on layer 1.
  const std::uint8_t layer_class = choice.layer == 0 ? 0 : (choice.layer == 3 ? 2 : 1);
  const auto sum = static_cast<std::uint8_t>(accent_step(accent) + layer_class);
  auto& source = *vm.sample_source;
  if (sum == 0 && !catalogue::tone_record_layer_flag(tone) && source.has_layer_sample(tone, note, 0)) {
    choice = {0, 110, false};
  } else if (sum == 1 && (source.has_layer_sample(tone, note, 1) || source.has_layer_sample(tone, note, 2))) {
    choice = {1, 85, true};
  }
  return choice;
}

file_access::SharedSample pick_sample(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t group,
                                      LayerChoice& choice, Clock::time_point now) {
  auto& source = *vm.sample_source;
  // Sustain mode 3 skips layers and variants: it takes the nearest sample, else the sample for the
  // velocity.
  if (vm.sustain_mode == 3) {
    auto stab = source.nearest_sample(tone, note);
    return stab ? stab : source.sample_for_note_vel(tone, note, choice.velocity);
  }
  // choose_layer may change the velocity. choice is passed by reference, so the caller records the
  // changed velocity as the selection velocity.
  choice = choose_layer(vm, tone, note, choice.velocity, now);
  const auto variants = source.variant_count_for_note(tone, note, choice.layer, choice.middle_repeat);
  if (!variants || variants->empty()) {
    // With no variant list, the full lookup picks the sample, given the tone's sounding voice and
    // whether this is group 1.
    return source.sample_for_note_full(tone, note, choice.velocity, vm.find_sounding_voice(tone), group == 1);
  }
  std::vector<std::uint8_t> roots;
  // A missing variant counts as rooted on the struck note. Only the variants in partition.own
  // supply tune offsets, a missing one giving 0 cents.
  for (const auto& s : *variants) roots.push_back(s ? s->note : note);
  const RootPartition partition = partition_by_root(roots, note);
  std::vector<std::int32_t> offsets;
  for (const std::size_t i : partition.own) offsets.push_back((*variants)[i] ? (*variants)[i]->tune_cents : 0);
  const std::uint64_t instrument = instrument_index(tone);
  // The state is keyed by tone, note and layer, seeded from instrument, note and layer, and kept
  // across strikes for pick_variant.
  VariationState& state = vm.variation_states
                              .try_emplace(VariationKey{tone, note, choice.layer},
                                           variation_state(instrument, note, choice.layer))
                              .first->second;
  // The group of a melody note is drawn from the same seed as its variant
  // order, so each note and layer of an instrument keeps one tuning group.
  const auto chosen = split_tuning_groups(offsets, group != 1, state.seed);
  const std::size_t pick = pick_variant(state, partition, chosen);
  // An index past the list gives no sample, which start_sampled logs before starting nothing.
  return pick < variants->size() ? (*variants)[pick] : nullptr;
}

// Velocity colours the tone and, where one sample covers every layer, the level.
void shape_velocity(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                    const std::optional<catalogue::InstrumentRecord>& record, SampledStart& s, float& gain_db,
                    float& colour_db, float& brighten_db) {
  auto& source = *vm.sample_source;
  const int v = s.selection_velocity;
  const bool shared = source.all_layers_share_sample(tone, note);
  // No sidecar key holds a velocity curve yet: every instrument uses curve 0.
  constexpr int kVelocityCurve = 0;
  // When every layer shares one sample, velocity sets level and colour directly. Above 70 both
  // rise linearly to +3 dB and +5 dB at 127. At or below 70 they fall to -3 dB and -10 dB at
  // velocity 1. Velocity 99 gives a = 0.5, so +1.5 dB level and +2.5 dB colour.
  if (shared && record && kVelocityCurve <= 1) {
    const int w = std::max(v, 1);
    if (w > 70) {
      const float a = static_cast<float>(w - 71) / 56.0f;
      gain_db = 3.0f * a;
      colour_db = 5.0f * a;
    } else {
      const float b = static_cast<float>(71 - w) / 70.0f;
      gain_db = -3.0f * b;
      colour_db = -10.0f * b;
    }
  } else {
    // Otherwise the layer's gain, clamped to 0..1, darkens by up to 5 dB; g = 0.6 gives -2 dB.
    // Strikes at 19 or less on separate-layer samples also lose up to 15 dB of level.
    const float g = source.layer_gain_for_note(tone, note, s.selection_velocity);
    colour_db = (std::clamp(g, 0.0f, 1.0f) - 1.0f) * 5.0f;
    if (!shared && velocity <= 19) {
      s.soft_db = -15.0f * static_cast<float>(20 - std::max<int>(velocity, 1)) / 19.0f;
    }
  }
  const auto layers = source.variant_layers_present(tone);
  // When variant layer 0 is missing, velocities above 90 brighten: 97 adds 5 dB. When layer 3 is
  // missing, velocities of 69 or less darken: 57 removes 5 dB, and below 30 up to 10 dB more.
  if (v > 90 && !layers[0]) brighten_db += 10.0f * static_cast<float>(std::min(v, 104) - 90) / 14.0f;
  if (v <= 69 && !layers[3]) {
    brighten_db -= 10.0f * static_cast<float>(70 - std::max(v, 44)) / 26.0f;
    if (v <= 29) brighten_db -= 10.0f * static_cast<float>(30 - std::max(v, 20)) / 10.0f;
  }
}

void set_up_loop_shaping(Voice& voice, const file_access::LoadedSample& s, const ToneId& tone, std::uint8_t note) {
  voice.loop_filter_mode = kLoopFilterOff;
  const auto& ext = s.loop_extension;
  // Loop shaping needs a loop extension, a loop with both ends nonzero, the record's loop flag and
  // a finite negative decay. Anything else leaves the loop filter off.
  if (!ext || !s.loop || s.loop->first == 0 || s.loop->second == 0 || !catalogue::tone_record_loop_flag(tone)) return;
  if (!std::isfinite(ext->decay_db) || !(ext->decay_db < 0.0f)) return;
  auto hz = [](double n) { return 440.0 * std::pow(2.0, (n - 69.0) / 12.0); };
  const double root_hz = hz(s.note);
  // The filter frequencies follow the played pitch: the ratio of the note's frequency to the
  // root's scales the cutoff and the dips. Note 72 on a root of 60 doubles them, and an unusable
  // root frequency keeps the ratio at 1.
  const double p = std::isfinite(root_hz) && root_hz != 0.0 ? hz(note) / root_hz : 1.0;
  const auto cutoff = static_cast<float>(p * ext->lpf_hz);
  voice.darken_cutoff = voice.lpf_base_hz = cutoff;
  voice.darken_on = cutoff > 0.0f && std::isfinite(cutoff);
  voice.eq_settings = LoopEqSettings{};
  // At most kMaxEqBands dips are taken; any with a non-positive or non-finite frequency or depth
  // is skipped.
  for (std::size_t i = 0; i < ext->dip_count && i < ext->dips.size(); ++i) {
    const auto freq = static_cast<float>(p * ext->dips[i].first);
    const float depth = ext->dips[i].second;
    if (!(freq > 0.0f) || !std::isfinite(freq) || !(depth > 0.0f) || !std::isfinite(depth)) continue;
    if (voice.eq_settings.count >= kMaxEqBands) break;
    voice.eq_settings.freqs[voice.eq_settings.count] = freq;
    voice.eq_settings.db_per_loop[voice.eq_settings.count] = depth;
    ++voice.eq_settings.count;
  }
  // decay_db -3 gives loop_gain_decay ≈ 0.708, with its inverse and tail_gain ≈ 1.413.
  const float g = db_to_gain(ext->decay_db);
  voice.loop_gain_decay = g;
  voice.loop_gain_decay_inverse = voice.tail_gain = 1.0f / g;
  voice.loop_gain = 1.0f;
  voice.note_hz = static_cast<float>(hz(note));
  // The EQ bandwidth is a third of the played note's frequency.
  voice.eq_settings.bandwidth = voice.note_hz / 3.0f;
  voice.cascade = DarkenCascade{};
  voice.prev_cascade = DarkenCascade{};
  voice.eq = EqBank{};
  voice.prev_eq = EqBank{};
  voice.loop_filter_mode = kLoopFilterOn;
}

void start_sampled(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity, std::uint8_t group,
                   std::size_t slot, Clock::time_point now) {
  const auto record = catalogue::lookup_instrument_record(tone);
  LayerChoice choice;
  // For records with uses_phrase_start_dyn1, a note with no other held voice of the tone picks its
  // sample at velocity 100 or more. The struck velocity still goes to the voice and to
  // shape_velocity's soft-strike cut.
  choice.velocity = record && record->uses_phrase_start_dyn1 && !other_voice_of(vm, tone)
                        ? std::max<std::uint8_t>(velocity, 100)
                        : velocity;
  SampledStart s;
  s.sample = pick_sample(vm, tone, note, group, choice, now);
  if (!s.sample) {
    log::warn(kNoteStartTarget, "No sample found for tone {} note {}", tone, note);
    return;
  }
  s.selection_velocity = choice.velocity;
  const file_access::LoadedSample& sample = *s.sample;

  float velocity_db = 0.0f, colour_db = 0.0f, brighten_db = 0.0f;
  shape_velocity(vm, tone, note, velocity, record, s, velocity_db, colour_db, brighten_db);

  // playback_cents plays only the part of the sample's tune beyond the correction limit. Tuning
  // variation gets the clamped part as input.
  const float m = vm.max_tune_correction;
  const float tune = static_cast<float>(sample.tune_cents);
  s.cents = playback_cents(vm, sample.tune_cents, note);
  s.rate = pitch_ratio(note, sample.note, s.cents) * sample_rate_ratio(sample, vm.sample_rate);
  if (record && record->vary_tune_cents > 0.0f && vm.tuning_variation_enabled) {
    TuningVariationState& state =
        vm.tuning_variation.try_emplace(tone, tuning_variation_state(instrument_index(tone))).first->second;
    const float detune = tuning_variation_step(
        state, TuningVariationInput{layer_of(s.selection_velocity), velocity, note, vm.chord_detune.active,
                                    record->vary_tune_cents, std::clamp(tune, -m, m), m, vm.chord_detune.cents});
    // The variation's detune in cents scales the rate: +6 cents multiplies it by 2^(6/1200) ≈
    // 1.0035.
    s.rate *= static_cast<float>(std::pow(2.0, detune / 1200.0));
  }

  float variation = 1.0f;
  // Gain variation and amg share one switch. With it off, variation stays 1 and amg_db stays 0.
  if (vm.gain_variation_enabled) {
    GainVariationState& gv =
        vm.gain_variation.try_emplace(tone, gain_variation_state(instrument_index(tone))).first->second;
    variation = db_to_gain(gain_variation_step(gv));
    AmgState& amg = vm.amg_states.try_emplace(tone, amg_state(instrument_index(tone))).first->second;
    s.amg_db = amg_step(amg, sample.name);
  }

  const auto runtime = vm.tone_brightness.find(tone);
  // The editor's live brightness overrides the record's. It is clamped to ±18 dB, colour plus amg
  // to -10..5 dB, and their sum with brighten_db to ±24 dB. Colour -4, amg 0, brightness 20 and
  // brighten 0 give -4 + 18 = 14 dB.
  const float brightness = runtime != vm.tone_brightness.end() ? runtime->second : (record ? record->brightness : 0.0f);
  s.shelf_db = std::clamp(std::clamp(colour_db + s.amg_db, -10.0f, 5.0f) + std::clamp(brightness, -18.0f, 18.0f) +
                              brighten_db,
                          -24.0f, 24.0f);

  // The gain is the record gain, times the editor's main factor and the factor of the selection
  // velocity's layer. The velocity dB, the soft-strike dB and the gain variation multiply in last.
  s.gain = record_gain(record);
  if (const auto gains = vm.tone_gains.find(tone); gains != vm.tone_gains.end()) {
    s.gain *= gains->second.main * gains->second.layers[layer_of(s.selection_velocity)];
  }
  s.gain *= db_to_gain(velocity_db) * db_to_gain(s.soft_db) * variation;

  Voice v = fresh_voice(vm, s.sample, tone, note, velocity, group, now);
  v.rate = s.rate;
  v.gain = s.gain;
  // A shelf under 0.25 dB either way is skipped and logged as 0. shelf_on also makes retrigger cut
  // this voice over 3 ms instead of at a zero crossing.
  if (std::fabs(s.shelf_db) >= 0.25f) {
    v.shelf_on = true;
    v.shelf = design_brightness_shelf(s.shelf_db, vm.sample_rate);
  } else {
    s.shelf_db = 0.0f;
  }
  set_up_loop_shaping(v, sample, tone, note);
  v.shared_ending = record && record->tail_not_smooth;
  // When the tone gets a tail ring, it records the voice's output for the reverb tail rendered at
  // release or retrigger.
  if (auto ring = allocate_tail_ring(tone, vm.sample_rate)) {
    v.tail_ring = std::move(ring->first);
    v.tail_reverb = ring->second;
  }
  log::debug(kNoteStartTarget, "[NOTE START] {} ({} {:+} | tune {:+.0f}c | gain {:+.0f}dB | eq {:+.0f}dB (amg {:+.0f}) | vel {} soft {:+.0f}dB){}",
             note_display(note), sample_display_name(sample.name), static_cast<int>(note) - sample.note, s.cents,
             20.0 * std::log10(std::max(static_cast<double>(s.gain), 1e-30)), s.shelf_db, s.amg_db, velocity,
             s.soft_db, "");
  vm.voices[slot] = std::move(v);
}

}  // namespace

// Note 60 gives C4, 61 gives Cs4, and 0 gives C-1.
std::string note_display(std::uint8_t note) {
  static constexpr std::array<const char*, 12> kNames = {"C", "Cs", "D", "Ds", "E", "F",
                                                          "Fs", "G", "Gs", "A", "As", "B"};
  return fmt::format("{}{}", kNames[note % 12], note / 12 - 1);
}

// Only these exact lowercase extensions are stripped: a.wav becomes a, while a.WAV stays whole.
std::string sample_display_name(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return std::string(name);
  const std::string_view ext = name.substr(dot + 1);
  for (const std::string_view known : {"wav", "aif", "mp3", "ogg", "ncw", "aiff", "flac"}) {
    if (ext == known) return std::string(name.substr(0, dot));
  }
  return std::string(name);
}

// The fade length in output frames runs to the next sign change of the left channel. It steps from
// the voice's position at its rate for at most 2 ms, never past frame count - 2, and is at least 1
// frame. A sample under 3 frames, or none, gives 1. A start value of exactly 0 never flips, so the
// walk runs the whole 2 ms.
float zero_crossing_fade(const Voice& v, float sample_rate) {
  if (!v.sample || v.sample->frame_count() < 3) return 1.0f;
  const auto& channel = v.sample->left;
  const double last = static_cast<double>(v.sample->frame_count()) - 2.0;
  const int max_steps = static_cast<int>(std::max(0.002 * static_cast<double>(sample_rate), 1.0));
  double x = v.position;
  const float first = read_cubic(channel, x);
  int steps = 0;
  while (steps < max_steps && x + v.rate <= last) {
    x += v.rate;
    ++steps;
    const float value = read_cubic(channel, x);
    if ((first > 0.0f && value <= 0.0f) || (first < 0.0f && value >= 0.0f)) break;
  }
  return static_cast<float>(std::max(steps, 1));
}

// Only the part of tune_cents beyond ±max_tune_correction is played; the rest is corrected away.
// Tune +30 with a limit of 20 plays +10, before the tuning system's offset and the master tune are
// added. A negative limit counts 0.
float playback_cents(const VoiceManager& vm, std::int32_t tune_cents, std::uint8_t note) {
  const float m = std::max(vm.max_tune_correction, 0.0f);
  const float tune = static_cast<float>(tune_cents);
  return (tune - std::clamp(tune, -m, m)) +
         tuning_offset(tuning_system_from_id(vm.tuning_system), note, vm.tuning_anchor) + vm.master_tune_cents;
}

// The ring's history gets a 5 ms linear fade-in and a 50 ms fade-out, each capped at the copy's
// length. At 48 kHz these are 240 and 2400 samples.
std::vector<float> shaped_tail_copy(const TailRing& ring, float sample_rate) {
  std::vector<float> samples = ring.history();
  const std::size_t n = samples.size();
  const auto in = std::min(n, static_cast<std::size_t>(std::floor(0.005 * static_cast<double>(sample_rate))));
  const auto out = std::min(n, static_cast<std::size_t>(std::floor(0.05 * static_cast<double>(sample_rate))));
  for (std::size_t i = 0; i < in; ++i) samples[i] *= static_cast<float>(i + 1) / static_cast<float>(in);
  for (std::size_t j = 0; j < out; ++j) samples[n - 1 - j] *= static_cast<float>(j + 1) / static_cast<float>(out);
  return samples;
}

// The second oscillator's interval moved to the neighbour that fits the chord,
// then the scale, for the intervals that have one (thirds, fourths/fifths,
// sixths, in both directions).
std::int32_t harmony_interval(const VoiceManager& vm, std::int32_t v, std::uint8_t note) {
  // Intervals outside -9..7, or whose bit is clear in the mask, come back unchanged.
  if (v < -9 || v > 7 || ((0x1B01Bu >> (v + 9)) & 1u) == 0) return v;
  // a1 and a2 are the interval's two candidates; a1 wins when only it fits.
  std::int32_t a1 = v, a2 = v;
  switch (v) {
    case -9: case -8: a1 = -8; a2 = -9; break;
    case -6: case -5: a1 = -5; a2 = -6; break;
    case 3: case 4: a1 = 4; a2 = 3; break;
    default: a1 = 7; a2 = 6; break;
  }
  const auto pitch_class = [note](std::int32_t interval) { return ((static_cast<std::int32_t>(note) + interval) % 12 + 12) % 12; };
  const auto in = [](std::uint16_t mask, std::int32_t pc) { return ((mask >> pc) & 1u) != 0; };
  const std::int32_t a = pitch_class(a1), b = pitch_class(a2);
  // When both candidates fit the chord, the interval stays as it is. Otherwise the one that fits
  // wins, chord before scale. Interval 3 on note 60 under a C major chord returns 4, because pitch
  // class 4 is in the chord and 3 is not.
  if (in(vm.chord_pc_mask, a)) return in(vm.chord_pc_mask, b) ? v : a1;
  if (in(vm.chord_pc_mask, b)) return a2;
  if (in(vm.scale_pc_mask, a)) return in(vm.scale_pc_mask, b) ? v : a1;
  return in(vm.scale_pc_mask, b) ? a2 : v;
}

// The layer a synth note plays: the batch's while a playback batch runs, else
// the group's; groups above 1 share the last layer.
std::uint8_t synth_layer(const VoiceManager& vm, std::uint8_t group) {
  return std::min<std::uint8_t>(vm.batch_active != 0 ? vm.batch_layer : group, 2);
}

// A voice still carrying the group's remembered note, able to move on legato.
bool legato_voice(const Voice& v, std::uint8_t group, std::uint8_t note) {
  return !v.is_idle() && !v.released && v.mode == kModeSynthUnison && v.synth.legato_capable &&
         v.synth.amp_env.stage != synth::EnvStage::Done && v.group == group && v.note == note;
}

// The pitch glide a synth note starts with (coefficient 1: no glide).
struct SynthGlide {
  float start_pitch = 0.0f;
  float coefficient = 1.0f;
};

float glide_coefficient(const synth::SynthParams& params, float sr) {
  // The coefficient is for one-pole smoothing: 1 - e^(-1/(t × 0.25 × sr)), with t capped at 5 s.
  // Under 1 ms, or NaN, gives 1, which means no glide. 0.1 s at 48 kHz gives 1 - e^(-1/1200) ≈
  // 0.00083.
  if (!(params.glide_time >= 0.001f)) return 1.0f;
  const double seconds = std::min(static_cast<double>(params.glide_time), 5.0);
  return static_cast<float>(1.0 - std::exp(-1.0 / (seconds * 0.25 * static_cast<double>(sr))));
}

// Retunes a voice that plays on legato: it takes the new note, leaves its
// release, and glides (or jumps) to the new pitch.
void retune_legato_voice(VoiceManager& vm, Voice& v, std::uint8_t note, const SynthGlide& glide,
                         Clock::time_point now) {
  v.note = note;
  v.synth.note = note;
  v.started_at = now;
  for (std::size_t i = 0; i < 4; ++i) {
    synth::SynthEnvelope& env = synth::synth_voice_envelope(v.synth, i);
    // An envelope in release that still has level goes back to sustain, so the voice keeps
    // sounding on the new note.
    if (env.stage == synth::EnvStage::Release && env.level > 0.0f) env.stage = synth::EnvStage::Sustain;
  }
  v.synth.lift_pending = false;
  v.synth.glide_semis.target = static_cast<float>(std::min<std::uint8_t>(note, 127));
  v.synth.glide_smoothing = glide.coefficient;
  // A coefficient of 1 jumps straight to the new pitch.
  if (glide.coefficient >= 1.0f) v.synth.glide_semis.current = v.synth.glide_semis.target;
  const float cents = playback_cents(vm, 0, note);
  if (std::isfinite(cents)) v.synth.tune_cents = cents;
  synth::synth_voice_update_pitch_ratio(v.synth);
}

// Legato and glide of a synth note in a group other than the chords: decides
// the glide of the new voice, or hands the note to the voices still playing the
// group's last note (legato without retrigger) and answers true.
bool synth_legato(VoiceManager& vm, std::uint8_t note, std::uint8_t group, Clock::time_point now,
                  SynthGlide& glide) {
  const LegatoMemory& memory = vm.legato_memory[std::min<std::uint8_t>(group, 2)];
  if (!memory.has_note) return false;
  const synth::SynthParams& params = vm.synth_params[synth_layer(vm, group)];
  // The glide starts from where a voice still carrying the remembered note currently is, else from
  // the remembered note itself.
  float start = static_cast<float>(memory.last_note);
  for (const Voice& v : vm.voices) {
    if (!legato_voice(v, group, memory.last_note)) continue;
    start = v.synth.glide_semis.current;
    break;
  }
  // A glide is wanted only when the start and the new note differ by more than float epsilon.
  const bool wanted = std::fabs(start - static_cast<float>(note)) > 1.1920929e-7f;
  // It is legato when the remembered note is still held or was released at most 30 ms ago. A
  // release stamped after now also counts.
  const bool legato = !memory.released_at || *memory.released_at > now ||
                      now - *memory.released_at <= std::chrono::milliseconds(30);
  const bool glides = params.glide_enabled && wanted && (legato || !params.glide_legato);
  if (glides) glide = SynthGlide{std::clamp(start, 0.0f, 127.0f), glide_coefficient(params, vm.sample_rate)};
  // Outside legato, or with glide_retrig set, the caller starts a new voice with the glide chosen
  // above.
  if (!legato || params.glide_retrig) return false;
  const SynthGlide retune = glides ? glide : SynthGlide{};
  const std::uint8_t remembered = memory.last_note;
  std::size_t moved = 0;
  for (Voice& v : vm.voices) {
    // Only voices whose amplitude envelope is still above 0 are moved.
    if (!legato_voice(v, group, remembered) || !(v.synth.amp_env.level > 0.0f)) continue;
    retune_legato_voice(vm, v, note, retune, now);
    ++moved;
  }
  // A held note whose voice has already died away (a pluck, a stolen voice)
  // leaves nothing to carry the new note: it starts a voice of its own.
  if (moved == 0) return false;
  // The group now remembers the new note as unreleased.
  vm.legato_memory[std::min<std::uint8_t>(group, 2)] = LegatoMemory{std::nullopt, true, note};
  return true;
}

// A synth note: the layer's patch played by a new synth voice in `slot`.
void start_synth(VoiceManager& vm, const ToneId& tone, std::uint8_t note, std::uint8_t velocity, std::uint8_t group,
                 std::size_t slot, Clock::time_point now, const SynthGlide& glide) {
  ++vm.synth_note_counter;
  // A delay chain with its duck cap set gets its feedback reset from raw_feedback, ducked while
  // its counter is nonzero and clamped to 0..1. The cap is then cleared.
  for (synth::SynthFxChain& chain : vm.synth_fx) {
    if (!chain.duck.cap) continue;
    chain.duck.cap = false;
    const float gain = chain.duck.counter != 0 ? synth::kDelayDuckGain : 1.0f;
    synth::synth_fx_set_delay_feedback(chain, std::clamp(chain.duck.raw_feedback * gain, 0.0f, 1.0f));
  }
  // Group 4 plays as group 0, the chords.
  const std::uint8_t working_group = group == 4 ? 0 : group;
  const std::uint8_t layer = synth_layer(vm, working_group);
  // The group-1 FX chain follows its layer's patch and is rebuilt only when that layer changes.
  if (working_group == 1 && vm.fx_b_layer != layer) {
    synth::update_synth_fx_chain(vm.synth_fx[1], vm.synth_params[layer]);
    vm.fx_b_layer = layer;
    vm.update_synth_tail_length();
  }
  const synth::SynthParams& params = vm.synth_params[layer];
  // With osc2_interval set, the second oscillator's interval follows the harmony; whether it
  // changed is passed to note-on.
  const std::int32_t interval = params.osc2_interval ? harmony_interval(vm, params.osc2_semi, note) : params.osc2_semi;

  Voice v = struck_voice(kModeSynthUnison, tone, note, velocity, group, now);
  synth::synth_voice_note_on(v.synth, note, velocity, params, synth::synth_expr_source_for_note(note),
                             vm.synth_note_counter, vm.noise_clip, interval != params.osc2_semi, interval,
                             vm.sample_rate);
  v.synth.role = layer;
  v.synth.legato_capable = true;
  const float cents = playback_cents(vm, 0, note);
  bool retuned = false;
  if (std::isfinite(cents) && cents != v.synth.tune_cents) {
    v.synth.tune_cents = cents;
    retuned = true;
  }
  if (glide.coefficient < 1.0f) {
    v.synth.glide_semis.current = glide.start_pitch;
    v.synth.glide_smoothing = glide.coefficient;
    retuned = true;
  }
  // The pitch ratio is recomputed only when the tuning or a glide changed it.
  if (retuned) synth::synth_voice_update_pitch_ratio(v.synth);
  vm.voices[slot] = std::move(v);
  // Each group other than the chords remembers its last note for legato. Group 4 counts as 0 here,
  // so it remembers none.
  if (working_group != 0) {
    vm.legato_memory[std::min<std::uint8_t>(working_group, 2)] = LegatoMemory{std::nullopt, true, note};
  }
}

void note_on_internal(VoiceManager& vm, ToneId tone, std::uint8_t note, std::uint8_t velocity, std::uint8_t group) {
  note_starts_total.fetch_add(1, std::memory_order_relaxed);
  const auto now = vm.now();
  // Whether this is the chosen tone is judged before the range substitution, and group 4 never
  // counts. Only such notes wait for samples.
  const bool current = tone == vm.current_tone && group != 4;
  tone = substitute_by_range(tone, note);
  // Off and ModelledStrings tones start no voice here.
  if (tone.kind == ToneKind::Off || tone.kind == ToneKind::ModelledStrings) return;
  const bool synth_tone = tone.kind == ToneKind::SynthEngine;
  const bool solfege = tone.kind == ToneKind::Solfege;
  if (!solfege && !synth_tone && (!vm.sample_source || !samples_ready(vm, tone, note, velocity))) {
    // The key is held down for the instrument the player chose: it sounds as
    // soon as that instrument can play, rather than never.
    if (current && vm.sample_source) keep_waiting(vm, note, velocity, group, now);
    return;
  }
  const std::uint8_t working_group = group == 4 ? 0 : group;
  SynthGlide glide;
  // A note carried on by legato starts no voice and no retrigger, and does not change the reverb.
  if (synth_tone && working_group != 0 && synth_legato(vm, note, working_group, now, glide)) return;

  if (group == 1) configure_melody_reverb(vm, tone);
  vm.recent_velocities.emplace_back(now, velocity);
  // recent_velocities keeps only the strikes of the last 2 s.
  std::erase_if(vm.recent_velocities, [&](const auto& e) { return now - e.first > std::chrono::seconds(2); });

  // Whether a release sample exists decides if retrigger renders a reverb tail for the voice it
  // replaces.
  const bool has_release_sample =
      vm.sample_source && vm.sample_source->release_sample_for_velocity(tone, note, velocity) != nullptr;
  const auto captured = retrigger(vm, tone, note, group, has_release_sample, now);

  // take_slot always answers a slot, stealing when needed. The start functions can still give up
  // when no sample is found.
  const std::size_t slot = take_slot(vm, note, group);
  if (synth_tone) {
    start_synth(vm, tone, note, velocity, group, slot, now, glide);
  } else if (solfege) {
    start_solfege(vm, tone, note, velocity, group, slot, now);
  } else {
    start_sampled(vm, tone, note, velocity, group, slot, now);
  }

  // After a piano-family retrigger, a release sample plays for the struck-over note at its
  // captured gain and age. It gets no release layer and is never suppressed as a chord change.
  if (captured) {
    spawn_release_sample(vm, captured->tone, note, captured->sample, captured->elapsed_ms, captured->velocity, group,
                         captured->gain, stream_for_group(group), false, false);
  }
}

void forget_waiting_note(VoiceManager& vm, std::uint8_t note, std::uint8_t group) {
  auto& list = vm.waiting_notes;
  const auto end = list.begin() + static_cast<std::ptrdiff_t>(vm.waiting_count);
  // The live part of the array is compacted in place in its order. Entries past waiting_count are
  // stale.
  const auto kept = std::remove_if(list.begin(), end, [&](const auto& w) { return w.note == note && w.group == group; });
  vm.waiting_count = static_cast<std::size_t>(kept - list.begin());
}

void start_waiting_notes(VoiceManager& vm) {
  if (vm.waiting_count == 0) return;
  const auto now = vm.now();
  // Waiting notes start with the tone that is current now.
  const ToneId tone = vm.current_tone;
  // The list is copied and emptied first, since note_on_internal can add to it again. Notes still
  // not ready are put back.
  std::array<VoiceManager::WaitingNote, 16> waiting = vm.waiting_notes;
  const std::size_t count = std::exchange(vm.waiting_count, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const VoiceManager::WaitingNote& w = waiting[i];
    // Notes that have waited longer than kLongestWait are dropped.
    if (now - w.struck > kLongestWait) continue;
    const ToneId played = substitute_by_range(tone, w.note);
    const bool plays_now = played.kind == ToneKind::SynthEngine || played.kind == ToneKind::Solfege ||
                           (vm.sample_source && samples_ready(vm, played, w.note, w.velocity));
    if (!plays_now) {
      vm.waiting_notes[vm.waiting_count++] = w;
      continue;
    }
    log::debug(kNoteStartTarget, "[NOTE WAIT] {} starts {} ms after it was struck", note_display(w.note),
               elapsed_ms_since(w.struck, now));
    note_on_internal(vm, tone, w.note, w.velocity, w.group);
  }
}

void start_waiting_notes(LockedVoiceManager& manager) {
  // The read lock is checked first, so an empty list costs no write lock.
  if (manager.read()->waiting_count == 0) return;
  start_waiting_notes(*manager.write());
}

}  // namespace quiravo::voice_manager
