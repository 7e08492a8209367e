/*
 * Runs the instrument chain over an interleaved stereo block and routes its commands.
 * process_fx_chain sends each block through the filter, compressor and overdrive, then through the
 * amp pair (amp model, cabinet) and the space trio (chorus, delay, reverb) in the order post_fx
 * selects. Each stage goes through stage::run_stage with the shared timing and its own record.
 * Samples leaving the amp pair pass output_guard, which folds loud values and sets clip bits. Any
 * non-finite result silences the block and resets the chain at its stored rate. Retiming, setters,
 * bypass and amp-model calls hand whatever they replace back in an FxRetired.
 */
#include "quiravo-fx/src/chain.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

#include "common/saturating.h"

namespace quiravo::fx::chain {

namespace {

constexpr float kGuardLimit = 4.0f;
constexpr std::uint16_t kNamClipBit = 1u << kNam;
constexpr std::uint16_t kCabinetClipBit = 1u << kCabinet;

float db_to_linear(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// The OTT's fade: max(nearest(0.01 x rate), 1) frames.
std::size_t ott_fade_frames(float sr) noexcept {
  // At 48000 Hz this gives 480 frames, matching ott_fade_step's initial 1/480; the max keeps the
  // count at one frame or more.
  return std::max<std::size_t>(saturating_round<std::size_t>(0.01f * sr), 1);
}

template <class Unit>
void run_chain_stage(FxEffects& fx, std::size_t stage, std::span<float> block, Unit&& unit) noexcept {
  // A bypassed stage skips run_stage entirely, so its record sees nothing of this block.
  if (fx.bypass[stage]) return;
  stage::run_stage(fx.stages[stage], fx.timing, block, unit);
}

// Stages 3 to 7 in the order the post_fx switch selects; true when a guard had
// to replace a non-finite sample.
bool run_order_dependent_stages(FxEffects& fx, std::span<float> block) noexcept {
  bool replaced = false;
  auto amp = [&] {
    run_chain_stage(fx, kNam, block, [&](std::span<float> b) {
      nam::nam_slot_process(fx.nam, b);
      // The model's flag is cleared once read, so a clip sets the bit once. The bit then stays in
      // clip_flags until the meters command clears it.
      const bool input_clipped = fx.nam.input_clipped;
      fx.nam.input_clipped = false;
      const GuardResult g = output_guard(b);
      if (input_clipped || g.folded) fx.clip_flags |= kNamClipBit;
      replaced = replaced || g.non_finite;
    });
    run_chain_stage(fx, kCabinet, block, [&](std::span<float> b) {
      cabinet_ir::cabinet_ir_process(fx.cabinet, b);
      const GuardResult g = output_guard(b);
      if (g.folded) fx.clip_flags |= kCabinetClipBit;
      replaced = replaced || g.non_finite;
    });
  };
  auto space = [&] {
    run_chain_stage(fx, kChorus, block, [&](std::span<float> b) { chorus::chorus_process(fx.chorus, b); });
    run_chain_stage(fx, kDelay, block, [&](std::span<float> b) { delay::delay_process(fx.delay, b); });
    run_chain_stage(fx, kReverb, block, [&](std::span<float> b) { reverb_slot::reverb_slot_process(fx.reverb, b); });
  };
  // With post_fx set, chorus, delay and reverb run before the amp model and cabinet.
  if (fx.post_fx) {
    space();
    amp();
  } else {
    amp();
    space();
  }
  return replaced;
}

// "in_N" / "out_N" of module "gain".
bool set_stage_gain(FxEffects& fx, std::string_view word, float db) noexcept {
  const bool in = word.starts_with("in_");
  if (!in && !word.starts_with("out_")) return false;
  // If no digits follow the prefix, from_chars fails and the function returns false, as it does
  // for trailing text such as "in_3x". "in_+3" is read as stage 3.
  std::string_view digits = word.substr(in ? 3 : 4);
  if (digits.starts_with('+')) digits.remove_prefix(1);  // from_chars reads no sign
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return false;
  // NaN or an index past the last stage, such as "out_12", is still a known word: it returns true
  // and changes nothing.
  if (std::isnan(db) || n >= kStageCount) return true;
  stage::StageRecords& rec = fx.stages[n];
  if (in) {
    // Example: 6 dB becomes 10^0.3 ≈ 1.995.
    rec.in_gain_req = db_to_linear(std::clamp(db, -24.0f, 24.0f));
  } else if (n == kInflamer) {
    rec.out_gain_req = 1.0f;
  } else if (n == kLimiter) {
    rec.out_gain_req = db_to_linear(std::clamp(db, -24.0f, 0.0f));
  } else {
    rec.out_gain_req = db_to_linear(std::clamp(db, -24.0f, 24.0f));
  }
  return true;
}

// A stage switched out stops measuring: a later calibration starts afresh, and
// a running result ramp lands on its end value at once.
void end_stage_measurements(stage::StageRecords& rec, std::size_t stage) noexcept {
  rec.loudness_match.active = false;
  rec.loudness_match.pre_block_flag = loudness_match::PreFlag::None;
  stage::GainCapture& cap = rec.gain_capture;
  // The inflamer is skipped because its output gain stays at unity. The landing value is capped by
  // out_gain_cap, which the constructor sets to 1 for the inflamer and the limiter.
  if (stage != kInflamer && cap.ramping) {
    rec.out_gain_req = std::min(db_to_linear(cap.ramp_target_db), rec.out_gain_cap);
  }
  // The capture is cleared only after its ramp target has been read above.
  cap = stage::GainCapture{};
}

}  // namespace

std::optional<std::size_t> fx_stage_index(std::string_view module) noexcept {
  // The word order matches FxStage, so the returned index is the stage's enum value.
  static constexpr std::array<std::string_view, kStageCount> kWords = {
      "filter", "comp", "centaur", "nam", "ir", "chorus", "delay", "reverb", "eq_parametric", "ott", "inflamer",
      "limiter"};
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == module) return i;
  }
  return std::nullopt;
}

// 2 × 480 + 4 = 964 values at the default rate; fx_retime resizes the buffer for other rates.
FxEffects::FxEffects() : ott_dry(2 * ott_fade_frames(kDefaultSampleRate) + 4, 0.0f) {
  stages[kInflamer].out_gain_cap = 1.0f;
  stages[kLimiter].out_gain_cap = 1.0f;
}

bool block_is_finite(std::span<const float> block) noexcept {
  float sum = 0.0f;
  // A finite x gives exactly 0, an infinity gives inf - inf = NaN, and NaN survives every later
  // addition, so a single branch-free pass tests the block.
  for (float x : block) sum += x - x;  // NaN unless every sample is finite
  return sum == 0.0f;
}

GuardResult output_guard(std::span<float> samples) noexcept {
  GuardResult r;
  for (float& x : samples) {
    if (!std::isfinite(x)) {
      x = 0.0f;
      r.non_finite = true;
    } else if (std::fabs(x) > kGuardLimit) {
      // Example: x = 5 becomes 4 - e^-1 ≈ 3.632 and x = -10 about -3.9975; the folded magnitude
      // always stays below 4.
      x = std::copysign(kGuardLimit - std::exp(kGuardLimit - std::fabs(x)), x);
      r.folded = true;
    }
  }
  return r;
}

void reset_fx_chain(FxEffects& fx) noexcept {
  // The stored rate is reused, so units are reset rather than re-timed; the amp model is reset and
  // the cabinet's state cleared while their loaded data stays.
  const float sr = fx.chain_sample_rate;
  filter_stage::filter_stage_set_sample_rate(fx.filter, sr);
  compressor::compressor_reset(fx.comp, sr);
  centaur::centaur_set_sample_rate(fx.centaur, sr);
  nam::nam_slot_reset(fx.nam);
  cabinet_ir::cabinet_ir_clear_state(fx.cabinet);
  chorus::chorus_reset(fx.chorus, sr);
  delay::delay_reset(fx.delay, sr);
  reverb_slot::reverb_slot_reset(fx.reverb, sr);
  // first(kEqParametric) limits the monitor reset to stages 0-7, leaving the master section's
  // records alone.
  stage::reset_stage_monitors(std::span(fx.stages).first(kEqParametric), sr);
}

void process_fx_chain(FxEffects& fx, std::span<float> samples) noexcept {
  // An odd trailing sample is left untouched.
  const std::span<float> block = samples.first(samples.size() & ~std::size_t{1});
  if (block.empty()) return;
  // Unlike other stages, a bypassed filter still goes through run_bypassed_input_stage.
  if (fx.bypass[kFilter]) {
    stage::run_bypassed_input_stage(fx.stages[kFilter], fx.timing, block);
  } else {
    stage::run_stage(fx.stages[kFilter], fx.timing, block,
                     [&](std::span<float> b) { filter_stage::filter_stage_process(fx.filter, b); });
  }
  run_chain_stage(fx, kComp, block, [&](std::span<float> b) { compressor::compressor_process(fx.comp, b); });
  run_chain_stage(fx, kCentaur, block, [&](std::span<float> b) { centaur::centaur_process(fx.centaur, b); });
  const bool replaced = run_order_dependent_stages(fx, block);
  // Samples the guards replaced are already finite, so the flag carries that case. block_is_finite
  // catches non-finite samples from stages that have no guard.
  if (replaced || !block_is_finite(block)) {
    std::fill(block.begin(), block.end(), 0.0f);
    reset_fx_chain(fx);
  }
}

Result<FxRetired> fx_retime(FxEffects& fx, float sr) {
  FxRetired retired;
  fx.chain_sample_rate = sr;
  filter_stage::filter_stage_set_sample_rate(fx.filter, sr);
  compressor::compressor_reset(fx.comp, sr);
  centaur::centaur_set_sample_rate(fx.centaur, sr);
  nam::nam_slot_set_sample_rate(fx.nam, sr);
  auto cabinet = cabinet_ir::cabinet_ir_reinit(fx.cabinet, sr);
  chorus::chorus_reset(fx.chorus, sr);
  delay::delay_reset(fx.delay, sr);
  reverb_slot::reverb_slot_reset(fx.reverb, sr);
  eq_parametric::parametric_eq_set_sample_rate(fx.eq, sr);
  ott::ott_set_sample_rate(fx.ott, sr);
  inflamer::inflamer_set_sample_rate(fx.inflamer, sr);
  mastering::mastering_set_sample_rate(fx.mastering, sr);
  spectrum::spectrum_set_sample_rate(fx.spectrum_input, sr);
  spectrum::spectrum_set_sample_rate(fx.spectrum_post_eq, sr);
  // The ring is moved out before the meter is re-timed, so the old storage goes back to the caller
  // for destruction.
  retired.lufs_ring = std::move(fx.lufs.ring);
  lufs::lufs_meter_set_sample_rate(fx.lufs, sr);
  const std::size_t fade_frames = ott_fade_frames(sr);
  fx.ott_fade_step = 1.0f / static_cast<float>(fade_frames);
  // ott_dry is handed back the same way, then allocated anew; at 44100 Hz it holds 2 × 441 + 4 =
  // 886 values.
  retired.ott_dry = std::move(fx.ott_dry);
  fx.ott_dry.assign(2 * fade_frames + 4, 0.0f);
  // No fade is pending after retiming: the wet amount jumps straight to the bypass state.
  fx.ott_wet = fx.bypass[kOtt] ? 0.0f : 1.0f;
  // Meters, level records, captures and result ramps start over for the rate.
  stage::reset_stage_monitors(fx.stages, sr);
  for (stage::StageRecords& rec : fx.stages) stage::stage_set_sample_rate(rec, sr);
  // Timing is derived after the stage records have been re-timed for the same rate.
  fx.timing = stage::stage_timing_for(sr);
  if (!cabinet) {
    // The old path no longer fits the rate: drop it rather than convolve wrongly.
    retired.cabinet = cabinet_ir::cabinet_ir_unload(fx.cabinet);
    // On failure the cabinet's path is unloaded before the error is returned.
    return Error("the cabinet response could not be rebuilt for the new rate", std::move(cabinet).error());
  }
  retired.cabinet = std::move(*cabinet);
  return retired;
}

bool fx_set_param(FxEffects& fx, std::string_view module, std::string_view word, float value,
                  FxRetired& retired) noexcept {
  if (module == "gain") return set_stage_gain(fx, word, value);
  if (module == "xhighpass" || module == "eq3" || module == "ylowpass") {
    return filter_stage::filter_stage_set_param(fx.filter, module, word, value);
  }
  if (module == "comp") return compressor::compressor_set_param(fx.comp, word, value);
  if (module == "centaur") return centaur::centaur_set_param(fx.centaur, word, value);
  if (module == "nam") {
    // post_fx belongs to the chain rather than the amp-model slot. NaN is ignored, and a value
    // above 0.5 turns it on.
    if (word == "post_fx") {
      if (!std::isnan(value)) fx.post_fx = value > 0.5f;
      return true;
    }
    return nam::nam_slot_set_param(fx.nam, word, value);
  }
  if (module == "chorus") return chorus::chorus_set_param(fx.chorus, word, value);
  if (module == "delay") return delay::delay_set_param(fx.delay, word, value);
  // The reverb slot receives retired.reverb_ir so that it can hand back a response it replaces.
  if (module == "reverb") return reverb_slot::reverb_slot_set_param(fx.reverb, word, value, retired.reverb_ir);
  if (module == "eq_parametric") return eq_parametric::parametric_eq_set_param(fx.eq, word, value);
  if (module == "ott") return ott::ott_set_param(fx.ott, word, value);
  if (module == "inflamer") return inflamer::inflamer_set_param(fx.inflamer, word, value);
  if (module == "limiter") return mastering::mastering_set_param(fx.mastering, word, value);
  return false;
}

void fx_set_bypass(FxEffects& fx, std::size_t stage, bool bypassed) noexcept {
  // An out-of-range stage index is ignored.
  if (stage >= kStageCount) return;
  const bool was_bypassed = fx.bypass[stage];
  fx.bypass[stage] = bypassed;
  if (bypassed) end_stage_measurements(fx.stages[stage], stage);
  // Before the first master block there is no fade to run, so the wet amount follows the bypass
  // flag at once.
  if (stage == kOtt && fx.not_yet_run) fx.ott_wet = bypassed ? 0.0f : 1.0f;
  // Echoes and tails from before the bypass are not replayed when a stage
  // comes back in; a stage that stays in keeps its tail.
  if (!bypassed && was_bypassed) {
    if (stage == kDelay) delay::delay_reset(fx.delay, fx.chain_sample_rate);
    if (stage == kReverb) reverb_slot::reverb_slot_reset(fx.reverb, fx.chain_sample_rate);
  }
}

FxRetired fx_install_nam(FxEffects& fx, nam::NamModelPtr model, float input_trim, float output_level) noexcept {
  FxRetired retired;
  // The slot returns the models it replaced, for destruction after unlocking.
  retired.models = nam::nam_slot_install(fx.nam, std::move(model), input_trim, output_level);
  return retired;
}

FxRetired fx_unload_nam(FxEffects& fx) noexcept {
  FxRetired retired;
  retired.models = nam::nam_slot_unload(fx.nam);
  return retired;
}

}  // namespace quiravo::fx::chain
