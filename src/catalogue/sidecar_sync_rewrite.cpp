#include "catalogue/sidecar_sync_rewrite.h"

#include <mutex>

#include "common/atomic_file.h"
#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/sidecar_edit.h"

namespace quiravo::catalogue::sidecar_sync {
namespace fs = std::filesystem;

bool rewrite_instrument_json(const fs::path& path, std::string_view tag, const std::function<bool(json::Value&)>& edit) {
  std::lock_guard lock(sidecar_edit_lock());
  auto text = read_file(path);
  if (!text || !unicode::is_valid_utf8(*text)) return false;
  auto document = json::parse(*text);
  if (!document || !document->is_object()) return false;
  if (!edit(*document)) return false;
  if (auto written = write_file_atomic(path, json::to_pretty_file(*document)); !written) {
    log::warn(kTarget, "{}write failed {}: {}", tag, debug_quote(path), written.error().full_text());
    return false;
  }
  return true;
}

json::Value* container_mut(json::Value& root, std::string_view key) {
  json::Value* found = root.find(key);
  if (found == nullptr) return &root.set(std::string(key), json::Value::object());
  return found->is_object() ? found : nullptr;
}

std::optional<std::string> folder_name(const fs::path& folder) {
  fs::path last = folder.filename();
  if (last.empty()) last = folder.parent_path().filename();  // "a/b/" names b
  if (last.empty() || !unicode::is_valid_utf8(last.native())) return std::nullopt;
  return last.native();
}

}  // namespace quiravo::catalogue::sidecar_sync
