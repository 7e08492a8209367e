// Writer-preferring reader-writer lock: shared reading, exclusive writing, a
// waiting writer holding back new readers, and RwLocked's views.
#include "common/rwlock.h"
#include "support/eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace quiravo {
namespace {

using namespace std::chrono_literals;

using testing::eventually;

TEST(RwLock, ReadersShareWritersExclude) {
  RwLock lock;
  std::shared_lock first(lock);
  EXPECT_TRUE(lock.try_lock_shared());
  lock.unlock_shared();
  EXPECT_FALSE(lock.try_lock());
  first.unlock();
  std::unique_lock writer(lock);
  EXPECT_FALSE(lock.try_lock_shared());
}

TEST(RwLock, WaitingWriterBlocksNewReaders) {
  RwLock lock;
  std::shared_lock reader(lock);  // held by this thread
  std::atomic<bool> writer_done{false}, second_reader_in{false};

  std::thread writer([&] {
    std::unique_lock w(lock);
    // The second reader must not have got in ahead of us.
    EXPECT_FALSE(second_reader_in.load());
    writer_done = true;
  });
  // Once the writer waits in lock(), new readers are refused; with glibc's
  // default (reader preference) they never would be.
  ASSERT_TRUE(eventually([&] {
    if (!lock.try_lock_shared()) return true;
    lock.unlock_shared();
    return false;
  }));
  std::thread second_reader([&] {
    std::shared_lock r(lock);
    second_reader_in = true;
    EXPECT_TRUE(writer_done.load());
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(second_reader_in.load());
  EXPECT_FALSE(writer_done.load());

  reader.unlock();
  writer.join();
  second_reader.join();
  EXPECT_TRUE(second_reader_in.load());
}

TEST(RwLock, CountsStayExactUnderContention) {
  RwLocked<std::vector<int>> values(std::in_place, 1, 0);
  std::atomic<bool> torn{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto w = values.write();
        int last = w->back();
        w->push_back(last + 1);
      }
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        auto r = values.read();
        if (r->back() != static_cast<int>(r->size()) - 1) torn = true;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_FALSE(torn.load());
  EXPECT_EQ(values.read()->size(), 8001u);
  EXPECT_EQ((*values.read())[8000], 8000);
}

TEST(RwLock, ViewsHoldTheLockWhileAlive) {
  RwLocked<int> value(5);
  {
    auto r = value.read();
    EXPECT_EQ(*r, 5);
    EXPECT_FALSE(value.lock().try_lock());
    EXPECT_TRUE(value.lock().try_lock_shared());
    value.lock().unlock_shared();
  }
  {
    auto w = value.write();
    *w = 6;
    EXPECT_FALSE(value.lock().try_lock_shared());
  }
  EXPECT_EQ(*value.read(), 6);
}

}  // namespace
}  // namespace quiravo
