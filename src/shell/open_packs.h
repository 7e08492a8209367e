// Files the system hands to the application (opened with it, or passed to a
// second launch): instrument packs are queued for the page and announced to it.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quiravo::commands {
struct AppState;
}
namespace quiravo::ipc {
class EventEmitter;
}

namespace quiravo::shell::open_packs {

// The local path of a file URL (scheme "file", no host or "localhost", every
// escape decodable); nothing for any other URL.
std::optional<std::string> file_path_from_uri(std::string_view uri);

// True when the last component's extension is "quiravo" in any ASCII case. A
// name that only starts with a dot (".quiravo") has no extension.
bool has_pack_extension(const std::string& path);

// Main thread. Each pack is announced once per batch as "open-quiravo-pack" and
// queued for take_pending_open_packs; a pack still waiting in the queue is not
// announced again. Other URLs and files are logged and skipped.
void handle_opened_files(std::span<const std::string> uris, commands::AppState& state, ipc::EventEmitter& events);

}  // namespace quiravo::shell::open_packs
