// Instrument library listings for the page's menus.
#include "command_table.h"

#include "ipc/json_text.h"
#include "sample_loader/loop_layer_listing.h"
#include "sample_loader/menu_metadata.h"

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

}  // namespace quiravo::commands
