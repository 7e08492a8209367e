// The effects record: every unit of the instrument chain (stages 0-7) and the
// master section (stages 8-11), the per-stage records, the bypass and order
// switches, the clip bits and the meters, with the operations the audio host
// runs on them. The effects host embeds one FxEffects behind its lock.
//
// Threads: everything here is touched only with the effects host's lock held.
// process_fx_chain and process_master_bus run on the audio thread and allocate,
// free and wait on nothing. Setters, bypass, installs and unloads run on command
// threads; whatever they replace (an impulse response, a cabinet path, amp
// models) comes back in an FxRetired, which the command thread destroys after
// unlocking. fx_retime runs under the lock while the stream is stopped; it may
// allocate (the cabinet's path for the new rate) but frees nothing itself.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "quiravo-fx/src/centaur.h"
#include "quiravo-fx/src/chorus.h"
#include "quiravo-fx/src/compressor.h"
#include "quiravo-fx/src/constants.h"
#include "quiravo-fx/src/delay.h"
#include "quiravo-fx/src/eq_parametric.h"
#include "quiravo-fx/src/filter_stage.h"
#include "quiravo-fx/src/inflamer.h"
#include "quiravo-fx/src/ir.h"
#include "quiravo-fx/src/ir_reverb.h"
#include "quiravo-fx/src/lufs.h"
#include "quiravo-fx/src/mastering2.h"
#include "quiravo-fx/src/nam.h"
#include "quiravo-fx/src/ott.h"
#include "quiravo-fx/src/reverb_slot.h"
#include "quiravo-fx/src/band_analyser.h"
#include "quiravo-fx/src/stage.h"

namespace quiravo::fx::chain {

// Stage indexes and the module words that name them.
enum FxStage : std::size_t {
  kFilter = 0,
  kComp = 1,
  kCentaur = 2,
  kNam = 3,
  kCabinet = 4,
  kChorus = 5,
  kDelay = 6,
  kReverb = 7,
  kEqParametric = 8,
  kOtt = 9,
  kInflamer = 10,
  kLimiter = 11,
};

// "filter", "comp", "centaur", "nam", "ir", "chorus", "delay", "reverb",
// "eq_parametric", "ott", "inflamer", "limiter"; none for other words.
std::optional<std::size_t> fx_stage_index(std::string_view module) noexcept;

struct FxEffects {
  // Instrument chain.
  filter_stage::FilterStage filter;
  compressor::Compressor comp;
  centaur::Centaur centaur;
  nam::NamSlot nam;
  cabinet_ir::CabinetIr cabinet;
  chorus::Chorus chorus;
  delay::Delay delay;
  reverb_slot::ReverbSlot reverb;
  // Master section.
  eq_parametric::ParametricEq eq;
  ott::Ott ott;
  inflamer::Inflamer inflamer;  // with the master DC blocker
  mastering::MasteringStage mastering;
  spectrum::SpectrumAnalyser spectrum_input;     // the master bus as it arrives
  spectrum::SpectrumAnalyser spectrum_post_eq;   // after stage 8
  lufs::LufsMeter lufs;
  // The OTT stage fades in and out over 10 ms instead of switching.
  float ott_wet = 0.0f;
  float ott_fade_step = 1.0f / 480.0f;
  std::vector<float> ott_dry;  // 2 x fade frames + 4 values
  bool not_yet_run = true;     // until the first master block: bypass sets ott_wet directly

  std::array<stage::StageRecords, kStageCount> stages;
  stage::StageTiming timing;
  std::array<bool, kStageCount> bypass{};
  bool post_fx = false;  // chorus, delay and reverb before the amp model and cabinet
  float chain_sample_rate = 48000.0f;
  std::uint16_t clip_flags = 0;  // bit n for stage n; the meters command reads and clears it

  // Builds every unit for 48000 Hz. Large: keep it on the heap.
  FxEffects();
};

// What a command replaced under the lock, to destroy after unlocking.
struct FxRetired {
  ir_reverb::PreparedIr reverb_ir;
  cabinet_ir::CabinetPath cabinet;
  nam::RetiredModels models;
  std::vector<double> lufs_ring;
  std::vector<float> ott_dry;
};

// Runs the instrument chain over an interleaved stereo block in place. A block
// that leaves the chain non-finite, or in which a guard had to replace a
// non-finite sample, is silenced and every unit of the chain is reset, so that
// a runaway state cannot keep the instrument silent. Audio thread.
void process_fx_chain(FxEffects& fx, std::span<float> samples) noexcept;

// Runs the master section (stages 8-11) over the master-bus block in place:
// both analysers, the OTT's crossfade, the clip bits, the loudness meter. A
// non-finite block is silenced and the section's state reset (gains and
// bypasses stay). Audio thread.
void process_master_bus(FxEffects& fx, std::span<float> samples) noexcept;

// Resets the master section's units, analysers, loudness meter and the monitors
// of stages 8-11, as after a non-finite block.
void reset_master_bus(FxEffects& fx) noexcept;

// The guard behind the amp-model and cabinet stages, in place: a non-finite
// sample becomes 0; beyond +-4 a sample folds to sign(x) (4 - e^(4 - |x|)).
struct GuardResult {
  bool folded = false;       // a sample above 4 in magnitude was folded
  bool non_finite = false;   // a sample was replaced by 0
};
GuardResult output_guard(std::span<float> samples) noexcept;

// Whether every sample is finite, by summing x - x over the block.
bool block_is_finite(std::span<const float> block) noexcept;

// Resets every unit of the instrument chain and the monitors of its stages, as
// just timed for chain_sample_rate; nothing is re-planned or allocated.
void reset_fx_chain(FxEffects& fx) noexcept;

// Re-times every unit and stage record for a new stream rate (the host calls
// it when the output stream opens or changes rate). Responses being built for
// the old rate become stale. The cabinet's replaced path is handed back; an
// error means the cabinet could not be rebuilt and now passes the signal.
Result<FxRetired> fx_retime(FxEffects& fx, float sample_rate);

// Parameter words of the effects command for every module of both chains
// (module "gain" included). Returns false when the module or word is unknown.
// "ir_length" is not handled here: it crosses the lock
// (reverb_slot_begin_resize). Command thread.
bool fx_set_param(FxEffects& fx, std::string_view module, std::string_view word, float value,
                  FxRetired& retired) noexcept;

// Sets a stage's bypass flag. Switching a stage out stops its loudness
// measurement and gain capture and lands a running gain ramp on its end value;
// the delay and reverb are reset when they come back in; before the first
// master block the OTT's wet amount follows stage 9 at once.
void fx_set_bypass(FxEffects& fx, std::size_t stage, bool bypassed) noexcept;

// Amp-model install and unload on the slot of stage 3.
FxRetired fx_install_nam(FxEffects& fx, nam::NamModelPtr model, float input_trim, float output_level) noexcept;
FxRetired fx_unload_nam(FxEffects& fx) noexcept;

}  // namespace quiravo::fx::chain
