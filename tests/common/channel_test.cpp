// Channel: ordering, bounds, closing when all senders or receivers are gone, timeouts.
#include "common/channel.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quiravo {
namespace {

TEST(Channel, DeliversInOrderAndClosesWhenSendersGo) {
  auto [tx, rx] = make_channel<int>();
  // The sender is moved into the producer, so it is destroyed when that thread's lambda ends. Then
  // recv returns empty and the loop below stops instead of blocking.
  std::thread producer([tx = std::move(tx)]() mutable {
    for (int i = 0; i < 1000; ++i) tx.send(i);
  });
  std::vector<int> got;
  while (auto v = rx.recv()) got.push_back(*v);
  producer.join();
  ASSERT_EQ(got.size(), 1000u);
  for (int i = 0; i < 1000; ++i) EXPECT_EQ(got[i], i);
}

TEST(Channel, BoundedTrySendReportsFull) {
  // With capacity two, the third try_send reports Full instead of waiting, and taking one value
  // with try_recv frees a slot for it.
  auto [tx, rx] = make_channel<int>(2);
  EXPECT_EQ(tx.try_send(1), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(2), SendStatus::Sent);
  EXPECT_EQ(tx.try_send(3), SendStatus::Full);
  EXPECT_EQ(*rx.try_recv(), 1);
  EXPECT_EQ(tx.try_send(3), SendStatus::Sent);
}

TEST(Channel, BlockedSenderWakesWhenReceiverGoes) {
  auto [tx, rx] = make_channel<int>(1);
  ASSERT_EQ(tx.send(1), SendStatus::Sent);
  // At capacity one the channel already holds a value, so this send waits until the only receiver
  // is dropped below, which must wake it with Closed. The sleep gives the thread time to reach the
  // wait first.
  std::thread t([&] { EXPECT_EQ(tx.send(2), SendStatus::Closed); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx = Receiver<int>();
  t.join();
}

TEST(Channel, TimedReceive) {
  auto [tx, rx] = make_channel<int>();
  RecvStatus st;
  EXPECT_FALSE(rx.recv_timeout(std::chrono::milliseconds(10), &st));
  EXPECT_EQ(st, RecvStatus::Timeout);
  tx.send(7);
  EXPECT_EQ(*rx.recv_timeout(std::chrono::milliseconds(10), &st), 7);
  EXPECT_EQ(st, RecvStatus::Received);
  tx.reset();
  EXPECT_FALSE(rx.recv_timeout(std::chrono::seconds(5), &st));
  EXPECT_EQ(st, RecvStatus::Closed);
  EXPECT_FALSE(rx.try_recv(&st));
  EXPECT_EQ(st, RecvStatus::Closed);
}

}  // namespace
}  // namespace quiravo
