// What the window-test probe programs share: the shell's log and the probe's
// own notes on standard output, where window_test.sh reads them, and page
// assets from text.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

#include "common/log.h"
#include "platform/desktop_shell.h"

namespace quiravo::testing {

class StdoutLogger final : public log::Logger {
 public:
  bool enabled(log::Level level, std::string_view) const override { return level <= log::Level::Info; }
  void log(log::Level level, std::string_view target, std::string_view message) override {
    std::lock_guard lock(mutex_);
    std::printf("%.*s %.*s: %.*s\n", static_cast<int>(log::level_name(level).size()), log::level_name(level).data(),
                static_cast<int>(target.size()), target.data(), static_cast<int>(message.size()), message.data());
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

inline void note(std::string_view text) {
  std::printf("[probe] %.*s\n", static_cast<int>(text.size()), text.data());
  std::fflush(stdout);
}

inline platform::PageAsset asset_of(std::string_view text, const char* type) {
  return platform::PageAsset{std::vector<std::uint8_t>(text.begin(), text.end()), type};
}

}  // namespace quiravo::testing
