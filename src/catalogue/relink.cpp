#include "catalogue/relink.h"

#include <mutex>
#include <shared_mutex>
#include <system_error>

#include "paths_log/app_paths.h"
#include "common/json_read.h"
#include "common/read_file.h"
#include "common/rwlock.h"

namespace quiravo::catalogue::relink {
namespace {

namespace fs = std::filesystem;

// Unset until the first load of the run; an empty list counts as set.
RwLocked<std::optional<std::vector<PathRebase>>>& rebase_cache() {
  static RwLocked<std::optional<std::vector<PathRebase>>> cache;
  return cache;
}

// One object member by key; none when absent, and a failure when repeated.
struct FieldLookup {
  const json::Value* value = nullptr;
  bool repeated = false;
};
FieldLookup field(const json::Value& object, std::string_view key) {
  FieldLookup out;
  for (const auto& m : object.members()) {
    if (m.key != key) continue;
    if (out.value != nullptr) out.repeated = true;
    out.value = &m.value;
  }
  return out;
}

std::optional<PathRebase> parse_rule(const json::Value& rule) {
  if (rule.is_array()) {
    const auto& items = rule.items();
    if (items.size() != 2 || !items[0].is_string() || !items[1].is_string()) return std::nullopt;
    return PathRebase{items[0].as_string(), items[1].as_string()};
  }
  if (!rule.is_object()) return std::nullopt;
  const auto old_prefix = field(rule, "oldPrefix");
  const auto new_prefix = field(rule, "newPrefix");
  if (old_prefix.repeated || new_prefix.repeated) return std::nullopt;
  if (old_prefix.value == nullptr || !old_prefix.value->is_string()) return std::nullopt;
  if (new_prefix.value == nullptr || !new_prefix.value->is_string()) return std::nullopt;
  return PathRebase{old_prefix.value->as_string(), new_prefix.value->as_string()};
}

std::optional<std::vector<PathRebase>> parse_rule_list(const json::Value& list) {
  if (!list.is_array()) return std::nullopt;
  std::vector<PathRebase> rules;
  for (const auto& item : list.items()) {
    auto rule = parse_rule(item);
    if (!rule) return std::nullopt;
    rules.push_back(std::move(*rule));
  }
  return rules;
}

std::vector<PathRebase> read_rules_from_data_folder() {
  const auto data = paths_log::app_paths::data_dir();
  if (!data) return {};
  const auto text = read_file(*data / kPathMapFileName);
  if (!text) return {};
  return parse_path_rebases(*text).value_or(std::vector<PathRebase>{});
}

bool is_regular_file(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// The rebased path when `prefix` covers `path` by whole components.
std::optional<std::string> rebase(const std::string& path, const PathRebase& rule) {
  const auto prefix = path_components(rule.old_prefix);
  // An empty old prefix names no folder, so it moves nothing.
  if (prefix.empty()) return std::nullopt;
  const auto parts = path_components(path);
  if (parts.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (parts[i] != prefix[i]) return std::nullopt;
  fs::path rebased(rule.new_prefix);
  for (std::size_t i = prefix.size(); i < parts.size(); ++i) rebased /= parts[i];
  return rebased.string();
}

}  // namespace

std::vector<std::string> path_components(std::string_view path) {
  std::vector<std::string> parts;
  if (!path.empty() && path.front() == '/') parts.emplace_back("/");
  std::size_t at = 0;
  while (at <= path.size()) {
    const auto next = path.find('/', at);
    const auto end = next == std::string_view::npos ? path.size() : next;
    if (end > at) parts.emplace_back(path.substr(at, end - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

std::optional<std::vector<PathRebase>> parse_path_rebases(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::nullopt;
  if (doc->is_array()) return parse_rule_list(*doc);
  if (!doc->is_object()) return std::nullopt;
  const auto mappings = field(*doc, "mappings");
  if (mappings.value == nullptr || mappings.repeated) return std::nullopt;
  return parse_rule_list(*mappings.value);
}

std::vector<PathRebase> load_path_rebases() {
  {
    auto cached = rebase_cache().read();
    if (cached->has_value()) return **cached;
  }
  // Read outside the lock; a concurrent first load may win, and then its list stands.
  auto rules = read_rules_from_data_folder();
  auto cache = rebase_cache().write();
  if (!cache->has_value()) *cache = std::move(rules);
  return **cache;
}

void set_path_rebases(std::vector<PathRebase> rules) { *rebase_cache().write() = std::move(rules); }

std::map<std::string, std::string> apply_path_rebases(const json::Value& map, const std::vector<std::string>& missing,
                                                       const std::vector<PathRebase>& rules) {
  std::map<std::string, std::string> healed;
  if (rules.empty() || missing.empty() || !map.is_object()) return healed;
  for (const auto& key : missing) {
    const json::Value* value = map.find(key);
    if (value == nullptr || !value->is_string()) continue;
    for (const auto& rule : rules) {
      const auto candidate = rebase(value->as_string(), rule);
      if (candidate && is_regular_file(*candidate)) {
        healed.emplace(key, *candidate);
        break;
      }
    }
  }
  return healed;
}

std::size_t common_suffix_len(std::string_view a, std::string_view b) {
  const auto pa = path_components(a);
  const auto pb = path_components(b);
  std::size_t n = 0;
  while (n < pa.size() && n < pb.size() && pa[pa.size() - 1 - n] == pb[pb.size() - 1 - n]) ++n;
  return n;
}

namespace testing {
void reset_path_rebase_cache() { rebase_cache().write()->reset(); }
}  // namespace testing

}  // namespace quiravo::catalogue::relink
