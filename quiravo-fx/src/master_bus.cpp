// The master section of the effects record: stages 8-11 around the two
// analysers and the loudness meter, with the OTT's crossfade.
#include <algorithm>
#include <cmath>

#include "quiravo-fx/src/chain.h"

namespace quiravo::fx::chain {

namespace {

// Bits of clip_flags, one per stage, indexed by stage number.
constexpr std::uint16_t kOttClipBit = 1u << kOtt;
constexpr std::uint16_t kInflamerClipBit = 1u << kInflamer;
constexpr std::uint16_t kLimiterClipBit = 1u << kLimiter;

float peak_of(std::span<const float> block) noexcept {
  float p = 0.0f;
  for (float x : block) p = std::max(p, std::fabs(x));
  return p;
}

// The OTT stage flags clipping when its processed output peaks above 1.
void run_ott_stage(FxEffects& fx, std::span<float> block) noexcept {
  stage::run_stage(fx.stages[kOtt], fx.timing, block, [&](std::span<float> b) {
    ott::ott_process(fx.ott, b);
    if (peak_of(b) > 1.0f) fx.clip_flags |= kOttClipBit;
  });
}

// Stage 9: full OTT while fully in, nothing while fully out, otherwise a fade
// of the wet amount over at most the dry buffer's frames.
void run_ott_with_fade(FxEffects& fx, std::span<float> block) noexcept {
  const float target = fx.bypass[kOtt] ? 0.0f : 1.0f;
  float w = fx.ott_wet;
  // When the wet amount is already at its target, no copy or mix takes place.
  if (w == target) {
    if (target == 1.0f) run_ott_stage(fx, block);
    return;
  }
  const std::size_t frames = block.size() / 2;
  // steps is how many frames the fade still needs: fading from 0 to 1 with a step of 0.01 takes
  // 100, so a 512-frame block fades over its first 100 frames.
  const auto steps = static_cast<std::size_t>(std::max(std::ceil(std::fabs(target - w) / fx.ott_fade_step), 1.0f));
  // n is also capped by the dry buffer, which holds the unprocessed copy that the mix below reads.
  const std::size_t n = std::min({frames, steps, fx.ott_dry.size() / 2});
  std::copy_n(block.begin(), 2 * n, fx.ott_dry.begin());
  // Fading in, the whole block goes through the OTT; fading out, only the first n frames are
  // processed and the rest stay dry.
  run_ott_stage(fx, target == 1.0f ? block : block.first(2 * n));
  for (std::size_t i = 0; i < n; ++i) {
    w = target > w ? std::min(w + fx.ott_fade_step, target) : std::max(w - fx.ott_fade_step, target);
    // w steps before each frame is mixed, so the first frame already moves toward the target.
    for (std::size_t k = 2 * i; k < 2 * i + 2; ++k) block[k] = (1.0f - w) * fx.ott_dry[k] + w * block[k];
  }
  fx.ott_wet = w;
  // Once fully out, the OTT state is cleared so that a later fade-in starts from a cleared state.
  if (w == 0.0f) ott::ott_clear_state(fx.ott);
}

void run_inflamer_stage(FxEffects& fx, std::span<float> block) noexcept {
  stage::StageRecords& rec = fx.stages[kInflamer];
  const stage::StageEntry entry = stage::stage_enter(rec, block);
  // Clipping for this stage is judged on the input peak reported by stage_enter, not on its
  // output.
  if (entry.input_peak > 1.0f) fx.clip_flags |= kInflamerClipBit;
  inflamer::inflamer_process(fx.inflamer, block);
  rec.out_gain_req = 1.0f;  // the stage's output gain is fixed at unity
  stage::stage_leave(rec, fx.timing, block, entry);
}

}  // namespace

void reset_master_bus(FxEffects& fx) noexcept {
  // Re-times or clears every master stage and its monitors at the chain rate; the OTT wet amount
  // jumps straight to its bypass target, so no fade is in progress afterwards.
  const float sr = fx.chain_sample_rate;
  eq_parametric::parametric_eq_set_sample_rate(fx.eq, sr);
  ott::ott_clear_state(fx.ott);
  fx.ott_wet = fx.bypass[kOtt] ? 0.0f : 1.0f;
  inflamer::inflamer_set_sample_rate(fx.inflamer, sr);
  mastering::mastering_set_sample_rate(fx.mastering, sr);
  lufs::lufs_meter_clear(fx.lufs);
  spectrum::spectrum_reset(fx.spectrum_input);
  spectrum::spectrum_reset(fx.spectrum_post_eq);
  // Monitors are reset for the records from the parametric EQ's to the last.
  stage::reset_stage_monitors(std::span(fx.stages).subspan(kEqParametric), sr);
}

void process_master_bus(FxEffects& fx, std::span<float> samples) noexcept {
  // An odd trailing sample is left out of every stage, so each stage sees whole frames.
  const std::span<float> block = samples.first(samples.size() & ~std::size_t{1});
  fx.not_yet_run = false;
  // The input analyser sees the block before the EQ and the second analyser sees it after, whether
  // or not the EQ is bypassed.
  spectrum::spectrum_feed(fx.spectrum_input, block);
  if (!fx.bypass[kEqParametric]) {
    stage::run_stage(fx.stages[kEqParametric], fx.timing, block,
                     [&](std::span<float> b) { eq_parametric::parametric_eq_process(fx.eq, b); });
  }
  spectrum::spectrum_feed(fx.spectrum_post_eq, block);
  // The OTT path runs even when the stage is bypassed, because a fade-out may still be in
  // progress.
  run_ott_with_fade(fx, block);
  if (!fx.bypass[kInflamer]) run_inflamer_stage(fx, block);
  if (!fx.bypass[kLimiter]) {
    stage::run_stage(fx.stages[kLimiter], fx.timing, block, [&](std::span<float> b) {
      if (mastering::mastering_process(fx.mastering, b)) fx.clip_flags |= kLimiterClipBit;
    });
  }
  // A non-finite sample anywhere silences the block and resets the master bus, so NaN does not
  // stay in filter states; the meter then gets the silenced block.
  if (!block_is_finite(block)) {
    std::fill(block.begin(), block.end(), 0.0f);
    reset_master_bus(fx);
  }
  lufs::lufs_meter_feed(fx.lufs, block);
}

}  // namespace quiravo::fx::chain
