// Sampled voices frame by frame: the cubic read, resampling pitch, loop wraps
// with their crossfade, the loop-cycle darkening and EQ, fades, the cut
// position, balance, the end of a sample and its diagnostic, the tail ring.
#include "voice_manager/sample_voice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>

#include "voice_manager/engine_hooks.h"
#include "voice_manager/voice_fixtures.h"

namespace quiravo::voice_manager {
namespace {

using namespace fixtures;

// Reference Catmull-Rom cubic through four neighbours p, a, b, c: at t = 0 it gives a, and at t =
// 1 it gives b. The p and c terms cancel there, so the curve runs from a to b while p and c only
// bend it. The tests compare read_cubic against this formula.
float catmull_rom(float p, float a, float b, float c, float t) {
  return a + t * 0.5f * (b - p) + t * t * (p - 2.5f * a + 2.0f * b - 0.5f * c) +
         t * t * t * (-0.5f * p + 1.5f * a - 1.5f * b + 0.5f * c);
}

// read_cubic stands in a repeated edge frame for a neighbour that does not exist. Between the last
// frame and the end it reads nothing, so it returns 0.
TEST(CubicRead, NeighboursAtTheEdges) {
  std::vector<float> frames = {0.3f, -0.2f, 0.9f, 0.1f, 0.4f, -0.7f, 0.2f, 0.5f, -0.1f, 0.6f, -0.4f, 0.8f};
  const SampleBuffer buffer = SampleBuffer::from_f32(frames);
  // Position 10.5 lies between frames 10 and 11. No frame 12 exists, so frame 11 is used again as
  // the far neighbour.
  EXPECT_FLOAT_EQ(read_cubic(buffer, 10.5), catmull_rom(frames[9], frames[10], frames[11], frames[11], 0.5f));
  // Position 0.25 has no frame -1, so frame 0 serves as its own earlier neighbour.
  EXPECT_FLOAT_EQ(read_cubic(buffer, 0.25), catmull_rom(frames[0], frames[0], frames[1], frames[2], 0.25f));
  // A whole position gives t = 0, so the cubic returns frame 4 unchanged.
  EXPECT_FLOAT_EQ(read_cubic(buffer, 4.0), frames[4]);
  // 11.2 is past the last frame (index 11), and so is 40.0. Both read silence instead of
  // extrapolating.
  EXPECT_EQ(read_cubic(buffer, 11.2), 0.0f);
  EXPECT_EQ(read_cubic(buffer, 40.0), 0.0f);

  // 16-bit frames interpolate the integers, then scale.
  const std::vector<std::int16_t> ints = {100, -200, 300, 400};
  // With a scale of 0.5, each stored integer stands for half its value.
  const SampleBuffer i16 = SampleBuffer::from_i16(ints, 0.5f);
  // Worked value at t = 0.5 between -200 and 300, with neighbours 100 and 400: the terms are -200
  // + 50 + 250 - 75 = 25. Scaled by 0.5, that gives 12.5.
  EXPECT_FLOAT_EQ(read_cubic(i16, 1.5), catmull_rom(100, -200, 300, 400, 0.5f) * 0.5f);
}

// Frequency of the strongest partial near `guess`: a Hann-windowed Fourier
// transform evaluated where its magnitude peaks (golden-section search).
double measured_frequency(const std::vector<float>& signal, double rate, double guess) {
  // DFT magnitude at any frequency, not just the FFT bins. The complex phasor `turn` is multiplied
  // by a fixed step each sample, which avoids calling sin and cos per sample.
  auto magnitude = [&](double hz) {
    std::complex<double> sum = 0.0;
    const std::complex<double> step = std::polar(1.0, -2.0 * std::numbers::pi * hz / rate);
    std::complex<double> turn = 1.0;
    const double n = static_cast<double>(signal.size());
    for (std::size_t i = 0; i < signal.size(); ++i) {
      // The Hann weight tapers both ends to zero. This keeps the cut edges of the block from
      // smearing energy across the search range.
      const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / n);
      sum += w * static_cast<double>(signal[i]) * turn;
      turn *= step;
    }
    return std::abs(sum);
  };
  // The search covers ±40 cents around the guess. For 440 Hz that is about 430 to 450 Hz, which
  // assumes one peak inside.
  double lo = guess * std::pow(2.0, -40.0 / 1200.0), hi = guess * std::pow(2.0, 40.0 / 1200.0);
  // About 0.618, the inverse golden ratio. Each step keeps this fraction of the interval.
  const double g = (std::sqrt(5.0) - 1.0) / 2.0;
  // Sixty steps shrink the interval by 0.618^60, about 3e-13. A 20 Hz window ends far below a
  // millionth of a hertz wide.
  for (int i = 0; i < 60; ++i) {
    const double a = hi - g * (hi - lo), b = lo + g * (hi - lo);
    // The higher of the two probes lies on the peak's side, so the bound beyond the other probe
    // moves in.
    if (magnitude(a) > magnitude(b)) hi = b;
    else lo = a;
  }
  // The centre of the final, tiny bracket is taken as the frequency.
  return (lo + hi) / 2.0;
}

// A 44.1 kHz recording read at a rate of 44100/48000 advances 0.91875 source frames per output
// frame. At 48 kHz output, 440 Hz should still measure 440 Hz.
TEST(Resampling, A44kSinePlayedAt48kKeepsItsPitch) {
  const std::vector<float> source = sine(440.0, 44100.0, 44100 * 2);
  struct Case {
    const char* name;
    std::shared_ptr<LoadedSample> sample;
  };
  // The stereo case gives the right channel its own 440 Hz sine, so that both channel reads run.
  auto stereo = mono_sample(source, 44100);
  stereo->right = SampleBuffer::from_f32(sine(440.0, 44100.0, 44100 * 2, 0.25));
  auto i16 = std::make_shared<LoadedSample>();
  // A scale of 1/32767 maps the 16-bit values back to about ±1.
  i16->left = SampleBuffer::from_i16(to_i16(source), 1.0f / 32767.0f);
  i16->sample_rate = 44100;
  const Case cases[] = {{"mono", mono_sample(source, 44100)}, {"stereo", stereo}, {"16-bit", i16}};
  for (const Case& c : cases) {
    VoiceManager vm;
    place(vm, sample_voice(c.sample, 44100.0f / 48000.0f));
    // One second of the left channel is enough for the windowed measurement.
    const std::vector<float> out = render_left(vm, 48000);
    const double hz = measured_frequency(out, 48000.0, 440.0);
    // Cents are 1200·log2(hz/440). The voice must land within one cent for each storage form.
    EXPECT_LT(std::fabs(1200.0 * std::log2(hz / 440.0)), 1.0) << c.name << " measured " << hz;
  }
}

// A loop of whole periods whose crossfade blends in the continuation: the
// wrap is seamless.
TEST(LoopWrap, WholePeriodLoopWithLinearCrossfadeIsSeamless) {
  // A loop of 4800 to 9600 holds 4800 frames, which is exactly ten 480-frame periods. The
  // 480-frame crossfade is one period of the same phase.
  const double hz = 100.0;  // 480 frames a period at 48 kHz
  auto s = mono_sample(sine(hz, 48000.0, 48000));
  // The loop end at 9600 is a whole number of periods past its start, so the continuation matches
  // the loop start's phase.
  s->loop = std::make_pair(4800u, 9600u);
  s->loop_crossfade = 480u;
  // Both settings must stay seamless. Wraps fall at 9600, 14400, 19200, 24000 and 28800, so 5 are
  // expected with the filter on.
  for (std::uint64_t filter_mode : {kLoopFilterOff, kLoopFilterOn}) {
    VoiceManager vm;
    Voice v = sample_voice(s);
    v.loop_filter_mode = filter_mode;
    place(vm, std::move(v));
    const std::vector<float> out = render_left(vm, 30000);
    const std::vector<float> ideal = sine(hz, 48000.0, 30000);
    double worst = 0.0;
    // The worst absolute gap to an uninterrupted sine. Any click at a wrap would show up here.
    for (std::size_t i = 0; i < out.size(); ++i) worst = std::max(worst, std::fabs(double(out[i]) - ideal[i]));
    EXPECT_LT(worst, 1e-4) << "filter mode " << filter_mode;
    // With the filter off, loop_count is only required to be at least zero, while looped_once must
    // still be set in both modes.
    EXPECT_GE(vm.voices[0].loop_count, filter_mode == kLoopFilterOn ? 5u : 0u);
    EXPECT_TRUE(vm.voices[0].looped_once);
  }
}

// Runs a loop of 500 frames (500 to 1000) with a 100-frame crossfade over a step signal.
TEST(LoopWrap, CrossfadeBlendsTheMaterialAfterTheLoopEnd) {
  // Frames inside the loop are 0, the material after its end is 1: right
  // after a wrap the output falls linearly from the continuation to the loop.
  std::vector<float> frames(2000, 0.0f);
  // Material past the loop end is 1 and the loop itself is 0, so the output shows the crossfade
  // weight directly.
  for (std::size_t i = 1000; i < frames.size(); ++i) frames[i] = 1.0f;
  auto s = mono_sample(std::move(frames));
  s->loop = std::make_pair(500u, 1000u);
  s->loop_crossfade = 100u;
  VoiceManager vm;
  place(vm, sample_voice(s));
  // At rate 1, output frame i reads source frame i until the first wrap at 1000.
  const std::vector<float> out = render_left(vm, 1200);
  // Output frame 1000 is loop start + 0 after the first wrap.
  EXPECT_NEAR(out[1000], 1.0f, 1e-5f);
  // Halfway through the 100-frame crossfade, the continuation weighs 50/100.
  EXPECT_NEAR(out[1050], 0.5f, 1e-5f);
  // At frame 99 of the crossfade, the continuation keeps 1 - 99/100 = 0.01.
  EXPECT_NEAR(out[1099], 0.01f, 1e-5f);
  // The crossfade is over, so only the loop's own zeros are heard.
  EXPECT_NEAR(out[1100], 0.0f, 1e-6f);
  // The last frame before the wrap still reads inside the loop.
  EXPECT_NEAR(out[999], 0.0f, 1e-6f);
}

// A 10-frame loop (100 to 110) started at its loop start wraps every 10 frames. The first 16 wraps
// come within 170 frames.
TEST(LoopCycle, DarkeningDeepensWithEveryWrap) {
  auto s = mono_sample(sine(1000.0, 48000.0, 400));
  s->loop = std::make_pair(100u, 110u);
  Voice v = sample_voice(s);
  v.loop_filter_mode = kLoopFilterOn;
  v.darken_on = true;
  v.darken_cutoff = 6000.0f;
  // Starting at the loop start makes the first wrap come after exactly 10 frames.
  v.position = 100.0;
  struct Seen {
    std::uint64_t stages;
    float cutoff;
  };
  std::vector<Seen> seen;
  std::uint32_t count = 0;
  // Records the cascade design at each change of loop_count, and stops after 16 wraps or 170
  // frames.
  for (int frame = 0; frame < 10 * 17 && seen.size() < 16; ++frame) {
    render_sample_frame(v, 48000.0f);
    if (v.loop_count != count) {
      count = v.loop_count;
      seen.push_back({v.cascade.designed_stages, v.cascade.designed_cutoff});
    }
  }
  ASSERT_EQ(seen.size(), 16u);
  // The first wrap designs one stage at the set cutoff, and the second designs two stages.
  EXPECT_EQ(seen[0].stages, 1u);
  EXPECT_NEAR(seen[0].cutoff, 6000.0f, 0.01f);
  EXPECT_EQ(seen[1].stages, 2u);
  EXPECT_NEAR(seen[1].cutoff, 6000.0f, 0.01f);
  // By wrap 16 the stages hold at eight and the cutoff has fallen to 6000/√2 ≈ 4242.64 instead.
  EXPECT_EQ(seen[15].stages, 8u);
  EXPECT_NEAR(seen[15].cutoff, 4242.64f, 0.05f);
  // Once the darkening has been designed, the voice's filter mode reads kLoopFilterDarkening
  // instead of kLoopFilterOn.
  EXPECT_EQ(v.loop_filter_mode, kLoopFilterDarkening);
}

// Band 1 sits at 30 kHz, above the 24 kHz half rate. Band 2 cuts 0 dB per loop.
TEST(LoopCycle, EqBandsCutDeeperPerLoopAndRejectImpossibleDesigns) {
  EqBank previous;
  EqBank bank;
  LoopEqSettings settings;
  settings.count = 3;
  settings.freqs = {1000.0f, 30000.0f, 2000.0f};
  settings.db_per_loop = {6.0f, 6.0f, 0.0f};
  settings.bandwidth = 200.0f;
  // After 2 loops at 6 dB per loop, band 0 cuts 12 dB, a gain of 10^(-12/20) ≈ 0.251.
  design_eq_bank(bank, previous, settings, 2, 48000.0f);
  EXPECT_TRUE(bank.on);
  EXPECT_NEAR(bank.bands[0].gain, std::pow(10.0, -12.0 / 20.0), 1e-12);
  EXPECT_GT(bank.bands[0].b0, 0.0);
  EXPECT_EQ(bank.bands[1].b0, 0.0);  // above half the rate: contributes nothing
  // A band with no cut keeps unity gain.
  EXPECT_EQ(bank.bands[2].gain, 1.0);
  // Fifty loops would ask for 300 dB. The design holds it at 60 dB, a gain of 0.001.
  design_eq_bank(bank, previous, settings, 50, 48000.0f);
  EXPECT_NEAR(bank.bands[0].gain, std::pow(10.0, -60.0 / 20.0), 1e-12);  // at most 60 dB

  // The band removes its share at its centre frequency.
  EqBank run = bank;
  // One second of a 1 kHz tone goes through band 0. Only the second half is measured, after the
  // filter has settled.
  double peak = 0.0;
  for (int i = 0; i < 48000; ++i) {
    const double x = std::sin(2.0 * std::numbers::pi * 1000.0 * i / 48000.0);
    const double y = run.process(0, x);
    if (i > 24000) peak = std::max(peak, std::fabs(y));
  }
  // The steady peak should match the 60 dB gain of 0.001.
  EXPECT_NEAR(peak, std::pow(10.0, -60.0 / 20.0), 0.01);
}

// The per-frame pair forms (both channels side by side) and the cascade's
// run over a piece of frames give the bits of the one-channel forms, for
// every stage count, with bands switched off between cut ones, on signals
// that differ between the channels.
TEST(LoopCycle, PairFiltersGiveTheBitsOfTheChannelByChannelForms) {
  // Eight is where the stage count stops growing, so 20 checks the capped design as well.
  for (std::uint32_t loops : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 20u}) {
    SCOPED_TRACE(loops);
    DarkenCascade pair_cascade;
    design_darkening(pair_cascade, loops, 3000.0f, 48000.0f);
    // Three copies of one design: channel by channel, pair per frame, and run over pieces. Each
    // keeps its own state.
    DarkenCascade one_cascade = pair_cascade, run_cascade = pair_cascade;
    std::vector<float> run_l, run_r;
    EqBank previous, pair_bank;
    LoopEqSettings settings;
    settings.count = 6;
    settings.freqs = {250.0f, 600.0f, 1100.0f, 2300.0f, 4100.0f, 7900.0f};
    // Zero-dB bands sit between cut ones, so bands that are off must be skipped without changing
    // the others' results.
    settings.db_per_loop = {1.0f, 0.0f, 1.0f, 2.0f, 0.0f, 1.5f};
    settings.bandwidth = 180.0f;
    design_eq_bank(pair_bank, previous, settings, loops, 48000.0f);
    EqBank one_bank = pair_bank;
    ASSERT_GT(pair_cascade.stages, 0u);
    for (int i = 0; i < 2000; ++i) {
      // Left and right differ, so any mixing of channel states shows up.
      float l = static_cast<float>(std::sin(0.05 * i) + 0.3 * std::sin(0.71 * i));
      float r = static_cast<float>(std::cos(0.031 * i) - 0.2 * std::sin(1.3 * i));
      run_l.push_back(l);
      run_r.push_back(r);
      // The single-channel reference runs first. process_pair then overwrites l and r in place,
      // and ASSERT_EQ on floats demands identical bits.
      const float one_l = one_cascade.process(0, l), one_r = one_cascade.process(1, r);
      pair_cascade.process_pair(l, r);
      ASSERT_EQ(l, one_l) << i;
      ASSERT_EQ(r, one_r) << i;
      // The EQ bank works in double; its output is cast to float for the comparison. The cascade's
      // output feeds it, as in a voice.
      const float eq_l = static_cast<float>(one_bank.process(0, l)), eq_r = static_cast<float>(one_bank.process(1, r));
      pair_bank.process_pair(l, r);
      ASSERT_EQ(l, eq_l) << i;
      ASSERT_EQ(r, eq_r) << i;
    }
    // The run in pieces of uneven lengths, then the states it leaves.
    std::vector<float> expected_l = run_l, expected_r = run_r;
    DarkenCascade again = run_cascade;
    // The expected run is the pair form applied frame by frame on a fresh copy of the design.
    for (std::size_t i = 0; i < run_l.size(); ++i) again.process_pair(expected_l[i], expected_r[i]);
    // Piece lengths go 1, 4, 13, 40, 54, 29, 21, 64, and so on (piece·3 mod 67 + 1). They stay
    // between 1 and 67 and fall at uneven offsets.
    for (std::size_t at = 0, piece = 1; at < run_l.size(); at += piece, piece = piece * 3 % 67 + 1) {
      const std::size_t n = std::min(piece, run_l.size() - at);
      run_cascade.process_run(run_l.data() + at, run_r.data() + at, n);
    }
    EXPECT_EQ(run_l, expected_l);
    EXPECT_EQ(run_r, expected_r);
    // Beyond matching samples, the run must leave the same filter state for the next block.
    EXPECT_EQ(run_cascade.states, again.states);
  }
}

// A loop of 10 frames (50 to 60), wrapping every 10 frames, with the loop gain decaying per wrap.
TEST(LoopCycle, DecayedLoopGainFadesTheVoiceOut) {
  auto s = mono_sample(std::vector<float>(200, 0.5f));
  s->loop = std::make_pair(50u, 60u);
  Voice v = sample_voice(s);
  v.loop_filter_mode = kLoopFilterOn;
  v.loop_gain_decay = 0.5f;  // 2^-10 < 0.001 after ten wraps
  // Before the tenth wrap the gain is still at least 2^-9, so no fade may start yet.
  while (v.loop_count < 10) {
    ASSERT_FALSE(v.fade.running()) << "fading after " << v.loop_count << " wraps";
    ASSERT_TRUE(render_sample_frame(v, 48000.0f).live);
  }
  EXPECT_TRUE(v.fade.running());
  // The fade lasts 96 frames, 2 ms at 48 kHz.
  EXPECT_NEAR(v.fade.total, 96.0f, 1e-3f);
  int frames = 0;
  while (render_sample_frame(v, 48000.0f).live && frames < 1000) ++frames;
  // After the fade is set up, 95 more frames are live. The voice then reports itself finished.
  EXPECT_EQ(frames, 95);
  EXPECT_TRUE(sample_voice_finished(v));
}

// Whole blocks (with their fast loop for plain voices) give exactly what the
// frame-by-frame path gives, across loop wraps, crossfades and the end.
TEST(BlockPath, EqualsFrameByFrame) {
  // The block path must match the per-frame path bit for bit across wraps, crossfades and the end.
  auto looped = std::make_shared<LoadedSample>();
  looped->left = SampleBuffer::from_i16(to_i16(sine(330.0, 44100.0, 9000)), 1.0f / 32767.0f);
  looped->right = SampleBuffer::from_i16(to_i16(sine(331.0, 44100.0, 9000, 0.3)), 1.0f / 32767.0f);
  looped->loop = std::make_pair(2000u, 7000u);
  looped->loop_crossfade = 700u;
  // Stereo 16-bit material with an equal-power crossfade and a sample gain of 0.8. It is played at
  // two rates and balances.
  looped->equal_power_crossfade = true;
  looped->gain = 0.8f;
  auto one_shot = mono_sample(sine(200.0, 48000.0, 5000));
  auto centred_i16 = std::make_shared<LoadedSample>();
  centred_i16->left = SampleBuffer::from_i16(to_i16(sine(440.0, 48000.0, 6000)), 1.0f / 32767.0f);
  centred_i16->loop = std::make_pair(1000u, 5500u);
  centred_i16->gain = 0.7f;
  auto centred_f32 = mono_sample(sine(97.0, 48000.0, 7000));
  centred_f32->loop = std::make_pair(300u, 6100u);
  struct Case {
    const char* name;
    std::shared_ptr<LoadedSample> sample;
    float rate;
    float balance;
    std::uint64_t filter_mode;
  };
  // Rates other than 1 put every read between frames. The shaped loop runs with darkening and
  // loop-gain decay on.
  const Case cases[] = {
      {"plain loop", looped, 1.37f, -0.3f, kLoopFilterOff},
      {"shaped loop", looped, 0.71f, 0.2f, kLoopFilterOn},
      {"plain one-shot", one_shot, 1.11f, 0.0f, kLoopFilterOff},
      {"centred mono 16-bit loop", centred_i16, 0.913f, 0.0f, kLoopFilterOff},
      {"centred mono float loop", centred_f32, 1.5f, 0.0f, kLoopFilterOff},
  };
  for (const Case& c : cases) {
    Voice by_block = sample_voice(c.sample, c.rate);
    by_block.balance = c.balance;
    by_block.loop_filter_mode = c.filter_mode;
    by_block.loop_gain_decay = 0.97f;
    by_block.darken_on = c.filter_mode == kLoopFilterOn;
    by_block.darken_cutoff = 3000.0f;
    Voice by_frame = by_block;
    std::vector<float> block_out(2 * 20000, 0.0f), frame_out(2 * 20000, 0.0f);
    // Forty blocks of 500 cover 20000 frames. The one-shot ends inside them, and its block output
    // stays zero afterwards.
    for (std::size_t at = 0; at < 20000; at += 500) render_sample_block(by_block, 48000.0f, 500, &block_out[2 * at]);
    for (std::size_t i = 0; i < 20000; ++i) {
      const SampleFrame f = render_sample_frame(by_frame, 48000.0f);
      // The frame path stops at the first frame that is not live, so both buffers must stay zero
      // past the end.
      if (!f.live) break;
      frame_out[2 * i] = f.left;
      frame_out[2 * i + 1] = f.right;
    }
    // Whole-buffer equality of floats means identical bits, not closeness.
    ASSERT_EQ(block_out, frame_out) << c.name;
    EXPECT_EQ(by_block.looped_once, by_frame.looped_once) << c.name;
  }
}

// Voices with every filter on (darkening, loop EQ, shelf, tail ring), whose
// steady stretches the block path runs in pieces: the same samples, positions,
// filter states and tail ring as frame by frame, through wraps, crossfades, an
// attack, a cut fade and a release of the loop.
TEST(BlockPath, ShapedVoicesEqualFrameByFrame) {
  auto stereo = looping_stereo(220.0, 6000, 300);
  auto mono = mono_sample(sine(150.0, 48000.0, 7000));
  mono->loop = std::make_pair(900u, 6400u);
  struct Case {
    const char* name;
    Voice voice;
    bool release_midway;
  };
  std::vector<Case> cases;
  cases.push_back({"stereo, slow", shaped_voice(stereo, 3), false});
  cases.push_back({"stereo, fast", shaped_voice(stereo, 21), false});
  cases.push_back({"mono", shaped_voice(mono, 9), false});
  Voice attack = shaped_voice(stereo, 14);
  // The attack ramps over 700 frames and overlaps the first steady stretches.
  attack.attack.start(700.0f);
  cases.push_back({"attack", attack, false});
  Voice cut = shaped_voice(mono, 12);
  cut.mode = kModeSampleCut;
  cut.cut_position = 5000.0;
  cases.push_back({"cut", cut, false});  // fades out on the first pass
  Voice eq_only = shaped_voice(stereo, 7);
  eq_only.darken_on = false;
  cases.push_back({"loop EQ without darkening", eq_only, false});
  Voice no_shelf = shaped_voice(mono, 18);
  no_shelf.shelf_on = false;
  cases.push_back({"darkening and EQ without the shelf", no_shelf, false});
  Voice shelf_only = shaped_voice(stereo, 5);
  shelf_only.darken_on = false;
  // An EQ band count of 0 turns the loop EQ off, which leaves only the shelf.
  shelf_only.eq_settings.count = 0;
  cases.push_back({"the shelf alone", shelf_only, false});
  cases.push_back({"loop released", shaped_voice(stereo, 16), true});
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice by_block = c.voice;
    Voice by_frame = c.voice;
    // 118 blocks of 256 give 30208 frames, enough for several wraps.
    constexpr std::size_t kBlock = 256, kFrames = 118 * kBlock;
    std::vector<float> block_out(2 * kFrames, 0.0f), frame_out(2 * kFrames, 0.0f);
    bool block_live = true, frame_live = true;
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
      // Both copies let go of their loop at the same block boundary, frame 10240.
      if (c.release_midway && at == 40 * kBlock) {
        by_block.loop_released = true;
        by_frame.loop_released = true;
      }
      // Once the block copy has finished, it is no longer rendered, so its output stays zero like
      // the frame path's.
      if (block_live) render_sample_block(by_block, 48000.0f, kBlock, &block_out[2 * at]);
      block_live = block_live && !sample_voice_finished(by_block);
      for (std::size_t i = at; i < at + kBlock && frame_live; ++i) {
        const SampleFrame f = render_sample_frame(by_frame, 48000.0f);
        frame_live = f.live;
        frame_out[2 * i] = f.left;
        frame_out[2 * i + 1] = f.right;
      }
    }
    ASSERT_EQ(block_out, frame_out);
    // Position, wrap count, frames since the last wrap and the filter switch must all agree. The
    // next block depends on each of them.
    EXPECT_EQ(by_block.position, by_frame.position);
    EXPECT_EQ(by_block.loop_count, by_frame.loop_count);
    EXPECT_EQ(by_block.frames_since_wrap, by_frame.frames_since_wrap);
    EXPECT_EQ(by_block.prev_filter_in_use, by_frame.prev_filter_in_use);
    EXPECT_EQ(by_block.cascade.states, by_frame.cascade.states);
    EXPECT_EQ(by_block.tail_ring.data, by_frame.tail_ring.data);
    // The cut voice must end within the run; looping voices must have wrapped more than twice.
    if (c.voice.mode == kModeSampleCut) {
      EXPECT_FALSE(frame_live);
    } else {
      EXPECT_GT(by_frame.loop_count, 2u);
    }
  }
}

// Mono voices as note start makes them for looped instruments such as the
// organs (no loop filter, an attack, the brightness shelf and the
// release-tail ring): the block path reads and shelves one channel for both,
// and must give the two-channel frame path's bits, states and ring.
TEST(BlockPath, MonoShelfAndRingVoicesEqualFrameByFrame) {
  auto i16 = std::make_shared<LoadedSample>();
  i16->left = SampleBuffer::from_i16(to_i16(sine(196.0, 48000.0, 9000, 0.6)), 1.0f / 32767.0f);
  i16->loop = std::make_pair(1500u, 8200u);
  i16->gain = 0.9f;
  auto f32 = mono_sample(sine(523.0, 44100.0, 8000));
  f32->loop = std::make_pair(700u, 7300u);
  // The crossfades the organs' sidecars ask for: equal power, and linear.
  auto equal_power = mono_sample(sine(349.0, 48000.0, 30000));
  equal_power->loop = std::make_pair(1200u, 6100u);
  equal_power->loop_crossfade = 2400u;
  equal_power->equal_power_crossfade = true;
  // A copy of the 16-bit sample with a 700-frame crossfade, which exercises the linear blend.
  auto linear = std::make_shared<LoadedSample>(*i16);
  linear->loop_crossfade = 700u;
  struct Case {
    const char* name;
    std::shared_ptr<LoadedSample> sample;
    float rate;
    float balance;
    double shelf_db;  // 0: no shelf
    bool ring;
    bool uneven_shelf_state;  // the shelf's channels hold different states
    bool released_in_crossfade = false;  // starts inside the crossfade with its loop let go
  };
  const Case cases[] = {
      {"16-bit, shelf and ring", i16, 1.0f, 0.0f, 6.0, true, false},
      {"float, cut shelf and ring, fast", f32, 1.83f, 0.0f, -7.5, true, false},
      {"balanced left", i16, 0.77f, -0.4f, 3.0, true, false},
      {"balanced right", f32, 1.12f, 0.25f, 3.0, true, false},
      {"ring alone", i16, 1.26f, 0.0f, 0.0, true, false},
      {"shelf alone", f32, 0.61f, 0.0f, 9.0, false, false},
      {"shelf channels apart", i16, 1.0f, 0.0f, 4.0, true, true},
      {"equal-power crossfade, shelf and ring", equal_power, 1.07f, 0.0f, 5.0, true, false},
      {"equal-power crossfade, balanced, ring alone", equal_power, 0.89f, 0.3f, 0.0, true, false},
      {"linear crossfade, cut shelf", linear, 1.21f, 0.0f, -6.0, true, false},
      {"released inside the crossfade", equal_power, 1.0f, 0.0f, 3.0, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Voice voice = sample_voice(c.sample, c.rate);
    voice.balance = c.balance;
    // A 96-frame attack runs in every case, as note start gives these voices.
    voice.attack.start(96.0f);
    voice.shelf_on = c.shelf_db != 0.0;
    // A shelf of 0 dB marks a case with no shelf at all.
    if (voice.shelf_on) voice.shelf = design_brightness_shelf(c.shelf_db, 48000.0);
    // Uneven shelf states make a one-channel shortcut wrong, so the block path must keep both
    // channels' states.
    if (c.uneven_shelf_state) voice.shelf.s1 = {0.01, -0.02};
    // The ring holds 7200 frames.
    if (c.ring) voice.tail_ring.data.assign(7200, 0.0f);
    if (c.released_in_crossfade) {
      voice.looped_once = true;
      voice.loop_released = true;
      // The loop starts at 1200 with a 2400-frame crossfade, so 1300.5 is 100.5 frames into the
      // crossfade. looped_once marks the wrap as already taken.
      voice.position = 1300.5;
    }
    Voice by_block = voice;
    Voice by_frame = voice;
    // 100 blocks of 256 give 25600 frames per case.
    constexpr std::size_t kBlock = 256, kFrames = 100 * kBlock;
    std::vector<float> block_out(2 * kFrames, 0.0f), frame_out(2 * kFrames, 0.0f);
    for (std::size_t at = 0; at < kFrames; at += kBlock) {
      render_sample_block(by_block, 48000.0f, kBlock, &block_out[2 * at]);
      for (std::size_t i = at; i < at + kBlock; ++i) {
        const SampleFrame f = render_sample_frame(by_frame, 48000.0f);
        frame_out[2 * i] = f.left;
        frame_out[2 * i + 1] = f.right;
      }
    }
    ASSERT_EQ(block_out, frame_out);
    EXPECT_EQ(by_block.position, by_frame.position);
    // Every case has wrapped by then, or started as already wrapped.
    EXPECT_TRUE(by_frame.looped_once);
    EXPECT_EQ(by_block.shelf.s1, by_frame.shelf.s1);
    EXPECT_EQ(by_block.shelf.s2, by_frame.shelf.s2);
    // Ring contents, write index and fill count must match, since a later release tail reads them.
    EXPECT_EQ(by_block.tail_ring.data, by_frame.tail_ring.data);
    EXPECT_EQ(by_block.tail_ring.write, by_frame.tail_ring.write);
    EXPECT_EQ(by_block.tail_ring.filled, by_frame.tail_ring.filled);
  }
}

// Two steady mono voices with a shelf or a ring rendered side by side give
// the bits of rendering one after the other, into one stream or two; any
// other pair is refused and left untouched.
TEST(BlockPath, PairedMonoVoicesEqualOneAfterTheOther) {
  // Loops of nearly 30000 frames keep the voices steady, with no wrap inside the 40 blocks.
  auto i16 = std::make_shared<LoadedSample>();
  i16->left = SampleBuffer::from_i16(to_i16(sine(196.0, 48000.0, 30000, 0.6)), 1.0f / 32767.0f);
  i16->loop = std::make_pair(1500u, 29000u);
  auto f32 = mono_sample(sine(523.0, 48000.0, 30000));
  f32->loop = std::make_pair(700u, 29500u);
  auto f32_b = mono_sample(sine(311.0, 48000.0, 30000));
  f32_b->loop = std::make_pair(900u, 29200u);
  auto voice = [](std::shared_ptr<LoadedSample> s, float rate, double db, float balance) {
    Voice v = sample_voice(std::move(s), rate);
    // A start at 2.0 gives every read a full set of earlier neighbours.
    v.position = 2.0;
    v.shelf_on = true;
    v.shelf = design_brightness_shelf(db, 48000.0);
    v.balance = balance;
    v.tail_ring.data.assign(7200, 0.0f);
    return v;
  };
  struct Case {
    const char* name;
    Voice a, b;
    bool one_stream;
    bool pairs;
  };
  // Without a shelf but with a ring, the voice still has something to shape, so it still pairs.
  Voice no_shelf = voice(f32_b, 1.0f, 2.0, 0.0f);
  no_shelf.shelf_on = false;
  Voice plain = no_shelf;
  // With neither shelf nor ring, the voice has nothing to shape, and the pair is refused.
  plain.tail_ring = TailRing{};
  Voice stereo = voice(looping_stereo(220.0, 30000, 300), 1.0f, 3.0, 0.0f);
  const Case cases[] = {
      {"float pair, one stream", voice(f32, 1.0f, 5.0, 0.0f), voice(f32_b, 1.41f, -6.0, 0.3f), true, true},
      {"16-bit pair, two streams", voice(i16, 0.83f, 4.0, -0.2f), voice(i16, 1.19f, 8.0, 0.0f), false, true},
      {"one without a shelf", voice(f32, 1.0f, 5.0, 0.0f), no_shelf, true, true},
      {"one with nothing to shape", voice(f32, 1.0f, 5.0, 0.0f), plain, true, false},
      {"one stereo", voice(f32, 1.0f, 5.0, 0.0f), stereo, true, false},
      {"different storage", voice(f32, 1.0f, 5.0, 0.0f), voice(i16, 1.0f, 5.0, 0.0f), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    constexpr std::size_t kBlock = 256;
    Voice pa = c.a, pb = c.b, sa = c.a, sb = c.b;
    std::vector<float> paired(4 * kBlock * 40, 0.0f), single(4 * kBlock * 40, 0.0f);
    for (std::size_t block = 0; block < 40; ++block) {
      float* p0 = &paired[4 * kBlock * block];
      float* s0 = &single[4 * kBlock * block];
      // In one stream both voices write to the same buffer; otherwise the second voice writes to
      // the second half of the block.
      float* p1 = c.one_stream ? p0 : p0 + 2 * kBlock;
      float* s1 = c.one_stream ? s0 : s0 + 2 * kBlock;
      // Snapshot of pb taken before a possibly refused pair.
      const Voice before = pb;
      const bool rendered = render_sample_pair(pa, pb, 48000.0f, kBlock, p0, p1);
      ASSERT_EQ(rendered, c.pairs);
      // After a refusal, each voice is rendered alone, so the paired and single outputs still
      // compare.
      if (!rendered) {
        EXPECT_EQ(pb.position, before.position);  // nothing rendered
        render_sample_block(pa, 48000.0f, kBlock, p0);
        render_sample_block(pb, 48000.0f, kBlock, p1);
      }
      render_sample_block(sa, 48000.0f, kBlock, s0);
      render_sample_block(sb, 48000.0f, kBlock, s1);
    }
    ASSERT_EQ(paired, single);
    EXPECT_EQ(pa.position, sa.position);
    EXPECT_EQ(pb.position, sb.position);
    EXPECT_EQ(pa.shelf.s1, sa.shelf.s1);
    EXPECT_EQ(pb.shelf.s2, sb.shelf.s2);
    EXPECT_EQ(pa.tail_ring.data, sa.tail_ring.data);
    EXPECT_EQ(pb.tail_ring.data, sb.tail_ring.data);
    EXPECT_EQ(pb.tail_ring.filled, sb.tail_ring.filled);
  }
}

// Up to four steady mono voices rendered a voice to a vector lane give the
// bits of rendering them one after the other, into one stream or several,
// through blocks whose pieces do not fill whole vectors, with the lanes on
// each instruction set the processor has; the group takes the first voices
// that qualify (at least two) and leaves the rest untouched.
TEST(BlockPath, GroupedMonoVoicesEqualOneAfterTheOther) {
  auto i16 = std::make_shared<LoadedSample>();
  i16->left = SampleBuffer::from_i16(to_i16(sine(196.0, 48000.0, 30000, 0.6)), 1.0f / 32767.0f);
  i16->loop = std::make_pair(1500u, 29000u);
  i16->gain = 0.9f;
  auto i16_b = std::make_shared<LoadedSample>();
  i16_b->left = SampleBuffer::from_i16(to_i16(sine(247.0, 44100.0, 30000, 0.4)), 1.0f / 32767.0f);
  i16_b->loop = std::make_pair(1100u, 29100u);
  auto f32 = mono_sample(sine(523.0, 48000.0, 30000));
  f32->loop = std::make_pair(700u, 29500u);
  auto f32_b = mono_sample(sine(311.0, 48000.0, 30000));
  f32_b->loop = std::make_pair(900u, 29200u);
  // Voices are built with position 2.0 by default. Some cases give other start positions, so the
  // lanes read at different fractional offsets.
  auto voice = [](std::shared_ptr<LoadedSample> s, float rate, double db, float balance, double position = 2.0) {
    Voice v = sample_voice(std::move(s), rate);
    v.position = position;
    v.shelf_on = db != 0.0;
    if (v.shelf_on) v.shelf = design_brightness_shelf(db, 48000.0);
    v.balance = balance;
    v.tail_ring.data.assign(7200, 0.0f);
    return v;
  };
  // The shelf is designed but switched off. Its coefficients sit in the lane and must have no
  // effect.
  auto unshelved = [](Voice v) {
    v.shelf_on = false;  // the designed filter must not reach the output
    return v;
  };
  Voice plain = voice(f32_b, 1.0f, 0.0, 0.0f);
  plain.tail_ring = TailRing{};
  Voice stereo = voice(looping_stereo(220.0, 30000, 300), 1.0f, 3.0, 0.0f);
  struct Case {
    const char* name;
    std::vector<Voice> voices;  // in list order; `order` may name one twice
    std::vector<std::size_t> order;
    std::vector<std::size_t> streams;
    // The number of leading voices the group is expected to take; 0 means the call must render
    // nothing.
    std::size_t together;
  };
  const Case cases[] = {
      {"four float voices, one stream",
       {voice(f32, 1.0f, 5.0, 0.0f), voice(f32_b, 1.41f, -6.0, 0.3f), voice(f32, 0.73f, 12.0, -0.6f, 17.25),
        voice(f32_b, 1.12f, -2.0, 0.0f, 611.5)},
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       4},
      {"four 16-bit voices over three streams",
       {voice(i16, 0.83f, 4.0, -0.2f), voice(i16_b, 1.19f, 8.0, 0.0f), voice(i16, 1.0f, -9.0, 0.1f, 3.5),
        voice(i16_b, 0.5f, 2.5, 0.0f)},
       {0, 1, 2, 3},
       {0, 2, 1, 0},
       4},
      {"three voices and a spare lane",
       {voice(f32, 1.26f, 5.0, 0.0f), voice(f32_b, 0.9f, -4.0, 0.0f), voice(f32, 1.05f, 7.0, 0.45f)},
       {0, 1, 2},
       {0, 1, 0},
       3},
      {"rings without shelves",
       {voice(i16, 1.0f, 0.0, 0.0f), voice(i16_b, 1.3f, 0.0, -0.3f), voice(i16, 0.66f, 0.0, 0.0f),
        voice(i16_b, 1.09f, 0.0, 0.2f)},
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       4},
      {"shelves in some lanes, designed but off in the others",
       {unshelved(voice(f32, 1.0f, 7.0, 0.0f)), voice(f32_b, 1.17f, 6.0, 0.0f),
        unshelved(voice(f32, 0.8f, -5.0, -0.1f)), voice(f32_b, 1.33f, -3.0, 0.0f)},
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       4},
      {"a plain third voice stops the group at two",
       {voice(f32, 1.0f, 5.0, 0.0f), voice(f32_b, 1.2f, 3.0, 0.0f), plain, voice(f32, 0.9f, 2.0, 0.0f)},
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       2},
      {"a stereo fourth voice stops the group at three",
       {voice(f32, 1.0f, 5.0, 0.0f), voice(f32_b, 1.2f, 3.0, 0.0f), voice(f32, 0.9f, 2.0, 0.0f), stereo},
       {0, 1, 2, 3},
       {0, 0, 0, 0},
       3},
      {"a voice named twice stops the group at two",
       {voice(f32, 1.0f, 5.0, 0.0f), voice(f32_b, 1.2f, 3.0, 0.0f)},
       {0, 1, 0},
       {0, 0, 0},
       2},
      {"different storage second: no group",
       {voice(f32, 1.0f, 5.0, 0.0f), voice(i16, 1.0f, 5.0, 0.0f), voice(f32, 1.1f, 5.0, 0.0f)},
       {0, 1, 2},
       {0, 0, 0},
       0},
  };
  // 250 and 61 frames leave remainders for both 4-float SSE2 and 8-float AVX vectors.
  constexpr std::size_t kSizes[] = {256, 250, 61};
  // Each block's buffer holds three streams of up to 256 stereo frames.
  constexpr std::size_t kBlocks = 30, kMost = 256;
  // The current width is saved so it can be restored when the test ends.
  const LaneWidth widest = lane_width();
  // SSE2 is always tested. AVX is added only when lane_width_available reports it.
  std::vector<LaneWidth> widths{LaneWidth::Sse2};
  if (lane_width_available(LaneWidth::Avx)) widths.push_back(LaneWidth::Avx);
  for (const LaneWidth width : widths) {
    set_lane_width(width);
    ASSERT_EQ(lane_width(), width);
    SCOPED_TRACE(width == LaneWidth::Avx ? "AVX lanes" : "SSE2 lanes");
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<Voice> grouped = c.voices, single = c.voices;
      std::vector<float> grouped_out(3 * 2 * kMost * kBlocks, 0.0f), single_out(grouped_out.size(), 0.0f);
      for (std::size_t block = 0; block < kBlocks; ++block) {
        const std::size_t frames = kSizes[block % 3];
        // Stream k of a block starts at (3·block + k)·2·256 floats.
        auto stream = [&](std::vector<float>& out, std::size_t k) { return &out[(3 * block + k) * 2 * kMost]; };
        std::vector<Voice*> voices;
        std::vector<float*> outs;
        for (std::size_t j = 0; j < c.order.size(); ++j) {
          voices.push_back(&grouped[c.order[j]]);
          outs.push_back(stream(grouped_out, c.streams[j]));
        }
        // A copy of every voice before the call, used to show that a refused group touched
        // nothing.
        const std::vector<Voice> before = grouped;
        const std::size_t together = render_sample_group(voices, 48000.0f, frames, outs);
        ASSERT_EQ(together, c.together);
        // Voices past the group are rendered singly so that the totals still match. When nothing
        // was grouped, each voice must still be where it started.
        for (std::size_t j = together; j < c.order.size(); ++j) {
          if (together == 0) {
            EXPECT_EQ(voices[j]->position, before[c.order[j]].position);  // nothing rendered
          }
          render_sample_block(*voices[j], 48000.0f, frames, outs[j]);
        }
        // The reference renders each named entry in turn, including a voice named twice.
        for (std::size_t j = 0; j < c.order.size(); ++j) {
          render_sample_block(single[c.order[j]], 48000.0f, frames, stream(single_out, c.streams[j]));
        }
      }
      ASSERT_EQ(grouped_out, single_out);
      for (std::size_t k = 0; k < c.voices.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(grouped[k].position, single[k].position);
        EXPECT_EQ(grouped[k].shelf.s1, single[k].shelf.s1);
        EXPECT_EQ(grouped[k].shelf.s2, single[k].shelf.s2);
        EXPECT_EQ(grouped[k].tail_ring.data, single[k].tail_ring.data);
        EXPECT_EQ(grouped[k].tail_ring.write, single[k].tail_ring.write);
        EXPECT_EQ(grouped[k].tail_ring.filled, single[k].tail_ring.filled);
      }
    }
  }
  // Restores the widest lane width found at the start, so later tests run as before.
  set_lane_width(widest);
}

// Collects events through a plain function pointer into a static vector, since the sink takes no
// context.
struct DiagCapture {
  static inline std::vector<SampleEndEvent> events;
  static void sink(const SampleEndEvent& e) { events.push_back(e); }
};

TEST(SampleEnd, AudibleEndsAreReportedButFinishedFadesAreNot) {
  DiagCapture::events.clear();
  // The sink is installed for both blocks below and removed at the end of the test.
  install_audio_diag_sink(&DiagCapture::sink);
  {
    // Read at 97.5, the next step passes the end while the value is still 0.5.
    Voice v = sample_voice(constant_sample(100, 0.5f), 2.5f);
    // The note and group set here are checked in the reported event.
    v.note = 64;
    v.group = 1;
    int live = 0;
    while (render_sample_frame(v, 48000.0f).live) ++live;
    // Positions advance 2.5 per frame; 39 frames count as live before the read runs off the end.
    EXPECT_EQ(live, 39);
    ASSERT_EQ(DiagCapture::events.size(), 1u);
    EXPECT_EQ(DiagCapture::events[0].midi, 64);
    EXPECT_EQ(DiagCapture::events[0].group, 1);
    // The event records the still-audible value that was cut off at the end.
    EXPECT_FLOAT_EQ(DiagCapture::events[0].discarded_l, 0.5f);
    // The end came without a finished fade.
    EXPECT_FALSE(DiagCapture::events[0].fade_done);
  }
  {
    // A cut voice fades over 2 ms from its cut position and ends silently.
    Voice v = sample_voice(constant_sample(48000, 0.5f));
    // A cut voice plays up to its cut position and then fades.
    v.mode = kModeSampleCut;
    v.cut_position = 1000.0;
    std::vector<float> out;
    SampleFrame f;
    while ((f = render_sample_frame(v, 48000.0f)).live) out.push_back(f.left);
    // 1000 frames play at full level, then 95 frames of the 96-frame, 2 ms fade.
    ASSERT_EQ(out.size(), 1000u + 95u);
    EXPECT_FLOAT_EQ(out[1000], 0.5f);
    // The fade steps down by 1/96 per frame: 95/96 on its second frame.
    EXPECT_NEAR(out[1001], 0.5f * 95.0f / 96.0f, 1e-6f);
    // The last live frame keeps 2/96 of the level.
    EXPECT_NEAR(out[1094], 0.5f * 2.0f / 96.0f, 1e-6f);
    // The count is still one from the first case: an ending after a finished fade is not reported.
    EXPECT_EQ(DiagCapture::events.size(), 1u);
  }
  install_audio_diag_sink(nullptr);
}

TEST(Gains, RampsBalanceShelfAndHistory) {
  Voice v = sample_voice(constant_sample(1000, 0.5f));
  v.gain = 0.5f;
  // The attack ramps linearly over 4 frames: 0, 1/4, 1/2, 3/4, then full.
  v.attack.start(4.0f);
  // With the balance toward the right, the left channel is halved (0.5 → 0.25 at full level here).
  v.balance = 0.5f;
  v.tail_ring.data.assign(8, 0.0f);
  std::vector<SampleFrame> frames;
  for (int i = 0; i < 10; ++i) frames.push_back(render_sample_frame(v, 48000.0f));
  EXPECT_FLOAT_EQ(frames[0].right, 0.0f);             // fade-in starts from silence
  // The sample value 0.5 times the voice gain 0.5 gives 0.25, and halfway through the ramp that is
  // 0.125.
  EXPECT_FLOAT_EQ(frames[2].right, 0.25f * 0.5f);     // halfway
  EXPECT_FLOAT_EQ(frames[5].right, 0.25f);
  EXPECT_FLOAT_EQ(frames[5].left, 0.25f * 0.5f);      // balance right halves the left
  // Ten frames have filled all 8 slots of the ring.
  EXPECT_EQ(v.tail_ring.filled, 8u);
  // The ring stores the mean of both channels: (0.125 + 0.25)/2 = 0.1875.
  EXPECT_FLOAT_EQ(v.tail_ring.history().back(), (0.125f + 0.25f) / 2.0f);

  Voice boosted = sample_voice(constant_sample(1000, 0.5f));
  // The gain ramp starts at 2x and falls to 1x over two frames: 0.5·2 = 1.0, 0.5·1.5 = 0.75, then
  // 0.5.
  boosted.gain_ramp.start(2.0f);
  EXPECT_FLOAT_EQ(render_sample_frame(boosted, 48000.0f).left, 1.0f);  // 2x at the start
  EXPECT_FLOAT_EQ(render_sample_frame(boosted, 48000.0f).left, 0.75f);
  EXPECT_FLOAT_EQ(render_sample_frame(boosted, 48000.0f).left, 0.5f);

  // A +6 dB shelf leaves DC alone and lifts a high tone.
  auto high = mono_sample(sine(12000.0, 48000.0, 9600));
  Voice bright = sample_voice(high);
  bright.shelf_on = true;
  bright.shelf = design_brightness_shelf(6.0, 48000.0);
  float peak = 0.0f;
  for (int i = 0; i < 9000; ++i) {
    const float y = render_sample_frame(bright, 48000.0f).left;
    // The first 4800 frames, 0.1 s, are skipped so the filter's start-up does not count.
    if (i > 4800) peak = std::max(peak, std::fabs(y));
  }
  // +6 dB is a factor of about 1.995, so a 0.5 peak should rise to about 0.998.
  EXPECT_NEAR(peak, 0.5f * std::pow(10.0f, 6.0f / 20.0f), 0.03f);
}

}  // namespace
}  // namespace quiravo::voice_manager
