// The analysis queue: jobs leave by kind, then in push order; an empty queue
// starts nothing and says nothing; the missing-tools warning; one job per
// folder at a time; a stop that abandons the queue, ends the running tools and
// joins the pool.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "support/analysis_fixture.h"
#include "support/eventually.h"
#include "support/thread_names.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/helper_tools.h"

namespace quiravo::catalogue {
namespace {

namespace fs = std::filesystem;
using testing::RecordingLogger;
using testing::TempDir;

// Only the job whose folder text is exactly "/lib/sel" is raised, so the call reports 1.
// "/lib/sel/" and "/lib/./sel" compare as other paths and keep their kind-based priority.
TEST(AnalysisQueue, RaisedFolderIsTakenBeforeEveryOtherJob) {
  AnalysisQueue queue("/lib", std::nullopt, std::nullopt);
  queue.push("/lib/a", AnalysisKind::Loudness);
  queue.push("/lib/sel", AnalysisKind::ReleaseLoops);
  queue.push("/lib/b", AnalysisKind::Loudness);
  queue.push("/lib/sel/", AnalysisKind::Timbre);  // a trailing separator is another path
  queue.push("/lib/./sel", AnalysisKind::Loudness);
  EXPECT_EQ(queue.raise_folder("/lib/sel", kSelectedInstrumentPriority), 1u);
  auto first = queue.take_next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->folder, "/lib/sel");
  EXPECT_EQ(first->kind, AnalysisKind::ReleaseLoops);
  EXPECT_EQ(first->priority, kSelectedInstrumentPriority);
  // Each take_next is paired with job_done here, as in every test below that takes jobs by hand.
  queue.job_done();
  auto second = queue.take_next();
  ASSERT_TRUE(second);
  // "/lib/a" is the earliest Loudness job still queued, so it leaves next; the raised job had
  // jumped ahead of it only through its higher priority.
  EXPECT_EQ(second->folder, "/lib/a");  // the others keep their order
  queue.job_done();
}

// Each job's priority is the integer value of its kind. The order checked below shows Loudness
// leaving before Timbre, and Timbre before ReleaseLoops, with push order breaking ties.
TEST(AnalysisQueue, JobsLeaveByKindThenInPushOrder) {
  AnalysisQueue queue("/lib", std::nullopt, std::nullopt);
  queue.push("/lib/a", AnalysisKind::ReleaseLoops);
  queue.push("/lib/a", AnalysisKind::Loudness);
  queue.push("/lib/b", AnalysisKind::Timbre);
  queue.push("/lib/b", AnalysisKind::Loudness);
  queue.push("/lib/c", AnalysisKind::ReleaseLoops);
  std::vector<std::pair<std::string, AnalysisKind>> order;
  std::vector<std::uint64_t> seqs;
  while (auto job = queue.take_next()) {
    EXPECT_EQ(job->priority, static_cast<std::int32_t>(job->kind));
    order.emplace_back(job->folder.string(), job->kind);
    seqs.push_back(job->seq);
    queue.job_done();
  }
  EXPECT_EQ(order, (std::vector<std::pair<std::string, AnalysisKind>>{{"/lib/a", AnalysisKind::Loudness},
                                                                       {"/lib/b", AnalysisKind::Loudness},
                                                                       {"/lib/b", AnalysisKind::Timbre},
                                                                       {"/lib/a", AnalysisKind::ReleaseLoops},
                                                                       {"/lib/c", AnalysisKind::ReleaseLoops}}));
  // Seqs are given in push order: a/ReleaseLoops=0, a/Loudness=1, b/Timbre=2, b/Loudness=3,
  // c/ReleaseLoops=4. Sorting by kind and then seq gives 1, 3, 2, 0, 4.
  EXPECT_EQ(seqs, (std::vector<std::uint64_t>{1, 3, 2, 0, 4}));
  queue.push("/lib/d", AnalysisKind::Loudness);
  // Draining the queue does not reset the counter, so the sixth push gets 5.
  EXPECT_EQ(queue.take_next()->seq, 5u) << "the counter keeps counting";
}

TEST(AnalysisQueue, EmptyQueueStartsNothingAndLogsNothing) {
  RecordingLogger log;
  auto queue = std::make_shared<AnalysisQueue>("/lib", std::nullopt, std::nullopt);
  spawn_analysis_pool(queue, 3);
  EXPECT_TRUE(log.records().empty());
  // A use count of 1 means no worker thread kept a copy of the shared pointer after finding
  // nothing to do.
  EXPECT_EQ(queue.use_count(), 1) << "no worker holds the queue";
}

// The missing-tools warning depends on a ReleaseLoops job being queued while neither tool path is
// set. A Timbre-only pool logs only its draining line.
TEST(AnalysisQueue, WarnsAboutMissingToolsOnlyWithReleaseJobs) {
  TempDir dir;
  RecordingLogger log;
  auto queue = std::make_shared<AnalysisQueue>(dir.path(), std::nullopt, std::nullopt);
  queue->push(dir / "none", AnalysisKind::Timbre);  // a folder without instrument.json: the job fails quietly
  spawn_analysis_pool(queue, 2);
  queue->wait_until_drained();
  EXPECT_EQ(log.count("[analysis] neither relprobe nor loopprobe found"), 0u);
  EXPECT_EQ(log.count("[analysis] pool draining 1 item(s) across 2 worker(s)"), 1u);

  queue->push(dir / "none", AnalysisKind::ReleaseLoops);
  spawn_analysis_pool(queue, 1);
  queue->wait_until_drained();
  // Only the start of the warning is matched, up to its opening parenthesis.
  EXPECT_EQ(log.count("[analysis] neither relprobe nor loopprobe found \u2014 folders will load without "
                      "auto-detected release/loop points ("),
            1u);

  // Any relprobe path given to the queue silences the warning, even one that does not exist on
  // disk.
  auto with_tool = std::make_shared<AnalysisQueue>(dir.path(), dir / "relprobe", std::nullopt);
  with_tool->push(dir / "none", AnalysisKind::ReleaseLoops);
  // The log is cleared before this pool starts, so the zero count below covers only the pool with
  // a tool.
  log.clear();
  spawn_analysis_pool(with_tool, 1);
  with_tool->wait_until_drained();
  EXPECT_EQ(log.count("neither relprobe nor loopprobe"), 0u);
}

TEST(AnalysisQueue, WorkerCountLeavesTwoOfTheUsableProcessors) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof set, &set), 0);
  const int usable = CPU_COUNT(&set);
  // Two usable processors are kept free, with at least one worker. For example, 8 usable
  // processors give 6 workers, while 3 or fewer give 1.
  EXPECT_EQ(analysis_worker_count(), usable > 2 ? static_cast<std::size_t>(usable - 2) : 1u);
}

// Claims are keyed by the folder itself, so "alias", a link to "inst", shares one claim with it. A
// claim on an unrelated folder goes through at the same time.
TEST(AnalysisQueue, OneClaimPerFolderAtATime) {
  TempDir dir;
  fs::create_directories(dir / "inst");
  fs::create_directory_symlink(dir / "inst", dir / "alias");
  AnalysisQueue queue(dir.path(), std::nullopt, std::nullopt);
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  std::atomic<int> other_folder_entered{0};
  auto work = [&](const fs::path& folder) {
    auto claim = queue.claim_folder(folder);
    const int now = ++inside;
    most = std::max(most.load(), now);
    // Each holder sleeps 20 ms inside its claim, which gives overlapping threads time to raise the
    // count of those inside.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inside;
  };
  std::vector<std::thread> threads;
  // Threads 0 and 2 go through the link and threads 1 and 3 through the real folder, so both
  // spellings compete for one claim.
  for (int i = 0; i < 4; ++i) threads.emplace_back(work, i % 2 ? dir / "inst" : dir / "alias");
  {
    // Another folder is not held up by them.
    auto claim = queue.claim_folder(dir / "other");
    ++other_folder_entered;
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(most.load(), 1) << "the same folder (also through a link) was worked on twice at once";
  EXPECT_EQ(other_folder_entered.load(), 1);
}

TEST(AnalysisQueue, StopAbandonsTheQueueEndsRunningToolsAndJoinsThePool) {
  TempDir dir;
  // A relprobe that notes its process id and then runs until it is ended.
  const fs::path pids = dir / "pids";
  // The script uses exec, so the recorded process id is the sleeping process that stop has to end.
  testing::write_fake_tool(dir / "bin" / "relprobe", "relprobe", dir / "calls",
                           "echo $$ >> '" + pids.string() + "'\nexec sleep 600\n");
  auto queue = std::make_shared<AnalysisQueue>(dir.path(), find_helper_tool_beside(dir / "bin" / "quiravo", "relprobe"),
                                               std::nullopt);
  ASSERT_TRUE(queue->relprobe());
  // Forty folders is far more than two workers start before the stop, so jobs are still queued
  // when stop runs.
  constexpr int kFolders = 40;
  for (int i = 0; i < kFolders; ++i) {
    fs::create_directories(dir / std::to_string(i));
    queue->push(dir / std::to_string(i), AnalysisKind::ReleaseLoops);
  }
  spawn_analysis_pool(queue, 2);
  // Two ids mean both workers are blocked inside a running tool, not between jobs.
  ASSERT_TRUE(testing::eventually([&] { return testing::read_lines(pids).size() == 2; }))
      << "both workers should be running the tool";

  queue->stop();
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("analysis-pool") == 0; }))
      << "a worker outlived the stop";
  EXPECT_TRUE(queue->pending().empty());
  EXPECT_TRUE(queue->drained());
  const std::vector<std::string> started = testing::read_lines(pids);
  // Exactly two lines prove that no queued job started after the stop.
  EXPECT_EQ(started.size(), 2u) << "a queued job ran after the stop";
  for (const std::string& pid : started) {
    // Signal 0 only probes whether the process exists. -1 means it has ended and been reaped,
    // since an unreaped child would still be found.
    EXPECT_EQ(::kill(std::stoi(pid), 0), -1) << "tool " << pid << " still runs (or was never reaped)";
  }

  // A stopped queue takes no more work and starts no more workers.
  queue->push(dir / "0", AnalysisKind::Loudness);
  // Once stopped, push drops the job and spawning starts no thread, which the three checks below
  // confirm.
  spawn_analysis_pool(queue, 2);
  EXPECT_TRUE(queue->pending().empty());
  EXPECT_EQ(testing::threads_named("analysis-pool"), 0u);
  EXPECT_EQ(testing::read_lines(pids).size(), 2u);
}

TEST(AnalysisQueue, FinishedPoolsAreJoinedAndTheQueueCanGoWithoutAStop) {
  TempDir dir;
  auto queue = std::make_shared<AnalysisQueue>(dir.path(), std::nullopt, std::nullopt);
  for (int round = 0; round < 3; ++round) {
    queue->push(dir / "none", AnalysisKind::Timbre);  // fails quietly: no instrument.json
    spawn_analysis_pool(queue, 2);
    queue->wait_until_drained();
  }
  // After three drained pools, no finished worker still holds the queue.
  EXPECT_EQ(queue.use_count(), 1) << "no worker holds the queue";
  queue.reset();  // joins whatever of the last pool is still winding down
  EXPECT_TRUE(testing::eventually([] { return testing::threads_named("analysis-pool") == 0; }));
}

}  // namespace
}  // namespace quiravo::catalogue
