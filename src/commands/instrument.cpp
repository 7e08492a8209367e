// Instrument library listings for the page's menus, and the memory estimate
// and approval of an instrument load.
#include "command_table.h"

#include "app_state.h"
#include "common/json_write.h"
#include "ipc/json_text.h"
#include "sample_loader/instrument_listing.h"
#include "sample_loader/loop_layer_listing.h"
#include "sample_loader/menu_metadata.h"
#include "sample_loader/ram_estimate.h"
#include "sample_loader/sample_library.h"

namespace quiravo::commands {

namespace {

template <class Map, class Write>
std::string json_map(const Map& map, Write write) {
  std::string out = "{";
  for (const auto& [key, value] : map) {
    if (out.size() > 1) out += ',';
    out += ipc::json_string(key);
    out += ':';
    out += write(value);
  }
  return out + "}";
}

}  // namespace

// The instrument.json documents go to the page as read, keys sorted, on one line.
Result<std::vector<ipc::Json>> handle_list_instruments(ipc::CommandContext&) {
  std::vector<ipc::Json> out;
  for (const sample_loader::InstrumentListing& entry : sample_loader::collect_library_instruments()) {
    out.push_back(ipc::JsonObject()
                      .add("tone", entry.tone)
                      .add("category", entry.category)
                      .add("sidecar", ipc::Json{json::to_compact(entry.document)})
                      .done());
  }
  return out;
}

Result<ipc::Json> handle_get_menu_metadata(ipc::CommandContext&) {
  auto metadata = sample_loader::collect_menu_metadata();
  if (!metadata) return std::move(metadata).error();
  const std::string jsons = json_map(metadata->instrument_jsons, [](const sample_loader::MenuJsonEntry& entry) {
    return ipc::JsonObject().add("id", entry.id).add("menuHidden", entry.menu_hidden).add("type", entry.type).done().text;
  });
  const std::string orders = json_map(metadata->order_files, [](const std::string& text) { return ipc::json_string(text); });
  return ipc::Json{"{\"instrumentJsons\":" + jsons + ",\"orderFiles\":" + orders + "}"};
}

Result<std::vector<std::uint16_t>> handle_list_looped_tones(ipc::CommandContext&) {
  return sample_loader::list_looped_tones();
}

Result<std::vector<std::uint16_t>> handle_list_multi_dyn_tones(ipc::CommandContext&) {
  return sample_loader::list_multi_dyn_tones();
}

Result<ipc::Json> handle_estimate_instrument_ram(ipc::CommandContext&, AppState& app, std::uint16_t tone) {
  const auto library = app.sample_library();
  if (!library) return Error("no sample library");
  const auto estimate =
      sample_loader::compute_ram_estimate(library->store(), library->ram_context(), sample_loader::tone_from_id(tone));
  return ipc::Json{sample_loader::ram_estimate_json(estimate)};
}

Result<void> handle_approve_instrument_ram(ipc::CommandContext&, AppState& app, std::uint16_t tone) {
  if (const auto library = app.sample_library())
    sample_loader::approve_instrument_ram(library->store(), sample_loader::tone_from_id(tone));
  return {};
}

}  // namespace quiravo::commands
