// Files the system hands to the application (opened with it, or passed to a
// second launch): instrument packs are queued for the page and announced to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quiravo {
struct AppState;
}
namespace quiravo::ipc {
class EventEmitter;
}

namespace quiravo::open_packs {

// The local path of a file URL (scheme "file", no host or "localhost") whose
// path ends in ".quiravo"; nothing for any other URL.
std::optional<std::string> pack_path_from_uri(std::string_view uri);

// Main thread. Each pack is queued for take_pending_open_packs and emitted as
// "open-quiravo-pack"; other files are ignored.
void handle_opened_files(std::span<const std::string> uris, AppState& state, ipc::EventEmitter& events);

}  // namespace quiravo::open_packs
