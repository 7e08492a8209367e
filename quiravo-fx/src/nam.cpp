/*
 * Implements the amp-model slot. nam_slot_process cuts a block into pieces that fit the work
 * buffers. process_piece folds each piece to mono, runs the active model and, while a crossfade
 * runs, the outgoing one, then mixes, DC-blocks and writes both channels. nam_slot_install and
 * nam_slot_unload move the two model pointers and return released ones in a RetiredModels.
 * fade_pos and fade_len, set there and by nam_slot_set_sample_rate, decide whether a piece runs
 * the outgoing model at all.
 */
#include "quiravo-fx/src/nam.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::nam {

namespace {

// Amplitude ratio: 20 dB gives 10, -6 dB about 0.5.
float db_to_linear(float db) noexcept { return std::pow(10.0f, db / 20.0f); }

// The 100 ms crossfade length in frames, floored: 4800 at 48000 Hz, 4410 at 44100 Hz. It is never
// below 1, so a rate under 10 Hz still gets a one-frame fade.
std::uint64_t fade_len_for(float sample_rate) noexcept {
  const double frames = std::floor(0.1 * static_cast<double>(sample_rate));
  return frames >= 1.0 ? static_cast<std::uint64_t>(frames) : 1;
}

// Precondition: the piece holds at most kMaxBlockFrames frames, so the four spans over the work
// buffers stay in bounds.
void process_piece(NamSlot& s, std::span<float> block) noexcept {
  const std::size_t frames = block.size() / 2;
  const std::span<const float> in(s.input_buffer.data(), frames);
  const std::span<float> out(s.model_output.data(), frames);
  const std::span<const float> old_in(s.old_input_buffer.data(), frames);
  const std::span<float> old_out(s.old_output.data(), frames);
  s.input_gain.set_target(s.input_gain_req);
  // Decided once per piece. The outgoing model's input buffer is filled only while fading.
  const bool fading = s.fade_pos < s.fade_len;
  for (std::size_t i = 0; i < frames; ++i) {
    s.input_gain.next();
    // Mono is the mean of left and right after the shared input gain ramp. Each model then gets
    // its own trim.
    const float m = (block[2 * i] + block[2 * i + 1]) * 0.5f * s.input_gain.current;
    s.input_buffer[i] = s.input_trim * m;
    if (fading) s.old_input_buffer[i] = s.old_input_trim * m;
    if (std::fabs(s.input_buffer[i]) > 1.0f) s.input_clipped = true;
  }
  s.model->process(in, out);
  if (fading) {
    if (s.old_model) {
      s.old_model->process(old_in, old_out);
    } else {
      std::fill(old_out.begin(), old_out.end(), 0.0f);
    }
  }
  s.output_gain.set_target(s.output_gain_req);
  // Fade weight per frame: u = (fade_pos + i) / fade_len, capped at 1. With fade_len 4800 and
  // fade_pos 4608, frame 192 of the piece reaches u = 1 and the rest stay there.
  const float fade_len = static_cast<float>(std::max<std::uint64_t>(s.fade_len, 1));
  for (std::size_t i = 0; i < frames; ++i) {
    s.output_gain.next();
    float v = out[i] * s.output_gain.current;
    if (fading) {
      const float u = std::min(static_cast<float>(s.fade_pos + i) / fade_len, 1.0f);
      v = v * u + old_out[i] * s.old_output_level * (1.0f - u);
    }
    // One-pole high-pass y = coef * y_prev + x - x_prev. At 48000 Hz coef is about 0.99895.
    const float y = s.dc_coef * s.dc_prev_out + (v - s.dc_prev_in);
    s.dc_prev_in = v;
    s.dc_prev_out = y;
    block[2 * i] = y;
    block[2 * i + 1] = y;
  }
  // Flushes a near-zero tail so the recursion does not decay through tiny values.
  if (std::fabs(s.dc_prev_out) < 1e-15f) s.dc_prev_out = 0.0f;
  // Advanced once per piece by its frame count and capped at fade_len. When the two meet, the next
  // piece stops running the outgoing model.
  if (fading) s.fade_pos = std::min(s.fade_len, s.fade_pos + frames);
}

}  // namespace

NamSlot::NamSlot()
    : input_gain(1.0f, smoothed_param::standard_ramp_len(kDefaultSampleRate)),
      output_gain(1.0f, smoothed_param::standard_ramp_len(kDefaultSampleRate)),
      input_buffer(kMaxBlockFrames, 0.0f),
      model_output(kMaxBlockFrames, 0.0f),
      old_input_buffer(kMaxBlockFrames, 0.0f),
      old_output(kMaxBlockFrames, 0.0f),
      dc_coef(nam_dc_coef(kDefaultSampleRate)) {}

// The clamp takes effect below about 503 Hz, where 1 - 2 pi 8 / sr would drop under 0.9.
float nam_dc_coef(float sample_rate) noexcept {
  return std::clamp(1.0f - static_cast<float>(kTwoPi) * 8.0f / sample_rate, 0.9f, 0.99999f);
}

// The order matters: the outgoing level and trim are read before the model and trim are
// overwritten. Only the model that was already outgoing is released; second stays empty. The
// output ramp is forced to the new level with no steps, so only the crossfade moves the level.
RetiredModels nam_slot_install(NamSlot& s, NamModelPtr model, float input_trim, float output_level) noexcept {
  RetiredModels retired;
  s.old_output_level = s.model ? s.output_gain_req : 0.0f;
  s.old_input_trim = s.input_trim;
  s.input_trim = input_trim;
  retired.first = std::move(s.old_model);
  s.old_model = std::move(s.model);
  s.model = std::move(model);
  s.output_gain_req = output_level;
  s.output_gain.current = output_level;
  s.output_gain.target = output_level;
  s.output_gain.steps_left = 0;
  s.fade_len = fade_len_for(s.sample_rate);
  s.fade_pos = 0;
  return retired;
}

RetiredModels nam_slot_unload(NamSlot& s) noexcept {
  RetiredModels retired{std::move(s.model), std::move(s.old_model)};
  // Ends any fade. With no model left, nam_slot_process returns at once and the samples pass
  // through.
  s.fade_pos = s.fade_len;
  return retired;
}

void nam_slot_set_sample_rate(NamSlot& s, float sample_rate) noexcept {
  s.sample_rate = sample_rate;
  s.dc_coef = nam_dc_coef(sample_rate);
  const std::uint32_t ramp = smoothed_param::standard_ramp_len(sample_rate);
  s.input_gain.set_target(s.input_gain_req);
  s.input_gain.snap_to_target(ramp);
  s.output_gain.set_target(s.output_gain_req);
  s.output_gain.snap_to_target(ramp);
  s.dc_prev_in = 0.0f;
  s.dc_prev_out = 0.0f;
  if (s.model) s.model->prewarm(2048);
  s.fade_len = fade_len_for(sample_rate);
  // The outgoing model stays held until the next install or unload, but it no longer runs.
  s.fade_pos = s.fade_len;
}

void nam_slot_reset(NamSlot& s) noexcept {
  s.dc_prev_in = 0.0f;
  s.dc_prev_out = 0.0f;
  if (s.model) s.model->reset();
  if (s.old_model) s.old_model->reset();
  std::fill(s.model_output.begin(), s.model_output.end(), 0.0f);
  std::fill(s.old_output.begin(), s.old_output.end(), 0.0f);
}

void nam_slot_process(NamSlot& s, std::span<float> samples) noexcept {
  // An empty slot or a block shorter than one frame is left untouched.
  if (!s.model || samples.size() < 2) return;
  // An odd trailing sample passes unchanged: of 513 samples, 512 are processed.
  const std::size_t even = samples.size() & ~std::size_t{1};
  for (std::size_t at = 0; at < even; at += 2 * kMaxBlockFrames) {
    process_piece(s, samples.subspan(at, std::min(2 * kMaxBlockFrames, even - at)));
  }
}

bool nam_slot_set_param(NamSlot& s, std::string_view word, float value) noexcept {
  if (word == "input_gain") {
    // Only NaN is skipped; infinities clamp to the range ends. The word is accepted either way.
    // The new value reaches the ramp at the next piece.
    if (!std::isnan(value)) s.input_gain_req = db_to_linear(std::clamp(value, -72.0f, 24.0f));
    return true;
  }
  if (word == "output_gain") {
    if (!std::isnan(value)) s.output_gain_req = db_to_linear(std::clamp(value, -60.0f, 60.0f));
    return true;
  }
  return false;
}

}  // namespace quiravo::fx::nam
