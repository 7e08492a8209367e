// The read-modify-write every repair pass applies to an instrument.json (see
// sidecar_sync.h), and the small pieces the passes share.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::json {
class Value;
}

namespace quiravo::catalogue::sidecar_sync {

inline constexpr std::string_view kTarget = "quiravo::sample_loader::sidecar_sync";

// The sub-instrument folders, in the order the passes visit them.
inline constexpr std::array<std::string_view, 6> kSubInstrumentFolders = {"hi", "lo", "S", "A", "T", "B"};

// Reads the file (a missing, unreadable, non-UTF-8, unparsable or non-object
// file is skipped silently), lets `edit` change the document, and when it
// reports a change writes the document back under sidecar_edit_lock() and the
// folder's lock. A folder whose lock another program holds is not waited for:
// its file is left for the next run. A failed write (that one too) is logged as
// `tag` + "write failed <path>: <error>". True when the file was rewritten.
bool rewrite_instrument_json(const std::filesystem::path& path, std::string_view tag,
                             const std::function<bool(json::Value& root)>& edit);

// While one is open on a thread, rewrite_instrument_json on that thread keeps
// the text of each file it read and, while the file's identity (device, inode,
// size, modification and change times) stays the same, takes the text from
// memory: one stat instead of opening and reading the file again, so passes
// that each read every instrument.json cost little after the first. A file
// replaced by anyone (the atomic writer gives it a new inode) is read again.
// An inner one on the same thread leaves the outer in charge.
//
// With deferred writes, a changed text is kept too instead of written: later
// passes edit it further, and write_deferred() writes each changed file once,
// all of them with shared flushes (write_library_files), so a library whose
// every instrument.json needs several passes' changes costs one write each.
// A file another program holds locked or changed meanwhile is left for the
// next run and logged like a failed write. The destructor writes what is left.
class RewriteMemo {
 public:
  enum class Writes { Now, Deferred };
  explicit RewriteMemo(Writes writes = Writes::Now);
  ~RewriteMemo();
  RewriteMemo(const RewriteMemo&) = delete;
  RewriteMemo& operator=(const RewriteMemo&) = delete;

  void write_deferred();

  struct Texts;

 private:
  std::unique_ptr<Texts> texts_;
};

// The object under `key` for editing: inserted empty when absent, nullptr when
// present but not an object.
json::Value* container_mut(json::Value& root, std::string_view key);

// The last component as text; none when there is none or it is not UTF-8.
std::optional<std::string> folder_name(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue::sidecar_sync
