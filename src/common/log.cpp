#include "common/log.h"

#include <atomic>
#include <mutex>
#include <thread>

namespace quiravo::log {
namespace {
std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_max_level{static_cast<int>(Level::Trace)};
// Calls in progress, counted in the slot of the hand-over epoch they began
// in. A hand-over moves new calls to the other slot, so the one it waits on
// drains even while other threads keep logging.
std::atomic<unsigned> g_epoch{0};
std::atomic<int> g_calls[2];
std::mutex g_swap_mutex;

// Counts a call for as long as it may use the logger it loaded.
class CallGuard {
 public:
  CallGuard() {
    for (;;) {
      const unsigned epoch = g_epoch.load();
      slot_ = epoch & 1u;
      g_calls[slot_].fetch_add(1);
      if (g_epoch.load() == epoch) return;
      g_calls[slot_].fetch_sub(1);  // a hand-over began meanwhile: count in the new slot
    }
  }
  ~CallGuard() { g_calls[slot_].fetch_sub(1); }
  CallGuard(const CallGuard&) = delete;
  CallGuard& operator=(const CallGuard&) = delete;

 private:
  unsigned slot_ = 0;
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
  std::lock_guard lock(g_swap_mutex);
  // Sequentially consistent throughout: a call that sees the new epoch loads
  // the new logger; one that counted itself in the old slot is waited for.
  g_logger.store(l);
  const unsigned old_epoch = g_epoch.fetch_add(1);
  // A logger's owner may destroy it once it is replaced.
  while (g_calls[old_epoch & 1u].load() != 0) std::this_thread::yield();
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
