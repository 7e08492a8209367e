// Test fixtures for instrument packs and library folders: a pack written byte
// by byte (magic, little-endian index length, JSON index, member data), raw
// files, a temporary folder that removes itself, and a logger that records.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/log.h"

namespace quiravo::testing {

inline void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string le64(std::uint64_t v) {
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return out;
}

// Raw pack bytes: "QUIRAVO1", the index length, the index text, then `tail`.
inline std::string raw_pack(std::string_view index, std::string_view tail = {}, std::string_view magic = "QUIRAVO1") {
  std::string out(magic);
  out += le64(index.size());
  out += index;
  out += tail;
  return out;
}

// A well-formed pack of named members; offsets are computed after the index.
inline std::string pack_of(const std::vector<std::pair<std::string, std::string>>& members) {
  // The index's own length depends on the offsets, so settle it by iterating.
  std::size_t index_len = 0;
  for (;;) {
    std::string index = R"({"v":1,"files":[)";
    std::uint64_t offset = 16 + index_len;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) index += ",";
      index += R"({"p":")" + members[i].first + R"(","o":)" + std::to_string(offset) + R"(,"l":)" +
               std::to_string(members[i].second.size()) + "}";
      offset += members[i].second.size();
    }
    index += "]}";
    if (index.size() == index_len) {
      std::string data;
      for (const auto& m : members) data += m.second;
      return raw_pack(index, data);
    }
    index_len = index.size();
  }
}

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    path_ = std::filesystem::temp_directory_path() /
            ("quiravo-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& rel) const { return path_ / rel; }

 private:
  std::filesystem::path path_;
};

// Records every message up to `max_level` (all by default) while installed.
class RecordingLogger : public log::Logger {
 public:
  struct Record {
    log::Level level;
    std::string target;
    std::string message;
  };
  explicit RecordingLogger(log::Level max_level = log::Level::Trace) : max_level_(max_level) { log::set_logger(this); }
  ~RecordingLogger() override { log::set_logger(nullptr); }
  bool enabled(log::Level level, std::string_view) const override { return level <= max_level_.load(); }
  // Any thread; takes effect for the next record.
  void set_max_level(log::Level level) { max_level_.store(level); }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // How many records contain `needle`.
  std::size_t count(std::string_view needle) const {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const auto& r : records_) n += r.message.find(needle) != std::string::npos;
    return n;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
  }

 private:
  std::atomic<log::Level> max_level_;
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace quiravo::testing
