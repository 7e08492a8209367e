// Audio diagnostics: the switch, the block budget, the worker's lines with
// their flags and rate limit, queue losses, and the host's block reports
// once the queue is installed (installation lasts for the process, so the
// host test comes last in this program's order and the others do not care).
#include <gtest/gtest.h>

#include <chrono>

#include "audio_output/audio_diagnostics.h"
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
  EXPECT_EQ(logger.count("[AUDIO-DIAG] additional_blocks=12 additional_sample_ends=0 queue_dropped=5 in last second"),
            1u);
  // A new window: eight more lines, and a quiet second writes no summary.
  reporter.report(block(20000, 0));
  EXPECT_EQ(logger.count("[AUDIO-DIAG] BLOCK"), 9u);
  reporter.tick(t0 + 2500ms);
  EXPECT_EQ(logger.count("[AUDIO-DIAG] additional_blocks"), 1u);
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
}

}  // namespace
}  // namespace quiravo::audio_output
