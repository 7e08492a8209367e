// Commands small enough that the dispatcher carries their whole body: the
// page's log line and health signals, the playback settings of the voice
// manager, and an instrument's brightness and gains.
#include "command_table.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "catalogue/instrument_registry.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/tone_id.h"
#include "commands/app_state.h"
#include "commands/ui_watchdog_state.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/read_file.h"
#include "file_access/vfs.h"
#include "ipc/json_text.h"
#include "paths_log/app_paths.h"
#include "sample_store/sample_library.h"
#include "voice_manager/instrument_levels.h"
#include "voice_manager/voice_settings.h"

namespace quiravo::commands {

namespace {

namespace fs = std::filesystem;

struct KnownFolder {
  catalogue::ToneId tone;
  fs::path folder;  // relative to the audio library, or a full path
};

Result<KnownFolder> registered_folder(std::uint16_t id) {
  const catalogue::ToneId tone = catalogue::tone_from_id(id);
  const auto record = catalogue::lookup_instrument_record(tone);
  if (!record) return Error(fmt::format("unknown tone {}", id));
  return KnownFolder{tone, record->folder};
}

// The behaviour keys the gains answer carries, in its order and under the same names.
constexpr std::array<const char*, 7> kGainKeys = {"gain",        "gain1",    "gain3",     "gain4",
                                                  "releaseGain", "muteGain", "brightness"};

// The seven numbers of the behaviour object; 0 for each one the file does not give.
std::array<float, 7> behavior_gains(const fs::path& instrument_json) {
  std::array<float, 7> out{};
  auto text = read_file(instrument_json);
  if (!text) return out;
  auto document = json::parse(*text);
  const json::Value* behavior = document && document->is_object() ? document->find("behavior") : nullptr;
  if (behavior == nullptr || !behavior->is_object()) return out;
  for (std::size_t i = 0; i < kGainKeys.size(); ++i) {
    const json::Value* value = behavior->find(kGainKeys[i]);
    const auto number = value != nullptr ? value->get_f64() : std::nullopt;
    if (number) out[i] = static_cast<float>(*number);
  }
  return out;
}

bool all_digits(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The folder's sample kinds; when it holds none, those of its numbered layer
// folders; muted strings also from its "x" folder.
catalogue::DynLayerFlags sample_kinds(const fs::path& folder) {
  catalogue::DynLayerFlags flags;
  catalogue::scan_dyn_layers(folder, flags);
  if (flags == catalogue::DynLayerFlags{}) {
    if (auto entries = file_access::vfs::vfs_read_dir(folder)) {
      for (const auto& entry : *entries) {
        if (entry.is_dir && !entry.is_symlink && all_digits(entry.path.filename().string()))
          catalogue::scan_dyn_layers(entry.path, flags);
      }
    }
  }
  if (!flags.mute) {
    catalogue::DynLayerFlags muted;
    catalogue::scan_dyn_layers(folder / "x", muted);
    flags.mute = muted.mute;
  }
  return flags;
}

}  // namespace

Result<void> handle_frontend_log(ipc::CommandContext&, std::string msg) {
  if (log::enabled(log::Level::Info, "quiravo::commands::system"))
    log::write(log::Level::Info, "quiravo::commands::system", msg);
  return {};
}

Result<void> handle_ui_heartbeat(ipc::CommandContext&, UiWatchdogState& state, bool visible) {
  state.page_visible.store(visible, std::memory_order_relaxed);
  state.heartbeats.fetch_add(1, std::memory_order_relaxed);
  return {};
}

Result<void> handle_ui_visibility(ipc::CommandContext&, UiWatchdogState& state, bool visible) {
  state.page_visible.store(visible, std::memory_order_relaxed);
  return {};
}

Result<void> handle_set_tuning(ipc::CommandContext&, AppState& app, float threshold_cents, std::uint8_t system_id,
                               std::uint8_t anchor_pc) {
  voice_manager::set_tuning(*app.voice_manager(), threshold_cents, system_id, anchor_pc);
  return {};
}

Result<void> handle_set_master_tune_cents(ipc::CommandContext&, AppState& app, float cents) {
  voice_manager::set_master_tune_cents(*app.voice_manager(), cents);
  return {};
}

// The sample loader keeps its own copy of the mode (it decides whether release
// samples load beside their notes).
Result<void> handle_set_sustain_mode(ipc::CommandContext&, AppState& app, std::uint8_t mode) {
  const auto library = app.sample_library();
  std::atomic<std::uint8_t>* loader_copy = library ? library->shared_sustain_mode().get() : nullptr;
  voice_manager::set_sustain_mode(*app.voice_manager(), mode, loader_copy);
  return {};
}

Result<void> handle_set_solfege_key(ipc::CommandContext&, AppState& app, std::uint8_t key) {
  voice_manager::set_solfege_key(*app.voice_manager(), key);
  return {};
}

Result<void> handle_set_solfege_alterations(ipc::CommandContext&, AppState& app,
                                            std::vector<ipc::SolfegeAlteration> entries) {
  std::vector<std::pair<std::uint8_t, std::int8_t>> pairs;
  pairs.reserve(entries.size());
  for (const ipc::SolfegeAlteration& entry : entries) pairs.emplace_back(entry.pitch_class, entry.alteration);
  voice_manager::set_solfege_alterations(*app.voice_manager(), pairs);
  return {};
}

Result<void> handle_set_gain_variation_enabled(ipc::CommandContext&, AppState& app, bool enabled) {
  voice_manager::set_gain_variation_enabled(*app.voice_manager(), enabled);
  return {};
}

// The live value is limited to -18..18 dB; the file keeps the value as sent,
// written as the gain saves are (InstrumentSaves).
void handle_set_instrument_brightness(ipc::CommandContext& context, ipc::Answer<void> answer, AppState& app,
                                      std::uint16_t tone, float db, bool persist) {
  const auto apply = [&]() -> Result<std::optional<fs::path>> {
    auto known = registered_folder(tone);
    if (!known) return std::move(known).error();
    voice_manager::set_tone_brightness(*app.voice_manager(), known->tone, db);
    if (!persist) return std::optional<fs::path>();
    auto root = paths_log::app_paths::find_audio_dir();
    if (!root) return std::move(root).error();
    return std::optional(*root / known->folder / "instrument.json");
  };
  app.instrument_saves.save_or_answer(
      context.tasks, apply(),
      [db](const fs::path& file, std::chrono::milliseconds lock_wait) {
        return catalogue::set_behavior_number(file, "brightness", db, lock_wait);
      },
      std::move(answer));
}

Result<ipc::Json> handle_get_instrument_gains(ipc::CommandContext&, std::uint16_t tone) {
  auto known = registered_folder(tone);
  if (!known) return std::move(known).error();
  auto root = paths_log::app_paths::find_audio_dir();
  if (!root) return std::move(root).error();
  const fs::path folder = *root / known->folder;
  const std::array<float, 7> gains = behavior_gains(folder / "instrument.json");
  const catalogue::DynLayerFlags flags = sample_kinds(folder);
  ipc::JsonObject answer;
  for (std::size_t i = 0; i < kGainKeys.size(); ++i) answer.add(kGainKeys[i], static_cast<double>(gains[i]));
  return answer.add("hasDyn1", flags.dyn1)
      .add("hasDyn3", flags.dyn3)
      .add("hasDyn4", flags.dyn4)
      .add("hasRelease", flags.release)
      .add("hasMute", flags.mute)
      .done();
}

}  // namespace quiravo::commands
