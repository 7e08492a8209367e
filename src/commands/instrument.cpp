// Instrument library listings for the page's menus, the memory estimate and
// approval of an instrument load, and the selection, preloading and keeping of
// instruments (requests to the "sample-loader" thread).
#include "command_table.h"

#include <fmt/ranges.h>

#include <mutex>

#include "commands/app_state.h"
#include "common/json_write.h"
#include "ipc/json_text.h"
#include "common/log.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_listing.h"
#include "catalogue/instrument_registry.h"
#include "catalogue/loop_layer_listing.h"
#include "catalogue/menu_metadata.h"
#include "sample_store/ram_estimate.h"
#include "sample_store/sample_library.h"
#include "voice_manager/note_start.h"

namespace quiravo::commands {

namespace {

constexpr const char* kInstrumentCommandTarget = "quiravo::commands::instrument";
constexpr const char* kLoadingTarget = "quiravo::sample_loader::loading";

using sample_store::LoadDepth;
using sample_store::LoaderCommand;
using sample_store::SampleLibrary;
using catalogue::ToneId;

std::string in_memory_text(const sample_store::SampleStore& store, const ToneId& tone) {
  const auto status = store.preload_status.find(tone);
  if (status == store.preload_status.end()) return "not loaded";
  if (!status->second.is_complete()) return fmt::format("partial ({} samples)", status->second.samples);
  return fmt::format("fully loaded ({} notes in dyn2)", sample_store::layer_note_count(store, tone, 1));
}

// Asks for a full load of the selected tone, cancelling the running one, and
// moves the tone's pending analysis to the front of the queue.
void load_progressive(SampleLibrary& library, const ToneId& tone) {
  {
    const auto store = library.store().read();
    log::info(kLoadingTarget, "[LOAD] load_progressive({}): already in memory = {}", tone, in_memory_text(*store, tone));
  }
  library.load_cancel_flag()->store(true, std::memory_order_release);
  library.send_to_loader(LoaderCommand::load(tone, LoadDepth::Full));
  const auto folder = catalogue::instrument_folder_path(library.audio_root(), tone);
  if (folder && library.analysis_queue())
    library.analysis_queue()->raise_folder(*folder, catalogue::kSelectedInstrumentPriority);
}

// Held by a selection from its choice to its load request; never under the
// voice manager's lock.
std::mutex selection_mutex;

LoadDepth preload_depth(std::uint8_t depth) {
  if (depth == 0) return LoadDepth::Full;
  return depth == 1 ? LoadDepth::CAndGs : LoadDepth::COnly;
}

}  // namespace

// The instrument.json documents go to the page as read, keys sorted, on one line.
Result<std::vector<ipc::Json>> handle_list_instruments(ipc::CommandContext&) {
  std::vector<ipc::Json> out;
  for (const catalogue::InstrumentListing& entry : catalogue::collect_library_instruments()) {
    out.push_back(ipc::JsonObject()
                      .add("tone", entry.tone)
                      .add("category", entry.category)
                      .add("sidecar", ipc::Json{json::to_compact(entry.document)})
                      .done());
  }
  return out;
}

Result<ipc::Json> handle_get_menu_metadata(ipc::CommandContext&) {
  auto metadata = catalogue::collect_menu_metadata();
  if (!metadata) return std::move(metadata).error();
  ipc::JsonObject jsons;
  for (const auto& [path, entry] : metadata->instrument_jsons)
    jsons.add(path, ipc::JsonObject().add("id", entry.id).add("menuHidden", entry.menu_hidden).add("type", entry.type).done());
  ipc::JsonObject orders;
  for (const auto& [path, text] : metadata->order_files) orders.add(path, text);
  return ipc::JsonObject().add("instrumentJsons", jsons.done()).add("orderFiles", orders.done()).done();
}

Result<std::vector<std::uint16_t>> handle_list_looped_tones(ipc::CommandContext&) {
  return catalogue::list_looped_tones();
}

Result<std::vector<std::uint16_t>> handle_list_multi_dyn_tones(ipc::CommandContext&) {
  return catalogue::list_multi_dyn_tones();
}

Result<ipc::Json> handle_estimate_instrument_ram(ipc::CommandContext&, AppState& app, std::uint16_t tone) {
  const auto library = app.sample_library();
  if (!library) return Error("no sample library");
  const auto estimate =
      sample_store::compute_ram_estimate(library->store(), library->ram_context(), catalogue::tone_from_id(tone));
  return ipc::Json{sample_store::ram_estimate_json(estimate)};
}

Result<void> handle_approve_instrument_ram(ipc::CommandContext&, AppState& app, std::uint16_t tone) {
  if (const auto library = app.sample_library())
    sample_store::approve_instrument_ram(library->store(), catalogue::tone_from_id(tone));
  return {};
}

Result<void> handle_set_tone(ipc::CommandContext&, AppState& app, std::uint16_t id) {
  const ToneId tone = catalogue::tone_from_id(id);
  log::info(kInstrumentCommandTarget, "[LOAD] set_tone called: tone={} ({})", id, tone);
  // Choices made at once reach the loader in the order they took effect.
  std::lock_guard choosing(selection_mutex);
  {
    // The render waits for this lock every block: it is held for the choice
    // only, not while the store (which a loader may hold), the log or the
    // loader's queue is reached.
    auto vm = app.voice_manager()->write();
    vm->current_tone = tone;
    // Keys held since before the choice play the chosen instrument, now when
    // it is loaded already, else once its samples arrive.
    voice_manager::start_waiting_notes(*vm);
  }
  log::debug("quiravo::voice_manager::settings", "Tone set to {}", tone);
  if (const auto library = app.sample_library()) load_progressive(*library, tone);
  return {};
}

Result<void> handle_preload_instrument(ipc::CommandContext&, AppState& app, std::uint16_t tone, std::uint8_t depth) {
  if (const auto library = app.sample_library())
    library->send_to_loader(LoaderCommand::load(catalogue::tone_from_id(tone), preload_depth(depth)));
  return {};
}

Result<void> handle_cancel_preloads(ipc::CommandContext&, AppState& app) {
  const auto library = app.sample_library();
  if (!library) return {};
  // The tone kept is the one chosen last, also while a choice is under way.
  std::lock_guard choosing(selection_mutex);
  const ToneId current = app.voice_manager()->read()->current_tone;
  library->load_cancel_flag()->store(true, std::memory_order_release);
  library->send_to_loader(LoaderCommand::cancel_preloads(current));
  return {};
}

Result<void> handle_set_protected_tones(ipc::CommandContext&, AppState& app, std::vector<std::uint16_t> ids) {
  std::vector<ToneId> tones;
  tones.reserve(ids.size());
  for (const std::uint16_t id : ids) tones.push_back(catalogue::tone_from_id(id));
  log::info(kInstrumentCommandTarget, "[CORE] set_protected_tones: [{}]", fmt::join(tones, ", "));
  if (const auto library = app.sample_library()) *library->protected_tones()->write() = std::move(tones);
  return {};
}

}  // namespace quiravo::commands
