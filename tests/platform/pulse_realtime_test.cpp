// The PulseAudio layer's write path under a private server with a null sink:
// the layer answers every request the server makes without allocating,
// freeing or taking a lock, and libpulse's part of the answer
// (pa_stream_begin_write, pa_stream_write) frees and locks nothing and
// allocates only while its free lists grow, never once per request. The test
// wraps the write callback the layer installs and libpulse's write calls, so
// it counts on the main-loop thread exactly around each request and tells the
// two parts apart. Skipped, saying why, only where the server cannot start.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pulse/stream.h>

#include <atomic>
#include <chrono>
#include <optional>

#include "platform/audio_pulse.h"
#include "support/alloc_counter.h"
#include "support/eventually.h"
#include "support/lock_counter.h"
#include "support/pulse_server.h"
#include "support/scratch.h"

namespace {

struct Totals {
  std::atomic<std::size_t> allocations{0};
  std::atomic<std::size_t> frees{0};
  std::atomic<std::size_t> locks{0};
  void reset() {
    allocations = 0;
    frees = 0;
    locks = 0;
  }
};

struct WriteCallback {
  pa_stream_request_cb_t callback = nullptr;
  void* user = nullptr;
};

// One stream at a time in this program.
WriteCallback g_wrapped;
std::atomic<std::size_t> g_requests{0};
Totals g_layer;
Totals g_libpulse;

// Main-loop thread: the counting scopes open inside a request.
thread_local std::optional<test_support::CountAllocations> t_allocations;
thread_local std::optional<test_support::CountLocks> t_locks;

void open_count() {
  t_allocations.emplace();
  t_locks.emplace();
}

void close_count(Totals& into) {
  into.allocations.fetch_add(t_allocations->counts().allocations);
  into.frees.fetch_add(t_allocations->counts().frees);
  into.locks.fetch_add(t_locks->locks());
  t_locks.reset();
  t_allocations.reset();
}

void counted_write(pa_stream* stream, std::size_t bytes, void*) {
  open_count();
  g_wrapped.callback(stream, bytes, g_wrapped.user);
  close_count(g_layer);
  g_requests.fetch_add(1);
}

template <class Fn>
Fn real(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// libpulse's part of a request, counted apart from the layer's.
template <class Call>
auto as_libpulse(Call call) {
  const bool inside = t_allocations.has_value();
  if (inside) close_count(g_layer);
  if (inside) open_count();
  auto result = call();
  if (inside) close_count(g_libpulse);
  if (inside) open_count();
  return result;
}

}  // namespace

extern "C" void pa_stream_set_write_callback(pa_stream* stream, pa_stream_request_cb_t callback, void* user) {
  static const auto set = real<void (*)(pa_stream*, pa_stream_request_cb_t, void*)>("pa_stream_set_write_callback");
  if (callback == nullptr) {
    set(stream, nullptr, nullptr);
    return;
  }
  g_wrapped = {callback, user};
  set(stream, &counted_write, nullptr);
}

extern "C" int pa_stream_begin_write(pa_stream* stream, void** data, std::size_t* bytes) {
  static const auto begin = real<int (*)(pa_stream*, void**, std::size_t*)>("pa_stream_begin_write");
  return as_libpulse([&] { return begin(stream, data, bytes); });
}

extern "C" int pa_stream_write(pa_stream* stream, const void* data, std::size_t bytes, pa_free_cb_t free_cb,
                               int64_t offset, pa_seek_mode_t seek) {
  static const auto write =
      real<int (*)(pa_stream*, const void*, std::size_t, pa_free_cb_t, int64_t, pa_seek_mode_t)>("pa_stream_write");
  return as_libpulse([&] { return write(stream, data, bytes, free_cb, offset, seek); });
}

extern "C" int pa_stream_cancel_write(pa_stream* stream) {
  static const auto cancel = real<int (*)(pa_stream*)>("pa_stream_cancel_write");
  return as_libpulse([&] { return cancel(stream); });
}

namespace quiravo::platform {
namespace {

using quiravo::testing::PulseServer;
using quiravo::testing::ScopedEnv;

TEST(PulseRealtime, AnsweringTheServerAllocatesFreesAndLocksNothing) {
  PulseServer server(std::vector<quiravo::testing::PulseSink>{{"quiravo_test_rt", "Realtime"}});
  if (!server.running()) GTEST_SKIP() << server.why();
  const ScopedEnv env("PULSE_SERVER", server.address());
  auto backend = make_device_backend();
  const auto current = backend->current_config("Realtime");
  ASSERT_TRUE(current.ok()) << current.error().message;

  // The default block, and one no request is a multiple of, so the part of a
  // block a request leaves is carried to the next.
  for (const std::uint32_t frames : {256u, 100u}) {
    std::atomic<int> blocks{0};
    auto stream = backend->build_stream(
        "Realtime", {2, current->rate, frames},
        [&](std::span<float> samples, std::size_t) {
          for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = (i % 64 < 32) ? 0.25f : -0.25f;
          blocks.fetch_add(1);
        },
        [](const std::string&) {});
    ASSERT_TRUE(stream.ok()) << stream.error().message;
    ASSERT_TRUE((*stream)->start().ok());
    g_requests = 0;
    g_layer.reset();
    g_libpulse.reset();
    const int before = blocks.load();
    ASSERT_TRUE(quiravo::testing::eventually([&] { return blocks.load() - before >= 400 && g_requests >= 500; },
                                             std::chrono::seconds(30)))
        << "the server asks for data; its log: " << server.log_tail();
    stream->reset();
    const std::size_t requests = g_requests.load();
    SCOPED_TRACE(std::to_string(frames) + "-frame blocks, " + std::to_string(requests) + " requests");
    EXPECT_EQ(g_layer.allocations.load(), 0u);
    EXPECT_EQ(g_layer.frees.load(), 0u);
    EXPECT_EQ(g_layer.locks.load(), 0u);
    EXPECT_EQ(g_libpulse.frees.load(), 0u);
    EXPECT_EQ(g_libpulse.locks.load(), 0u);
    EXPECT_LT(g_libpulse.allocations.load() * 20, requests) << "libpulse allocates about once per request";
  }
}

}  // namespace
}  // namespace quiravo::platform
