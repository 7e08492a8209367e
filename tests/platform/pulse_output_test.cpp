// The device layer under a private PulseAudio server with null sinks: the
// stream's buffering as the server reports it follows the block size (a few
// blocks, not the server's default of about 200 ms), small blocks lowering
// it below the default's, a server that starts after the layer was made is
// found, sinks are listed by description and open by either name, and a sink
// or server that goes away while the stream plays raises its error callback,
// while a sink the stream was moved away from goes without a word.
// Skipped, saying why, only where the server cannot start.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <chrono>
#include <mutex>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/audio_pulse.h"
#include "support/eventually.h"
#include "support/pulse_server.h"
#include "support/scratch.h"
#include "support/silent_stream.h"

namespace quiravo::platform {
namespace {

using quiravo::testing::PulseServer;
using quiravo::testing::ScopedEnv;

// The errors a stream reports, gathered from the thread that reports them.
class StreamErrors {
 public:
  auto reporter() {
    return [this](const std::string& error) {
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    };
  }
  std::vector<std::string> seen() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> errors_;
};

// The stream's buffer plus its sink's latency, as the median of a few reports.
std::optional<double> median_buffering_ms(const PulseServer& server) {
  std::vector<double> readings;
  for (int i = 0; i < 9; ++i) {
    if (auto input = server.input_of("Quiravo")) readings.push_back(input->total_ms());
  }
  if (readings.empty()) return std::nullopt;
  std::sort(readings.begin(), readings.end());
  return readings[readings.size() / 2];
}

TEST(PulseOutput, StreamBufferingFollowsTheBlockSize) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_a", "TestA"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const std::optional<std::string> device = backend->default_output_device();
  ASSERT_EQ(device, std::optional<std::string>("TestA"));
  const auto current = backend->current_config(*device);
  ASSERT_TRUE(current.ok()) << current.error().message;

  struct Case {
    std::uint32_t frames;
    double limit_ms;  // at most about four blocks plus the sink's own few ms
  };
  const Case cases[] = {{256, 25.0}, {1024, 105.0}};
  std::vector<double> measured;
  for (const Case& c : cases) {
    auto stream = quiravo::testing::start_silent_stream(*backend, *device, {2, current->rate, c.frames});
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    const auto& blocks = *stream->blocks;
    ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= 20 && server.input_of("Quiravo"); },
                                             std::chrono::seconds(10)))
        << "the stream plays on the server; its log: " << server.log_tail();
    const std::optional<double> buffering = median_buffering_ms(server);
    ASSERT_TRUE(buffering.has_value());
    EXPECT_LE(*buffering, c.limit_ms) << c.frames << "-frame blocks at " << current->rate << " Hz";
    measured.push_back(*buffering);
    stream->stream.reset();
    ASSERT_TRUE(quiravo::testing::eventually([&] { return !server.input_of("Quiravo"); }, std::chrono::seconds(5)));
  }
  EXPECT_GT(measured[1], measured[0]) << "larger blocks, more buffering";
}

// The render thread has the stream's queue to answer a request from, not the
// sink's share of the latency: of the 25 ms at 256 frames, the queue holds
// most (the server's own split gave it about 13 ms, so a 13 ms pause of the
// thread was heard).
TEST(PulseOutput, TheQueueHoldsMostOfTheLatency) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_queue", "Queue"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const auto current = backend->current_config("Queue");
  ASSERT_TRUE(current.ok()) << current.error().message;
  auto stream = quiravo::testing::start_silent_stream(*backend, "Queue", {2, current->rate, 256});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  const auto& blocks = *stream->blocks;
  ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= 20 && server.input_of("Quiravo"); },
                                           std::chrono::seconds(10)));
  std::vector<double> queue, total;
  for (int i = 0; i < 9; ++i) {
    if (auto input = server.input_of("Quiravo")) {
      queue.push_back(input->buffer_ms);
      total.push_back(input->total_ms());
    }
  }
  ASSERT_FALSE(queue.empty());
  std::sort(queue.begin(), queue.end());
  std::sort(total.begin(), total.end());
  EXPECT_GE(queue[queue.size() / 2], 16.0) << "the stream's own queue";
  EXPECT_LE(total[total.size() / 2], 25.0) << "queue and sink together";
}

// The block size is the musician's latency control: the stream asks for a
// latency in proportion to the block (24 ms at the default 256 frames), so
// 128 and 64 frames play sooner than 256, and the engine's block stays the
// block it asked for.
TEST(PulseOutput, SmallerBlocksGiveALowerLatency) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_small", "Small"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const auto current = backend->current_config("Small");
  ASSERT_TRUE(current.ok()) << current.error().message;
  ASSERT_LE(current->rate, 48000u) << "the null sink runs at a desktop rate";

  const std::uint32_t blocks[] = {64, 128, 256};
  std::vector<double> measured;
  for (const std::uint32_t frames : blocks) {
    std::atomic<int> rendered{0};
    auto stream = backend->build_stream(
        "Small", {2, current->rate, frames},
        [&](std::span<float> samples, std::size_t) {
          std::fill(samples.begin(), samples.end(), 0.0f);
          rendered.fetch_add(1);
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    EXPECT_EQ((*stream)->buffer_frames(), frames) << "the engine's block stays the block it asked for";
    ASSERT_TRUE((*stream)->start().ok());
    ASSERT_TRUE(quiravo::testing::eventually([&] { return rendered.load() >= 100 && server.input_of("Quiravo"); },
                                             std::chrono::seconds(10)))
        << "the stream plays on the server; its log: " << server.log_tail();
    const std::optional<double> buffering = median_buffering_ms(server);
    ASSERT_TRUE(buffering.has_value());
    EXPECT_LE(*buffering, 25.0) << frames << "-frame blocks at " << current->rate << " Hz";
    measured.push_back(*buffering);
    stream->reset();
    ASSERT_TRUE(quiravo::testing::eventually([&] { return !server.input_of("Quiravo"); }, std::chrono::seconds(5)));
  }
  // A block's worth of the server's own rounding apart at least.
  EXPECT_LT(measured[1], measured[2] - 1000.0 * blocks[1] / current->rate / 2) << "128 frames against 256";
  EXPECT_LT(measured[0], measured[1] - 1000.0 * blocks[0] / current->rate / 2) << "64 frames against 128";
}

TEST(PulseOutput, AServerThatStartsLaterIsFound) {
  quiravo::testing::TempDir place;
  const std::filesystem::path socket = place / "native";
  const ScopedEnv env("PULSE_SERVER", "unix:" + socket.string());
  auto backend = make_device_backend();
  if (backend->default_output_device()) GTEST_SKIP() << "an ALSA output device is present without the server";
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_late", "Late"}}, socket);
  if (!server.running()) GTEST_SKIP() << server.why();
  EXPECT_EQ(backend->default_output_device(), std::optional<std::string>("Late"));
}

TEST(PulseOutput, SinksAreListedByDescriptionAndOpenByEitherName) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_first", "First"},
                                                             {"quiravo_test_second", "Second"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const auto names = backend->output_device_names();
  ASSERT_TRUE(names.ok()) << names.error().message;
  EXPECT_EQ(*names, (std::vector<std::string>{"First", "Second"}));
  server.pactl({"set-default-sink", "quiravo_test_second"});
  ASSERT_NE(server.pactl({"get-default-sink"}).find("quiravo_test_second"), std::string::npos);
  EXPECT_EQ(backend->default_output_device(), std::optional<std::string>("Second")) << "the server's default sink";
  EXPECT_FALSE(backend->current_config("Elsewhere").ok());

  for (const std::string& device : {std::string("First"), std::string("quiravo_test_first")}) {
    const auto current = backend->current_config(device);
    ASSERT_TRUE(current.ok()) << device << ": " << current.error().message;
    EXPECT_EQ(current->channels, 2) << device;
    const auto ranges = backend->config_ranges(device);
    ASSERT_TRUE(ranges.ok()) << device << ": " << ranges.error().message;
    EXPECT_TRUE(std::any_of(ranges->begin(), ranges->end(), [&](const AudioConfigRange& r) {
      return r.min_rate <= current->rate && current->rate <= r.max_rate && r.channels == 2;
    })) << device << ": the ranges cover the sink's own rate";
    std::atomic<int> blocks{0};
    auto stream = backend->build_stream(
        device, {2, current->rate, 256},
        [&](std::span<float> samples, std::size_t) {
          std::fill(samples.begin(), samples.end(), 0.0f);
          blocks.fetch_add(1);
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << device << ": " << stream.error().message;
    ASSERT_TRUE((*stream)->start().ok());
    EXPECT_TRUE(quiravo::testing::eventually(
        [&] {
          const auto input = server.input_of("Quiravo");
          return blocks.load() >= 20 && input && input->sink == "quiravo_test_first";
        },
        std::chrono::seconds(10)))
        << device << " plays on its sink, not the default";
  }
}

TEST(PulseOutput, ASinkOrServerThatGoesAwayWhilePlayingRaisesTheErrorCallback) {
  struct Case {
    const char* what;
    bool whole_server;  // else only the stream's sink
    const char* error_names;
  };
  const Case cases[] = {{"the sink is removed", false, "Going"}, {"the server ends", true, "PulseAudio server"}};
  for (const Case& c : cases) {
    std::optional<PulseServer> server(std::in_place, std::vector<quiravo::testing::PulseSink>{
                                                         {"quiravo_test_going", "Going"}, {"quiravo_test_staying", "Staying"}});
    if (!server->running()) GTEST_SKIP() << server->why();
    const ScopedEnv env("PULSE_SERVER", server->address());
    auto backend = make_device_backend();
    const auto current = backend->current_config("Going");
    ASSERT_TRUE(current.ok()) << current.error().message;
    std::atomic<int> blocks{0};
    StreamErrors errors;
    auto stream = backend->build_stream(
        "Going", {2, current->rate, 256},
        [&](std::span<float> samples, std::size_t) {
          std::fill(samples.begin(), samples.end(), 0.0f);
          blocks.fetch_add(1);
        },
        errors.reporter());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    ASSERT_TRUE((*stream)->start().ok());
    ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= 20 && server->input_of("Quiravo"); },
                                             std::chrono::seconds(10)))
        << c.what;
    EXPECT_EQ(errors.seen(), std::vector<std::string>{}) << c.what << ": an error while playing";

    if (c.whole_server) {
      server.reset();
    } else {
      ASSERT_TRUE(server->remove_sink("quiravo_test_going")) << server->pactl({"list", "short", "modules"});
    }
    ASSERT_TRUE(quiravo::testing::eventually([&] { return !errors.seen().empty(); }, std::chrono::seconds(10)))
        << c.what << ": no error callback";
    stream->reset();
    const std::vector<std::string> seen = errors.seen();
    EXPECT_EQ(seen.size(), 1u) << c.what << ": one report, not one per symptom";
    EXPECT_NE(seen.front().find(c.error_names), std::string::npos) << c.what << ": " << seen.front();
  }
}

// A user moves the playing stream to another sink (as a mixer does), then
// unplugs the sink it started on: the stream is not there any more, so that is
// no error of ours and the sound keeps reaching the sink it is on. Removing
// that sink is an error, named after it, whether the server then moves the
// stream on to a sink that is left or has none left for it.
TEST(PulseOutput, OnlyTheRemovalOfTheSinkTheStreamIsOnNowIsAnError) {
  struct Case {
    const char* what;
    bool spare;  // a third sink the server can move the stream on to
  };
  const Case cases[] = {{"a spare sink is left", true}, {"no sink is left", false}};
  for (const Case& c : cases) {
    std::vector<quiravo::testing::PulseSink> sinks = {{"quiravo_test_before", "Before"},
                                                      {"quiravo_test_after", "After"}};
    if (c.spare) sinks.push_back({"quiravo_test_spare", "Spare"});
    PulseServer server(sinks);
    if (!server.running()) GTEST_SKIP() << server.why();
    const ScopedEnv env("PULSE_SERVER", server.address());
    auto backend = make_device_backend();
    const auto current = backend->current_config("Before");
    ASSERT_TRUE(current.ok()) << current.error().message;
    std::atomic<int> blocks{0};
    double phase = 0.0;
    const double step = 2.0 * M_PI * 440.0 / current->rate;
    StreamErrors errors;
    auto stream = backend->build_stream(
        "Before", {2, current->rate, 256},
        [&](std::span<float> samples, std::size_t channels) {
          for (std::size_t frame = 0; frame < samples.size() / channels; ++frame) {
            for (std::size_t ch = 0; ch < channels; ++ch) {
              samples[frame * channels + ch] = static_cast<float>(0.5 * std::sin(phase));
            }
            phase += step;
          }
          blocks.fetch_add(1);
        },
        errors.reporter());
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    ASSERT_TRUE((*stream)->start().ok());
    const auto on = [&](const std::string& sink) {
      const auto input = server.input_of("Quiravo");
      return input && input->sink == sink;
    };
    ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= 20 && on("quiravo_test_before"); },
                                             std::chrono::seconds(10)))
        << c.what << ": the stream plays on the sink it opened; the server's log: " << server.log_tail();

    ASSERT_TRUE(server.move_input("Quiravo", "quiravo_test_after")) << c.what;
    ASSERT_TRUE(server.remove_sink("quiravo_test_before")) << c.what;
    // About a second of blocks: the report of a removal takes milliseconds.
    const int at_removal = blocks.load();
    EXPECT_TRUE(quiravo::testing::eventually([&] { return blocks.load() >= at_removal + 200; },
                                             std::chrono::seconds(10)))
        << c.what << ": the server stopped asking for sound after the sink the stream left went";
    EXPECT_EQ(errors.seen(), std::vector<std::string>{}) << c.what << ": the sink the stream left was reported";
    EXPECT_TRUE(on("quiravo_test_after")) << c.what;
    const std::optional<float> peak = server.monitor_peak("quiravo_test_after", 0.5);
    ASSERT_TRUE(peak.has_value()) << c.what << ": could not record the sink's monitor";
    EXPECT_GT(*peak, 0.25f) << c.what << ": the sound reaches the sink the stream is on";

    ASSERT_TRUE(server.remove_sink("quiravo_test_after")) << c.what;
    EXPECT_TRUE(quiravo::testing::eventually([&] { return !errors.seen().empty(); }, std::chrono::seconds(10)))
        << c.what << ": no error callback when the sink the stream is on goes";
    stream->reset();
    const std::vector<std::string> seen = errors.seen();
    ASSERT_EQ(seen.size(), 1u) << c.what << ": one report, not one per symptom";
    EXPECT_NE(seen.front().find("'After'"), std::string::npos) << c.what << ": " << seen.front();
  }
}

}  // namespace
}  // namespace quiravo::platform
