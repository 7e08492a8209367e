// The instrument chain over the effects record: bypassed stages, both orders of
// the post_fx switch seen by a recording amp model, the output guard and its
// clip bits, the recovery after a non-finite block (from the model through the
// guard, or from the reverb after it) that leaves the next block clean, the
// "gain" words, re-timing, and allocation-free processing with every stage on.
#include "quiravo-fx/src/chain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "fx_test_util.h"
#include "support/alloc_counter.h"
#include "test_models.h"

namespace {

namespace ch = quiravo::fx::chain;
namespace ir = quiravo::fx::ir_reverb;

// Records every input sample it sees into storage sized up front.
class RecordingModel : public quiravo::fx::nam_inference::NamModel {
 public:
  // The vector is borrowed, not owned, so it must outlive the model. Its size, fixed before
  // processing, caps how many samples are recorded, so process never grows it.
  explicit RecordingModel(std::vector<float>* seen) : seen_(seen) {}
  // Output is a copy of the input, so the model adds nothing to the chain's sound. Once count_
  // reaches the vector's size, later samples are still passed through but no longer recorded.
  void process(std::span<const float> in, std::span<float> out) noexcept override {
    for (std::size_t i = 0; i < in.size(); ++i) {
      if (count_ < seen_->size()) (*seen_)[count_++] = in[i];
      out[i] = in[i];
    }
  }
  // Both hooks do nothing, so a reset keeps the recorded samples and the write position.
  void prewarm(std::size_t) noexcept override {}
  void reset() noexcept override {}

 private:
  std::vector<float>* seen_;
  // Next write index into *seen_. It also counts the samples recorded so far and never passes the
  // vector's size.
  std::size_t count_ = 0;
};

std::unique_ptr<ch::FxEffects> make_effects() { return std::make_unique<ch::FxEffects>(); }

// Bypasses each of the kStageCount stages, so a test can switch back on only the stages it checks.
void bypass_all(ch::FxEffects& fx) {
  for (std::size_t s = 0; s < quiravo::fx::kStageCount; ++s) ch::fx_set_bypass(fx, s, true);
}

// Anything fx_set_param hands back in `retired` is destroyed when this helper returns. The result
// tells whether the module and word were accepted.
bool set(ch::FxEffects& fx, std::string_view module, std::string_view word, float value) {
  ch::FxRetired retired;
  return ch::fx_set_param(fx, module, word, value, retired);
}

void install_model(ch::FxEffects& fx, quiravo::fx::nam::NamModelPtr model) {
  (void)ch::fx_install_nam(fx, std::move(model), 1.0f, 1.0f);
  fx.nam.fade_pos = fx.nam.fade_len;  // no fade-in: the tests look at the model alone
}

// Begins a load to get the slot's generation, size and rate, prepares the same response for both
// channels against that ticket, and installs it. A failed ASSERT here returns from this helper
// only, so the calling test carries on.
void load_reverb_ir(ch::FxEffects& fx, std::vector<float> response) {
  auto ticket = quiravo::fx::reverb_slot::reverb_slot_begin_load(fx.reverb);
  ASSERT_TRUE(ticket.has_value());
  auto [l, r] = ir::make_ir_channel_pair(response, response);
  auto prepared = ir::ir_reverb_prepare_ir(l, r, ticket->generation, ticket->size, ticket->sample_rate);
  ASSERT_TRUE(prepared.ok());
  quiravo::fx::reverb_slot::reverb_slot_install_ir(fx.reverb, *prepared);
}

// A 6 dB input gain scales by 10^(6/20), about 1.995. The -12 dB words set on out_0 and on later
// stages leave the output unchanged while those stages are bypassed.
TEST(FxChain, WithEveryStageBypassedOnlyTheFirstInputGainActs) {
  auto fx = make_effects();
  bypass_all(*fx);
  ASSERT_TRUE(set(*fx, "gain", "in_0", 6.0f));
  for (const char* w : {"out_0", "in_1", "in_3", "in_7", "out_7"}) ASSERT_TRUE(set(*fx, "gain", w, -12.0f));
  const std::vector<float> x = fx_test::stereo_noise(512, 0.5);
  std::vector<float> y = x;
  ch::process_fx_chain(*fx, y);
  const float g = std::pow(10.0f, 6.0f / 20.0f);
  for (std::size_t i = 0; i < y.size(); ++i) ASSERT_FLOAT_EQ(y[i], x[i] * g);
  // Stage 0's first meter reads a level while its second stays at zero, and stages 1 to 7 show
  // nothing.
  EXPECT_GT(fx->stages[0].peak_meter[0], 0.0f);
  EXPECT_EQ(fx->stages[0].peak_meter[1], 0.0f);
  for (std::size_t s = 1; s < 8; ++s) EXPECT_EQ(fx->stages[s].peak_meter[0], 0.0f) << s;
}

// The reverb holds a one-tap unit response at full wetness, so its output is the impulse moved by
// the predelay alone. The default rate is 48000 Hz, since a response prepared for 48000 Hz
// installs without re-timing, so 960 frames is 20 ms. The index checks treat the model as seeing
// one value per frame.
TEST(FxChain, PostFxMovesTheSpaceStagesBeforeTheAmpModel) {
  for (bool post_fx : {false, true}) {
    auto fx = make_effects();
    bypass_all(*fx);
    std::vector<float> seen(2048, 0.0f);
    install_model(*fx, std::make_unique<RecordingModel>(&seen));
    load_reverb_ir(*fx, {1.0f});
    ASSERT_TRUE(set(*fx, "reverb", "wetness", 1.0f));  // only the wet signal: the predelayed input
    ASSERT_TRUE(set(*fx, "nam", "post_fx", post_fx ? 1.0f : 0.0f));
    EXPECT_EQ(fx->post_fx, post_fx);
    ch::fx_set_bypass(*fx, ch::kNam, false);
    ch::fx_set_bypass(*fx, ch::kReverb, false);
    std::vector<float> block(2 * 2048, 0.0f);
    // A 0.5 impulse in both channels of the first frame.
    block[0] = block[1] = 0.5f;
    ch::process_fx_chain(*fx, block);
    // The model sees the impulse at once, or 960 predelay frames later through the reverb.
    const std::size_t at = post_fx ? 960 : 0;
    // The expected index must carry the impulse, and every earlier index must be exactly zero.
    // With post_fx on, indexes after 960 are not checked.
    for (std::size_t i = 0; i < seen.size(); ++i) {
      if (i == at) {
        EXPECT_GT(std::fabs(seen[i]), 0.05f) << post_fx;
      } else if (!post_fx || i < 960) {
        ASSERT_EQ(seen[i], 0.0f) << post_fx << " " << i;
      }
    }
  }
}

// The expected values fit a fold of 4 - exp(-(|x| - 4)) with the sign kept. An excess of 6 gives
// 3.9975, and 4.01 (excess 0.01) gives 4 - 0.99005 = 3.00995. Exactly 4 in magnitude passes
// unchanged. NaN and infinity become 0 and report non_finite, not folded.
TEST(FxChain, OutputGuardFoldsRunawaySamplesAndZeroesNonFiniteOnes) {
  struct Case {
    float in;
    float out;
    bool folded;
    bool non_finite;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<Case> cases = {{10.0f, 4.0f - std::exp(-6.0f), true, false},
                                   {4.01f, 3.00995f, true, false},
                                   {-10.0f, -(4.0f - std::exp(-6.0f)), true, false},
                                   {3.9f, 3.9f, false, false},
                                   {-4.0f, -4.0f, false, false},
                                   {nan, 0.0f, false, true},
                                   {-inf, 0.0f, false, true}};
  for (const Case& c : cases) {
    // One stereo frame: the tested value and a silent right channel.
    std::vector<float> b{c.in, 0.0f};
    const ch::GuardResult r = ch::output_guard(b);
    EXPECT_NEAR(b[0], c.out, 1e-5) << c.in;
    EXPECT_EQ(r.folded, c.folded) << c.in;
    EXPECT_EQ(r.non_finite, c.non_finite) << c.in;
  }
  EXPECT_NEAR(4.0f - std::exp(-6.0f), 3.9975f, 1e-4);

  // In the chain: a model that runs away sets the amp-model clip bit.
  auto fx = make_effects();
  bypass_all(*fx);
  ch::fx_set_bypass(*fx, ch::kNam, false);
  // A gain of 20 turns 0.5 into 10, which the guard folds to about 3.9975. The whole mask is
  // compared, so the amp-model bit is the only clip bit set.
  install_model(*fx, std::make_unique<fx_test::GainModel>(20.0f));
  std::vector<float> block(2 * 64, 0.0f);
  block[0] = block[1] = 0.5f;
  ch::process_fx_chain(*fx, block);
  EXPECT_NEAR(block[0], 3.9975f, 1e-4);
  EXPECT_EQ(fx->clip_flags, 1u << ch::kNam);
}

// No stage is bypassed here. Warming with 4800 frames lets the delay stage's second meter read a
// level before the model is armed.
TEST(FxChain, ANanFromTheModelSilencesOneBlockAndResetsEveryUnit) {
  auto fx = make_effects();
  fx_test::ModelCalls calls;
  auto model = std::make_unique<fx_test::NanModel>(&calls);
  // The raw pointer is kept before ownership moves into the chain, so the test can still arm the
  // model. It stays valid only while fx holds the model.
  fx_test::NanModel* raw = model.get();
  install_model(*fx, std::move(model));
  ASSERT_TRUE(set(*fx, "delay", "dry_wet", 0.5f));
  std::vector<float> warm = fx_test::stereo_noise(4800, 0.3);
  ch::process_fx_chain(*fx, warm);
  EXPECT_GT(fx->stages[ch::kDelay].peak_meter[1], 0.0f);

  raw->arm();
  std::vector<float> block = fx_test::stereo_noise(256, 0.3, 5);
  ch::process_fx_chain(*fx, block);
  // The whole block is zeroed, not just the samples the model made non-finite.
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
  EXPECT_EQ(calls.resets, 1);
  EXPECT_EQ(fx->clip_flags & (1u << ch::kNam), 0u);  // a replaced NaN is no clip
  // The second meter of each of the first 8 stages is cleared as well.
  for (std::size_t s = 0; s < 8; ++s) EXPECT_EQ(fx->stages[s].peak_meter[1], 0.0f) << s;

  // The delay's tail is gone, and the next block is clean.
  std::vector<float> next = fx_test::stereo_noise(256, 0.3, 9);
  ch::process_fx_chain(*fx, next);
  EXPECT_TRUE(fx_test::all_finite(next));
  EXPECT_GT(fx_test::peak_abs(next), 0.01);
}

// Only the reverb is on, and a NaN is planted in the left channel of frame 5. The 20 later blocks
// span 5120 frames, inside the span the long response would still carry the NaN, so finite output
// shows the reverb's state was cleared.
TEST(FxChain, ANanFromTheReverbAfterTheGuardsResetsTheChain) {
  auto fx = make_effects();
  bypass_all(*fx);
  ch::fx_set_bypass(*fx, ch::kReverb, false);
  load_reverb_ir(*fx, fx_test::stereo_noise(5000, 0.1));  // a long response keeps a NaN for 10000 frames
  ASSERT_TRUE(set(*fx, "reverb", "wetness", 1.0f));
  std::vector<float> block = fx_test::stereo_noise(256, 0.3);
  block[10] = std::numeric_limits<float>::quiet_NaN();
  ch::process_fx_chain(*fx, block);
  EXPECT_EQ(fx_test::peak_abs(block), 0.0);
  for (int i = 0; i < 20; ++i) {
    std::vector<float> next = fx_test::stereo_noise(256, 0.3, 40 + i);
    ch::process_fx_chain(*fx, next);
    ASSERT_TRUE(fx_test::all_finite(next)) << i;
  }
}

// The cases share one record and read the requested linear factor. Boosts and cuts clamp to ±24
// dB: 30 dB becomes 24 dB. Stage 10's output stays at unity for -6 dB. Stage 11 keeps a -6 dB cut
// but holds a +6 dB boost at unity.
TEST(FxChain, GainWordsAndStageIndexes) {
  auto fx = make_effects();
  struct Case {
    const char* word;
    float db;
    std::size_t stage;
    bool in;
    float expect;
  };
  const std::vector<Case> cases = {{"in_3", 30.0f, 3, true, std::pow(10.0f, 24.0f / 20.0f)},
                                   {"in_11", -6.0f, 11, true, std::pow(10.0f, -6.0f / 20.0f)},
                                   {"out_9", -30.0f, 9, false, std::pow(10.0f, -24.0f / 20.0f)},
                                   {"out_10", -6.0f, 10, false, 1.0f},
                                   {"out_11", 6.0f, 11, false, 1.0f},
                                   {"out_11", -6.0f, 11, false, std::pow(10.0f, -6.0f / 20.0f)}};
  for (const Case& c : cases) {
    ASSERT_TRUE(set(*fx, "gain", c.word, c.db));
    const auto& rec = fx->stages[c.stage];
    EXPECT_FLOAT_EQ(c.in ? rec.in_gain_req : rec.out_gain_req, c.expect) << c.word;
  }
  EXPECT_TRUE(set(*fx, "gain", "in_12", 3.0f));  // known word, stage out of range: ignored
  // A stage suffix that is not a number is refused. So is an unknown module, and a known module
  // with an unknown word.
  EXPECT_FALSE(set(*fx, "gain", "in_x", 3.0f));
  EXPECT_FALSE(set(*fx, "plate", "size", 1.0f));
  EXPECT_FALSE(set(*fx, "nam", "size", 1.0f));
  EXPECT_EQ(ch::fx_stage_index("limiter"), 11u);
  EXPECT_EQ(ch::fx_stage_index("ir"), 4u);
  EXPECT_FALSE(ch::fx_stage_index("gain").has_value());
}

// Worked against 96000 Hz: a 192000-frame hold is 2 s and a 1440-frame ramp is 15 ms. The OTT dry
// line holds 2 × 960 values plus 4, with a 960-step fade. The ramps are 9600 and 48000 frames, and
// the loudness ring holds 288000 values, three times the new rate.
TEST(FxChain, RetimingMovesEveryUnitToTheRate) {
  auto fx = make_effects();
  auto path = quiravo::fx::cabinet_ir::cabinet_ir_prepare({1.0f, 0.5f}, {1.0f, 0.5f}, 48000.0f);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(quiravo::fx::cabinet_ir::cabinet_ir_install(fx->cabinet, *path));
  quiravo::fx::stage::start_gain_capture(fx->stages[ch::kDelay]);
  fx->stages[ch::kOtt].peak_meter = {0.5f, 0.5f};
  // The cabinet's two-tap response was prepared for 48000 Hz and is moved, not refused, by
  // re-timing.
  auto retired = ch::fx_retime(*fx, 96000.0f);
  EXPECT_FALSE(fx->stages[ch::kDelay].gain_capture.capturing);
  EXPECT_EQ(fx->stages[ch::kOtt].peak_meter[1], 0.0f);
  EXPECT_EQ(fx->stages[ch::kOtt].level.hold_len, 192000u);
  EXPECT_EQ(fx->stages[ch::kOtt].out_gain.ramp_len, 1440u);
  EXPECT_EQ(fx->ott_dry.size(), 2 * 960u + 4);
  EXPECT_FLOAT_EQ(fx->ott_fade_step, 1.0f / 960.0f);
  EXPECT_EQ(fx->ott_wet, 1.0f);
  ASSERT_TRUE(retired.ok());
  EXPECT_EQ(fx->chain_sample_rate, 96000.0f);
  EXPECT_EQ(fx->timing.capture_ramp_len, 9600u);
  EXPECT_EQ(fx->timing.match_ramp_len, 48000u);
  EXPECT_EQ(fx->cabinet.conv.engine.partitions, 1u);  // the cabinet now runs its FFT path
  EXPECT_EQ(retired->cabinet.taps_l.size(), 2u);     // its direct path leaves with the caller
  EXPECT_EQ(fx->reverb.sample_rate, 96000.0f);
  EXPECT_EQ(fx->nam.sample_rate, 96000.0f);
  EXPECT_EQ(fx->lufs.ring.size(), 288000u);
}

// No stage is bypassed. Two models are installed back to back so the chain is crossfading, and a
// loudness match and a gain capture are running. The counter is created after all of this setup,
// so only processing, bypass and reset are counted.
TEST(FxChain, ProcessingWithEveryStageOnAllocatesNothing) {
  auto fx = make_effects();
  load_reverb_ir(*fx, fx_test::stereo_noise(48000, 0.05));
  auto path = quiravo::fx::cabinet_ir::cabinet_ir_prepare(fx_test::stereo_noise(1024, 0.05),
                                                          fx_test::stereo_noise(1024, 0.05, 3), 48000.0f);
  ASSERT_TRUE(path.ok());
  ASSERT_TRUE(quiravo::fx::cabinet_ir::cabinet_ir_install(fx->cabinet, *path));
  (void)ch::fx_install_nam(*fx, std::make_unique<fx_test::DelayModel>(8), 1.0f, 1.0f);
  (void)ch::fx_install_nam(*fx, std::make_unique<fx_test::DelayModel>(16), 1.0f, 1.0f);  // crossfading
  ASSERT_TRUE(set(*fx, "reverb", "wetness", 0.5f));
  quiravo::fx::stage::start_loudness_match(fx->stages[ch::kFilter], ch::kFilter, false);
  quiravo::fx::stage::start_gain_capture(fx->stages[ch::kComp]);
  std::vector<float> block = fx_test::stereo_noise(6000, 0.3);
  test_support::CountAllocations count;
  // Eleven 512-frame blocks cover 5632 of the 6000 frames; the full block then goes through in one
  // call.
  for (std::size_t at = 0; at + 512 <= block.size(); at += 512) ch::process_fx_chain(*fx, std::span(block).subspan(at, 512));
  ch::process_fx_chain(*fx, block);  // longer than the largest block
  ch::fx_set_bypass(*fx, ch::kReverb, true);
  ch::reset_fx_chain(*fx);
  EXPECT_EQ(count.counts().allocations, 0u);
  EXPECT_EQ(count.counts().frees, 0u);
}

// Every response and model is built before the counter starts. Whatever the commands hand back
// lands in objects declared outside the counted scope, so it is freed only after the counts are
// read.
TEST(FxChain, CommandsUnderTheLockNeitherAllocateNorFree) {
  auto fx = make_effects();
  load_reverb_ir(*fx, fx_test::stereo_noise(5000, 0.1));
  auto ticket = quiravo::fx::reverb_slot::reverb_slot_begin_load(fx->reverb);
  auto [l, r] = ir::make_ir_channel_pair(fx_test::stereo_noise(6000, 0.1), fx_test::stereo_noise(6000, 0.1, 3));
  auto prepared = ir::ir_reverb_prepare_ir(l, r, ticket->generation, 1.0f, 48000.0f);
  auto path = quiravo::fx::cabinet_ir::cabinet_ir_prepare(fx_test::stereo_noise(512, 0.1), fx_test::stereo_noise(512, 0.1),
                                                          48000.0f);
  ASSERT_TRUE(prepared.ok() && path.ok());
  auto first = std::make_unique<fx_test::GainModel>(1.0f);
  auto second = std::make_unique<fx_test::GainModel>(2.0f);
  ch::FxRetired a, b, c, d, e;
  quiravo::fx::cabinet_ir::CabinetPath cabinet_out;
  {
    test_support::CountAllocations count;
    // Install swaps the prepared object with the slot's current response. That is why `prepared`
    // later holds the earlier 5000-frame response.
    quiravo::fx::reverb_slot::reverb_slot_install_ir(fx->reverb, *prepared);
    EXPECT_TRUE(quiravo::fx::cabinet_ir::cabinet_ir_install(fx->cabinet, *path));
    cabinet_out = quiravo::fx::cabinet_ir::cabinet_ir_unload(fx->cabinet);
    a = ch::fx_install_nam(*fx, std::move(first), 1.0f, 1.0f);
    b = ch::fx_install_nam(*fx, std::move(second), 1.0f, 1.0f);
    c = ch::fx_unload_nam(*fx);
    EXPECT_TRUE(ch::fx_set_param(*fx, "reverb", "type_algo", 1.0f, d));
    EXPECT_TRUE(ch::fx_set_param(*fx, "reverb", "type_ir", 1.0f, e));
    EXPECT_TRUE(ch::fx_set_param(*fx, "limiter", "type_mastering2", 1.0f, e));
    EXPECT_TRUE(ch::fx_set_param(*fx, "comp", "type_digital", 1.0f, e));
    EXPECT_TRUE(ch::fx_set_param(*fx, "ott", "low_mid_freq", 300.0f, e));
    EXPECT_TRUE(ch::fx_set_param(*fx, "eq_parametric", "band_3_gain", 4.0f, e));
    EXPECT_TRUE(ch::fx_set_param(*fx, "gain", "out_4", -3.0f, e));
    ch::fx_set_bypass(*fx, ch::kReverb, true);
    EXPECT_EQ(count.counts().allocations, 0u);
    EXPECT_EQ(count.counts().frees, 0u);
  }
  // The replaced responses came back (stereo_noise gives two values a frame).
  EXPECT_EQ(prepared->ir_l.size(), 2 * 5000u);
  // Switching to the algorithmic reverb hands the installed 6000-frame response back through d.
  EXPECT_EQ(d.reverb_ir.ir_l.size(), 2 * 6000u);
  // c carries both models: the crossfade's outgoing model and the newer one.
  EXPECT_TRUE(c.models.first && c.models.second);
}

}  // namespace
