#include "common/log.h"

#include <atomic>

namespace quiravo::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
    case Level::Off: break;
  }
  return "OFF";
}

void set_logger(Logger* l) { g_logger.store(l, std::memory_order_release); }
Logger* logger() { return g_logger.load(std::memory_order_acquire); }

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }
Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  Logger* l = logger();
  return l != nullptr && l->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  if (Logger* l = logger()) l->log(level, target, message);
}

}  // namespace quiravo::log
