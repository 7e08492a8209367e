// Release tails: render lengths and trimming, the release reverbs, the worker
// thread (stale requests, late requests keeping their start, sleeping while
// idle), the synchronous path, and the graveyard that frees what the audio
// thread lets go.
#include "voice_manager/release_tail.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/scratch.h"
#include "voice_manager/voice_manager.h"
#include "support/eventually.h"
#include "support/thread_names.h"

namespace quiravo::voice_manager {
namespace {

using namespace std::chrono_literals;

std::vector<float> history(std::size_t n) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = 0.5f * std::sin(0.01f * static_cast<float>(i)) * (1.0f - float(i) / n);
  return out;
}

TEST(ReleaseReverbs, DampingAndDecayPerIndex) {
  auto reverbs = rebuild_release_reverbs(48000.0f);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FLOAT_EQ(reverbs[i].damping, 0.58f);
    EXPECT_FLOAT_EQ(reverbs[i].combs[0].damp1, 0.58f);
    EXPECT_FLOAT_EQ(reverbs[i].combs[0].damp2, 0.42f);
    const auto length = static_cast<float>(reverbs[i].combs[7].buffer.size());
    EXPECT_NEAR(reverbs[i].combs[7].feedback, std::min(std::pow(10.0f, -3.0f * length / (48000.0f * kReleaseT60[i])), 0.98f),
                1e-6f);
  }
}

TEST(RenderReleaseTail, LengthsAndTrim) {
  auto reverbs = rebuild_release_reverbs(48000.0f);
  const std::vector<float> h = history(7200);
  EXPECT_EQ(render_release_tail(reverbs[2], h, false, kReleaseT60[2], 48000.0f).size(), 7200u + 144000u);
  EXPECT_EQ(render_release_tail(reverbs[0], h, false, kReleaseT60[0], 48000.0f).size(), 7200u + 28800u);
  EXPECT_EQ(render_release_tail(reverbs[1], h, false, kReleaseT60[1], 48000.0f).size(), 7200u + 79200u);
  EXPECT_TRUE(render_release_tail(reverbs[0], {}, true, kReleaseT60[0], 0.0f).empty());

  const std::vector<float> full = render_release_tail(reverbs[1], h, false, kReleaseT60[1], 48000.0f);
  std::size_t peak = 0;
  for (std::size_t i = 0; i < full.size(); ++i) {
    if (std::fabs(full[i]) >= std::fabs(full[peak])) peak = i;
  }
  const std::vector<float> trimmed = render_release_tail(reverbs[1], h, true, kReleaseT60[1], 48000.0f);
  ASSERT_EQ(trimmed.size(), full.size() - peak);
  for (std::size_t j = 0; j < 144; ++j) ASSERT_FLOAT_EQ(trimmed[j], full[peak + j] * float(j + 1) / 144.0f) << j;
  EXPECT_EQ(trimmed[144], full[peak + 144]);
  // The reverb is cleared before each render: the same history gives the same tail.
  EXPECT_EQ(render_release_tail(reverbs[1], h, false, kReleaseT60[1], 48000.0f), full);
}

// A clock that stands still, so a request's age is what the test sent.
const TailClock::time_point kFrozenNow = TailClock::now();
TailClock::time_point frozen_now() { return kFrozenNow; }

struct Worker {
  Sender<TailRenderRequest> sender;
  std::shared_ptr<VoiceMessageRing> ring = std::make_shared<VoiceMessageRing>(16);
  std::shared_ptr<Graveyard> graveyard = std::make_shared<Graveyard>();
  std::thread thread;

  explicit Worker(TailNow now = &TailClock::now) {
    auto [tx, rx] = make_channel<TailRenderRequest>();
    sender = std::move(tx);
    thread = std::thread(release_tail_worker, std::move(rx), ring, graveyard, now);
  }
  ~Worker() {
    sender.reset();
    thread.join();
  }
  std::optional<VoiceMessage> next() {
    for (int i = 0; i < 500; ++i) {
      if (auto m = ring->try_pop()) return m;
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }
};

TEST(TailWorker, PromptRequestsAreTrimmedLateOnesKeepTheirStart) {
  auto reverbs = rebuild_release_reverbs(48000.0f);
  const std::vector<float> h = history(7200);
  const std::vector<float> untrimmed = render_release_tail(reverbs[2], h, false, kReleaseT60[2], 48000.0f);
  const std::vector<float> trimmed = render_release_tail(reverbs[2], h, true, kReleaseT60[2], 48000.0f);

  Worker worker(&frozen_now);
  worker.sender.send(TailRenderRequest{h, kFrozenNow - 10ms, 5, 48000.0f, 2});
  auto prompt = worker.next();
  ASSERT_TRUE(prompt.has_value());
  EXPECT_EQ(prompt->samples, trimmed);  // reverb index 5 renders with reverb 2
  EXPECT_EQ(prompt->stream, 2);
  EXPECT_FLOAT_EQ(prompt->gain, 1.0f);

  worker.sender.send(TailRenderRequest{h, kFrozenNow - 50ms, 2, 48000.0f, 1});
  auto late = worker.next();
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(late->samples, untrimmed);
}

TEST(TailWorker, StaleRequestsAreSkippedWithALogLine) {
  quiravo::testing::RecordingLogger logger;
  Worker worker(&frozen_now);
  worker.sender.send(TailRenderRequest{history(100), kFrozenNow - 150ms, 0, 48000.0f, 0});
  worker.sender.send(TailRenderRequest{history(100), kFrozenNow, 0, 48000.0f, 3});
  auto m = worker.next();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(m->stream, 3);
  EXPECT_EQ(logger.count("[release-tail] skipped stale render (queue backlog)"), 1u);
  EXPECT_FALSE(worker.ring->try_pop().has_value());
}

TEST(TailWorker, ARateChangeRebuildsTheWorkersReverbs) {
  Worker worker;
  const std::vector<float> h = history(300);
  worker.sender.send(TailRenderRequest{h, TailClock::now(), 0, 48000.0f, 0});
  ASSERT_TRUE(worker.next().has_value());
  worker.sender.send(TailRenderRequest{h, TailClock::now(), 0, 44100.0f, 0});
  auto m = worker.next();
  ASSERT_TRUE(m.has_value());
  auto reverbs = rebuild_release_reverbs(44100.0f);
  EXPECT_EQ(m->samples, render_release_tail(reverbs[0], h, true, kReleaseT60[0], 44100.0f));
}

TEST(TailWorker, TheWorkerEmptiesTheGraveyard) {
  Worker worker;
  ASSERT_TRUE(worker.graveyard->bury(Graveyard::Body{std::vector<float>(1000, 1.0f), nullptr}));
  quiravo::testing::eventually([&] { return worker.graveyard->pending() == 0; });
  EXPECT_EQ(worker.graveyard->pending(), 0u);
}

// Whether a tail asked of the worker comes back through the block. The worker
// drops a request older than 100 ms, as one a backlog made stale; on a busy
// machine or under a sanitizer it can wake later than that, so the request
// goes again until a tail comes back, for up to ten seconds.
bool a_tail_comes_back(LockedVoiceManager& shared) {
  bool heard = false;
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  auto next_request = std::chrono::steady_clock::now();
  while (!heard && std::chrono::steady_clock::now() < give_up) {
    if (std::chrono::steady_clock::now() >= next_request) {
      shared.write()->request_tail_render(0, 0, history(480));
      next_request = std::chrono::steady_clock::now() + 200ms;
    }
    auto vm = shared.write();
    vm->render_block(64);
    for (std::size_t j = 0; j < 128; ++j) heard = heard || vm->stream_buffers[0][j] != 0.0f;
    if (!heard) std::this_thread::sleep_for(1ms);
  }
  return heard;
}

// The worker of an idle instrument sleeps: over a second and a half without
// a request or a burial it does not wake (a timed poll woke it every tenth of
// a second), and a burial or a request still wakes it at once.
TEST(TailWorker, AnIdleWorkerSleepsUntilThereIsWork) {
  SharedVoiceManager shared = new_voice_manager();
  std::optional<std::thread> thread = start_release_tail_worker(*shared);
  ASSERT_TRUE(thread.has_value());
  const std::string_view name = "release-tail-re";  // as Linux keeps the name
  ASSERT_TRUE(
      quiravo::testing::eventually([&] { return quiravo::testing::sleeps_of_threads_named(name).has_value(); }));
  std::this_thread::sleep_for(300ms);  // lets the worker reach its sleep, not a wait for an outcome
  const auto before = quiravo::testing::sleeps_of_threads_named(name);
  std::this_thread::sleep_for(1500ms);  // the idle stretch measured
  const auto after = quiravo::testing::sleeps_of_threads_named(name);
  ASSERT_TRUE(before && after);
  EXPECT_LE(*after - *before, 1u) << "wake-ups of the idle worker";

  std::shared_ptr<Graveyard> graveyard = shared->read()->graveyard;
  ASSERT_TRUE(graveyard->bury(Graveyard::Body{std::vector<float>(1000, 1.0f), nullptr}));
  EXPECT_TRUE(quiravo::testing::eventually([&] { return graveyard->pending() == 0; })) << "a burial wakes it";

  EXPECT_TRUE(a_tail_comes_back(*shared)) << "a request wakes it";
  shared->write()->tail_request_sender.reset();  // the close wakes it to end
  thread->join();
}

TEST(TailRequests, WithoutAWorkerTheTailRendersAtOnce) {
  VoiceManager vm;
  vm.request_tail_render(9, 1, history(480));
  ASSERT_EQ(vm.tails.size(), 1u);
  EXPECT_EQ(vm.tails[0].stream, 1);
  EXPECT_FLOAT_EQ(vm.tails[0].gain, 1.0f);
  auto reverbs = rebuild_release_reverbs(48000.0f);
  EXPECT_EQ(vm.tails[0].samples, render_release_tail(reverbs[2], history(480), true, kReleaseT60[2], 48000.0f));
}

TEST(TailRequests, WithTheWorkerTheTailComesBackThroughTheBlock) {
  SharedVoiceManager shared = new_voice_manager();
  std::optional<std::thread> thread = start_release_tail_worker(*shared);
  ASSERT_TRUE(thread.has_value());
  EXPECT_TRUE(a_tail_comes_back(*shared));
  shared->write()->tail_request_sender.reset();  // closing the channel ends the worker
  thread->join();
}

}  // namespace
}  // namespace quiravo::voice_manager
