// The synth commands: the preset listing and loading of a role, the patch a
// role plays (read and replaced), the harmony masks, the chord-change duck,
// the published meters and the loudness trim; and the reading of the synth
// patch argument. The patches, the noise clip and the masks live in the voice
// manager; each handler holds its lock only for a few copies and calls, never
// while it reads files or decodes a clip.
#include "command_table.h"

#include <algorithm>
#include <array>
#include <atomic>

#include "commands/app_state.h"
#include "commands/synth_arguments.h"
#include "commands/synth_startup.h"
#include "common/json_read.h"
#include "common/log.h"
#include "ipc/arg_readers.h"
#include "ipc/json_text.h"
#include "synth/loudness_trim.h"
#include "synth/noise_sample.h"
#include "synth/synth_engine.h"
#include "synth/synth_params_json.h"
#include "synth/synth_presets.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/playback_core.h"
#include "voice_manager/voice_settings.h"

namespace quiravo::commands {

namespace {

constexpr std::string_view kStartupPreset = "pluck 1";
constexpr int kMeterReadTries = 4;
constexpr std::size_t kPublishedMeters = 7;

std::uint8_t role_number(std::optional<std::uint8_t> role) { return role.value_or(0); }

ipc::Json patch_json(const synth::SynthParams& params) { return ipc::Json{synth::synth_params_to_json(params)}; }

// The clip first (its decode holds no lock), then the patch under the write lock.
void apply_patch(voice_manager::LockedVoiceManager& manager, std::uint8_t role, const synth::SynthParams& params) {
  voice_manager::sync_noise_clip(manager, params);
  manager.write()->apply_synth_fx_params(role, params);
}

}  // namespace

Result<synth::SynthParams> read_synth_params_argument(std::string_view command, const ipc::Json& params) {
  auto document = json::parse(params.text);
  // The page names the fields it sets: a list by position (which files may
  // hold) would set whatever fields its length reaches, unseen, and [1] would
  // answer success while setting nothing the page meant.
  if (document && document->type() != json::Type::Object) {
    return Error(ipc::invalid_args_text(command, "params", "invalid type: " + json::describe(*document) + ", expected a map"));
  }
  auto patch = document ? synth::synth_params_from_json(*document) : Result<synth::SynthParams>(document.error());
  if (!patch) return Error(ipc::invalid_args_text(command, "params", patch.error().message));
  return patch;
}

Result<std::vector<ipc::Json>> handle_list_synth_presets(ipc::CommandContext&, std::optional<std::uint8_t> role) {
  auto listed = synth::list_synth_presets(synth::synth_preset_role(role_number(role)));
  if (!listed) return std::move(listed).error();
  std::vector<ipc::Json> entries;
  entries.reserve(listed->size());
  for (const synth::SynthPresetEntry& entry : *listed)
    entries.push_back(ipc::JsonObject().add("name", entry.name).add("is_factory", entry.is_factory).done());
  return entries;
}

Result<ipc::Json> handle_load_synth_preset(ipc::CommandContext&, AppState& app, std::string name,
                                           std::optional<std::uint8_t> role) {
  auto loaded = synth::load_synth_preset_by_name(name, synth::synth_preset_role(role_number(role)));
  if (!loaded) return std::move(loaded).error();
  apply_patch(*app.voice_manager(), role_number(role), *loaded);
  return patch_json(*loaded);
}

Result<ipc::Json> handle_get_synth_params(ipc::CommandContext&, AppState& app, std::optional<std::uint8_t> role) {
  const std::size_t layer = std::min<std::size_t>(role_number(role), 2);
  const synth::SynthParams params = app.voice_manager()->read()->synth_params[layer];
  return patch_json(params);
}

Result<void> handle_set_synth_params(ipc::CommandContext&, AppState& app, ipc::Json params,
                                     std::optional<std::uint8_t> role) {
  auto patch = read_synth_params_argument("set_synth_params", params);
  if (!patch) return std::move(patch).error();
  apply_patch(*app.voice_manager(), role_number(role), *patch);
  return {};
}

// Bit i of a mask stands for the notes whose number mod 12 is i.
Result<void> handle_set_synth_harmony(ipc::CommandContext&, AppState& app, std::uint16_t scale_mask,
                                      std::uint16_t chord_mask) {
  auto manager = app.voice_manager()->write();
  manager->scale_pc_mask = scale_mask & 0xFFF;
  manager->chord_pc_mask = chord_mask & 0xFFF;
  return {};
}

Result<void> handle_synth_chord_change(ipc::CommandContext&, AppState& app) {
  voice_manager::apply_synth_chord_change(*app.voice_manager());
  return {};
}

// Lock-free: the chain publishes between two increments of the sequence
// counter (odd while it writes), so a read that saw the same even counter on
// both sides holds one block's values. Four tries at most, then the last read
// is taken as it is; the peak hold is taken and restarted from 0.
Result<std::vector<float>> handle_synth_get_meters(ipc::CommandContext&) {
  const std::array<float, 8> values = synth::read_synth_meters(kMeterReadTries);
  std::vector<float> answer(values.begin(), values.begin() + kPublishedMeters);
  answer.push_back(synth::synth_meter_block().values[kPublishedMeters].exchange(0.0f, std::memory_order_acq_rel));
  return answer;
}

// On a task worker: the rate is read under the read lock, the render holds none.
Result<float> handle_synth_autotrim_db(ipc::CommandContext&, AppState& app, ipc::Json params,
                                      std::optional<std::uint8_t> role) {
  auto patch = read_synth_params_argument("synth_autotrim_db", params);
  if (!patch) return std::move(patch).error();
  const float rate = app.voice_manager()->read()->sample_rate;
  return static_cast<float>(synth::synth_autotrim_db(*patch, role_number(role), rate));
}

void load_startup_synth_preset(voice_manager::LockedVoiceManager& manager) {
  auto loaded = synth::load_synth_preset_by_name(kStartupPreset, synth::SynthPresetRole::Chords);
  if (!loaded) {
    log::warn("quiravo", "Could not load {} preset: {}", kStartupPreset, loaded.error().message);
    return;
  }
  const std::optional<std::string> clip_name = synth::noise_clip_name(*loaded);
  const float rate = static_cast<float>(voice_manager::engine_sample_rate.load(std::memory_order_relaxed));
  synth::NoiseClipPtr clip = clip_name ? synth::load_noise_clip(*clip_name, rate) : nullptr;
  {
    auto locked = manager.write();
    locked->noise_clip.swap(clip);  // the replaced clip is let go after the lock
    locked->apply_synth_fx_params(0, *loaded);
  }
  log::info("quiravo", "Loaded {} synth preset on startup", kStartupPreset);
}

}  // namespace quiravo::commands
