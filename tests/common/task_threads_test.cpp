// TaskThreads: the owner's join_all() waits for a job that is still running,
// and no job starts after it; finished jobs' threads are joined as new ones
// start, so a long life of short jobs keeps no pile of spent threads; a job
// whose body throws still counts as finished.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "common/stoppable_thread.h"
#include "support/eventually.h"

namespace quiravo {
namespace {

using std::chrono::milliseconds;

TEST(TaskThreads, JoinAllWaitsForARunningJobAndRefusesLaterStarts) {
  TaskThreads tasks;
  std::promise<void> entered;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(tasks.start("task-test", [&] {
    entered.set_value();
    std::this_thread::sleep_for(milliseconds(150));
    finished.store(true);
  }));
  entered.get_future().wait();
  tasks.join_all();
  EXPECT_TRUE(finished.load()) << "join_all returned while the job still ran";

  std::atomic<bool> ran{false};
  EXPECT_FALSE(tasks.start("task-late", [&] { ran.store(true); }));
  EXPECT_EQ(tasks.unjoined(), 0u);
  std::this_thread::sleep_for(milliseconds(20));
  EXPECT_FALSE(ran.load()) << "a job started after the owner stopped";
}

TEST(TaskThreads, FinishedJobsAreJoinedAsNewOnesStartThrownOrNot) {
  TaskThreads tasks;
  std::atomic<int> runs{0};
  constexpr int kJobs = 40;
  for (int i = 0; i < kJobs; ++i) {
    const bool throws = i % 2 == 0;
    ASSERT_TRUE(tasks.start("task-short", [&runs, throws] {
      runs.fetch_add(1);
      if (throws) throw std::runtime_error("the job failed");
    }));
    ASSERT_TRUE(quiravo::testing::eventually([&] { return runs.load() == i + 1; }, std::chrono::seconds(10)));
    // The body has run; its thread marks itself finished a moment later.
    std::this_thread::sleep_for(milliseconds(2));
  }
  // A few may not have marked themselves finished in time on a busy machine;
  // a group that never joins early keeps all forty.
  EXPECT_LE(tasks.unjoined(), static_cast<std::size_t>(kJobs / 4)) << "spent threads are kept until the owner stops";
  tasks.join_all();
  EXPECT_EQ(runs.load(), kJobs);
  EXPECT_EQ(tasks.unjoined(), 0u);
}

}  // namespace
}  // namespace quiravo
