// The effects commands through the dispatcher: every parameter word with its
// clamp and model condition, the numbered gain and band words, the waking of an
// idle host, routes and stream gains with their errors, bypass with its capture
// and fade rules, capture, calibration and clip compensation, the polls with
// the lock held elsewhere, the meter answer, and the amp-model slot.
#include "command_fixture.h"

#include <cmath>
#include <bit>
#include <functional>

#include "audio_output/audio_engine.h"
#include "audio_output/fx_host.h"
#include "support/nam_fixtures.h"
#include "support/scratch.h"

namespace quiravo::testing {
namespace {

namespace ch = fx::chain;
using Fx = ch::FxEffects;

// Converts a linear amplitude to decibels so stored linear gains can be checked against dB
// figures; for example 0.5 gives about -6.02 and 1.0 gives 0.
float db(float linear) { return 20.0f * std::log10(linear); }

// Fixture that reaches the effects host through its shared lock and drives the dispatcher with
// fx_set_param words, reading back where each value landed.
class FxCommands : public CommandTest {
 protected:
  // The FxShared entry comes from the core's state registry; every helper below locks it afresh
  // for each access rather than keeping a guard.
  audio_output::FxShared& shared() { return core->states.get<audio_output::FxShared>(); }

  // Holds the host lock only while f runs and returns f's result. A dispatcher call made inside f
  // would find the lock taken and get a poll's fallback answer.
  template <class F>
  auto with_host(F f) {
    auto host = shared().lock();
    return f(*host);
  }
  // Returns any effects field as a double, so fields of different types (floats, bools, counts)
  // fit one table of rows.
  double read(const std::function<double(Fx&)>& field) {
    return with_host([&](audio_output::FxHost& h) { return field(h.effects); });
  }
  // Every parameter word, even an unknown or refused one, must answer ok with the text null. An
  // ASSERT failing here returns only from this helper, not from the calling test.
  void set(const std::string& module, const std::string& param, double value) {
    const Answer a = call("fx_set_param", {{"module", module}, {"param", param}, {"value", value}});
    ASSERT_TRUE(a.ok) << a.text;
    EXPECT_EQ(a.text, "null");
  }
  // The requested output gain of one stage, as a linear factor rather than dB.
  float out_gain(std::size_t stage) {
    return static_cast<float>(read([&](Fx& fx) { return fx.stages[stage].out_gain_req; }));
  }
};

// One fx_set_param word together with the field it should land in and the value expected after
// clamping, in the field's own units.
struct ParamRow {
  std::string setup;  // a word of the same module sent first ("" for none)
  std::string module;
  std::string param;
  double value;
  // Reads the stored value back from the live effects state.
  std::function<double(Fx&)> field;
  // For words taking dB this is the linear factor; for example +6 dB is stored as about 1.9953.
  double expected;
};

// Reads a member of the multiband compressor alternative through a pointer to member. std::get
// throws bad_variant_access when another model is active, so rows using this must run while that
// model is still selected.
double multi(Fx& fx, double fx::compressor::MultiModel::*m) {
  return std::get<fx::compressor::MultiModel>(fx.comp.model).*m;
}

TEST_F(FxCommands, EveryParameterWordStoresItsClampedValue) {
  namespace cp = fx::compressor;
  const auto vintage = [](Fx& fx) -> cp::VintageModel& { return std::get<cp::VintageModel>(fx.comp.model); };
  const auto digital = [](Fx& fx) -> cp::DigitalModel& { return std::get<cp::DigitalModel>(fx.comp.model); };
  const auto m2 = [](Fx& fx) -> fx::mastering::Mastering2State& {
    return std::get<fx::mastering::Mastering2State>(fx.mastering.state);
  };
  // 10^(6/20) ≈ 1.99526, the linear factor that a +6 dB word stores.
  const double db6 = std::pow(10.0, 6.0 / 20.0);
  // Examples of clamping: eq3 lo 2.0 clamps to 1.0; dual_input_db 30 stops at 24 dB, stored as
  // 10^(24/20) ≈ 15.849; nam input_gain -80 dB rises to -72 dB; centaur gain 0 rises to 0.1.
  // Switch-like words round: hpf_channel 1.49 becomes 1 and lpf_channel 1.5 becomes 2. The rows
  // with type_vintage and type_digital come after every multiband row, so multi() still finds its
  // model active.
  const std::vector<ParamRow> rows{
      {"", "eq3", "lo", 2.0, [](Fx& fx) { return fx.filter.eq3.lo; }, 1.0},
      {"", "eq3", "mid", -1.0, [](Fx& fx) { return fx.filter.eq3.mid; }, 0.0},
      {"", "eq3", "hi", 0.25, [](Fx& fx) { return fx.filter.eq3.hi; }, 0.25},
      {"", "xhighpass", "freq", 1.5, [](Fx& fx) { return fx.filter.xhighpass.freq; }, 1.0},
      {"", "ylowpass", "freq", 0.3, [](Fx& fx) { return fx.filter.ylowpass.freq; }, 0.3},
      {"", "comp", "fire_threshold", 1.7, [](Fx& fx) { return multi(fx, &cp::MultiModel::fire_threshold); }, 1.0},
      {"", "comp", "stone_attack", 0.25, [](Fx& fx) { return multi(fx, &cp::MultiModel::stone_attack); }, 0.25},
      {"", "comp", "dual_ratio", -3.0, [](Fx& fx) { return multi(fx, &cp::MultiModel::dual_ratio); }, 0.0},
      {"", "comp", "dual_crossover", 0.75, [](Fx& fx) { return multi(fx, &cp::MultiModel::dual_crossover); }, 0.75},
      {"", "comp", "dual_input_db", 30.0, [](Fx& fx) { return multi(fx, &cp::MultiModel::dual_input); },
       std::pow(10.0, 24.0 / 20.0)},
      {"", "comp", "dual_output_db", 6.0, [](Fx& fx) { return multi(fx, &cp::MultiModel::dual_output); }, db6},
      {"type_vintage", "comp", "vintage_input", 20.0, [&](Fx& fx) { return vintage(fx).vintage_input; }, 12.0},
      {"type_vintage", "comp", "vintage_output", -5.0, [&](Fx& fx) { return vintage(fx).vintage_output; }, -5.0},
      {"type_vintage", "comp", "vintage_speed", 0.5, [&](Fx& fx) { return vintage(fx).vintage_speed; }, 0.5},
      {"type_digital", "comp", "digital_threshold", -70.0, [&](Fx& fx) { return digital(fx).threshold_db; }, -60.0},
      {"type_digital", "comp", "digital_ratio", 2000.0, [&](Fx& fx) { return digital(fx).ratio; }, 1000.0},
      {"type_digital", "comp", "digital_knee", 30.0, [&](Fx& fx) { return digital(fx).knee_db; }, 20.0},
      {"type_digital", "comp", "digital_makeup", -20.0, [&](Fx& fx) { return digital(fx).makeup_db; }, -12.0},
      {"type_digital", "comp", "digital_attack", 20.0, [&](Fx& fx) { return digital(fx).attack_ms; }, 20.0},
      {"type_digital", "comp", "digital_release", 300.0, [&](Fx& fx) { return digital(fx).release_ms; }, 300.0},
      {"", "centaur", "gain", 0.0, [](Fx& fx) { return fx.centaur.centaur_gain; }, 0.1},
      {"", "nam", "input_gain", -80.0, [](Fx& fx) { return fx.nam.input_gain_req; }, std::pow(10.0, -72.0 / 20.0)},
      {"", "nam", "output_gain", 6.0, [](Fx& fx) { return fx.nam.output_gain_req; }, db6},
      {"", "nam", "post_fx", 0.6, [](Fx& fx) { return fx.post_fx ? 1.0 : 0.0; }, 1.0},
      {"", "chorus", "speed", 0.4, [](Fx& fx) { return fx.chorus.speed; }, 0.4},
      {"", "chorus", "depth", 3.0, [](Fx& fx) { return fx.chorus.depth; }, 1.0},
      {"", "chorus", "regen", 0.8, [](Fx& fx) { return fx.chorus.regen; }, 0.5},
      {"", "chorus", "output", 0.5, [](Fx& fx) { return fx.chorus.output; }, 0.5},
      {"", "chorus", "dry_wet", 0.7, [](Fx& fx) { return fx.chorus.dry_wet; }, 0.7},
      {"", "delay", "time", 0.3, [](Fx& fx) { return fx.delay.time; }, 0.3},
      {"", "delay", "feedback", 1.2, [](Fx& fx) { return fx.delay.feedback; }, 1.0},
      {"", "delay", "ping_pong", 0.51, [](Fx& fx) { return fx.delay.ping_pong ? 1.0 : 0.0; }, 1.0},
      {"", "reverb", "wetness", 0.4, [](Fx& fx) { return fx.reverb.wetness; }, 0.4},
      {"", "reverb", "tail_hi", 0.9, [](Fx& fx) { return fx.reverb.tail.hi; }, 0.9},
      {"type_algo", "reverb", "regen", 0.8, [](Fx& fx) { return fx.reverb.algo.regen; }, 0.5},
      {"", "eq_parametric", "hpf_freq", 80.0, [](Fx& fx) { return fx.eq.hpf_freq; }, 80.0},
      {"", "eq_parametric", "lpf_q", 2.0, [](Fx& fx) { return fx.eq.lpf_q; }, 2.0},
      {"", "eq_parametric", "hpf_mode", 0.5, [](Fx& fx) { return fx.eq.hpf_mode ? 1.0 : 0.0; }, 1.0},
      {"", "eq_parametric", "hpf_channel", 1.49, [](Fx& fx) { return fx.eq.hpf_channel; }, 1.0},
      {"", "eq_parametric", "lpf_channel", 1.5, [](Fx& fx) { return fx.eq.lpf_channel; }, 2.0},
      {"", "eq_parametric", "band_3_freq", 440.0, [](Fx& fx) { return fx.eq.band_params[3].freq; }, 440.0},
      {"", "eq_parametric", "band_11_q", 4.0, [](Fx& fx) { return fx.eq.band_params[11].q; }, 4.0},
      {"", "eq_parametric", "band_2_channel", 0.6, [](Fx& fx) { return fx.eq.band_channels[2]; }, 1.0},
      {"", "ott", "comp_threshold", -90.0, [](Fx& fx) { return fx.ott.bands[1].comp_threshold; }, -80.0},
      {"", "ott", "lift_ratio", 0.5, [](Fx& fx) { return fx.ott.bands[2].lift_ratio; }, 1.0},
      {"", "inflamer", "drive", 0.2, [](Fx& fx) { return fx.inflamer.drive; }, 0.5},
      {"type_mastering2", "limiter", "glue", 0.3, [&](Fx& fx) { return m2(fx).glue; }, 0.3},
      {"type_mastering2", "limiter", "skronk", 2.0, [&](Fx& fx) { return m2(fx).skronk; }, 1.0},
      {"type_mastering2", "limiter", "m2_drive", 3.0, [&](Fx& fx) { return m2(fx).m2_drive; }, 2.0},
      {"", "gain", "in_2", 6.0, [](Fx& fx) { return fx.stages[2].in_gain_req; }, db6},
      {"", "gain", "out_9", 30.0, [](Fx& fx) { return fx.stages[9].out_gain_req; }, 15.848932},
      {"", "gain", "out_11", 6.0, [](Fx& fx) { return fx.stages[11].out_gain_req; }, 1.0},
      {"", "gain", "out_10", -12.0, [](Fx& fx) { return fx.stages[10].out_gain_req; }, 1.0},
  };
  // Rows run in table order on one host, so each model switch stays in effect for the rows that
  // follow it.
  for (const ParamRow& row : rows) {
    SCOPED_TRACE(row.module + "/" + row.param);
    // The setup word, sent with 0, selects the model alternative that the row's accessor reads.
    if (!row.setup.empty()) set(row.module, row.setup, 0.0);
    set(row.module, row.param, row.value);
    // The tolerance is relative: 1e-5 × max(1, |expected|). For example a ratio of 1000 may be off
    // by 0.01, while a value of 0.3 may be off by 1e-5.
    EXPECT_NEAR(read(row.field), row.expected, 1e-5 * std::max(1.0, std::fabs(row.expected)));
  }
}

// 1e39 is beyond the float range: the value arrives as an infinity, which
// clamps to the end of the range it overshoots.
TEST_F(FxCommands, InfiniteValuesClampToTheEndsOfTheirRanges) {
  namespace cp = fx::compressor;
  const auto vintage = [](Fx& fx) -> cp::VintageModel& { return std::get<cp::VintageModel>(fx.comp.model); };
  const auto digital = [](Fx& fx) -> cp::DigitalModel& { return std::get<cp::DigitalModel>(fx.comp.model); };
  // Converts dB to a linear factor; lin(-24) ≈ 0.0631 and lin(24) ≈ 15.85.
  const auto lin = [](double db) { return std::pow(10.0, db / 20.0); };
  constexpr double kUp = 1e39;
  constexpr double kDown = -1e39;
  // The expected values are the ends of each range: digital_attack reaches 200 ms, band gain 24
  // dB, band q 20, ir_length 0.01, and a stage gain -24 dB or +24 dB as a factor.
  const std::vector<ParamRow> rows{
      {"", "eq3", "lo", kUp, [](Fx& fx) { return fx.filter.eq3.lo; }, 1.0},
      {"", "eq3", "mid", kDown, [](Fx& fx) { return fx.filter.eq3.mid; }, 0.0},
      {"", "xhighpass", "freq", kUp, [](Fx& fx) { return fx.filter.xhighpass.freq; }, 1.0},
      {"", "ylowpass", "freq", kDown, [](Fx& fx) { return fx.filter.ylowpass.freq; }, 0.0},
      {"", "comp", "fire_threshold", kUp, [](Fx& fx) { return multi(fx, &cp::MultiModel::fire_threshold); }, 1.0},
      {"", "comp", "dual_input_db", kDown, [](Fx& fx) { return multi(fx, &cp::MultiModel::dual_input); }, lin(-24)},
      {"type_vintage", "comp", "vintage_input", kUp, [&](Fx& fx) { return vintage(fx).vintage_input; }, 12.0},
      {"type_digital", "comp", "digital_ratio", kUp, [&](Fx& fx) { return digital(fx).ratio; }, 1000.0},
      {"type_digital", "comp", "digital_threshold", kDown, [&](Fx& fx) { return digital(fx).threshold_db; }, -60.0},
      {"type_digital", "comp", "digital_attack", kUp, [&](Fx& fx) { return digital(fx).attack_ms; }, 200.0},
      {"", "centaur", "gain", kDown, [](Fx& fx) { return fx.centaur.centaur_gain; }, 0.1},
      {"", "nam", "input_gain", kUp, [](Fx& fx) { return fx.nam.input_gain_req; }, lin(24)},
      {"", "nam", "output_gain", kDown, [](Fx& fx) { return fx.nam.output_gain_req; }, lin(-60)},
      {"", "chorus", "depth", kUp, [](Fx& fx) { return fx.chorus.depth; }, 1.0},
      {"", "chorus", "regen", kUp, [](Fx& fx) { return fx.chorus.regen; }, 0.5},
      {"", "delay", "feedback", kUp, [](Fx& fx) { return fx.delay.feedback; }, 1.0},
      {"", "delay", "ping_pong", kUp, [](Fx& fx) { return fx.delay.ping_pong ? 1.0 : 0.0; }, 1.0},
      {"", "reverb", "wetness", kUp, [](Fx& fx) { return fx.reverb.wetness; }, 1.0},
      {"", "reverb", "tail_lo", kDown, [](Fx& fx) { return fx.reverb.tail.lo; }, 0.0},
      {"", "reverb", "ir_length", kDown, [](Fx& fx) { return fx.reverb.ir.size; }, 0.01},
      {"type_algo", "reverb", "regen", kUp, [](Fx& fx) { return fx.reverb.algo.regen; }, 0.5},
      {"", "eq_parametric", "band_0_gain", kUp, [](Fx& fx) { return fx.eq.band_params[0].gain; }, 24.0},
      {"", "eq_parametric", "band_5_q", kUp, [](Fx& fx) { return fx.eq.band_params[5].q; }, 20.0},
      {"", "eq_parametric", "hpf_q", kDown, [](Fx& fx) { return fx.eq.hpf_q; }, 0.1},
      {"", "eq_parametric", "lpf_freq", kDown, [](Fx& fx) { return fx.eq.lpf_freq; }, 1.0},
      {"", "ott", "depth", kDown, [](Fx& fx) { return fx.ott.bands[1].depth.target; }, 0.0},
      {"", "inflamer", "drive", kUp, [](Fx& fx) { return fx.inflamer.drive; }, 1.0},
      {"", "gain", "in_2", kUp, [](Fx& fx) { return fx.stages[2].in_gain_req; }, lin(24)},
      {"", "gain", "out_3", kDown, [](Fx& fx) { return fx.stages[3].out_gain_req; }, lin(-24)},
      {"", "gain", "out_11", kDown, [](Fx& fx) { return fx.stages[11].out_gain_req; }, lin(-24)},
  };
  for (const ParamRow& row : rows) {
    // The value goes into the trace because the same module and word may appear with either sign.
    SCOPED_TRACE(row.module + "/" + row.param + " " + std::to_string(row.value));
    if (!row.setup.empty()) set(row.module, row.setup, 0.0);
    set(row.module, row.param, 0.5);  // away from the end, so the clamp must move it
    set(row.module, row.param, row.value);
    EXPECT_NEAR(read(row.field), row.expected, 1e-5 * std::max(1.0, std::fabs(row.expected)));
  }

  // The predelay has no field of its own in the table: it lands where its
  // longest setting does.
  const auto frames = [](Fx& fx) { return static_cast<double>(fx.reverb.predelay_frames); };
  set("reverb", "predelay_ms", 150.0);
  // The frame count for 150 ms is taken as the longest predelay the reverb keeps.
  const double longest = read(frames);
  set("reverb", "predelay_ms", 10.0);
  // This guards against a predelay that ignores the word, which would make the final check pass by
  // accident.
  ASSERT_NE(read(frames), longest);
  set("reverb", "predelay_ms", kUp);
  EXPECT_EQ(read(frames), longest);
}

// Checks how the numbered stage and band words are parsed: which spellings of the number are
// accepted, and that a bad number leaves every field alone.
TEST_F(FxCommands, NumberedWordsOutsideTheirRangeChangeNothing) {
  const auto in7 = [](Fx& fx) { return fx.stages[7].in_gain_req; };
  set("gain", "in_007", 6.0);
  EXPECT_NEAR(read(in7), std::pow(10.0, 0.3), 1e-5);
  set("gain", "in_+7", -6.0);
  EXPECT_NEAR(read(in7), std::pow(10.0, -0.3), 1e-5);
  // Rejected spellings: a stage past the last one, an empty number, letters, a minus sign, a
  // doubled sign, and a number too large to fit. set() still expects ok and null for each.
  for (const char* word : {"in_12", "in_", "in_x", "in_-1", "in_++7", "in_99999999999999999999999"}) {
    set("gain", word, 12.0);
  }
  // Only stage 7 moved; every other stage keeps its unity input gain of 1.0.
  for (std::size_t s = 0; s < fx::kStageCount; ++s) {
    EXPECT_FLOAT_EQ(read([&](Fx& fx) { return fx.stages[s].in_gain_req; }), s == 7 ? std::pow(10.0f, -0.3f) : 1.0f)
        << s;
  }
  // This takes a copy of the band parameters, so the later comparison sees values from before the
  // bad words were sent.
  const auto bands_before = with_host([](audio_output::FxHost& h) { return h.effects.eq.band_params; });
  set("eq_parametric", "band_12_q", 5.0);
  set("eq_parametric", "band_x_freq", 5.0);
  set("eq_parametric", "band_3", 5.0);
  const auto bands_after = with_host([](audio_output::FxHost& h) { return h.effects.eq.band_params; });
  for (std::size_t i = 0; i < bands_before.size(); ++i) {
    EXPECT_EQ(bands_after[i].freq, bands_before[i].freq);
    EXPECT_EQ(bands_after[i].q, bands_before[i].q);
  }
}

// Checks that a word for a model which is not running is ignored, and that auto gain keeps or
// resets a stage's output gain.
TEST_F(FxCommands, ModelConditionsAndAutoGain) {
  set("comp", "type_vintage", 0);
  set("comp", "digital_ratio", 10.0);
  // Under the vintage model the digital ratio word is dropped and the variant keeps index 1, the
  // vintage alternative.
  EXPECT_EQ(read([](Fx& fx) { return static_cast<double>(fx.comp.model.index()); }), 1.0);
  set("comp", "type_digital", 0);
  set("comp", "digital_ratio", 10.0);
  EXPECT_EQ(read([](Fx& fx) { return std::get<fx::compressor::DigitalModel>(fx.comp.model).ratio; }), 10.0);

  // The IR engine ignores the algorithmic reverb's regen.
  set("reverb", "regen", 0.3);
  // The reverb starts on the IR engine, so regen stays at 0.
  EXPECT_EQ(read([](Fx& fx) { return fx.reverb.algo.regen; }), 0.0);
  // Naming the running type again keeps the engine as it is.
  set("reverb", "type_algo", 0);
  set("reverb", "regen", 0.3);
  set("reverb", "type_algo", 0);
  EXPECT_NEAR(read([](Fx& fx) { return fx.reverb.algo.regen; }), 0.3, 1e-6);
  set("reverb", "type_ir", 0);
  set("reverb", "type_algo", 0);
  // Leaving for IR and coming back rebuilds the algorithmic state, which brings regen back to 0.
  EXPECT_EQ(read([](Fx& fx) { return fx.reverb.algo.regen; }), 0.0);

  // Auto-gain words map to stages: "filter" to stage 0 and "parametric" to stage 8.
  for (const auto& [word, stage] : {std::pair{"filter", 0}, std::pair{"parametric", 8}}) {
    set("gain", "out_" + std::to_string(stage), -6.0);
    set("auto_gain", word, 0.51);
    // Turning auto gain on with 0.51 keeps the -6 dB set just before.
    EXPECT_NEAR(db(out_gain(stage)), -6.0f, 1e-4f);
    set("auto_gain", word, 0.5);
    // Here 0.5 counts as off, and turning it off puts the stage's output gain back to unity.
    EXPECT_EQ(out_gain(stage), 1.0f);
  }
}

// Checks that any parameter call wakes an idle host, except two ir_length calls that the reverb
// refuses.
TEST_F(FxCommands, EveryCallWakesTheHostButARefusedResize) {
  // Marks the host idle and gives it a large quiet count, as if it had been silent for a long
  // time.
  const auto sleep = [&] { with_host([](audio_output::FxHost& h) { h.idle = true, h.quiet_frames = 999; }); };
  const auto idle = [&] { return with_host([](audio_output::FxHost& h) { return h.idle; }); };
  // Covers an unknown module, a word for a model that is not running, a bad numbered word and a
  // plain accepted word. Each of them must wake the host.
  for (const auto& [module, param] : {std::pair{"nothing", "at_all"}, std::pair{"comp", "vintage_speed"},
                                      std::pair{"gain", "in_x"}, std::pair{"chorus", "speed"}}) {
    sleep();
    set(module, param, 0.5);
    EXPECT_FALSE(idle()) << module << "/" << param;
  }
  sleep();
  set("reverb", "ir_length", 1.0);  // within 1e-4 of the current fraction
  // A length that leaves the IR unchanged does not wake the host.
  EXPECT_TRUE(idle());
  set("reverb", "type_algo", 0);
  sleep();
  set("reverb", "ir_length", 0.5);  // the algorithmic engine has no length
  EXPECT_TRUE(idle());
}

// Checks that routes and stream gains validate their stream and their value, and that the getters
// report the stored values.
TEST_F(FxCommands, RoutesAndStreamGains) {
  const std::vector<std::tuple<int, int, std::string>> refused{
      {0, 3, "invalid fx route 3 for stream 0"}, {4, 1, "invalid fx route 1 for stream 4"}};
  for (const auto& [stream, route, text] : refused) {
    const Answer a = call("fx_set_route", {{"stream", stream}, {"route", route}});
    EXPECT_FALSE(a.ok);
    EXPECT_EQ(a.text, text);
  }
  // The default routes: stream 0 on route 1 and the other three streams on route 2.
  EXPECT_EQ(call("fx_get_routes").json(), (nlohmann::json{1, 2, 2, 2}));
  ASSERT_TRUE(call("fx_set_route", {{"stream", 2}, {"route", 0}}).ok);
  EXPECT_EQ(call("fx_get_routes").json(), (nlohmann::json{1, 2, 0, 2}));

  // Unlike the parameter words, a stream gain that arrives as infinity is refused rather than
  // clamped, and the error names the value as inf.
  const Answer inf = call("fx_set_stream_gain", {{"stream", 0}, {"db", 1e39}});
  EXPECT_FALSE(inf.ok);
  EXPECT_EQ(inf.text, "invalid fx stream gain inf for stream 0");
  EXPECT_FALSE(call("fx_set_stream_gain", {{"stream", 4}, {"db", 0}}).ok);
  ASSERT_TRUE(call("fx_set_stream_gain", {{"stream", 1}, {"db", 40}}).ok);
  ASSERT_TRUE(call("fx_set_stream_gain", {{"stream", 3}, {"db", -7.5}}).ok);
  // A request of 40 dB is stored at the 24 dB ceiling, while -7.5 dB is stored unchanged.
  EXPECT_EQ(call("fx_get_stream_gains").json(), (nlohmann::json{0.0, 24.0, 0.0, -7.5}));
}

// Checks that bypass ends captures, ramps and loudness matching, that an out-of-range module is
// ignored, and that the OTT's wet level fades at once or later depending on whether a master block
// has run.
TEST_F(FxCommands, BypassEndsCapturesAndRampsAndFadesTheOtt) {
  // With the same pending 3 dB ramp, stage 11 ends at 0 dB while stage 5 takes the 3 dB at once.
  for (const auto& [stage, expected_db] : {std::pair{std::size_t{11}, 0.0f}, std::pair{std::size_t{5}, 3.0f}}) {
    with_host([&](audio_output::FxHost& h) {
      auto& rec = h.effects.stages[stage];
      rec.gain_capture.ramping = true;
      rec.gain_capture.ramp_target_db = 3.0f;
      rec.gain_capture.capturing = true;
      rec.loudness_match.active = true;
    });
    ASSERT_TRUE(call("fx_set_bypass", {{"module", stage}, {"bypassed", true}}).ok);
    EXPECT_NEAR(db(out_gain(stage)), expected_db, 1e-4f) << stage;
    with_host([&](audio_output::FxHost& h) {
      const auto& rec = h.effects.stages[stage];
      EXPECT_FALSE(rec.gain_capture.ramping || rec.gain_capture.capturing || rec.loudness_match.active);
    });
  }
  const nlohmann::json before = call("fx_get_bypass_states").json();
  // One bypass state is reported per stage, twelve in all.
  ASSERT_EQ(before.size(), 12u);
  EXPECT_TRUE(before[5].get<bool>() && before[11].get<bool>());
  // Module 12 is out of range: the call answers null and no state changes.
  EXPECT_EQ(call("fx_set_bypass", {{"module", 12}, {"bypassed", true}}).text, "null");
  EXPECT_EQ(call("fx_get_bypass_states").json(), before);

  // Before the first master block the OTT's fade follows at once; afterwards
  // the block processing fades it.
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 9}, {"bypassed", true}}).ok);
  EXPECT_EQ(read([](Fx& fx) { return fx.ott_wet; }), 0.0);
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 9}, {"bypassed", false}}).ok);
  EXPECT_EQ(read([](Fx& fx) { return fx.ott_wet; }), 1.0);
  // Clearing this flag makes the host behave as if a master block had already run, so bypass
  // leaves the fade to block processing.
  with_host([](audio_output::FxHost& h) { h.effects.not_yet_run = false; });
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 9}, {"bypassed", true}}).ok);
  EXPECT_EQ(read([](Fx& fx) { return fx.ott_wet; }), 1.0);
}

// Checks that un-bypassing a stage that is already in keeps the reverb's tail, while a real bypass
// followed by a return clears its lines.
TEST_F(FxCommands, ReverbTailSurvivesUnlessTheStageComesBackIn) {
  // The reverb starts out; bring it in before its lines are rung.
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 7}, {"bypassed", false}}).ok);
  set("reverb", "type_algo", 0);
  // A loud block leaves a tail in the algorithmic reverb's lines.
  const auto ring = [&] {
    std::vector<float> block(512, 0.0f);
    block[0] = block[1] = 1.0f;
    // The block goes straight to the reverb slot, skipping the master bus and the stage gains.
    with_host([&](audio_output::FxHost& h) { fx::reverb_slot::reverb_slot_process(h.effects.reverb, block); });
  };
  const auto tail_energy = [&] {
    // The reverb processes the buffer in place, so after the call this buffer holds the tail.
    std::vector<float> silence(8192, 0.0f);
    with_host([&](audio_output::FxHost& h) { fx::reverb_slot::reverb_slot_process(h.effects.reverb, silence); });
    double e = 0.0;
    for (float x : silence) e += double(x) * x;
    return e;
  };
  ring();
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 7}, {"bypassed", false}}).ok);
  // Module 7 was already in, so this call must not clear the lines.
  EXPECT_GT(tail_energy(), 1e-6);
  ring();
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 7}, {"bypassed", true}}).ok);
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 7}, {"bypassed", false}}).ok);
  // A real bypass followed by a return leaves the lines empty, so the tail energy is exactly zero.
  EXPECT_EQ(tail_energy(), 0.0);
}

// Checks the gain capture cycle, which stages calibrate, clip compensation and the floors of the
// output-gain reading.
TEST_F(FxCommands, CaptureCalibrationAndClipCompensation) {
  // A stage that halved its level while capturing ramps to +6.02 dB over 0.1 s.
  ASSERT_TRUE(call("fx_start_gain_capture", {{"module", 5}}).ok);
  with_host([](audio_output::FxHost& h) {
    auto& cap = h.effects.stages[5].gain_capture;
    // An energy ratio of 4 gives 10·log10(4) ≈ 6.0206 dB of makeup.
    cap.pre_energy = 4.0 * 1000.0;
    cap.post_energy = 1000.0;
    cap.frames = 4000;
  });
  ASSERT_TRUE(call("fx_stop_gain_capture", {{"module", 5}}).ok);
  with_host([](audio_output::FxHost& h) {
    const auto& cap = h.effects.stages[5].gain_capture;
    EXPECT_TRUE(cap.ramping);
    EXPECT_NEAR(cap.ramp_target_db, 6.0206f, 1e-3f);
    // 4800 frames is the 0.1 s ramp when the rate is 48000 Hz.
    EXPECT_EQ(cap.ramp_len, 4800u);
  });
  // A second stop changes nothing; a cancelled capture leaves the gain.
  ASSERT_TRUE(call("fx_stop_gain_capture", {{"module", 20}}).ok);
  ASSERT_TRUE(call("fx_start_gain_capture", {{"module", 2}}).ok);
  ASSERT_TRUE(call("fx_cancel_gain_capture", {{"module", 2}}).ok);
  EXPECT_FALSE(with_host([](audio_output::FxHost& h) { return h.effects.stages[2].gain_capture.capturing; }));

  const auto measuring = [&](std::size_t s) {
    return with_host([&](audio_output::FxHost& h) { return h.effects.stages[s].loudness_match.active; });
  };
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 6}, {"bypassed", true}}).ok);
  ASSERT_TRUE(call("fx_set_bypass", {{"module", 1}, {"bypassed", false}}).ok);
  // Stage 6 was just bypassed; the test also expects stages 3 and 11 to start no measurement.
  for (std::size_t s : {3, 6, 11}) {
    ASSERT_TRUE(call("fx_calibrate_module", {{"module", s}}).ok);
    EXPECT_FALSE(measuring(s)) << s;
  }
  ASSERT_TRUE(call("fx_calibrate_module", {{"module", 1}}).ok);
  EXPECT_TRUE(measuring(1));

  // Each entry holds a stage, its recorded peak and the expected gain. For a peak of 1.2:
  // 20·log10(1.2) ≈ 1.5836 dB, plus a further 1.5 dB, gives -3.0837. A peak of 0.9 needs no
  // change, and stage 10 is left at 0 dB even with a peak of 2.0.
  const std::vector<std::tuple<std::size_t, float, float>> clips{{8, 1.2f, -3.0837f}, {0, 0.9f, 0.0f}, {10, 2.0f, 0.0f}};
  for (const auto& [stage, peak, expected_db] : clips) {
    with_host([&](audio_output::FxHost& h) { h.effects.stages[stage].max_out_peak = peak; });
    ASSERT_TRUE(call("fx_clip_compensate", {{"module", stage}}).ok);
    EXPECT_NEAR(call("fx_get_module_output_gain_db", {{"module", stage}}).json().get<float>(), expected_db, 1e-3f);
    // The recorded peak is cleared in every case, whether or not the gain moved.
    EXPECT_EQ(read([&](Fx& fx) { return fx.stages[stage].max_out_peak; }), 0.0);
  }
  with_host([](audio_output::FxHost& h) { h.effects.stages[4].out_gain_req = 0.0f; });
  // A linear gain of 0 reads as the -24 dB floor rather than minus infinity.
  EXPECT_EQ(call("fx_get_module_output_gain_db", {{"module", 4}}).text, "-24");
  // An unknown module reads as 0 dB.
  EXPECT_EQ(call("fx_get_module_output_gain_db", {{"module", 20}}).text, "0");
}

// Checks that each poll answers from a cache or with null while another holder keeps the host
// lock, and that clip indicators are cleared once reported.
TEST_F(FxCommands, PollsAnswerTheirFallbackWhileTheLockIsHeld) {
  with_host([](audio_output::FxHost& h) {
    h.effects.stages[3].peak_meter = {0.5f, 0.25f};
    h.effects.clip_flags = 1u << 4;
  });
  const nlohmann::json fresh = call("fx_get_meters").json();
  // Layout seen here: index 6 carries stage 3's first peak value, indices 72 to 83 carry one clip
  // flag per stage (bit 4 lands at 76), and index 84 carries the output clip.
  ASSERT_EQ(fresh.size(), 85u);
  EXPECT_EQ(fresh[6], 0.5);
  EXPECT_EQ(fresh[76], 1.0);
  {
    auto held = shared().lock();
    // output_clipped is an atomic outside the lock, so it shows up even in the cached answer.
    audio_output::output_clipped.store(true);
    const nlohmann::json cached = call("fx_get_meters").json();
    ASSERT_EQ(cached.size(), 85u);
    EXPECT_EQ(cached[6], 0.5);
    // The fresh poll consumed the clip flags, so the cached copy has them at zero.
    for (std::size_t i = 72; i < 84; ++i) EXPECT_EQ(cached[i], 0.0) << i;
    EXPECT_EQ(cached[84], 1.0);
    for (const char* poll : {"fx_get_spectrum", "fx_get_lufs_short", "fx_get_nam_output_gain_db"}) {
      EXPECT_EQ(call(poll).text, "null") << poll;
    }
    EXPECT_EQ(call("fx_get_module_output_gain_db", {{"module", 0}}).text, "null");
  }
  const nlohmann::json next = call("fx_get_meters").json();
  // Both clip indicators were cleared after being reported once.
  EXPECT_EQ(next[76], 0.0);  // a clip bit is reported once
  EXPECT_EQ(next[84], 0.0);
}

// Checks that a non-finite reading is turned into a finite floor value, because nlohmann::json
// writes infinities as null.
TEST_F(FxCommands, MeterAnswerIsAlwaysNumbers) {
  set("comp", "type_vintage", 0);
  with_host([](audio_output::FxHost& h) {
    auto& v = std::get<fx::compressor::VintageModel>(h.effects.comp.model);
    v.reduction_reading_db = -INFINITY;
  });
  const nlohmann::json meters = call("fx_get_meters").json();
  ASSERT_EQ(meters.size(), 85u);
  for (std::size_t i = 0; i < meters.size(); ++i) EXPECT_TRUE(meters[i].is_number()) << i;
  EXPECT_EQ(meters[24], 0.0);
  EXPECT_EQ(meters[25], 0.0);
  // The vintage model's gain reduction of minus infinity is reported as -200.
  EXPECT_EQ(meters[26], -200.0);
  EXPECT_EQ(meters[27], 0.0);

  EXPECT_EQ(call("fx_get_lufs_short").text, "null");
  with_host([](audio_output::FxHost& h) { h.effects.lufs.filled = h.effects.lufs.ring.size(); });
  // Once the LUFS ring is full of silence, the reading is the -120 floor; before that it is null.
  EXPECT_EQ(call("fx_get_lufs_short").text, "-120");

  // Stream peaks are stored as float bits in a 32-bit atomic.
  audio_output::stream_peaks[1].store(std::bit_cast<std::uint32_t>(0.75f));
  EXPECT_EQ(call("fx_get_stream_meters").json(), (nlohmann::json{0.0, 0.75, 0.0, 0.0, 0.0}));
  // Reading a stream peak resets it, so a second poll gives all zeros.
  EXPECT_EQ(call("fx_get_stream_meters").json(), (nlohmann::json{0.0, 0.0, 0.0, 0.0, 0.0}));
}

TEST_F(FxCommands, SpectrumIsEightArraysAtTheFloorWhenOff) {
  ASSERT_TRUE(call("fx_set_spectrum_enabled", {{"on", true}}).ok);
  ASSERT_TRUE(call("fx_set_spectrum_smoothing", {{"on", true}}).ok);
  // Turning smoothing on sets a 1500 ms smoothing time on the input analyser.
  EXPECT_EQ(read([](Fx& fx) { return fx.spectrum_input.smoothing_ms; }), 1500.0);
  ASSERT_TRUE(call("fx_set_spectrum_enabled", {{"on", false}}).ok);
  const nlohmann::json spectrum = call("fx_get_spectrum").json();
  // When the analysers are off, the reply is eight arrays of 256 values, all at the -120 floor.
  ASSERT_EQ(spectrum.size(), 8u);
  for (const auto& bands : spectrum) {
    ASSERT_EQ(bands.size(), 256u);
    for (const auto& v : bands) EXPECT_EQ(v, -120.0);
  }
}

// Neither switching the analysers off nor the idle reset leaves anything for
// a later change of the smoothing to draw again: the display stays at the floor.
TEST_F(FxCommands, SpectrumStaysAtTheFloorOnceOffOrReset) {
  // Only true when all eight arrays hold nothing but -120.
  const auto at_floor = [&] {
    const nlohmann::json spectrum = call("fx_get_spectrum").json();
    for (const auto& bands : spectrum) {
      for (const auto& v : bands) {
        if (v != -120.0) return false;
      }
    }
    return spectrum.size() == 8u;
  };
  // Plays 40 blocks of 512 interleaved stereo frames: a 1 kHz sine at half scale at 48 kHz, whose
  // phase carries on across blocks through b*512+j.
  const auto play_sine = [&] {
    with_host([](audio_output::FxHost& h) {
      std::vector<float> block(2 * 512);
      for (std::size_t b = 0; b < 40; ++b) {
        for (std::size_t j = 0; j < 512; ++j) {
          const float x = 0.5f * std::sin(2.0f * 3.14159265f * 1000.0f * static_cast<float>(b * 512 + j) / 48000.0f);
          block[2 * j] = x;
          block[2 * j + 1] = x;
        }
        ch::process_master_bus(h.effects, block);
      }
    });
  };
  // The two ways of ending the display: switching the analysers off through the dispatcher, or
  // resetting both analysers as the idle path does.
  const std::vector<std::pair<std::string, std::function<void()>>> endings{
      {"switched off", [&] { ASSERT_TRUE(call("fx_set_spectrum_enabled", {{"on", false}}).ok); }},
      {"idle reset", [&] {
         with_host([](audio_output::FxHost& h) {
           fx::spectrum::spectrum_reset(h.effects.spectrum_input);
           fx::spectrum::spectrum_reset(h.effects.spectrum_post_eq);
         });
       }}};
  for (const auto& [name, end] : endings) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(call("fx_set_spectrum_enabled", {{"on", true}}).ok);
    play_sine();
    // This guards against analysers that never draw, which would make the floor checks pass
    // trivially.
    ASSERT_FALSE(at_floor()) << "the sine shows";
    end();
    EXPECT_TRUE(at_floor());
    // Changing the smoothing in either direction must not redraw a spectrum that has been cleared.
    for (bool smoothing : {true, false}) {
      ASSERT_TRUE(call("fx_set_spectrum_smoothing", {{"on", smoothing}}).ok);
      EXPECT_TRUE(at_floor()) << "smoothing " << smoothing;
    }
  }
}

// Checks loading an amp model, its reported trim, a refused broken file and unloading.
TEST_F(FxCommands, AmpModelLoadsReportsItsTrimAndUnloads) {
  // Writes the bytes into the fixture's scratch directory and returns the file's path.
  const auto put = [&](const std::string& name, std::string_view bytes) {
    const auto path = dir / name;
    write_file(path, bytes);
    return path.string();
  };
  const std::string model = put("01_Clean.nam", nam_fixture::nam_json(nam_fixture::lstm_data(0, 1, {0.5f, 0.0f})));
  const Answer loaded = call("fx_load_nam", {{"path", model}});
  ASSERT_TRUE(loaded.ok) << loaded.text;
  // A successful load answers with the file's name, not its full path.
  EXPECT_EQ(loaded.json(), "01_Clean.nam");
  EXPECT_NEAR(call("fx_get_nam_output_gain_db").json().get<float>(), 8.57f, 1e-3f);
  const auto installed = [&] {
    return with_host([](audio_output::FxHost& h) { return h.effects.nam.model != nullptr; });
  };
  ASSERT_TRUE(installed());

  // A truncated JSON file is refused with a message, and the model already loaded stays installed.
  const Answer broken = call("fx_load_nam", {{"path", put("broken.nam", "{\"version\": ")}});
  EXPECT_FALSE(broken.ok);
  EXPECT_FALSE(broken.text.empty());
  EXPECT_TRUE(installed());

  // Unloading twice answers null both times.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("fx_unload_nam").text, "null");
  EXPECT_FALSE(installed());
  with_host([](audio_output::FxHost& h) { h.effects.nam.output_gain_req = 0.0f; });
  // A linear output gain of 0 reads as the -80 dB floor.
  EXPECT_EQ(call("fx_get_nam_output_gain_db").text, "-80");
}

}  // namespace
}  // namespace quiravo::testing
