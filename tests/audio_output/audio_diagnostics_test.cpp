// Audio diagnostics: the switch, the block budget, the worker's lines with
// their flags and rate limit, late blocks told apart by the render thread's
// run-queue time or else by the server's requests,
// queue losses, and the host's block reports
// once the queue is installed (installation lasts for the process, so the
// host test comes last in this program's order and the others do not care).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "audio_output/audio_diagnostics.h"
#include "platform/audio_backend.h"
#include "platform/realtime_scheduling.h"
#include "host_fixture.h"
#include "support/scratch.h"

namespace quiravo::audio_output {
namespace {

using namespace std::chrono_literals;

TEST(AudioDiagnostics, OnlyExactlyOneSwitchesThemOn) {
  EXPECT_TRUE(diagnostics_requested("1"));
  for (const char* v : {"true", "1 ", " 1", "0", "", "11"}) EXPECT_FALSE(diagnostics_requested(v)) << v;
  EXPECT_FALSE(diagnostics_requested(nullptr));
}

TEST(AudioDiagnostics, BlockBudget) {
  EXPECT_EQ(block_budget_us(512, 48000), 10666u);
  EXPECT_EQ(block_budget_us(0, 48000), 1u);
  EXPECT_EQ(block_budget_us(256, 44100), 5804u);
}

AudioDiagEvent block(std::uint64_t total_us, std::uint64_t gap_us) {
  AudioDiagEvent e;
  e.kind = AudioDiagEvent::Kind::Block;
  e.stream_us = 2'500'999;
  e.frames = 512;
  e.rate = 48000;
  e.budget_us = block_budget_us(512, 48000);
  e.total_us = total_us;
  e.gap_us = gap_us;
  e.voices = 3;
  return e;
}

TEST(DiagReporter, LinesCarryTheirFlags) {
  quiravo::testing::RecordingLogger logger;
  const auto t0 = DiagReporter::Clock::now();
  DiagReporter reporter(t0);
  reporter.report(block(11000, 0));
  reporter.report(block(900, 16000));
  AudioDiagEvent end;
  end.kind = AudioDiagEvent::Kind::SampleEnd;
  end.midi = 60;
  end.group = 2;
  end.discarded_l = 0.25f;
  end.discarded_r = -0.5f;
  reporter.report(end);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] BLOCK stream_ms=2500 frames=512 rate=48000 budget_us=10666 total_us=11000 "
                         "over_budget=true gap_us=0 late_gap=false vm_wait_us=0 render_us=0 fx_wait_us=0 fx_us=0 "
                         "voices=3 note_starts=0 note_stops=0"),
            1u);
  EXPECT_EQ(logger.count("total_us=900 over_budget=false gap_us=16000 late_gap=true"), 1u);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] SAMPLE_END midi=60 group=2 discarded_l=0.250000 discarded_r=-0.500000 "
                         "fade_done=false (unfaded sample-end suspect; discarded value is not actual output)"),
            1u);
}

TEST(DiagReporter, EightLinesPerKindAndSecondThenASummary) {
  quiravo::testing::RecordingLogger logger;
  diag_dropped.store(0);
  const auto t0 = DiagReporter::Clock::now();
  DiagReporter reporter(t0);
  for (int i = 0; i < 20; ++i) {
    reporter.tick(t0 + std::chrono::milliseconds(10 * i));
    reporter.report(block(20000, 0));
  }
  AudioDiagEvent end;
  end.kind = AudioDiagEvent::Kind::SampleEnd;
  reporter.report(end);  // the other kind still logs
  EXPECT_EQ(logger.count("[AUDIO-DIAG] BLOCK"), 8u);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] SAMPLE_END"), 1u);
  EXPECT_EQ(logger.count("additional_blocks"), 0u);
  diag_dropped.store(5);
  reporter.tick(t0 + 1s);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] additional_blocks=12 (late_request=0 late_wakeup=0 long_only=12) "
                         "additional_sample_ends=0 queue_dropped=5 in last second"),
            1u);
  // A new window: eight more lines, and a quiet second writes no summary.
  reporter.report(block(20000, 0));
  EXPECT_EQ(logger.count("[AUDIO-DIAG] BLOCK"), 9u);
  reporter.tick(t0 + 2500ms);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] additional_blocks"), 1u);
}

// A block that starts late, with the server's request it answers: a pause of
// `gap_us` since the request before, which asked for `frames` frames.
AudioDiagEvent late_block(std::uint64_t gap_us, std::uint64_t request_gap_us, std::uint32_t frames) {
  AudioDiagEvent e = block(900, gap_us);
  e.request_us = 2'500'000;
  e.request_gap_us = request_gap_us;
  e.request_frames = frames;
  return e;
}

TEST(AudioDiagnostics, LateBlocksAreToldByTheirRequests) {
  // 512-frame blocks at 48 kHz: a budget of 10.7 ms, late from 16 ms.
  struct Case {
    const char* what;
    AudioDiagEvent event;
    LateKind kind;
  };
  const Case cases[] = {
      {"on time", late_block(10'600, 5'300, 256), LateKind::None},
      {"a pause the server asked nothing in, then asked for all of it", late_block(30'000, 28'000, 1'344),
       LateKind::LateRequest},
      {"the server's usual request, taken after a pause", late_block(30'000, 28'000, 256), LateKind::LateWakeup},
      {"no server requests (null output, ALSA)", late_block(30'000, 0, 0), LateKind::LateWakeup},
  };
  for (const Case& c : cases) EXPECT_EQ(late_kind(c.event), c.kind) << c.what;
}

// The kernel's run-queue time, where known, decides: a thread that waited to
// run for most of the lateness woke late, whatever the request looked like;
// one that was asleep waited for the server.
TEST(AudioDiagnostics, TheRenderThreadsRunQueueTimeTellsLateBlocksApart) {
  const auto with_wait = [](AudioDiagEvent e, std::uint64_t wait_us) {
    e.run_wait_known = true;
    e.run_wait_us = wait_us;
    return e;
  };
  // Budget 10.7 ms, a 30 ms gap: 19.3 ms late.
  EXPECT_EQ(late_kind(with_wait(late_block(30'000, 28'000, 256), 15'000)), LateKind::LateWakeup);
  EXPECT_EQ(late_kind(with_wait(late_block(30'000, 28'000, 1'344), 15'000)), LateKind::LateWakeup);
  EXPECT_EQ(late_kind(with_wait(late_block(30'000, 28'000, 256), 200)), LateKind::LateRequest)
      << "usual requests, but the thread slept through the pause: the server sent them late";
  EXPECT_EQ(late_kind(with_wait(late_block(10'600, 5'300, 256), 9'000)), LateKind::None);
}

TEST(AudioDiagnostics, RunQueueTimeIsTakenFromTheSampleBeforeThePreviousBlock) {
  using Clock = RunWaitHistory::Clock;
  const auto t0 = Clock::now();
  RunWaitHistory history;
  for (int i = 0; i <= 10; ++i) history.record(7, t0 + 5ms * i, 1'000 + 100 * static_cast<std::uint64_t>(i));
  // Since 12 ms: from the 10 ms sample (1,200 us) to now.
  EXPECT_EQ(history.waited_since(7, t0 + 12ms, 21'200), std::optional<std::uint64_t>(20'000));
  EXPECT_EQ(history.waited_since(7, t0 - 1ms, 21'200), std::nullopt) << "nothing sampled that early";
  EXPECT_EQ(history.waited_since(8, t0 + 12ms, 21'200), std::nullopt) << "another thread";
  history.record(8, t0 + 60ms, 50);
  EXPECT_EQ(history.waited_since(7, t0 + 12ms, 21'200), std::nullopt) << "a new render thread starts over";
  EXPECT_EQ(history.waited_since(8, t0 + 61ms, 80), std::optional<std::uint64_t>(30));
}

TEST(DiagReporter, LinesNameTheRequestAndTheSummaryCountsLateBlocksByCause) {
  quiravo::testing::RecordingLogger logger;
  diag_dropped.store(0);
  const auto t0 = DiagReporter::Clock::now();
  DiagReporter reporter(t0);
  reporter.report(late_block(30'000, 28'000, 1'344));
  EXPECT_EQ(logger.count("request_us=2500000 request_gap_us=28000 request_frames=1344 run_wait_us=unknown late=request"), 1u);
  for (int i = 0; i < 7; ++i) reporter.report(block(20000, 0));
  // Past the eight lines: three of the server's, two of ours, one only long.
  for (int i = 0; i < 3; ++i) reporter.report(late_block(30'000, 28'000, 1'344));
  for (int i = 0; i < 2; ++i) reporter.report(late_block(30'000, 28'000, 256));
  reporter.report(block(20000, 0));
  reporter.tick(t0 + 1s);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] BLOCK"), 8u);
  EXPECT_EQ(logger.count("additional_blocks=6 (late_request=3 late_wakeup=2 long_only=1)"), 1u);
}

TEST(AudioDiagnostics, FullQueueCountsLosses) {
  DiagQueue queue(2);
  AudioDiagEvent e = block(1, 1);
  EXPECT_TRUE(queue.try_push(e));
  EXPECT_TRUE(queue.try_push(e));
  EXPECT_FALSE(queue.try_push(e));
}

TEST(AudioDiagnosticsHost, SlowAndLateBlocksAreReported) {
  auto queue = std::make_shared<DiagQueue>(kDiagQueueCapacity);
  ASSERT_TRUE(install_audio_diagnostics(queue));
  ASSERT_TRUE(audio_diagnostics_on());
  auto state = testing::make_state(256);
  std::vector<float> none;
  // A block of no frames has a budget of 1 us: any real block exceeds it.
  audio_data_callback(none, 2, state);
  auto event = queue->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->kind, AudioDiagEvent::Kind::Block);
  EXPECT_EQ(event->frames, 0u);
  EXPECT_EQ(event->budget_us, 1u);
  EXPECT_EQ(event->gap_us, 0u) << "the stream's first block";
  EXPECT_EQ(event->rate, 48000u);
  // A block that starts long after the previous one is late.
  std::vector<float> out(512);
  std::this_thread::sleep_for(20ms);
  audio_data_callback(out, 2, state);
  event = queue->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_GE(event->gap_us, 20000u);
  EXPECT_EQ(event->budget_us, 5333u);
  EXPECT_GE(event->total_us, event->render_us);
  EXPECT_EQ(event->request_frames, 0u) << "no server request on this thread";
  // A layer that answers a server's request says so on the render thread
  // first; the block carries the request beside its own start.
  const auto before = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(20ms);
  platform::current_audio_request = {std::chrono::steady_clock::now(), before, 128};
  audio_data_callback(out, 2, state);
  event = queue->try_pop();
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ(event->request_frames, 128u);
  EXPECT_GE(event->request_gap_us, 20000u);
  EXPECT_LE(event->request_us, event->stream_us) << "the request came before the block started";
  EXPECT_EQ(late_kind(*event), LateKind::LateWakeup);
  EXPECT_EQ(event->render_tid, platform::current_thread_id()) << "the worker asks the kernel about this thread";
  EXPECT_LE(event->started, std::chrono::steady_clock::now());
  platform::current_audio_request = {};
}

}  // namespace
}  // namespace quiravo::audio_output
