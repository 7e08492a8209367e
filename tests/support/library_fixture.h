// Fixture libraries for the discovery, generation, restoration and pipeline
// tests: sample files by name (their bytes do not matter to these passes),
// instrument.json texts, packs, and a snapshot of every file with its content,
// modification time and inode, so a test can show that a run wrote nothing.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <tuple>

#include "common/json_read.h"
#include "pack_writer.h"

namespace quiravo::testing {

// Writes the named sample files (placeholder bytes) into `folder`.
inline void add_samples(const std::filesystem::path& folder, std::initializer_list<const char*> names) {
  for (const char* name : names) write_file(folder / name, "RIFF");
}

inline json::Value parse_file(const std::filesystem::path& path) {
  auto doc = json::parse(read_file(path));
  return doc ? std::move(*doc) : json::Value();
}

// A key path into a document ("behavior", "minHoldMsLow"); null when absent.
inline json::Value at(const json::Value& doc, std::initializer_list<const char*> keys) {
  const json::Value* v = &doc;
  for (const char* key : keys) {
    v = v->find(key);
    if (v == nullptr) return json::Value();
  }
  return *v;
}

struct FileState {
  std::string content;
  std::int64_t mtime_ns = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const FileState&, const FileState&) = default;
};

// Every regular file below `root` (links not followed), by path.
inline std::map<std::filesystem::path, FileState> snapshot(const std::filesystem::path& root) {
  std::map<std::filesystem::path, FileState> out;
  for (auto it = std::filesystem::recursive_directory_iterator(root); it != std::filesystem::recursive_directory_iterator();
       ++it) {
    if (!it->is_regular_file() || it->is_symlink()) continue;
    struct stat st {};
    ::lstat(it->path().c_str(), &st);
    out[it->path()] = {read_file(it->path()),
                       static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                       static_cast<std::uint64_t>(st.st_ino)};
  }
  return out;
}

}  // namespace quiravo::testing
