// The console's level filter: directives such as "info,quiravo::vfs=debug".
//
// A directive is "level", "target" (every level for that target) or "target=level";
// levels are off, error, warn, info, debug, trace (any case). A record passes when the
// most specific directive whose target is a prefix of the record's target (or the
// directive without a target) admits its level; with no matching directive it does
// not pass. A text without any usable directive admits errors only.
// Immutable after parsing; safe to read from any thread.
#pragma once

#include "common/log.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::paths_log::log_filter {

// The filter used when QUIRAVO_LOG is not set: info, with the audio decoder's
// tag-reading and MP3 modules at warn (they report every odd frame and tag).
inline constexpr std::string_view kDefaultDirectives =
    "info,quiravo::audio_decode::metadata=warn,quiravo::audio_decode::mp3=warn";

struct Directive {
  std::optional<std::string> target;  // absent: every target
  log::Level level = log::Level::Off;
};

std::optional<log::Level> parse_level(std::string_view text);

class LogFilter {
 public:
  // Unusable directives (an unknown level after "=") are skipped and listed in
  // `rejected()` so the caller can report them once the logger runs.
  static LogFilter parse(std::string_view text);

  bool enabled(log::Level level, std::string_view target) const;
  // The most verbose level any directive admits.
  log::Level max_level() const;
  const std::vector<Directive>& directives() const { return directives_; }
  const std::vector<std::string>& rejected() const { return rejected_; }

 private:
  std::vector<Directive> directives_;
  std::vector<std::string> rejected_;
};

}  // namespace quiravo::paths_log::log_filter
