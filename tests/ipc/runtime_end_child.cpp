// A test program of one test, run by runtime_end_test.cpp: a task on the
// runtime's blocking pool, given as a save is, then a wait until its worker has
// left the pool for want of work. The program then ends through the tests'
// main, which must join what the runtime still holds: the workers of the
// asynchronous pool, and the blocking worker that left but was never joined.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "common/thread_pool.h"
#include "ipc/task_runner.h"
#include "support/eventually.h"

namespace quiravo::runtime_end_child {
namespace {

TEST(RuntimeEndChild, ABlockingWorkerLeavesTheIdlePool) {
  std::atomic<bool> ran = false;
  {
    ipc::RuntimeTaskRunner tasks;
    tasks.spawn_blocking([&ran] { ran = true; });
    tasks.wait_idle();
  }
  ASSERT_TRUE(ran.load());
  // The blocking pool lets a worker go after ten idle seconds.
  EXPECT_TRUE(testing::eventually([] { return runtime().blocking().thread_count() == 0; }, std::chrono::minutes(2)));
}

}  // namespace
}  // namespace quiravo::runtime_end_child
