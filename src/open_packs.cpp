/*
 * Turns file URLs handed to the application into local pack paths, then queues each pack in the
 * app state and announces it to the page as an event.
 */
#include "open_packs.h"

#include "app_state.h"
#include "common/log.h"
#include "ipc/event_emitter.h"
#include "ipc/json_text.h"
#include "page_assets.h"

#include <cctype>

namespace quiravo::open_packs {

std::optional<std::string> pack_path_from_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (uri.size() < kScheme.size()) return std::nullopt;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(uri[i])) != kScheme[i]) return std::nullopt;
  }
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  // Query and fragment are cut before decoding, so an encoded %3F stays part of the file name.
  if (const std::size_t cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  auto path = page_assets::percent_decode(encoded);
  if (!path || !path->ends_with(".quiravo")) return std::nullopt;
  return path;
}

void handle_opened_files(std::span<const std::string> uris, AppState& state, ipc::EventEmitter& events) {
  for (const auto& uri : uris) {
    auto path = pack_path_from_uri(uri);
    if (!path) continue;
    log::info("quiravo::open_packs", "[open] pack handed to the application: {}", *path);
    state.push_pending_open_pack(*path);
    events.emit("open-quiravo-pack", ipc::json_string(*path));
  }
}

}  // namespace quiravo::open_packs
