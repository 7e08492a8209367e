/*
 * Parses comma-separated directives into an ordered list and answers, per record, whether the most
 * specific matching directive admits its level; max_level scans the same list for the most verbose
 * level.
 */
#include "paths_log/log_filter.h"

#include "common/unicode.h"

namespace quiravo::paths_log::log_filter {

std::optional<log::Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, log::Level> kLevels[] = {
      {"off", log::Level::Off},   {"error", log::Level::Error}, {"warn", log::Level::Warn},
      {"info", log::Level::Info}, {"debug", log::Level::Debug}, {"trace", log::Level::Trace},
  };
  for (const auto& [name, level] : kLevels) {
    if (unicode::equals_ignore_ascii_case(text, name)) return level;
  }
  return std::nullopt;
}

LogFilter LogFilter::parse(std::string_view text) {
  LogFilter filter;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    const std::string_view part = unicode::trim(text.substr(0, comma));
    text = comma == std::string_view::npos ? std::string_view() : text.substr(comma + 1);
    if (part.empty()) continue;

    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
      if (auto level = parse_level(part)) {
        filter.directives_.push_back({std::nullopt, *level});
      } else {
        // A bare word that is not a level is taken as a target admitting every level.
        filter.directives_.push_back({std::string(part), log::Level::Trace});
      }
      continue;
    }
    const std::string_view target = unicode::trim(part.substr(0, eq));
    const std::string_view level_text = unicode::trim(part.substr(eq + 1));
    // An empty level after "=" means trace, so "quiravo::vfs=" admits everything for that target;
    // an unknown level or an empty target such as "=debug" is rejected.
    std::optional<log::Level> level = level_text.empty() ? log::Level::Trace : parse_level(level_text);
    if (!level || target.empty()) {
      filter.rejected_.emplace_back(part);
      continue;
    }
    filter.directives_.push_back({std::string(target), *level});
  }
  // Nothing usable, including an empty text, leaves errors only.
  if (filter.directives_.empty()) filter.directives_.push_back({std::nullopt, log::Level::Error});
  return filter;
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  if (level == log::Level::Off) return false;
  const Directive* best = nullptr;
  std::size_t best_length = 0;
  for (const Directive& d : directives_) {
    const std::size_t length = d.target ? d.target->size() : 0;
    // This is a plain string prefix test; a directive without a target matches every record, with
    // length 0.
    if (d.target && !target.starts_with(*d.target)) continue;
    // Longest target wins; among equals, the later directive.
    if (best == nullptr || length >= best_length) {
      best = &d;
      best_length = length;
    }
  }
  // Example: with "info,quiravo::vfs=debug", a Debug record from "quiravo::vfs::cache" picks the
  // vfs directive (length 12 over 0) and passes; from "quiravo::ui" only info matches and it
  // fails.
  return best != nullptr && static_cast<int>(level) <= static_cast<int>(best->level);
}

log::Level LogFilter::max_level() const {
  log::Level most = log::Level::Off;
  for (const Directive& d : directives_) {
    if (static_cast<int>(d.level) > static_cast<int>(most)) most = d.level;
  }
  return most;
}

}  // namespace quiravo::paths_log::log_filter
