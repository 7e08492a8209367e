// The process-wide logger's hand-over: once set_logger returns, no call is
// still inside the logger it replaced, so its owner may destroy it while
// other threads keep logging.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "common/log.h"

namespace quiravo::log {
namespace {

class WatchedLogger : public Logger {
 public:
  bool enabled(Level, std::string_view) const override {
    touch();
    return true;
  }
  void log(Level, std::string_view, std::string_view) override {
    touch();
    // Stay inside long enough for a swap to overlap the call.
    for (int i = 0; i < 200; ++i) spin_.fetch_add(1, std::memory_order_relaxed);
    touch();
  }
  // What its owner does before destroying it.
  void retire() { retired_.store(true); }
  int calls_after_retirement() const { return late_.load(); }

 private:
  void touch() const {
    if (retired_.load()) late_.fetch_add(1);
  }
  std::atomic<bool> retired_{false};
  mutable std::atomic<int> late_{0};
  std::atomic<int> spin_{0};
};

TEST(Log, AReplacedLoggerIsNoLongerInUseWhenSetLoggerReturns) {
  // Loggers are kept alive to the end, so a late call is counted, not a crash.
  std::vector<std::unique_ptr<WatchedLogger>> loggers;
  loggers.push_back(std::make_unique<WatchedLogger>());
  set_logger(loggers.back().get());
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t) {
    writers.emplace_back([&stop] {
      while (!stop.load()) info("test", "record {}", 1);
    });
  }
  for (int swap = 0; swap < 2000; ++swap) {
    WatchedLogger* old = loggers.back().get();
    loggers.push_back(std::make_unique<WatchedLogger>());
    set_logger(loggers.back().get());
    old->retire();
  }
  stop.store(true);
  for (auto& w : writers) w.join();
  set_logger(nullptr);
  int late = 0;
  for (const auto& l : loggers) late += l->calls_after_retirement();
  EXPECT_EQ(late, 0) << "calls reached a logger after it was replaced";
}

}  // namespace
}  // namespace quiravo::log
