// The voice manager's record and voice-list operations: defaults, compaction,
// the sounding-voice test, tail rings, fading everything, the voice count and
// the rate change.
#include "voice_manager/voice_manager.h"

#include <gtest/gtest.h>

#include "catalogue/instrument_registry.h"
#include "support/scratch.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/instrument_levels.h"
#include "voice_manager/voice_fixtures.h"

namespace quiravo::voice_manager {
namespace {

using namespace fixtures;
using catalogue::ToneKind;

// A manager from new_voice_manager starts with 64 idle slots, 48 kHz, equal temperament, half
// volume and a piano tone. It also preallocates its retired-voice and tail lists.
TEST(VoiceManagerRecord, FreshDefaults) {
  SharedVoiceManager shared = new_voice_manager();
  auto vm = shared->read();
  EXPECT_EQ(vm->voices.size(), 64u);
  EXPECT_EQ(vm->active_voice_count(), 0u);
  EXPECT_EQ(vm->sample_rate, 48000.0f);
  EXPECT_EQ(tuning_system_from_id(vm->tuning_system), TuningSystem::TwelveTet);
  EXPECT_EQ(vm->max_voices, 64u);
  EXPECT_FLOAT_EQ(vm->volume_gain, 0.5f);
  EXPECT_FLOAT_EQ(vm->volume_current, 0.5f);
  EXPECT_EQ(vm->accent_enabled, 1);
  EXPECT_EQ(vm->tuning_variation_enabled, 1);
  EXPECT_EQ(vm->gain_variation_enabled, 0);
  EXPECT_EQ(vm->current_tone.kind, ToneKind::Piano);
  EXPECT_FLOAT_EQ(vm->max_tune_correction, 25.0f);
  EXPECT_GE(vm->retired_voices.capacity(), 128u);
  EXPECT_GE(vm->tails.capacity(), 64u);
  // Stream buffers are interleaved stereo, as left_of reads them, so 8192 floats hold 4096 frames.
  EXPECT_EQ(vm->stream_buffers[0].size(), 8192u);
  EXPECT_EQ(vm->synth_tail_length, 1024u);
  // 384000 frames is eight seconds at 48 kHz. The smoothing coefficient below uses a time constant
  // of 240 samples, which is 5 ms at that rate.
  EXPECT_EQ(vm->synth_tail_hold_length, 384000u);
  EXPECT_NEAR(vm->gain_smoothing, 1.0f - std::exp(-1.0f / 240.0f), 1e-7f);
  EXPECT_EQ(vm->modelled_strings[2].gain_db, 5.0f);
  EXPECT_EQ(vm->modelled_strings[0].brightness_db, -10.0f);
  EXPECT_EQ(vm->sample_source, nullptr);
}

TEST(VoiceList, CompactionKeepsEverySoundingVoice) {
  VoiceManager vm;
  // With 66 slots and only slot 10 idle, compaction drops idle slots but stops at max_voices. So
  // 65 sounding voices keep a list of 65. After two more go idle, 63 sounding voices still leave
  // 64 slots, with the spare idle one last.
  vm.voices.resize(66);
  auto sample = constant_sample(100000);
  for (std::size_t i = 0; i < 66; ++i) {
    if (i != 10) vm.voices[i] = sample_voice(sample);
  }
  vm.compact_voice_list();
  EXPECT_EQ(vm.voices.size(), 65u);
  EXPECT_EQ(vm.active_voice_count(), 65u);
  vm.voices[3] = Voice{};
  vm.voices[40] = Voice{};
  vm.compact_voice_list();
  EXPECT_EQ(vm.voices.size(), 64u);
  EXPECT_EQ(vm.active_voice_count(), 63u);
  EXPECT_TRUE(vm.voices.back().is_idle());
  vm.compact_voice_list();  // at the limit: untouched
  EXPECT_EQ(vm.voices.size(), 64u);
}

TEST(VoiceList, FindSoundingVoiceOnlySeesHeldChordSamples) {
  const ToneId guitar{ToneKind::AcousticGuitar, 0};
  auto sample = constant_sample(1000);
  auto make = [&](auto change) {
    VoiceManager vm;
    Voice v = sample_voice(sample);
    v.tone = guitar;
    change(v);
    place(vm, std::move(v));
    return vm.find_sounding_voice(guitar);
  };
  EXPECT_TRUE(make([](Voice&) {}));
  // Only an unreleased, unfaded sample voice in the default group with exactly the asked tone
  // counts. A different group, a release, synth mode, a running fade or another tone each hide it.
  EXPECT_FALSE(make([](Voice& v) { v.group = 1; }));
  EXPECT_FALSE(make([](Voice& v) { v.released = true; }));
  EXPECT_FALSE(make([](Voice& v) { v.mode = kModeSynth; }));
  EXPECT_FALSE(make([](Voice& v) { v.fade.start(10.0f); }));
  EXPECT_FALSE(make([](Voice& v) { v.tone = ToneId{ToneKind::Piano, 0}; }));
  EXPECT_FALSE(make([](Voice& v) { v.tone = ToneId{ToneKind::Dynamic, 3}; }));
}

TEST(VoiceList, TailRingsFollowTheInstrumentRecord) {
  catalogue::RecordMap records;
  catalogue::InstrumentRecord with;
  with.release_tail_on = true;
  with.release_tail_size = catalogue::ReleaseTailSize::Long;
  records[ToneId{ToneKind::Harp, 0}] = with;
  records[ToneId{ToneKind::Glock, 0}] = catalogue::InstrumentRecord{};
  // The registry is global. The harp record turns a long release tail on, the default glock record
  // leaves tails off, and the marimba has no record at all. The registry is emptied again at the
  // end for later tests.
  catalogue::replace_registry(records);
  const auto ring = allocate_tail_ring(ToneId{ToneKind::Harp, 0}, 48000.0f);
  ASSERT_TRUE(ring.has_value());
  // A long tail ring holds 0.15 s of samples, 7200 at 48 kHz and 6615 at 44.1 kHz, and starts
  // empty.
  EXPECT_EQ(ring->first.data.size(), 7200u);
  EXPECT_EQ(ring->first.filled, 0u);
  EXPECT_EQ(ring->second, 2);
  EXPECT_EQ(allocate_tail_ring(ToneId{ToneKind::Harp, 0}, 44100.0f)->first.data.size(), 6615u);
  EXPECT_FALSE(allocate_tail_ring(ToneId{ToneKind::Glock, 0}, 48000.0f).has_value());
  EXPECT_FALSE(allocate_tail_ring(ToneId{ToneKind::Marimba, 0}, 48000.0f).has_value());
  catalogue::replace_registry({});
}

TEST(FadeAll, EveryVoiceFadesWithinATenthOfASecond) {
  VoiceManager vm;
  auto sample = constant_sample(480000);
  place(vm, sample_voice(sample));
  Voice half = sample_voice(sample);
  half.fade.active = 1;
  half.fade.total = 48000.0f;
  half.fade.remaining = 24000.0f;  // halfway down a one-second fade
  place(vm, std::move(half));
  Voice synth_voice;
  synth_voice.mode = kModeSynth;
  synth_voice.synth.active = 1;
  synth_voice.synth.amp_env.stage = synth::EnvStage::Decay;
  synth_voice.synth.amp_env.release_base_len = 96000.0f;
  synth_voice.synth.modulation.env1.stage = synth::EnvStage::Attack;
  place(vm, std::move(synth_voice));
  vm.legato_memory[1].has_note = true;
  vm.synth_fx[0].duck.raw_feedback = 0.9f;
  vm.synth_fx[1].duck.raw_feedback = 0.5f;
  vm.synth_fx[1].duck.counter = 10;

  // 4800 frames is 0.1 s at 48 kHz. A fresh fade gets the full 4800. A running fade keeps its
  // fraction, 24000/48000 × 4800 = 2400. The synth voice's amplitude envelope is released over
  // 4800 frames instead of its 96000-frame base.
  vm.fade_all_voices(true);
  EXPECT_FLOAT_EQ(vm.voices[0].fade.total, 4800.0f);
  EXPECT_FLOAT_EQ(vm.voices[1].fade.remaining, 2400.0f);  // keeps its level (one half) ...
  EXPECT_FLOAT_EQ(vm.voices[1].fade.total, 4800.0f);      // ... and reaches silence within 0.1 s
  EXPECT_EQ(vm.voices[2].synth.amp_env.stage, synth::EnvStage::Release);
  EXPECT_FLOAT_EQ(vm.voices[2].synth.amp_env.release_len, 4800.0f);
  EXPECT_EQ(vm.voices[2].synth.filt_env.stage, synth::EnvStage::Done);  // off envelopes stay off
  EXPECT_EQ(vm.voices[2].synth.modulation.env1.stage, synth::EnvStage::Release);
  // Fading everything also clears legato memory and caps the ducking for 384000 frames, the same
  // as synth_tail_hold_length. Delay feedback of 0.9 comes out as 0.6, while 0.5 is scaled by
  // 0.7079458, which is -3 dB.
  EXPECT_FALSE(vm.legato_memory[1].has_note);
  EXPECT_TRUE(vm.synth_fx[0].duck.cap);
  EXPECT_EQ(vm.synth_fx[0].duck.cap_samples, 384000u);
  EXPECT_FLOAT_EQ(synth::synth_fx_delay_feedback(vm.synth_fx[0]), 0.6f);
  EXPECT_FLOAT_EQ(synth::synth_fx_delay_feedback(vm.synth_fx[1]), 0.5f * 0.7079458f);

  // Rendered on, everything has ended after 0.1 s.
  render_left(vm, 4801);
  // 4801 frames is one past the 4800-frame fade, so both sample voices have gone idle.
  EXPECT_EQ(vm.voices[0].mode, kModeIdle);
  EXPECT_EQ(vm.voices[1].mode, kModeIdle);
}

TEST(VoiceCount, ClampsAndLogsOnlyChanges) {
  quiravo::testing::RecordingLogger logger;
  VoiceManager vm;
  // Requests are clamped, 2 up to 4 and 100 down to 64, and the list is resized to the clamped
  // count. The log lines carry the clamped 4, not the requested 2, and repeating the current count
  // logs nothing.
  vm.set_max_voices(2);
  EXPECT_EQ(vm.max_voices, 4u);
  EXPECT_EQ(vm.voices.size(), 4u);
  vm.set_max_voices(100);
  EXPECT_EQ(vm.max_voices, 64u);
  EXPECT_EQ(vm.voices.size(), 64u);
  const std::size_t logged = logger.records().size();
  vm.set_max_voices(64);
  EXPECT_EQ(logger.records().size(), logged);
  EXPECT_EQ(logger.count("Changing max voices from 64 to 4"), 1u);
  EXPECT_EQ(logger.count("Max voices now set to 64"), 1u);
}

TEST(VoiceCount, LoweringEndsReleasedThenOldestVoicesWithin50ms) {
  VoiceManager vm;
  auto sample = constant_sample(480000);
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < 12; ++i) {
    Voice v = sample_voice(sample);
    v.started_at = t0 + std::chrono::milliseconds(10 * i);
    v.released = (i == 4 || i == 7 || i == 11);
    v.note = static_cast<std::uint8_t>(40 + i);
    place(vm, std::move(v));
  }
  // Going from 12 voices started 10 ms apart down to 8 ends four of them. The three released
  // voices go first, then the oldest held one, voice 0. Each fades within 2400 frames, 50 ms at 48
  // kHz.
  vm.set_max_voices(8);
  std::vector<int> fading;
  for (const Voice& v : vm.voices) {
    if (v.is_idle() || !v.fade.running()) continue;
    fading.push_back(v.note - 40);
    EXPECT_LE(v.fade.remaining, 2400.0f);
  }
  std::sort(fading.begin(), fading.end());
  EXPECT_EQ(fading, (std::vector<int>{0, 4, 7, 11}));
  EXPECT_EQ(vm.voices.size(), 12u);  // sounding voices are never dropped
  // After 2401 frames the four fades are done and 8 voices still sound, so compaction can shrink
  // the list to the new limit.
  render_left(vm, 2401);
  EXPECT_EQ(vm.active_voice_count(), 8u);
  vm.compact_voice_list();
  EXPECT_EQ(vm.voices.size(), 8u);
}

TEST(VoiceCount, RaisingKeepsAFadingVoiceBeyondTheNewCount) {
  VoiceManager vm;
  vm.set_max_voices(4);
  vm.voices.resize(6);  // a stolen voice still fading at the end of the list
  Voice stolen = sample_voice(constant_sample(48000));
  stolen.fade.start(100.0f);
  vm.voices[5] = std::move(stolen);
  // Raising the count to 5 must not cut the list below 6, because slot 5 still sounds. The retired
  // list keeps at least as much free capacity as there are slots.
  vm.set_max_voices(5);
  EXPECT_EQ(vm.max_voices, 5u);
  EXPECT_EQ(vm.voices.size(), 6u);
  EXPECT_FALSE(vm.voices[5].is_idle());
  EXPECT_GE(vm.retired_voices.capacity() - vm.retired_voices.size(), vm.voices.size());
}

TEST(SynthTail, LengthFollowsTheDelayOfBothLayers) {
  VoiceManager vm;
  synth::SynthParams delayed;
  delayed.delay_enabled = true;
  delayed.delay_mix = 0.3f;
  delayed.delay_time = 0.5f;
  // Layer 0 with its delay on, mix 0.3 and time 0.5 stretches the tail to 30000 frames. With the
  // mix at 0, the tail falls back to 1024.
  vm.apply_synth_fx_params(0, delayed);
  EXPECT_EQ(vm.synth_tail_length, 30000u);
  delayed.delay_mix = 0.0f;
  vm.apply_synth_fx_params(0, delayed);
  EXPECT_EQ(vm.synth_tail_length, 1024u);
  // Layer 1, while it holds the melody role, counts even with its delay mix at 0 once mod envelope
  // 1 drives the delay mix.
  delayed.mod_env1_enabled = true;
  delayed.mod_env1_to_delay_mix = 0.2f;
  vm.apply_synth_fx_params(1, delayed);  // the second layer plays the melody role
  EXPECT_EQ(vm.synth_tail_length, 30000u);
  // Handing the melody role to layer 2 drops the tail back to 1024.
  vm.fx_b_layer = 2;
  vm.update_synth_tail_length();
  EXPECT_EQ(vm.synth_tail_length, 1024u);
  // At 44.1 kHz the floor scales to 1024 × 44100 / 48000 = 940.8, rounded to 941. The hold becomes
  // eight seconds, 352800 frames.
  vm.sample_rate = 44100.0f;
  vm.update_synth_tail_length();
  EXPECT_EQ(vm.synth_tail_length, 941u);
  EXPECT_EQ(vm.synth_tail_hold_length, 352800u);

  synth::SynthParams bass;
  bass.auto_gain_db = -6.0f;
  bass.delay_time = std::numeric_limits<float>::infinity();  // repaired to 0
  // Layer 7 is stored in synth_params[2]. Its -6 dB auto gain sets the bass target to 10^(-6/20) =
  // 0.501187, and the infinite delay time is stored as 0.
  vm.apply_synth_fx_params(7, bass);
  EXPECT_NEAR(vm.bass_synth_gain_target, 0.501187f, 1e-5f);
  EXPECT_EQ(vm.synth_params[2].delay_time, 0.0f);
}

TEST(SynthChains, PatchesReachTheChainOfTheirLayer) {
  VoiceManager vm;
  synth::SynthParams chords;
  chords.delay_enabled = true;
  chords.delay_time = 0.5f;
  // A layer-0 patch reaches chain 0 only, so chain 1's delay mix target stays 0.
  vm.apply_synth_fx_params(0, chords);
  EXPECT_NEAR(vm.synth_fx[0].units->delay.time, 0.5719f, 1e-4f);
  EXPECT_EQ(vm.synth_fx[0].smoothed.delay_base_mix.target, 0.5f);
  EXPECT_EQ(vm.synth_fx[1].smoothed.delay_base_mix.target, 0.0f);
  synth::SynthParams bass;
  bass.ott_enabled = true;
  // Layer 2's OTT stays off chain 1 while fx_b_layer names another layer. Once fx_b_layer is 2, an
  // update through layer 1 leaves chain 1 with OTT on, taken from layer 2's stored patch rather
  // than the empty patch passed in.
  vm.apply_synth_fx_params(2, bass);  // the second chain plays the melody role
  EXPECT_EQ(vm.synth_fx[1].smoothed.ott_on.target, 0.0f);
  vm.fx_b_layer = 2;
  vm.apply_synth_fx_params(1, synth::SynthParams{});
  EXPECT_EQ(vm.synth_fx[1].smoothed.ott_on.target, 1.0f);
}

TEST(OutputRate, ANewRateBuildsChainsThatPlayTheCurrentPatches) {
  SharedVoiceManager shared = new_voice_manager();
  {
    auto vm = shared->write();
    synth::SynthParams chords;
    chords.reverb_size = 1.0f;
    chords.reverb_mix = 0.25f;
    vm->apply_synth_fx_params(0, chords);
    vm->synth_fx[0].idle = false;
  }
  // At 96 kHz every chain is rebuilt from the stored patches and is idle again. Chain 0 keeps
  // reverb size 1 with its mix snapped to 0.25, chain 1 keeps the default 0.5, and only chain 0
  // publishes meters.
  set_output_sample_rate(*shared, 96000);
  auto vm = shared->read();
  for (const synth::SynthFxChain& chain : vm->synth_fx) {
    ASSERT_TRUE(chain.units);
    EXPECT_EQ(chain.sample_rate, 96000.0f);
    EXPECT_EQ(chain.units->delay.cycle_end, 2u);
    EXPECT_TRUE(chain.idle);
  }
  const synth::SynthFxChain& chords = vm->synth_fx[0];
  EXPECT_TRUE(chords.meter_publish);
  EXPECT_FALSE(vm->synth_fx[1].meter_publish);
  EXPECT_EQ(chords.units->reverb_left.size, 1.0f);
  EXPECT_EQ(chords.smoothed.reverb_mix.current, 0.25f);  // snapped
  EXPECT_EQ(vm->synth_fx[1].smoothed.reverb_mix.current, 0.5f);
  // engine_sample_rate is a process-wide atomic, so each rate test puts it back to 48000 for the
  // tests after it.
  engine_sample_rate.store(48000);
}

TEST(OutputRate, ANewRateFadesVoicesAndRebuildsTheRateState) {
  SharedVoiceManager shared = new_voice_manager();
  {
    auto vm = shared->write();
    place(*vm, sample_voice(constant_sample(480000)));
    vm->tails.push_back(ReleaseTail{std::vector<float>(10, 1.0f), 0, 1.0f, 0});
    vm->stream1_reverb_on = 1;
  }
  // Setting the current rate on a fresh manager still drops release tails and turns the stream-1
  // reverb off, but leaves the voice unfaded.
  set_output_sample_rate(*shared, 48000);
  {
    auto vm = shared->read();
    EXPECT_FALSE(vm->voices[0].fade.running());  // same rate: no fade
    EXPECT_TRUE(vm->tails.empty());
    EXPECT_EQ(vm->stream1_reverb_on, 0u);
  }
  // A real change fades the voice over 0.1 s at the new rate, 4410 frames. It also resizes the
  // reverb combs, scales the synth tail to 941 and sets volume smoothing to 220.5 samples, 5 ms at
  // 44.1 kHz.
  set_output_sample_rate(*shared, 44100);
  auto vm = shared->read();
  EXPECT_TRUE(vm->voices[0].fade.running());
  EXPECT_FLOAT_EQ(vm->voices[0].fade.total, 4410.0f);
  EXPECT_EQ(vm->sample_rate, 44100.0f);
  EXPECT_EQ(engine_sample_rate.load(), 44100u);
  EXPECT_EQ(vm->release_reverbs[0].combs[0].buffer.size(), 1116u);
  EXPECT_EQ(vm->stream1_reverb.combs[0].buffer.size(), 1116u);
  EXPECT_EQ(vm->synth_tail_length, 941u);
  EXPECT_TRUE(vm->synth_fx[0].meter_publish);
  EXPECT_NEAR(vm->volume_smoothing, 1.0f - std::exp(-1.0f / 220.5f), 1e-7f);
  engine_sample_rate.store(48000);
}


// Addresses of the rate-dependent state: a rebuild replaces every one of them.
std::array<const void*, 3> rate_state_addresses(const VoiceManager& vm) {
  return {vm.synth_fx[0].units.get(), vm.release_reverbs[0].combs[0].buffer.data(),
          vm.stream1_reverb.combs[0].buffer.data()};
}

TEST(OutputRate, AStreamAtTheBuiltRateKeepsTheStateUntilSomethingHasSoundedOrBeenSet) {
  struct Case {
    const char* name;
    std::uint32_t rate;
    void (*before)(VoiceManager&);
    bool rebuilt;
  };
  const Case cases[] = {
      {"nothing happened yet", 48000, [](VoiceManager&) {}, false},
      {"idle blocks only", 48000, [](VoiceManager& vm) { vm.render_block(256); }, false},
      {"another rate", 44100, [](VoiceManager&) {}, true},
      {"a block sounded",
       48000,
       [](VoiceManager& vm) {
         place(vm, sample_voice(constant_sample(4800)));
         vm.render_block(256);
       },
       true},
      {"an instrument set the reverb", 48000, [](VoiceManager& vm) { apply_stream1_reverb(vm, 2.0f, 0.3f, 0.2f, true); },
       true},
  };
  // Each case starts a fresh manager and runs one action first. State is rebuilt only for another
  // rate, after a block that sounded, or after the stream-1 reverb was set. The resets checked
  // below happen in every case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SharedVoiceManager shared = new_voice_manager();
    c.before(*shared->write());
    const auto before = rate_state_addresses(*shared->read());
    set_output_sample_rate(*shared, c.rate);
    auto vm = shared->read();
    EXPECT_EQ(rate_state_addresses(*vm) != before, c.rebuilt);
    EXPECT_EQ(vm->sample_rate, static_cast<float>(c.rate));
    EXPECT_EQ(engine_sample_rate.load(), c.rate);
    EXPECT_TRUE(vm->tails.empty());
    EXPECT_EQ(vm->stream1_reverb_on, 0u);
    EXPECT_TRUE(vm->synth_fx[0].meter_publish);
  }
  // Once a stream has opened, the same rate again keeps the state only while nothing sounds.
  SharedVoiceManager shared = new_voice_manager();
  set_output_sample_rate(*shared, 48000);
  {
    auto vm = shared->write();
    place(*vm, sample_voice(constant_sample(4800)));
    vm->render_block(256);
  }
  const auto sounded = rate_state_addresses(*shared->read());
  set_output_sample_rate(*shared, 48000);
  EXPECT_NE(rate_state_addresses(*shared->read()), sounded);
  engine_sample_rate.store(48000);
}

// The instrument's reverb decay must survive a new output rate: the next note
// sets it on the rebuilt reverb, as the instrument's first note did.
TEST(OutputRate, TheNextNoteAfterANewRateSetsTheInstrumentsReverbAgain) {
  SharedVoiceManager shared = new_voice_manager();
  // The reverb is set before the rate change and again after it, as the next note would set it.
  // The second call must reach the rebuilt reverb.
  apply_stream1_reverb(*shared->write(), 3.0f, 0.6f, 0.3f, true);
  set_output_sample_rate(*shared, 44100);
  apply_stream1_reverb(*shared->write(), 3.0f, 0.6f, 0.3f, true);

  // A reference channel built at 44.1 kHz with decay 3 and damping 0.6 gives the wanted response.
  // The stream-1 reverb must match it exactly for one second after an impulse.
  synth::FreeverbChannel expected = synth::freeverb_channel_new(0, 44100.0f);
  synth::freeverb_set_decay(expected, 3.0f);
  synth::freeverb_set_damping(expected, 0.6f);
  auto vm = shared->write();
  for (int i = 0; i < 44100; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    const float want = synth::freeverb_channel_tick(expected, x);
    ASSERT_EQ(synth::freeverb_channel_tick(vm->stream1_reverb, x), want) << "sample " << i;
  }
  engine_sample_rate.store(48000);
}

}  // namespace
}  // namespace quiravo::voice_manager
