// The lock order checks against broken orders taken on purpose: debug builds
// stop at the first, the others count and log each one.
#include "sample_store/lock_order.h"

#include <gtest/gtest.h>

#include <mutex>

#include "sample_store/sample_store.h"

#if defined(__SANITIZE_THREAD__)
// These orders, store then mutex and mutex then store on one thread, are
// broken on purpose, and ThreadSanitizer rightly reports the inversion; only
// inversions with a frame in this file are let through.
extern "C" const char* __tsan_default_suppressions() { return "deadlock:sample_store/broken_lock_order_test.cpp\n"; }
#endif

namespace quiravo::sample_store {
namespace {

#ifndef NDEBUG
TEST(LibraryLockOrderDeathTest, DebugBuildsStopAtABrokenOrder) {
  SampleStoreLock store;
  LibraryMutex mutex;
  EXPECT_DEATH(
      {
        std::lock_guard lock(mutex);
        auto view = store.read();
      },
      "");
}
#else
TEST(LibraryLockOrder, BrokenOrdersAreCaught) {
  SampleStoreLock store;
  LibraryMutex first, second;
  const auto before = lock_order::violations();
  {
    // Store, then one small mutex: the order.
    auto view = store.read();
    EXPECT_TRUE(lock_order::holds_store_lock());
    std::lock_guard lock(first);
    EXPECT_TRUE(lock_order::holds_library_mutex());
  }
  EXPECT_FALSE(lock_order::holds_store_lock());
  EXPECT_FALSE(lock_order::holds_library_mutex());
  EXPECT_EQ(lock_order::violations(), before);
  {
    std::lock_guard lock(first);
    auto view = store.read();  // the store lock under a small mutex
  }
  EXPECT_EQ(lock_order::violations(), before + 1);
  {
    std::lock_guard a(first);
    std::lock_guard b(second);  // two small mutexes
  }
  EXPECT_EQ(lock_order::violations(), before + 2);
  {
    auto a = store.read();
    auto b = store.read();  // a second read would wait forever behind a waiting writer
  }
  EXPECT_EQ(lock_order::violations(), before + 3);
  EXPECT_FALSE(lock_order::holds_store_lock());
}
#endif

}  // namespace
}  // namespace quiravo::sample_store
