// The audio streams' render threads run at real-time priority where the
// process may have it: the PulseAudio stream's main-loop thread under a
// private server with a null sink; the null output's pacing thread, which no
// one hears, keeps normal priority. The
// policy is read from the kernel for the thread itself. Skipped, saying why,
// where the process may not use real-time scheduling (no CAP_SYS_NICE and no
// RLIMIT_RTPRIO) or the server cannot start.
#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/audio_pulse.h"
#include "platform/realtime_scheduling.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/silent_stream.h"

namespace quiravo::platform {
namespace {

using quiravo::testing::PulseServer;
using quiravo::testing::ScopedEnv;

// Whether a thread of this process may take SCHED_FIFO: tried on a thread of
// the test's own, which then ends.
bool process_may_be_realtime() {
  bool may = false;
  std::thread probe([&may] {
    sched_param param{};
    param.sched_priority = 1;
    may = sched_setscheduler(0, SCHED_FIFO, &param) == 0;
  });
  probe.join();
  return may;
}

// The ids of this process's threads named `name`.
std::vector<pid_t> threads_named(const std::string& name) {
  std::vector<pid_t> ids;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    std::ifstream comm(task.path() / "comm");
    std::string text;
    if (std::getline(comm, text) && text == name) ids.push_back(std::stoi(task.path().filename().string()));
  }
  return ids;
}

bool runs_realtime(pid_t tid) {
  const int policy = sched_getscheduler(tid) & ~SCHED_RESET_ON_FORK;
  return policy == SCHED_FIFO || policy == SCHED_RR;
}

const char* kNoRealtime = "this process may not use real-time scheduling (no CAP_SYS_NICE, RLIMIT_RTPRIO 0)";

TEST(RealtimeScheduling, TheRaisedThreadRunsRealtimeAndItsChildrenDoNot) {
  if (!process_may_be_realtime()) GTEST_SKIP() << kNoRealtime;
  std::atomic<std::int64_t> id{0};
  std::atomic<bool> release{false};
  std::atomic<int> child_policy{-1};
  std::thread worker([&] {
    id.store(current_thread_id());
    while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::thread child([&] { child_policy.store(sched_getscheduler(0)); });
    child.join();
  });
  ASSERT_TRUE(quiravo::testing::eventually([&] { return id.load() != 0; }, std::chrono::seconds(5)));
  EXPECT_EQ(raise_thread_to_realtime(id.load()), RealtimeGrant::Kernel);
  EXPECT_TRUE(runs_realtime(static_cast<pid_t>(id.load())));
  EXPECT_FALSE(runs_realtime(static_cast<pid_t>(current_thread_id()))) << "only the thread asked for";
  release.store(true);
  worker.join();
  // Threads it starts (C++ threads inherit the policy) run at normal priority.
  EXPECT_EQ(child_policy.load(), SCHED_OTHER);
}

TEST(RealtimeScheduling, TheKernelTellsAThreadsRunQueueTime) {
  const auto first = thread_run_queue_us(current_thread_id());
  ASSERT_TRUE(first.has_value()) << "this kernel keeps scheduler statistics";
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto second = thread_run_queue_us(current_thread_id());
  ASSERT_TRUE(second.has_value());
  EXPECT_GE(*second, *first);
  EXPECT_FALSE(thread_run_queue_us(-1).has_value());
}

TEST(RealtimeScheduling, ThePulseStreamThreadRunsRealtime) {
  if (!process_may_be_realtime()) GTEST_SKIP() << kNoRealtime;
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_rt", "Realtime"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const auto current = backend->current_config("Realtime");
  ASSERT_TRUE(current.ok()) << current.error().message;
  auto stream = quiravo::testing::start_silent_stream(*backend, "Realtime", {2, current->rate, 256});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  const auto& blocks = *stream->blocks;
  ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= 20; }, std::chrono::seconds(10)));
  // The listings' connections have closed: the stream's thread is the one left.
  const std::vector<pid_t> ids = threads_named("quiravo-pulse");
  ASSERT_EQ(ids.size(), 1u);
  EXPECT_TRUE(runs_realtime(ids.front())) << "policy " << sched_getscheduler(ids.front());
}

TEST(RealtimeScheduling, TheNullOutputThreadKeepsNormalPriority) {
  auto backend = make_null_audio_backend();
  std::atomic<std::int64_t> render_thread{0};
  auto stream = backend->build_stream(
      kNullOutputName, {2, 48000, 256},
      [&](std::span<float>, std::size_t) { render_thread.store(current_thread_id()); }, nullptr);
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE((*stream)->start().ok());
  ASSERT_TRUE(quiravo::testing::eventually([&] { return render_thread.load() != 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(runs_realtime(static_cast<pid_t>(render_thread.load())));
}

}  // namespace
}  // namespace quiravo::platform
