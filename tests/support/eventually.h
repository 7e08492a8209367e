// Waits, bounded, for a condition another thread makes true; answers whether
// it came true. Tests assert on the answer, so a condition that never holds
// fails the test after `limit` instead of hanging it. The default bound is far
// above what a condition needs on a quiet machine: a wait returns as soon as
// its condition holds, and a machine running the whole suite on two busy cores
// can take seconds to schedule a thread.
#pragma once

#include <chrono>
#include <thread>

namespace quiravo::testing {

template <class Done>
bool eventually(Done done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return done();
}

}  // namespace quiravo::testing
