#include "common/log.h"

#include <atomic>
#include <thread>

namespace quiravo::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
// Calls that may still be using the logger they loaded.
std::atomic<int> g_calls{0};

// Counts a call for as long as it may use the logger it loaded.
class CallGuard {
 public:
  CallGuard() { g_calls.fetch_add(1); }
  ~CallGuard() { g_calls.fetch_sub(1); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;
};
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

void set_logger(Logger* l) {
  // Sequentially consistent on both sides: a call either counts itself before
  // this wait looks, or loads the new logger.
  g_logger.store(l);
  // A logger's owner may destroy it once it is replaced: wait out the calls
  // that loaded it before the swap (a worker thread's record in flight).
  while (g_calls.load() != 0) std::this_thread::yield();
}
Logger* logger() { return g_logger.load(); }

void set_max_level(Level level) { g_max_level.store(static_cast<int>(level), std::memory_order_relaxed); }
Level max_level() { return static_cast<Level>(g_max_level.load(std::memory_order_relaxed)); }

bool enabled(Level level, std::string_view target) {
  if (level == Level::Off || static_cast<int>(level) > g_max_level.load(std::memory_order_relaxed)) return false;
  const CallGuard guard;
  Logger* l = logger();
  return l != nullptr && l->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const CallGuard guard;
  if (Logger* l = logger()) l->log(level, target, message);
}

}  // namespace quiravo::log
