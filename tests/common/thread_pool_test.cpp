// Thread pool and runtime: every task runs, results and errors reach handles,
// exceptions are logged without killing workers, the pool grows on demand and
// shrinks when idle, shutdown drains the queue and refuses new work.
#include "common/thread_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/log.h"
#include "common/named_thread.h"
#include "support/eventually.h"
#include "support/pack_writer.h"

namespace quiravo {
namespace {

using namespace std::chrono_literals;

using testing::RecordingLogger;

// Ten of the thousand tasks throw (i = 0, 100, …, 900), so all 1000 must still run and exactly ten
// failures must be recorded.
TEST(ThreadPool, RunsEveryTaskEvenAfterTasksThrow) {
  RecordingLogger logger(log::Level::Warn);  // the workers' start lines are debug
  std::atomic<int> ran{0};
  {
    // The braces give a name, a lowest and a highest worker count and an idle time, as the growth
    // test below shows with 0 and 4 workers and a 50 ms idle time.
    ThreadPool pool({"test-pool", 2, 2, 10s});
    for (int i = 0; i < 1000; ++i)
      pool.post([&, i] {
        ++ran;
        if (i % 100 == 0) throw std::runtime_error("boom " + std::to_string(i));
      });
  }  // the destructor drains the queue
  EXPECT_EQ(ran.load(), 1000);
  auto records = logger.records();
  // One warning per thrown task and nothing else at Warn or above, so ten records.
  ASSERT_EQ(records.size(), 10u);
  EXPECT_EQ(records[0].target, "quiravo::common::thread_pool");
  EXPECT_TRUE(records[0].message.starts_with("task on test-pool failed: boom ")) << records[0].message;
}

TEST(ThreadPool, HandlesCarryValuesAndErrors) {
  RecordingLogger logger(log::Level::Warn);
  ThreadPool pool({"handles", 1, 4, 10s});
  auto value = pool.spawn([] { return 6 * 7; });
  auto nothing = pool.spawn([] {});
  // A task that returns its own Result hands its error to the handle as it stands, with no "task
  // on … failed" prefix.
  auto own_error = pool.spawn([]() -> Result<std::string> { return Error("no file"); });
  auto own_value = pool.spawn([]() -> Result<std::string> { return std::string("file"); });
  // A thrown exception becomes an error on the handle, worded "task on <pool name> failed:
  // <what()>".
  auto thrown = pool.spawn([]() -> int { throw std::logic_error("bad index"); });

  Result<int> v = value.get();
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(*v, 42);
  EXPECT_TRUE(nothing.get().ok());
  Result<std::string> e = own_error.get();
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error().message, "no file");
  EXPECT_EQ(*own_value.get(), "file");
  Result<int> t = thrown.get();
  ASSERT_FALSE(t.ok());
  EXPECT_EQ(t.error().message, "task on handles failed: bad index");
  // The worker that saw the exception still serves.
  EXPECT_EQ(*pool.spawn([] { return 1; }).get(), 1);
}

TEST(ThreadPool, GrowsWhileTasksWaitAndShrinksWhenIdle) {
  ThreadPool pool({"grow", 0, 4, 50ms});
  EXPECT_EQ(pool.thread_count(), 0u);
  std::mutex gate;
  // While the test holds the gate, each task blocks right after counting itself, so every started
  // task keeps its worker busy and the queue forces the pool to grow.
  std::unique_lock hold(gate);
  std::atomic<int> started{0};
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 6; ++i)
    handles.push_back(pool.spawn([&] {
      ++started;
      std::lock_guard wait_for_gate(gate);
    }));
  EXPECT_TRUE(testing::eventually([&] { return started.load() >= 4; }));
  // Six tasks but a ceiling of four workers: exactly four start and two wait in the queue until
  // the gate opens.
  EXPECT_EQ(started.load(), 4);  // four workers at most, all busy
  EXPECT_EQ(pool.thread_count(), 4u);
  hold.unlock();
  for (auto& h : handles) EXPECT_TRUE(h.get().ok());
  // With a lowest count of 0 and 50 ms idle time, every worker exits once the queue is empty.
  EXPECT_TRUE(testing::eventually([&] { return pool.thread_count() == 0; }));
  // And it starts again after shrinking.
  EXPECT_EQ(*pool.spawn([] { return 5; }).get(), 5);
}

TEST(ThreadPool, ShutdownDrainsQueueAndRefusesNewWork) {
  ThreadPool pool({"drain", 1, 1, 10s});
  std::atomic<int> ran{0};
  std::vector<TaskHandle<void>> handles;
  for (int i = 0; i < 50; ++i)
    handles.push_back(pool.spawn([&] {
      std::this_thread::sleep_for(100us);
      ++ran;
    }));
  // shutdown returns only after the one worker has run all 50 queued tasks, so every handle is
  // ready at once.
  pool.shutdown();
  EXPECT_EQ(ran.load(), 50);
  for (auto& h : handles) EXPECT_TRUE(h.ready());
  EXPECT_FALSE(pool.post([] {}));
  // spawn after shutdown does not throw; it gives a handle that already carries the refusal error.
  auto refused = pool.spawn([] { return 1; });
  Result<int> r = refused.get();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "thread pool drain is shut down");
  pool.shutdown();  // twice is fine
}

TEST(ThreadPool, WorkersCarryThePoolName) {
  ThreadPool pool({"analysis-pool", 1, 1, 10s});
  EXPECT_EQ(*pool.spawn([] { return current_thread_name(); }).get(), "analysis-pool");
}

TEST(Runtime, AsyncAndBlockingPoolsRunTasks) {
  Runtime rt(2, 8);
  auto a = rt.async().spawn([] { return current_thread_name(); });
  auto b = rt.blocking().spawn([] { return current_thread_name(); });
  EXPECT_EQ(*a.get(), "async-worker");
  EXPECT_EQ(*b.get(), "blocking-worker");
  // The first Runtime argument sets the async pool's thread count, here 2.
  EXPECT_EQ(rt.async().thread_count(), 2u);
  rt.shutdown();
}

}  // namespace
}  // namespace quiravo
