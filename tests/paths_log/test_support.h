// Small fixtures for the path and log tests: a scratch folder, scoped environment
// variables and working folder, a logger that records what it is given.
#pragma once

#include "common/log.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace quiravo::test {

namespace fs = std::filesystem;

// mkdtemp replaces the XXXXXX in place with a unique folder name and aborts if it cannot create
// the folder. The destructor removes the whole tree and ignores errors. The type cannot be copied,
// so one object owns each folder.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "quiravo-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    // Canonical, so paths compare equal to what the code under test resolves.
    path_ = fs::canonical(pattern);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  // This joins a relative path under the scratch folder.
  fs::path operator/(const fs::path& rel) const { return path_ / rel; }

 private:
  fs::path path_;
};

class ScopedEnv {
 public:
  // The previous value, if any, is saved first. A null value unsets the variable, and the
  // destructor restores the old value or unsets it. Objects nested on one name must be destroyed
  // in reverse order.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
    else ::unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class ScopedCwd {
 public:
  // This changes the working folder for the whole process until the object is destroyed.
  explicit ScopedCwd(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~ScopedCwd() { fs::current_path(old_); }

 private:
  fs::path old_;
};

inline void write_file(const fs::path& path, const std::string& text) {
  // Missing parent folders are created first. Binary mode writes the text byte for byte.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text is split on '\n', so a trailing newline does not add an empty last line.
inline std::vector<std::string> read_lines(const fs::path& path) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(path));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

struct Record {
  log::Level level;
  std::string target;
  std::string message;
};

// Installed for the life of the object; records every record it is offered.
class CapturingLogger final : public log::Logger {
 public:
  // The global maximum level is set to Trace so that nothing is filtered before it reaches this
  // logger. The destructor uninstalls it, and the mutex lets several threads log at once.
  CapturingLogger() {
    log::set_max_level(log::Level::Trace);
    log::set_logger(this);
  }
  ~CapturingLogger() override { log::set_logger(nullptr); }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    records_.push_back({level, std::string(target), std::string(message)});
  }
  std::vector<Record> records() const {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
};

}  // namespace quiravo::test
