// Cost of one contact frame through drive_frame, against the 8 ms between the
// trackpad's frames. Each benchmark reports "frame_percent", the time per frame
// as a percentage of 8 ms; it is an inverted rate, so the library prints it
// with a time suffix: "1.5s" reads 1.5 %, "40ms" 0.04 %.
//
// Ten fingers play in every mode: each frame one finger lifts and a new one
// lands, the others drift, and the largest sweeps up and down; a 2 s pause
// every 250 frames keeps the piano's ghosts to one phrase. The long-phrase case
// measures the piano deciding notes after 10,000 released notes without a
// pause, when every ghost still counts in the column fit.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "trackpad_viz/src/driver.h"

namespace tv = quiravo::trackpad_viz;

namespace {

constexpr double kFrameSeconds = 0.008;
// Timestamps advance at the trackpad's ~120 Hz; at exactly 8 ms a finger's
// settle time would fall on a rounding boundary.
constexpr double kFrameStep = 1.0 / 120.0;
constexpr int kFingers = 10;
constexpr int kPhraseFrames = 250;

void report_budget(benchmark::State& state) {
  state.counters["frame_percent"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kFrameSeconds / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A small deterministic wobble in [-1, 1].
float wobble(std::uint32_t n) {
  n ^= n << 13;
  n ^= n >> 17;
  n ^= n << 5;
  return static_cast<float>(n % 2001) / 1000.0f - 1.0f;
}

// Frame i of the ten-finger phrase; finger k's id changes every time it is
// the one replaced, so notes are decided and released all the time.
tv::TrackpadFrame ten_fingers(int i, double t) {
  tv::TrackpadFrame frame;
  frame.timestamp = t;
  for (int k = 0; k < kFingers; ++k) {
    const int generation = (i + kFingers - k) / kFingers;  // bumps when i % 10 == k
    const std::uint32_t id = static_cast<std::uint32_t>(generation * kFingers + k);
    tv::TrackpadContact c;
    c.id = id;
    c.x = 0.12f + 0.08f * static_cast<float>(k) + 0.01f * wobble(id * 31u + static_cast<std::uint32_t>(i));
    c.y = 0.3f + 0.4f * static_cast<float>((generation * 7 + k * 3) % 10) / 10.0f;
    c.size = k == 0 ? 0.9f : 0.35f + 0.05f * static_cast<float>(k % 4);
    if (k == 0) {
      // The strummer: a triangle wave over the strings, 20 frames a sweep.
      const int phase = i % 40;
      c.y = 0.1f + 0.04f * static_cast<float>(phase < 20 ? phase : 40 - phase);
    }
    c.vy = 0.0f;
    c.touching = true;
    frame.contacts.push_back(c);
  }
  return frame;
}

void BM_DriveFrame(benchmark::State& state) {
  tv::TrackpadEngine engine = tv::engine_for_mode(tv::EngineMode{static_cast<std::uint8_t>(state.range(0))});
  std::vector<tv::TrackpadFrame> phrase;
  for (int i = 0; i < kPhraseFrames; ++i) phrase.push_back(ten_fingers(i, 0.0));
  std::int64_t events = 0;
  const tv::UiEventSink sink = [&](const tv::TrackpadUiEvent&) { ++events; };
  double t = 100.0;
  std::size_t i = 0;
  for (auto _ : state) {
    tv::TrackpadFrame& frame = phrase[i];
    frame.timestamp = t;
    tv::drive_frame(engine, frame, sink);
    t += kFrameStep;
    if (++i == phrase.size()) {
      i = 0;
      t += 2.0;
    }
  }
  benchmark::DoNotOptimize(events);
  state.counters["events_per_frame"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
  report_budget(state);
}
BENCHMARK(BM_DriveFrame)->ArgName("mode")->DenseRange(0, 3);

// 10,000 notes played and released at 120 Hz frames, spread over the columns.
void play_long_phrase(tv::TrackpadEngine& engine, double& t) {
  const tv::UiEventSink ignore = [](const tv::TrackpadUiEvent&) {};
  for (std::uint32_t n = 0; n < 10000; ++n) {
    const tv::TrackpadContact finger{1000u + n, 0.15f + 0.07f * static_cast<float>(n % 11), 0.5f, 0.4f, 0.0f, true};
    tv::drive_frame(engine, tv::TrackpadFrame{{finger}, t, false, false}, ignore);
    t += kFrameStep;
    tv::drive_frame(engine, tv::TrackpadFrame{{finger}, t, false, false}, ignore);
    t += kFrameStep;
  }
}

void BM_PianoAfterLongPhrase(benchmark::State& state) {
  tv::TrackpadEngine engine = tv::engine_for_mode(tv::EngineMode::piano);
  double t = 100.0;
  play_long_phrase(engine, t);
  // Eight held fingers, then every frame one finger is decided on the left
  // strip's upper part (which holds no column, so no ghost is added) while
  // the next one lands.
  std::vector<tv::TrackpadContact> held;
  for (std::uint32_t k = 0; k < 8; ++k) {
    held.push_back({k + 1, 0.2f + 0.09f * static_cast<float>(k), 0.5f, 0.4f, 0.0f, true});
  }
  const tv::UiEventSink ignore = [](const tv::TrackpadUiEvent&) {};
  tv::drive_frame(engine, tv::TrackpadFrame{held, t, false, false}, ignore);
  t += kFrameStep;
  tv::drive_frame(engine, tv::TrackpadFrame{held, t, false, false}, ignore);
  t += kFrameStep;
  const std::size_t ghosts = engine.ghosts.size();

  tv::TrackpadFrame frame{held, t, false, false};
  frame.contacts.resize(10);
  std::uint32_t next_id = 100000;
  std::int64_t events = 0;
  const tv::UiEventSink count = [&](const tv::TrackpadUiEvent&) { ++events; };
  for (auto _ : state) {
    frame.contacts[8] = {next_id, 0.05f, 0.9f, 0.4f, 0.0f, true};
    frame.contacts[9] = {next_id + 1, 0.05f, 0.9f, 0.4f, 0.0f, true};
    frame.timestamp = t;
    tv::drive_frame(engine, frame, count);
    t += kFrameStep;
    ++next_id;
  }
  if (ghosts < 10000) state.SkipWithError("the phrase left fewer than 10,000 ghosts");
  if (engine.ghosts.size() != ghosts) state.SkipWithError("the measured frames added ghosts");
  state.counters["ghosts"] = static_cast<double>(ghosts);
  state.counters["events_per_frame"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kAvgIterations);
  report_budget(state);
}
BENCHMARK(BM_PianoAfterLongPhrase);

}  // namespace
