#include "catalogue/sidecar_sync_rewrite.h"

#include <sys/stat.h>

#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "common/debug_quote.h"
#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/unicode.h"
#include "catalogue/sidecar_edit.h"
#include "catalogue/sidecar_files.h"

namespace quiravo::catalogue::sidecar_sync {
namespace fs = std::filesystem;

struct RewriteMemo::Texts {
  struct Known {
    struct stat identity;
    std::string text;
    // A deferred write: the text to write, and the tag of the last pass that changed it.
    std::optional<std::string> pending;
    std::string tag;
  };
  std::map<fs::path, Known> by_path;
  bool deferred = false;
  std::vector<fs::path> pending_order;
};

namespace {

// The memo open on this thread, if any.
thread_local RewriteMemo::Texts* open_memo = nullptr;

bool same_file_state(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// The file's text, through the memo when one is open. A file that cannot be
// looked at cannot be read either, so a failed stat answers like a failed read.
Result<std::string> read_text(const fs::path& path) {
  if (open_memo == nullptr) return read_file(path);
  struct stat now {};
  if (::stat(path.c_str(), &now) != 0) return Error("cannot stat");
  auto& known = open_memo->by_path;
  if (auto it = known.find(path); it != known.end() && same_file_state(it->second.identity, now)) {
    return it->second.text;
  }
  auto text = read_file(path);
  // The identity from before the read: a file changed meanwhile differs next time.
  if (text) known.insert_or_assign(path, RewriteMemo::Texts::Known{now, *text, std::nullopt, {}});
  return text;
}

}  // namespace

RewriteMemo::RewriteMemo(Writes writes) {
  if (open_memo != nullptr) return;
  texts_ = std::make_unique<Texts>();
  texts_->deferred = writes == Writes::Deferred;
  open_memo = texts_.get();
}

RewriteMemo::~RewriteMemo() {
  if (!texts_) return;
  write_deferred();
  if (open_memo == texts_.get()) open_memo = nullptr;
}

void RewriteMemo::write_deferred() {
  if (!texts_ || texts_->pending_order.empty()) return;
  std::vector<sidecar_files::PlannedWrite> planned;
  planned.reserve(texts_->pending_order.size());
  for (const fs::path& path : texts_->pending_order) {
    Texts::Known& known = texts_->by_path.at(path);
    planned.push_back({path, std::move(known.text), std::move(*known.pending)});
  }
  const auto results = sidecar_files::write_library_files(planned, &sidecar_edit_lock());
  for (std::size_t i = 0; i < planned.size(); ++i) {
    const fs::path& path = planned[i].path;
    if (!results[i]) {
      log::warn(kTarget, "{}write failed {}: {}", texts_->by_path.at(path).tag, debug_quote(path),
                results[i].error().full_text());
    }
    // Read again when asked next: written, it has a new identity; not, it keeps its old text.
    texts_->by_path.erase(path);
  }
  texts_->pending_order.clear();
}

namespace {

// Keeps the new text in the open memo instead of writing it; none for a link
// that leads out, which is left to the writer that leaves it alone and says so.
std::optional<bool> defer_rewrite(const fs::path& path, std::string_view tag, const sidecar_files::TextChange& change) {
  auto& known = open_memo->by_path;
  auto it = known.find(path);
  // A text already changed is the one to go on from: the file on the disk is
  // compared with the text it was made from only when written.
  if (it == known.end() || !it->second.pending) {
    if (!read_text(path)) return false;
    it = known.find(path);
    if (it == known.end()) return false;
  }
  RewriteMemo::Texts::Known& entry = it->second;
  auto changed = change(entry.pending ? *entry.pending : entry.text);
  if (!changed || !*changed) return false;
  if (!entry.pending) {
    if (sidecar_files::leads_out_of_library(path)) return std::nullopt;
    open_memo->pending_order.push_back(path);
  }
  entry.pending = std::move(**changed);
  entry.tag = std::string(tag);
  return true;
}

}  // namespace

bool rewrite_instrument_json(const fs::path& path, std::string_view tag, const std::function<bool(json::Value&)>& edit) {
  const auto change = [&edit](const std::string& text) -> Result<std::optional<std::string>> {
    if (!unicode::is_valid_utf8(text)) return std::optional<std::string>();
    auto document = json::parse(text);
    if (!document || !document->is_object() || !edit(*document)) return std::optional<std::string>();
    return std::optional(json::to_pretty_file(*document));
  };
  if (open_memo != nullptr && open_memo->deferred) {
    if (const auto deferred = defer_rewrite(path, tag, change)) return *deferred;
  }
  // A file that cannot be read is skipped without a word; only writes are reported.
  bool unreadable = false;
  const auto read = [&unreadable](const fs::path& p) {
    auto text = read_text(p);
    unreadable = !text;
    return text;
  };
  // A folder another program is changing is left for the next run: a pass
  // waits for nobody.
  auto rewritten = sidecar_files::rewrite_library_file(
      path, change, {.read = read, .wait = std::chrono::milliseconds(0), .guard = &sidecar_edit_lock()});
  if (rewritten.ok() && *rewritten && open_memo != nullptr) open_memo->by_path.erase(path);
  if (!rewritten && !unreadable) {
    log::warn(kTarget, "{}write failed {}: {}", tag, debug_quote(path), rewritten.error().full_text());
  }
  return rewritten.ok() && *rewritten;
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
