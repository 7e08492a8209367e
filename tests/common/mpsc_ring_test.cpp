// MpscRing: every value from many producers arrives once and in each producer's
// order, a full ring refuses without taking the value, and positions wrap for any
// capacity.
#include "common/mpsc_ring.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace quiravo {
namespace {

TEST(MpscRing, FullRingRefusesAndKeepsTheValue) {
  MpscRing<std::unique_ptr<int>> ring(2);
  EXPECT_TRUE(ring.try_push(std::make_unique<int>(1)));
  EXPECT_TRUE(ring.try_push(std::make_unique<int>(2)));
  auto third = std::make_unique<int>(3);
  // An lvalue is offered; on refusal the ring must leave it untouched, so it can be pushed again
  // once a slot frees.
  EXPECT_FALSE(ring.try_push(third));
  ASSERT_NE(third, nullptr);  // not moved from
  EXPECT_EQ(**ring.try_pop(), 1);
  // Popping 1 freed a slot, so the same pointer is now taken, and it must come out after 2.
  EXPECT_TRUE(ring.try_push(third));
  EXPECT_EQ(**ring.try_pop(), 2);
  EXPECT_EQ(**ring.try_pop(), 3);
  EXPECT_FALSE(ring.try_pop().has_value());
}

TEST(MpscRing, WrapsForCapacitiesThatAreNoPowerOfTwo) {
  MpscRing<int> ring(3);
  int next_in = 0, next_out = 0;
  for (int round = 0; round < 1000; ++round) {
    // The burst cycles through 1, 2 and 3, never more than the three slots, so every push must
    // succeed; each three rounds send six values through three slots, so positions run past the
    // capacity many times.
    const int burst = 1 + round % 3;
    for (int i = 0; i < burst; ++i) ASSERT_TRUE(ring.try_push(next_in++));
    for (int i = 0; i < burst; ++i) ASSERT_EQ(*ring.try_pop(), next_out++);
  }
  EXPECT_FALSE(ring.try_pop().has_value());
}

TEST(MpscRing, ManyProducersOneConsumer) {
  constexpr int kProducers = 4;
  constexpr int kPerProducer = 50000;
  // 200000 values pass through 64 slots, so producers often meet a full ring and yield until the
  // consumer frees room.
  MpscRing<std::pair<int, int>> ring(64);
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&ring, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        std::pair<int, int> value{p, i};
        while (!ring.try_push(value)) std::this_thread::yield();
      }
    });
  }
  std::vector<int> next(kProducers, 0);
  int received = 0;
  while (received < kProducers * kPerProducer) {
    auto value = ring.try_pop();
    if (!value) {
      std::this_thread::yield();
      continue;
    }
    // The value must be exactly the next one expected from its producer, so any loss, duplicate or
    // reordering within a producer fails here.
    ASSERT_EQ(value->second, next[value->first]) << "producer " << value->first;
    ++next[value->first];
    ++received;
  }
  for (auto& t : producers) t.join();
  // All values were counted before the join, so anything still in the ring would be an extra
  // arrival.
  EXPECT_FALSE(ring.try_pop().has_value());
  for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kPerProducer);
}

}  // namespace
}  // namespace quiravo
