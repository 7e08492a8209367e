// SPSC ring: capacity rounding, full/empty refusal, FIFO order across many
// wrap-arounds with a real producer and consumer thread, and value lifetimes.
#include "common/spsc_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace quiravo {
namespace {

TEST(SpscRing, CapacityRoundsUpToPowerOfTwoAndFillsCompletely) {
  SpscRing<int> ring(5);
  EXPECT_EQ(ring.capacity(), 8u);
  for (int i = 0; i < 8; ++i) EXPECT_TRUE(ring.try_push(i)) << i;
  EXPECT_FALSE(ring.try_push(99));
  EXPECT_EQ(ring.size(), 8u);
  int v = -1;
  ASSERT_TRUE(ring.try_pop(v));
  EXPECT_EQ(v, 0);
  EXPECT_TRUE(ring.try_push(8));  // the freed slot is reused
  for (int expect = 1; expect <= 8; ++expect) EXPECT_EQ(ring.try_pop(), expect);
  EXPECT_FALSE(ring.try_pop().has_value());
  EXPECT_TRUE(ring.empty());
  EXPECT_EQ(SpscRing<int>(1).capacity(), 1u);
  EXPECT_EQ(SpscRing<int>(64).capacity(), 64u);
}

TEST(SpscRing, ProducerAndConsumerThreadsKeepOrderAcrossWrapArounds) {
  SpscRing<std::uint64_t> ring(16);
  constexpr std::uint64_t kCount = 200'000;  // about 12,500 trips round the ring
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < kCount;) {
      if (ring.try_push(i * 3 + 1)) ++i;
      else std::this_thread::yield();
    }
  });
  std::uint64_t expected = 0, bad = 0;
  while (expected < kCount) {
    if (auto v = ring.try_pop()) {
      if (*v != expected * 3 + 1) ++bad;
      ++expected;
    } else {
      std::this_thread::yield();
    }
  }
  producer.join();
  EXPECT_EQ(bad, 0u);
  EXPECT_TRUE(ring.empty());
}

TEST(SpscRing, ValuesAreDestroyedOnPopAndWithTheRing) {
  auto token = std::make_shared<int>(7);
  {
    SpscRing<std::shared_ptr<int>> ring(4);
    ASSERT_TRUE(ring.try_push(token));
    ASSERT_TRUE(ring.try_emplace(token));
    ASSERT_TRUE(ring.try_push(token));
    EXPECT_EQ(token.use_count(), 4);
    std::shared_ptr<int>* front = ring.front();
    ASSERT_NE(front, nullptr);
    EXPECT_EQ(**front, 7);
    ring.pop();
    EXPECT_EQ(token.use_count(), 3);
    // Two left in the ring: its destructor releases them.
  }
  EXPECT_EQ(token.use_count(), 1);
}

TEST(SpscRing, MoveOnlyValues) {
  SpscRing<std::unique_ptr<int>> ring(2);
  ASSERT_TRUE(ring.try_push(std::make_unique<int>(1)));
  ASSERT_TRUE(ring.try_push(std::make_unique<int>(2)));
  auto third = std::make_unique<int>(3);
  EXPECT_FALSE(ring.try_push(std::move(third)));
  ASSERT_NE(third, nullptr);  // a refused value is left with the caller
  std::unique_ptr<int> out;
  ASSERT_TRUE(ring.try_pop(out));
  EXPECT_EQ(*out, 1);
  EXPECT_EQ(**ring.try_pop(), 2);
}

}  // namespace
}  // namespace quiravo
