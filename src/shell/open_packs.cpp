/*
 * Turns file URLs from the system into instrument-pack paths and hands each to the page two ways:
 * into the shared pending queue under its mutex, and as an "open-quiravo-pack" event carrying the
 * path as a JSON string. Each URL is reduced to a decoded local path, filtered by extension and
 * deduplicated within the batch. Only after that is the queue consulted, so a pack still waiting
 * from an earlier batch is neither queued nor announced again.
 */
#include "shell/open_packs.h"

#include "paths_log/app_paths.h"
#include "commands/app_state.h"
#include "common/log.h"
#include "common/unicode.h"
#include "ipc/event_emitter.h"
#include "ipc/json_text.h"
#include "shell/page_assets.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace quiravo::shell::open_packs {

namespace {

constexpr std::string_view kOpenPacksTarget = "quiravo::open_packs";

// Exact text equality is tried first, then same_components decides.
bool same_path(const std::string& a, const std::string& b) {
  return a == b || paths_log::app_paths::same_components(a, b);
}

// Queues the path unless an equal one is waiting already; true when queued. The
// lock is not held while the page is told.
bool queue_once(commands::AppState& state, const std::string& path) {
  std::lock_guard lock(state.pending_open_packs_mutex);
  auto& queue = state.pending_open_packs;
  if (std::any_of(queue.begin(), queue.end(), [&](const std::string& queued) { return same_path(queued, path); }))
    return false;
  queue.push_back(path);
  return true;
}

}  // namespace

std::optional<std::string> file_path_from_uri(std::string_view uri) {
  constexpr std::string_view kScheme = "file://";
  if (!unicode::starts_with_ignore_ascii_case(uri, kScheme)) return std::nullopt;
  std::string_view rest = uri.substr(kScheme.size());
  const std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") return std::nullopt;
  std::string_view encoded = rest.substr(slash);
  if (const std::size_t cut = encoded.find_first_of("?#"); cut != std::string_view::npos) encoded = encoded.substr(0, cut);
  return page_assets::percent_decode(encoded);
}

bool has_pack_extension(const std::string& path) {
  const std::string extension = std::filesystem::path(path).extension().string();
  return unicode::is_valid_utf8(extension) && unicode::equals_ignore_ascii_case(extension, ".quiravo");
}

void handle_opened_files(std::span<const std::string> uris, commands::AppState& state, ipc::EventEmitter& events) {
  std::vector<std::string> batch;
  for (const auto& uri : uris) {
    auto path = file_path_from_uri(uri);
    if (!path) {
      log::warn(kOpenPacksTarget, "[open] ignoring non-file URL: {}", uri);
      continue;
    }
    if (!has_pack_extension(*path)) {
      log::warn(kOpenPacksTarget, "[open] ignoring non-.quiravo URL: {}", *path);
      continue;
    }
    if (std::none_of(batch.begin(), batch.end(), [&](const std::string& taken) { return same_path(taken, *path); }))
      batch.push_back(std::move(*path));
  }
  for (const auto& path : batch) {
    log::info(kOpenPacksTarget, "[open] {}", path);
    // Only a newly queued path is announced. When the emit fails, the path stays queued for
    // take_pending_open_packs.
    if (!queue_once(state, path)) continue;
    if (!events.emit("open-quiravo-pack", ipc::json_string(path)))
      log::warn(kOpenPacksTarget, "[open] failed to emit open-quiravo-pack for {}: no page to receive it", path);
  }
}

}  // namespace quiravo::shell::open_packs
