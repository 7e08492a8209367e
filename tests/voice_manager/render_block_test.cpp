// The block render: buffers and the idle path, chord endings of one-shot
// instruments (with and without start offsets), late notes joining a chord,
// ensemble seating, synth voices and layers with their tails, the melody
// reverb and release tails mixed into their streams.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <numbers>

#include "voice_manager/sample_voice.h"
#include "voice_manager/voice_fixtures.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {
namespace {

using namespace fixtures;
using namespace std::chrono_literals;
using catalogue::ToneKind;

TEST(BlockBuffers, ZeroFramesAndGrowth) {
  VoiceManager vm;
  vm.stream_buffers[0][0] = 0.7f;
  vm.last_block_frames = 9;
  vm.render_block(0);
  EXPECT_EQ(vm.last_block_frames, 0u);
  EXPECT_EQ(vm.stream_buffers[0][0], 0.7f);  // untouched
  EXPECT_EQ(vm.stream_buffers[0].size(), 8192u);

  vm.render_block(5000);
  for (const auto& b : vm.stream_buffers) EXPECT_EQ(b.size(), 10000u);
  for (const auto& b : vm.synth_scratch) EXPECT_EQ(b.size(), 10000u);
  const float* data = vm.stream_buffers[1].data();
  vm.render_block(256);
  EXPECT_EQ(vm.stream_buffers[1].size(), 512u);
  EXPECT_EQ(vm.stream_buffers[1].data(), data);  // not reallocated
  EXPECT_GE(vm.stream_buffers[1].capacity(), 10000u);
}

TEST(BlockBuffers, IdleBlocksAreSilentAndResetBothChainsOncePerBlock) {
  VoiceManager vm;
  vm.synth_fx[0].meters[3] = -12.0f;
  vm.bass_synth_gain_target = 0.5f;
  for (int block = 1; block <= 3; ++block) {
    vm.synth_fx[0].idle = vm.synth_fx[1].idle = false;  // as after a processed block
    vm.render_block(128);
    EXPECT_TRUE(vm.synth_fx[0].idle);
    EXPECT_TRUE(vm.synth_fx[1].idle);
    for (const auto& b : vm.stream_buffers) {
      for (float v : b) ASSERT_EQ(v, 0.0f);
    }
  }
  EXPECT_EQ(vm.synth_fx[0].meters[3], 0.0f);  // the published meters fell to zero
  EXPECT_EQ(synth::synth_meter_block().sequence.load() % 2, 0u);
  // The bass gain keeps moving towards its target while idle, one step a frame.
  float expected = 1.0f;
  for (int i = 0; i < 3 * 128; ++i) expected += vm.gain_smoothing * (0.5f - expected);
  EXPECT_FLOAT_EQ(vm.bass_synth_gain, expected);
}

// Renders 40 blocks of `vm` and checks each against `by_frame`'s voices
// rendered frame by frame, their frames added in list order.
void render_against_frames(VoiceManager& vm, std::vector<Voice>& by_frame) {
  constexpr std::size_t kBlock = 256;
  for (int block = 0; block < 40; ++block) {
    std::array<std::vector<float>, 2> expected;
    for (auto& stream : expected) stream.assign(2 * kBlock, 0.0f);
    for (std::size_t i = 0; i < kBlock; ++i) {
      for (Voice& v : by_frame) {
        if (v.is_idle()) continue;
        const SampleFrame f = render_sample_frame(v, vm.sample_rate);
        expected[v.stream][2 * i] += f.left;
        expected[v.stream][2 * i + 1] += f.right;
      }
    }
    vm.render_block(kBlock);
    ASSERT_EQ(vm.stream_buffers[0], expected[0]) << "block " << block;
    ASSERT_EQ(vm.stream_buffers[1], expected[1]) << "block " << block;
  }
  ASSERT_EQ(vm.active_voice_count(), 12u);
}

// Sampled voices of every kind in one list, runs of steady mono voices (which
// the block renders several side by side, on each instruction set the
// processor has) broken by an idle slot, another storage, a plain and a
// stereo voice, over two streams: each stream holds the bits of adding every
// voice's frames in list order, frame by frame.
TEST(SampledVoices, TheBlockAddsTheVoicesInListOrderAsFrameByFrame) {
  auto f32 = mono_sample(sine(523.0, 48000.0, 30000));
  f32->loop = std::make_pair(700u, 29500u);
  auto f32_b = mono_sample(sine(311.0, 48000.0, 30000));
  f32_b->loop = std::make_pair(900u, 29200u);
  auto i16 = std::make_shared<LoadedSample>();
  i16->left = SampleBuffer::from_i16(to_i16(sine(196.0, 48000.0, 30000, 0.6)), 1.0f / 32767.0f);
  i16->loop = std::make_pair(1500u, 29000u);
  auto voice = [](std::shared_ptr<LoadedSample> s, float rate, double db, std::uint8_t stream, bool ring = true) {
    Voice v = sample_voice(std::move(s), rate);
    v.position = 2.0 + rate;
    v.shelf_on = db != 0.0;
    if (v.shelf_on) v.shelf = design_brightness_shelf(db, 48000.0);
    if (ring) v.tail_ring.data.assign(4800, 0.0f);
    v.stream = stream;
    v.balance = stream == 1 ? 0.2f : 0.0f;
    return v;
  };
  const std::vector<Voice> list{voice(f32, 1.0f, 5.0, 0),
                                voice(f32_b, 1.19f, -4.0, 1),
                                Voice{},
                                voice(f32, 0.84f, 0.0, 0),
                                voice(f32_b, 1.3f, 8.0, 0),
                                voice(f32, 1.06f, 3.0, 1),
                                voice(i16, 0.95f, 6.0, 0),
                                voice(i16, 1.12f, -2.0, 1),
                                voice(f32, 1.0f, 0.0, 0, false),
                                voice(looping_stereo(220.0, 30000, 300), 1.0f, 3.0, 0),
                                voice(f32_b, 0.77f, 2.0, 1),
                                voice(f32, 1.24f, -7.0, 0),
                                voice(f32_b, 0.9f, 1.5, 0)};
  const LaneWidth widest = lane_width();
  std::vector<LaneWidth> widths{LaneWidth::Sse2};
  if (lane_width_available(LaneWidth::Avx)) widths.push_back(LaneWidth::Avx);
  for (const LaneWidth width : widths) {
    set_lane_width(width);
    SCOPED_TRACE(width == LaneWidth::Avx ? "AVX lanes" : "SSE2 lanes");
    VoiceManager vm;
    vm.voices = list;
    std::vector<Voice> by_frame = list;
    render_against_frames(vm, by_frame);
  }
  set_lane_width(widest);
}

// A one-shot instrument whose chord notes end together.
Voice chord_note(std::size_t frames, double offset, Clock::time_point start, std::uint8_t note) {
  Voice v = sample_voice(constant_sample(frames + static_cast<std::size_t>(offset), 0.1f));
  v.tone = catalogue::ToneId{ToneKind::Harp, 0};
  v.shared_ending = true;
  v.position = v.start_position = offset;
  v.started_at = start;
  v.note = note;
  return v;
}

TEST(ChordEnding, NotesThatStartTogetherEndWithTheShortest) {
  struct Case {
    const char* name;
    std::array<double, 3> offsets;
  };
  const Case cases[] = {{"no offsets", {0, 0, 0}}, {"start offsets", {1000, 25000, 333}}};
  for (const Case& c : cases) {
    VoiceManager vm;
    const Clock::time_point t0 = Clock::now();
    const std::size_t frames[] = {96000, 72000, 144000};  // 2.0, 1.5 and 3.0 s
    for (int i = 0; i < 3; ++i) {
      place(vm, chord_note(frames[i], c.offsets[i], t0 + std::chrono::milliseconds(30 * i), std::uint8_t(60 + i)));
    }
    vm.render_block(256);
    for (int i = 0; i < 3; ++i) {
      const Voice& v = vm.voices[i];
      EXPECT_EQ(v.mode, kModeSampleCut) << c.name;
      EXPECT_DOUBLE_EQ(v.cut_position, c.offsets[i] + 72000.0) << c.name;
    }
    // The two longer notes fall silent together 2 ms after 1.5 s of their own
    // playback; the shortest reaches its own end there.
    render_left(vm, 72000 + 96 - 256 - 1);
    EXPECT_EQ(vm.active_voice_count(), 2u) << c.name;
    EXPECT_TRUE(vm.voices[1].is_idle()) << c.name;
    vm.render_block(2);
    EXPECT_EQ(vm.active_voice_count(), 0u) << c.name;
    EXPECT_EQ(vm.retired_voices.size(), 3u);
  }
}

TEST(ChordEnding, ALateNoteJoinsWithin150ms) {
  for (auto late : {120ms, 200ms}) {
    VoiceManager vm;
    const Clock::time_point t0 = Clock::now() - 1s;
    place(vm, chord_note(96000, 0, t0, 60));
    place(vm, chord_note(72000, 0, t0, 64));
    vm.render_block(64);
    ASSERT_EQ(vm.voices[1].mode, kModeSampleCut);
    const std::size_t late_voice = place(vm, chord_note(144000, 500, t0 + late, 67));
    vm.render_block(64);
    const Voice& v = vm.voices[late_voice];
    if (late == 120ms) {
      ASSERT_EQ(v.mode, kModeSampleCut);
      // The chord's cut lies 1.5 s after its start; this note started 0.12 s later.
      EXPECT_NEAR(v.cut_position, 500.0 + (1.5 - 0.12) * 48000.0, 1e-6);
    } else {
      EXPECT_EQ(v.mode, kModeSample);
    }
  }
}

TEST(ChordEnding, ANoteBesideAnotherInstrumentIsLeftAlone) {
  VoiceManager vm;
  const Clock::time_point t0 = Clock::now();
  place(vm, chord_note(96000, 0, t0, 60));
  Voice other = chord_note(48000, 0, t0, 64);
  other.shared_ending = false;
  place(vm, std::move(other));
  vm.render_block(64);
  EXPECT_EQ(vm.voices[0].mode, kModeSample);
  EXPECT_EQ(vm.voices[1].mode, kModeSample);
}

TEST(EnsembleSeating, ChordNotesSpreadByPitch) {
  struct Case {
    std::vector<std::uint8_t> notes;
    std::chrono::milliseconds apart;
    std::vector<float> balances;  // by note order
  };
  const Case cases[] = {
      {{50, 55}, 10ms, {-0.1f, -0.5f}},
      {{50, 62}, 10ms, {0.0f, -0.1f}},
      {{50, 55}, 40ms, {0.0f, 0.0f}},
      {{62, 50, 55}, 5ms, {-0.1f, -0.5f, 0.1f}},
      {{50, 62, 67}, 5ms, {0.0f, -0.1f, -0.5f}},
      {{50, 53, 57, 60}, 5ms, {-0.1f, -0.5f, 0.5f, 0.1f}},
      {{48, 60, 64, 67}, 5ms, {0.0f, -0.1f, -0.5f, 0.1f}},
      {{50, 53, 57, 60, 64}, 5ms, {-0.1f, -0.5f, 0.0f, 0.5f, 0.1f}},
  };
  for (const Case& c : cases) {
    VoiceManager vm;
    const Clock::time_point t0 = Clock::now();
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
      Voice v = sample_voice(constant_sample(48000));
      v.tone = catalogue::ToneId{ToneKind::StringQuartetLo, 0};
      v.note = c.notes[i];
      v.started_at = t0 + c.apart * static_cast<int>(i);
      place(vm, std::move(v));
    }
    vm.render_block(32);
    std::vector<std::pair<std::uint8_t, float>> seen;
    for (std::size_t i = 0; i < c.notes.size(); ++i) seen.emplace_back(vm.voices[i].note, vm.voices[i].balance);
    std::sort(seen.begin(), seen.end());
    for (std::size_t k = 0; k < seen.size(); ++k) {
      EXPECT_FLOAT_EQ(seen[k].second, c.balances[k]) << "rank " << k << " of " << seen.size();
    }
  }
}

// A sine synth voice at full sustain; `level` scales oscillator 1. A copy of
// its synth part, ticked alongside, gives the samples the render must mix.
Voice real_synth(std::uint64_t mode, std::uint8_t stream, float level = 1.0f, std::uint8_t unison = 1,
                 float lfo2_to_pan = 0.0f) {
  synth::SynthParams p;
  p.analog_enabled = false;
  p.osc1_waveform = synth::SynthWaveform::Sine;
  p.osc1_level = level;
  p.osc2_enabled = p.sub_enabled = p.noise_enabled = false;
  p.filter_enabled = false;
  p.amp_attack = 0.0f;
  p.amp_sustain = 1.0f;
  p.unison_voices = unison;
  p.unison_detune = 15.0f;
  p.lfo2_shape = synth::LfoShape::Square;  // settled at +1 from the start
  p.lfo2_to_pan = lfo2_to_pan;
  Voice v;
  v.mode = mode;
  v.stream = stream;
  synth::synth_voice_note_on(v.synth, 69, 127, p, {}, 0, nullptr, false, 0, 48000.0f);
  return v;
}

TEST(SynthVoices, MidSideIntoScratchAndPannedUnison) {
  VoiceManager vm;
  Voice mono = real_synth(kModeSynth, 0);
  Voice unison = real_synth(kModeSynthUnison, 1, 1.0f, 2, 1.0f);  // panned hard right
  synth::SynthVoice mono_copy = mono.synth;
  synth::SynthVoice unison_copy = unison.synth;
  place(vm, std::move(mono));
  place(vm, std::move(unison));
  dry_synth_chains(vm);
  vm.render_block(4);
  for (std::size_t i = 0; i < 4; ++i) {
    const float m = synth::synth_voice_tick(mono_copy);
    EXPECT_FLOAT_EQ(vm.stream_buffers[0][2 * i], m) << i;
    EXPECT_FLOAT_EQ(vm.stream_buffers[0][2 * i + 1], m) << i;
    const auto [l, r] = synth::synth_voice_tick_unison(unison_copy);
    ASSERT_EQ(unison_copy.pan, 1.0f);
    EXPECT_NEAR(vm.stream_buffers[1][2 * i], 0.0f, 1e-7f) << i;
    EXPECT_NEAR(vm.stream_buffers[1][2 * i + 1], r * std::sqrt(2.0f), 1e-6f) << i;
    EXPECT_NEAR(l * std::cos(std::numbers::pi_v<float> / 2.0f), 0.0f, 1e-7f);
  }
  EXPECT_NE(vm.stream_buffers[0][2], 0.0f);
  EXPECT_FALSE(vm.synth_fx[0].idle);
  EXPECT_EQ(vm.synth_tail_remaining[0], vm.synth_tail_length);
  EXPECT_EQ(vm.synth_tail_hold[0], vm.synth_tail_hold_length);
}

TEST(SynthVoices, BassVoicesPlayAtTheBassGainAndBypassTheChains) {
  VoiceManager vm;
  Voice bass = real_synth(kModeSynth, 2);
  synth::SynthVoice copy = bass.synth;
  place(vm, std::move(bass));
  vm.bass_synth_gain = vm.bass_synth_gain_target = 0.25f;
  vm.render_block(8);
  for (std::size_t i = 0; i < 8; ++i) {
    const float expected = 0.25f * synth::synth_voice_tick(copy);
    EXPECT_FLOAT_EQ(vm.stream_buffers[2][2 * i], expected) << i;
    EXPECT_FLOAT_EQ(vm.stream_buffers[2][2 * i + 1], expected) << i;
  }
  EXPECT_NE(vm.stream_buffers[2][14], 0.0f);
  EXPECT_TRUE(vm.synth_fx[0].idle);
  EXPECT_TRUE(vm.synth_fx[1].idle);
  EXPECT_EQ(vm.synth_tail_remaining[0], 0u);
}

TEST(SynthVoices, ALayerTailRunsOnThenFadesItsLast1024Samples) {
  VoiceManager vm;
  place(vm, real_synth(kModeSynth, 0));
  vm.render_block(64);
  EXPECT_EQ(vm.active_voice_count(), 1u);
  vm.voices[0].synth.active = 0;  // the voice ends
  vm.render_block(64);
  EXPECT_EQ(vm.active_voice_count(), 0u);
  // The quiet layer keeps its chain running through the tail, counting down.
  EXPECT_EQ(vm.synth_tail_remaining[0], 1024u - 64u);
  EXPECT_EQ(vm.synth_tail_hold[0], vm.synth_tail_hold_length - 64u);
  vm.synth_tail_hold[0] = 0;  // the hold has run out
  vm.render_block(512);
  EXPECT_EQ(vm.synth_tail_remaining[0], 1024u - 64u - 512u);
  EXPECT_FALSE(vm.synth_fx[0].idle);
  vm.render_block(512);
  EXPECT_EQ(vm.synth_tail_remaining[0], 0u);
  vm.render_block(64);
  EXPECT_TRUE(vm.synth_fx[0].idle);  // the silent layer's chain was reset
}

TEST(SynthVoices, FadingLayerScalesItsOutputByTheRemainingTail) {
  VoiceManager vm;
  vm.synth_tail_remaining[0] = 100;
  vm.synth_tail_hold[0] = 0;
  // A voice below the sounding level leaves the layer quiet, so its last
  // samples fade linearly over the last 1,024 of the tail.
  Voice faint = real_synth(kModeSynth, 0, 1e-4f);
  synth::SynthVoice copy = faint.synth;
  place(vm, std::move(faint));
  dry_synth_chains(vm);
  vm.render_block(256);
  for (std::size_t i = 0; i < 256; ++i) {
    const float dry = synth::synth_voice_tick(copy);
    const float expected = i < 100 ? dry * static_cast<float>(100 - i) / 1024.0f : 0.0f;
    ASSERT_NEAR(vm.stream_buffers[0][2 * i], expected, 1e-12f) << i;
  }
  EXPECT_EQ(vm.synth_tail_remaining[0], 0u);
}

TEST(ReleaseTails, MixedIntoTheirStreamAtTheTailLevel) {
  VoiceManager vm;
  vm.message_receiver = std::make_shared<VoiceMessageRing>(16);
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>{1.0f, 0.5f}, 0, 1.0f, 7, TailClock::now()});
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>{1.0f}, 0, 1.0f, 1, TailClock::now() - 60ms});
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>{1.0f}, 0, 1.0f, 0, TailClock::now() - 150ms});
  vm.render_block(4);
  EXPECT_FLOAT_EQ(vm.stream_buffers[2][0], 0.075f);  // stream 7 counts as 2
  EXPECT_FLOAT_EQ(vm.stream_buffers[2][1], 0.075f);
  EXPECT_FLOAT_EQ(vm.stream_buffers[2][2], 0.0375f);
  EXPECT_FLOAT_EQ(vm.stream_buffers[2][4], 0.0f);
  EXPECT_NEAR(vm.stream_buffers[1][0], 0.075f * 40.0f / 70.0f, 0.075f * 0.03f);  // 60 ms late: gain ~0.571
  EXPECT_EQ(vm.stream_buffers[0][0], 0.0f);  // 150 ms late: dropped
  EXPECT_TRUE(vm.tails.empty());
  EXPECT_EQ(vm.retired_tails.size(), 3u);  // two played out, one stale, all kept for a later free
}

TEST(ReleaseTails, ATailArrivingMidBlockStartsAtTheNextFrame) {
  VoiceManager vm;
  vm.message_receiver = std::make_shared<VoiceMessageRing>(16);
  vm.stream1_reverb_on = 1;  // keeps the block out of the idle path
  vm.stream1_reverb_wet = 0.0f;
  // The ring's producer is another thread in the application; here one frame
  // of a block is enough to see where the tail starts, so push between blocks
  // and check that the first frame of the next block plays its first sample.
  vm.render_block(8);
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>{2.0f, 4.0f}, 0, 1.0f, 0, TailClock::now()});
  vm.render_block(8);
  EXPECT_FLOAT_EQ(vm.stream_buffers[0][0], 0.15f);
  EXPECT_FLOAT_EQ(vm.stream_buffers[0][2], 0.3f);
}

TEST(ReleaseTails, FullListsSendTailsToRetiredThenToTheGraveyard) {
  VoiceManager vm;
  vm.message_receiver = std::make_shared<VoiceMessageRing>(256);
  for (std::size_t i = 0; i < vm.tails.capacity(); ++i) vm.tails.push_back(ReleaseTail{std::vector<float>(100000, 0.0f)});
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>(10, 1.0f), 0, 1.0f, 0, TailClock::now()});
  vm.render_block(1);
  EXPECT_EQ(vm.retired_tails.size(), 1u);
  EXPECT_EQ(vm.retired_tails[0].position, 0u);  // unplayed
  while (vm.retired_tails.size() < vm.retired_tails.capacity()) vm.retired_tails.push_back(ReleaseTail{});
  vm.message_receiver->try_push(VoiceMessage{std::vector<float>(10, 1.0f), 0, 1.0f, 0, TailClock::now()});
  vm.render_block(1);
  EXPECT_EQ(vm.graveyard->pending(), 1u);
  vm.free_retired();
  EXPECT_EQ(vm.graveyard->pending(), 0u);
  EXPECT_TRUE(vm.retired_tails.empty());
}

TEST(MelodyReverb, RunsOnStreamOne) {
  VoiceManager vm;
  vm.stream1_reverb = synth::freeverb_channel_new(0, 44100.0f);
  vm.stream1_reverb_on = 1;
  vm.stream1_reverb_wet = 2.0f;
  Voice v = sample_voice(mono_sample({1.0f, 0.0f, 0.0f, 0.0f}), 2.0f);  // one frame of 1.0, then ends
  v.stream = 1;
  place(vm, std::move(v));
  const std::vector<float> out = render_left(vm, 1200, 1, 1200);
  EXPECT_FLOAT_EQ(out[0], 1.0f);
  for (int i = 1; i < 1116; ++i) ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_FLOAT_EQ(out[1116], 0.125f * 2.0f);
}

}  // namespace
}  // namespace quiravo::voice_manager
