/*
 * Runs the reverb slot. reverb_slot_process splits a block into pieces no longer than the dry
 * buffer. Each piece is copied to dry, delayed through the predelay ring, run through the selected
 * engine and the three-band tail filter, then crossfaded against the dry copy. The setters change
 * the engine, predelay and levels between blocks. The resize, load, install and unload entries
 * pass the steps of a convolution response build to ir_reverb, and act only while the convolution
 * engine is selected.
 */
#include "quiravo-fx/src/reverb_slot.h"

#include <algorithm>
#include <cmath>

#include "common/saturating.h"
#include "quiravo-fx/src/constants.h"

namespace quiravo::fx::reverb_slot {

namespace {

// The ring stores interleaved stereo at two values per frame, so its frame capacity is half its
// value count.
constexpr std::size_t kMaxPredelayFrames = kPredelayRingValues / 2;

std::size_t predelay_frames_for(float ms, float rate) noexcept {
  const float frames = ms / 1000.0f * rate;
  // Example: 10 ms at 48000 Hz is 480 frames; larger results are capped at the ring's capacity.
  return std::min(saturating_round<std::size_t>(frames), kMaxPredelayFrames);
}

void clear_predelay(ReverbSlot& slot, std::size_t frames) noexcept {
  std::fill(slot.predelay_ring.begin(), slot.predelay_ring.end(), 0.0f);
  slot.predelay_pos = 0;
  slot.predelay_frames = frames;
}

// Swapping each frame with its ring slot stores the incoming frame and outputs the one stored
// predelay_frames frames earlier. Only the first 2 * predelay_frames values are used, which is why
// a count change goes through clear_predelay. A count of zero leaves the block untouched.
void run_predelay(ReverbSlot& slot, std::span<float> block) noexcept {
  if (slot.predelay_frames == 0) return;
  const std::size_t wrap = 2 * slot.predelay_frames;
  const std::size_t frames = block.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    float* ring = &slot.predelay_ring[slot.predelay_pos];
    std::swap(ring[0], block[2 * i]);
    std::swap(ring[1], block[2 * i + 1]);
    slot.predelay_pos += 2;
    if (slot.predelay_pos >= wrap) slot.predelay_pos = 0;
  }
}

void run_engine(ReverbSlot& slot, std::span<float> block) noexcept {
  if (slot.engine == ReverbEngine::Algo) {
    reverb::algo_reverb_process(slot.algo, block);
  } else {
    ir_reverb::ir_reverb_process(slot.ir, block);
  }
}

void mix(ReverbSlot& slot, std::span<float> block) noexcept {
  slot.wet_smooth.set_target(slot.wetness);
  const std::size_t frames = block.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    slot.wet_smooth.next();
    const float w = slot.wet_smooth.current;
    // At w = 0.2 the dry gain is 1 and the wet gain 0.4 × kReverbWetGain. At 0.5 both reach full.
    // At 0.75 the dry gain falls to 0.5.
    const float dry_gain = 1.0f - std::max(2.0f * w - 1.0f, 0.0f);
    const float wet_gain = std::min(2.0f * w, 1.0f) * kReverbWetGain;
    for (std::size_t k = 2 * i; k < 2 * i + 2; ++k) block[k] = dry_gain * slot.dry[k] + wet_gain * block[k];
  }
}

void process_piece(ReverbSlot& slot, std::span<float> block) noexcept {
  // The dry copy has to be taken before the predelay overwrites the block; it fits because a piece
  // never exceeds dry.size().
  std::copy(block.begin(), block.end(), slot.dry.begin());
  run_predelay(slot, block);
  run_engine(slot, block);
  eq3::eq3_process(slot.tail, block);
  mix(slot, block);
}

}  // namespace

ReverbSlot::ReverbSlot()
    : dry(2 * kMaxBlockFrames, 0.0f),
      predelay_ring(kPredelayRingValues, 0.0f),
      wet_smooth(0.2f, smoothed_param::standard_ramp_len(kDefaultSampleRate)) {}

bool reverb_slot_set_type(ReverbSlot& slot, std::string_view name, ir_reverb::PreparedIr& retired) noexcept {
  // Unknown names are rejected before anything changes. The unload runs for both types, so
  // switching to "algo" also hands back any loaded response.
  if (name != "ir" && name != "algo") return false;
  retired = ir_reverb::ir_reverb_unload(slot.ir);
  if (name == "ir") {
    slot.ir.size = 1.0f;
    slot.engine = ReverbEngine::Ir;
  } else {
    // The reset keeps regen, so regen is zeroed separately afterwards.
    reverb::algo_reverb_reset(slot.algo, slot.sample_rate);
    slot.algo.regen = 0.0;
    slot.engine = ReverbEngine::Algo;
  }
  return true;
}

bool reverb_slot_is_algo(const ReverbSlot& slot) noexcept {
  return slot.engine == ReverbEngine::Algo;
}

void reverb_set_predelay_ms(ReverbSlot& slot, float ms) noexcept {
  if (std::isnan(ms)) return;
  const std::size_t frames = predelay_frames_for(std::clamp(ms, 0.0f, kMaxPredelayMs), slot.sample_rate);
  if (frames != slot.predelay_frames) clear_predelay(slot, frames);
}

void reverb_slot_reset(ReverbSlot& slot, float sample_rate) noexcept {
  if (slot.engine == ReverbEngine::Algo) {
    reverb::algo_reverb_reset(slot.algo, sample_rate);
  } else {
    if (sample_rate != slot.ir.sample_rate) ir_reverb::ir_reverb_advance_generation(slot.ir);
    ir_reverb::ir_reverb_reset(slot.ir, sample_rate);
  }
  eq3::eq3_set_sample_rate(slot.tail, sample_rate);
  slot.wet_smooth.set_target(slot.wetness);
  slot.wet_smooth.snap_to_target(smoothed_param::standard_ramp_len(sample_rate));
  // Converts the frame count back to ms using the old rate before sample_rate is overwritten. For
  // example, 480 frames at 48000 Hz is 10 ms, which becomes 960 frames at 96000 Hz. The max guards
  // against dividing by zero.
  const float ms = std::clamp(
      static_cast<float>(slot.predelay_frames) / std::max(slot.sample_rate, 1.0f) * 1000.0f, 0.0f, kMaxPredelayMs);
  slot.sample_rate = sample_rate;
  clear_predelay(slot, predelay_frames_for(ms, sample_rate));
}

void reverb_slot_process(ReverbSlot& slot, std::span<float> samples) noexcept {
  // A trailing odd value is left untouched: with 7 values, 6 are processed.
  const std::size_t even = samples.size() & ~std::size_t{1};
  const std::size_t piece = slot.dry.size() & ~std::size_t{1};
  if (even == 0 || piece == 0) return;
  for (std::size_t at = 0; at < even; at += piece) {
    process_piece(slot, samples.subspan(at, std::min(piece, even - at)));
  }
}

std::optional<ir_reverb::IrResizeRequest> reverb_slot_begin_resize(ReverbSlot& slot, float size) noexcept {
  if (slot.engine != ReverbEngine::Ir || std::isnan(size)) return std::nullopt;
  ir_reverb::IrReverb& ir = slot.ir;
  const float v = std::clamp(size, 0.01f, 1.0f);
  // Moves smaller than 1e-4 start no build and take no new generation.
  if (std::fabs(v - ir.size) < 0.0001f) return std::nullopt;
  ir.size = v;
  ir.gen_counter += 1;
  return ir_reverb::IrResizeRequest{ir.src_l, ir.src_r, ir.gen_counter, v, ir.sample_rate};
}

std::optional<ir_reverb::IrLoadTicket> reverb_slot_begin_load(ReverbSlot& slot) noexcept {
  if (slot.engine != ReverbEngine::Ir) return std::nullopt;
  return ir_reverb::ir_reverb_begin_load(slot.ir);
}

void reverb_slot_install_ir(ReverbSlot& slot, ir_reverb::PreparedIr& prepared) noexcept {
  if (slot.engine == ReverbEngine::Ir) ir_reverb::ir_reverb_install_ir(slot.ir, prepared);
}

ir_reverb::PreparedIr reverb_slot_unload_ir(ReverbSlot& slot) noexcept {
  if (slot.engine != ReverbEngine::Ir) return {};
  return ir_reverb::ir_reverb_unload(slot.ir);
}

bool reverb_slot_set_param(ReverbSlot& slot, std::string_view word, float value,
                           ir_reverb::PreparedIr& retired) noexcept {
  // Type words are handled before any value check, so their value is ignored even when it is NaN.
  if (word == "type_ir") return reverb_slot_set_type(slot, "ir", retired);
  if (word == "type_algo") return reverb_slot_set_type(slot, "algo", retired);
  const bool known = word == "wetness" || word == "tail_lo" || word == "tail_mid" || word == "tail_hi" ||
                     word == "predelay_ms" || word == "regen";
  if (!known) return false;
  if (std::isnan(value)) return true;
  // The unit clamp applies only to the levels. Predelay gets the raw value and clamps it in ms
  // itself, and regen clamps the raw value to 0..0.5. Regen sent while the convolution engine runs
  // returns true but changes nothing.
  const float unit = std::clamp(value, 0.0f, 1.0f);
  if (word == "wetness") slot.wetness = unit;
  else if (word == "tail_lo") slot.tail.lo = unit;
  else if (word == "tail_mid") slot.tail.mid = unit;
  else if (word == "tail_hi") slot.tail.hi = unit;
  else if (word == "predelay_ms") reverb_set_predelay_ms(slot, value);
  else if (slot.engine == ReverbEngine::Algo) slot.algo.regen = std::clamp(value, 0.0f, 0.5f);
  return true;
}

}  // namespace quiravo::fx::reverb_slot
