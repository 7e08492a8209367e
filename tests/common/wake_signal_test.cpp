// WakeSignal: a post made before the wait is taken by it, a wait with nothing
// posted ends at its timeout and not before, a post from another thread ends a
// long wait early, and each post is taken once.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "common/wake_signal.h"

namespace quiravo {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

TEST(WakeSignal, APostIsTakenOnceAndAnEmptyWaitLastsItsTimeout) {
  WakeSignal signal;
  signal.post();
  EXPECT_TRUE(signal.wait_for(milliseconds(0))) << "a post made while nobody waited";
  const auto start = Clock::now();
  EXPECT_FALSE(signal.wait_for(milliseconds(30))) << "the post was taken already";
  EXPECT_GE(Clock::now() - start, milliseconds(30));
}

TEST(WakeSignal, APostFromAnotherThreadEndsAWaitEarly) {
  WakeSignal signal;
  const auto start = Clock::now();
  std::thread poster([&] {
    std::this_thread::sleep_for(milliseconds(20));
    signal.post();
  });
  const bool woken = signal.wait_for(std::chrono::seconds(60));
  const auto waited = Clock::now() - start;
  poster.join();
  EXPECT_TRUE(woken);
  EXPECT_LT(waited, std::chrono::seconds(30)) << "woken by the post, not by the timeout";
}

}  // namespace
}  // namespace quiravo
