/*
 * Renders a patch's role figure offline and turns its loudest short-term reading into a trim.
 * synth_autotrim_db checks the rate and passes the work to autotrim_loudness. That function
 * repairs a copy of the patch, starts one voice per figure note and adds an effects chain except
 * for bass. It then mixes 256-frame stereo blocks and feeds them in order to the LUFS meter.
 * autotrim_db_for_loudness maps the largest reading to dB.
 */
#include "synth/loudness_trim.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <tuple>
#include <vector>

#include "quiravo-fx/src/lufs.h"
#include "synth/synth_engine.h"
#include "synth/synth_sanitize.h"
#include "synth/synth_voice.h"

namespace quiravo::synth {
namespace {

constexpr std::array<std::uint8_t, 3> kChordNotes = {48, 60, 64};
constexpr std::array<std::uint8_t, 1> kMelodyNotes = {64};
constexpr std::array<std::uint8_t, 1> kBassNotes = {48};
constexpr std::uint8_t kBassRole = 2;
constexpr std::size_t kBlockFrames = 256;

// Adds one block of a held voice into the interleaved stereo buffer, panned
// by the voice's own pan law.
void render_voice(SynthVoice& voice, std::span<float> block) {
  // Steps over interleaved left/right pairs; the i + 1 test leaves a lone trailing sample of an
  // odd-length block untouched.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    float left = 0.0f;
    float right = 0.0f;
    if (voice.has_unison()) {
      // A unison voice is ticked only while active is 1 and its amplitude envelope has not
      // finished; otherwise the frame adds silence.
      if (voice.active == 1 && voice.amp_env.stage != EnvStage::Done)
        std::tie(left, right) = synth_voice_tick_unison(voice);
    } else {
      left = right = synth_voice_tick(voice);
    }
    // A centre-panned voice skips the pan gains and adds its sample unchanged to both sides.
    if (voice.pan != 0.0f) {
      const auto [gain_left, gain_right] = synth_pan_gains(voice.pan);
      left *= gain_left;
      right *= gain_right;
    }
    block[i] += left;
    block[i + 1] += right;
  }
}

}  // namespace

std::span<const std::uint8_t> autotrim_figure(std::uint8_t role) {
  if (role == 1) return kMelodyNotes;
  if (role == kBassRole) return kBassNotes;
  return kChordNotes;
}

SynthParams autotrim_render_patch(SynthParams params) {
  // Non-finite values are zeroed first because std::clamp passes NaN through unchanged.
  zero_non_finite_floats(params);
  params.osc1_detune = std::clamp(params.osc1_detune, -100.0f, 100.0f);
  for (std::int32_t* octave : {&params.osc1_oct, &params.osc2_oct}) *octave = std::clamp(*octave, -2, 2);
  for (std::int32_t* semis : {&params.osc1_semi, &params.osc2_semi}) *semis = std::clamp(*semis, -12, 12);
  params.osc2_octave = std::clamp(params.osc2_octave, -24, 24);
  return params;
}

double autotrim_loudness(const SynthParams& params, std::uint8_t role, float sample_rate) {
  const SynthParams patch = autotrim_render_patch(params);
  const std::span<const std::uint8_t> notes = autotrim_figure(role);

  // Voices are large (their unison slots live inside): on the heap.
  std::vector<SynthVoice> voices(notes.size());
  const SynthExprSource no_per_note_expression{};  // bend mode 2: the global bend and wheel
  for (std::size_t k = 0; k < notes.size(); ++k)
    synth_voice_note_on(voices[k], notes[k], kAutoTrimVelocity, patch, no_per_note_expression, 0, nullptr, false, 0,
                        sample_rate);
  std::optional<SynthFxChain> chain;
  // The bass figure is measured dry; other roles go through a chain built at the rate and set from
  // the repaired patch.
  if (role != kBassRole) {
    chain.emplace(synth_fx_new(sample_rate));
    update_synth_fx_chain(*chain, patch);
  }

  fx::lufs::LufsMeter meter;
  fx::lufs::lufs_meter_set_sample_rate(meter, sample_rate);
  // At 48 kHz this is floor(4.5 × 48000) = 216000 frames: 843 full blocks and a last one of 192.
  const auto total = static_cast<std::uint64_t>(std::floor(kAutoTrimRenderSeconds * static_cast<double>(sample_rate)));
  std::vector<float> buffer(2 * kBlockFrames);
  double loudest = -std::numeric_limits<double>::infinity();
  for (std::uint64_t done = 0; done < total;) {
    const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(kBlockFrames, total - done));
    const std::span<float> block(buffer.data(), 2 * frames);
    // Zeroed each block because render_voice adds into it.
    std::fill(block.begin(), block.end(), 0.0f);
    for (SynthVoice& voice : voices) render_voice(voice, block);
    if (chain) synth_fx_process(*chain, block);
    fx::lufs::lufs_meter_feed(meter, block);
    // Read at every block end; when the meter never has a reading, -infinity is returned.
    if (const std::optional<float> short_term = fx::lufs::lufs_meter_short_term(meter))
      loudest = std::max(loudest, static_cast<double>(*short_term));
    done += frames;
  }
  return loudest;
}

double autotrim_db_for_loudness(double lufs) {
  // For example -20 LUFS gives +8 dB, -30 gives 18 held to 12, and -infinity gives 0.
  if (!std::isfinite(lufs) || lufs <= kAutoTrimFloorLufs) return 0.0;
  return std::clamp(kAutoTrimTargetLufs - lufs, -kAutoTrimLimitDb, kAutoTrimLimitDb);
}

double synth_autotrim_db(const SynthParams& params, std::uint8_t role, float sample_rate) {
  // Written as a negated test so that a NaN rate also returns 0.
  if (!(sample_rate > 0.0f)) return 0.0;
  return autotrim_db_for_loudness(autotrim_loudness(params, role, sample_rate));
}

}  // namespace quiravo::synth
