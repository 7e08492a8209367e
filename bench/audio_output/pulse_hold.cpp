// A held tone through the audio layer's PulseAudio stream, side by side with a
// peer: a plain libpulse client (asynchronous API, the server adjusting the
// latency) asking for the same total latency. A private server with two null
// sinks plays both at once; each sink's monitor is recorded, and a run of
// silent samples inside a tone counts as a gap (an underrun). The buffering is
// what the server reports for each stream (buffer plus sink latency), sampled
// once a second. Both streams meet the same machine load at the same moments,
// so the peer's gaps show how much of ours the load alone explains.
//
// Usage: pulse_hold_bench [--case NAME] [--seconds S] [--frames N] [--server-realtime yes|no]
//                         [--peer-ms MS] [--peer-early-ms E]
//   NAME: the case, "hold" by default (--case list names them all); S: the
//   hold, 60 by default; N: the block, 256 by default. The server takes
//   real-time scheduling where the system allows, as a desktop's does, unless
//   told no. The hold case: MS: the peer's requested total latency, four
//   blocks by default; E: the peer asks for requests E ms apart and as short a
//   sink latency instead of the server's split (a quarter of MS each).
//        pulse_hold_bench --switch-instruments ... (pulse_hold_switch.cpp): the
//   whole core on the shipped library, a chord held while the instrument
//   switches each second; prints the longest block as a share of its period.
// The hold's goals: buffering at most 25 ms and no gap at 256 frames that
// the peer does not share in the same run (a gap both have is the server's or
// the machine's).
#include <pulse/pulseaudio.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio_backend.h"
#include "platform/audio_pulse.h"
#include "platform/realtime_scheduling.h"
#include "hold_gaps.h"
#include "pulse_hold.h"
#include "pulse_hold_switch.h"
#include "support/pulse_server.h"

namespace pulse_hold {

namespace {

using quiravo::testing::PulseServer;

constexpr double kGoalMs = 25.0;
constexpr const char* kOurSink = "quiravo_hold";
constexpr const char* kPeerSink = "peer_hold";
constexpr const char* kPeerName = "Peer";

// A sine that never stays near zero for more than a couple of samples.
class Tone {
 public:
  explicit Tone(double rate) : step_(2.0 * std::numbers::pi * 440.0 / rate) {}
  float next() {
    const auto value = static_cast<float>(0.3 * std::sin(phase_));
    phase_ = std::fmod(phase_ + step_, 2.0 * std::numbers::pi);
    return value;
  }

 private:
  double step_;
  double phase_ = 0.0;
};

// Locks a threaded main loop for a scope.
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// One connection to the server on a main-loop thread of its own.
class Connection {
 public:
  Connection(const std::string& server, const char* name) {
    loop_ = pa_threaded_mainloop_new();
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), name);
    pa_context_set_state_callback(context_, &Connection::on_state, loop_);
    LoopLock lock(loop_);
    if (pa_context_connect(context_, server.c_str(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return;
    if (pa_threaded_mainloop_start(loop_) < 0) return;
    for (;;) {
      const pa_context_state_t state = pa_context_get_state(context_);
      if (state == PA_CONTEXT_READY) {
        ready_ = true;
        return;
      }
      if (!PA_CONTEXT_IS_GOOD(state)) return;
      pa_threaded_mainloop_wait(loop_);
    }
  }
  ~Connection() {
    pa_threaded_mainloop_stop(loop_);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ready() const { return ready_; }
  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

 private:
  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool ready_ = false;
};

// The server's requests as our stream's render thread takes them: those that
// came over 10 ms after the one before, told apart as the diagnostics tell
// late blocks: the server asked for the whole pause at once (it did not ask
// during it), or it asked in its usual pieces and the thread took them late.
// Render thread: atomics only.
class LateRequests {
 public:
  LateRequests(std::uint32_t rate, std::uint32_t block) : rate_(rate), block_(block) {}

  void note(const quiravo::platform::AudioRequest& request) noexcept {
    if (thread_.load(std::memory_order_relaxed) == 0) {
      // The first request after the start follows the corked wait: no pause of the server's.
      thread_.store(quiravo::platform::current_thread_id(), std::memory_order_relaxed);
      last_ = request.taken;
      return;
    }
    if (request.frames == 0 || request.taken == last_) return;
    last_ = request.taken;
    const auto gap_us = std::chrono::duration_cast<std::chrono::microseconds>(request.taken - request.previous).count();
    if (request.previous.time_since_epoch().count() == 0 || gap_us <= kLateUs) return;
    const std::int64_t asked_us = std::int64_t{request.frames} * 1'000'000 / rate_;
    const std::int64_t block_us = std::int64_t{block_} * 1'000'000 / rate_;
    (asked_us + block_us >= gap_us ? server_ : ours_).fetch_add(1, std::memory_order_relaxed);
    if (gap_us > longest_us_.load(std::memory_order_relaxed)) longest_us_.store(gap_us, std::memory_order_relaxed);
  }

  // The render thread, once it has rendered.
  std::int64_t thread() const { return thread_.load(); }

  void print() const {
    std::printf("our stream's requests over %lld ms apart: %d the server's (asked for the pause at once), %d in "
                "usual pieces taken late (our wake-up or the server's main thread); longest pause %.1f ms\n",
                static_cast<long long>(kLateUs / 1000), server_.load(), ours_.load(),
                static_cast<double>(longest_us_.load()) / 1000.0);
  }

 private:
  static constexpr std::int64_t kLateUs = 10'000;
  std::uint32_t rate_;
  std::uint32_t block_;
  std::atomic<std::int64_t> thread_{0};
  std::chrono::steady_clock::time_point last_{};  // render thread only
  std::atomic<int> server_{0};
  std::atomic<int> ours_{0};
  std::atomic<std::int64_t> longest_us_{0};
};

// The time our render thread has spent ready but not running (the kernel's
// schedstat), once it has rendered; none before or where the kernel does not say.
std::optional<std::uint64_t> run_queue_us(const LateRequests& requests) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (requests.thread() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (requests.thread() == 0) return std::nullopt;
  return quiravo::platform::thread_run_queue_us(requests.thread());
}

// The peer: writes the tone whenever the server asks, from the main-loop
// thread, as an ordinary low-latency libpulse client does.
class PeerPlayer {
 public:
  // With `early_ms` the peer asks for requests that far apart and a sink
  // latency as short (early requests), the rest of `latency_ms` queued,
  // instead of the server's split.
  PeerPlayer(Connection& connection, std::uint32_t rate, double latency_ms, double early_ms)
      : connection_(connection), tone_(rate) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 2};
    LoopLock lock(connection_.loop());
    stream_ = pa_stream_new(connection_.context(), "Playback", &spec, nullptr);
    pa_stream_set_write_callback(stream_, &PeerPlayer::on_write, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    const auto bytes = [&spec](double ms) {
      return static_cast<std::uint32_t>(pa_usec_to_bytes(static_cast<pa_usec_t>(ms * 1000.0), &spec));
    };
    attr.tlength = bytes(latency_ms - early_ms);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = early_ms > 0 ? bytes(early_ms) : static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    const auto flags = static_cast<pa_stream_flags_t>(
        (early_ms > 0 ? PA_STREAM_EARLY_REQUESTS : PA_STREAM_ADJUST_LATENCY) | PA_STREAM_INTERPOLATE_TIMING |
        PA_STREAM_AUTO_TIMING_UPDATE);
    started_ = pa_stream_connect_playback(stream_, kPeerSink, &attr, flags, nullptr, nullptr) == 0;
  }
  ~PeerPlayer() {
    LoopLock lock(connection_.loop());
    pa_stream_set_write_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  PeerPlayer(const PeerPlayer&) = delete;
  PeerPlayer& operator=(const PeerPlayer&) = delete;
  bool started() const { return started_; }

 private:
  static void on_write(pa_stream* stream, std::size_t bytes, void* user) {
    auto* self = static_cast<PeerPlayer*>(user);
    void* data = nullptr;
    if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
    auto* out = static_cast<float*>(data);
    for (std::size_t i = 0; i < bytes / (2 * sizeof(float)); ++i) out[2 * i] = out[2 * i + 1] = self->tone_.next();
    pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE);
  }

  Connection& connection_;
  Tone tone_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
};

// Records a sink's monitor as mono floats.
class MonitorRecorder {
 public:
  // Room for `seconds` of recording is taken up front: growing a vector of
  // megabytes maps and unmaps memory while the players run in this process.
  MonitorRecorder(Connection& connection, const std::string& sink, std::uint32_t rate, int seconds)
      : connection_(connection) {
    samples_.reserve(std::size_t{rate} * static_cast<std::size_t>(seconds));
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
    LoopLock lock(connection_.loop());
    stream_ = pa_stream_new(connection_.context(), ("Monitor of " + sink).c_str(), &spec, nullptr);
    pa_stream_set_read_callback(stream_, &MonitorRecorder::on_read, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(50'000, &spec));
    started_ = pa_stream_connect_record(stream_, (sink + ".monitor").c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0;
  }
  ~MonitorRecorder() {
    LoopLock lock(connection_.loop());
    pa_stream_set_read_callback(stream_, nullptr, nullptr);
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
  }
  MonitorRecorder(const MonitorRecorder&) = delete;
  MonitorRecorder& operator=(const MonitorRecorder&) = delete;
  bool started() const { return started_; }

  std::vector<float> samples() const {
    LoopLock lock(connection_.loop());
    return samples_;
  }

 private:
  static void on_read(pa_stream* stream, std::size_t, void* user) {
    auto* self = static_cast<MonitorRecorder*>(user);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
      const std::size_t count = bytes / sizeof(float);
      if (data == nullptr) {
        self->samples_.insert(self->samples_.end(), count, 0.0f);  // a hole in the recording itself
      } else {
        const auto* in = static_cast<const float*>(data);
        self->samples_.insert(self->samples_.end(), in, in + count);
      }
      pa_stream_drop(stream);
    }
  }

  Connection& connection_;
  pa_stream* stream_ = nullptr;
  bool started_ = false;
  std::vector<float> samples_;
};

// One reading of every playing stream's buffer plus sink latency, by
// application name, over an open connection: a new client (pactl) makes the
// server set up a memory pool, which stalls every stream for tens of ms.
std::vector<std::pair<std::string, double>> read_latencies(Connection& connection) {
  struct Reading {
    pa_threaded_mainloop* loop;
    std::vector<std::pair<std::string, double>> values;
    bool done = false;
  } reading{connection.loop(), {}, false};
  const auto on_info = [](pa_context*, const pa_sink_input_info* info, int eol, void* user) {
    auto* r = static_cast<Reading*>(user);
    if (eol != 0 || info == nullptr) {
      r->done = true;
      pa_threaded_mainloop_signal(r->loop, 0);
      return;
    }
    const char* name = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_NAME);
    r->values.emplace_back(name != nullptr ? name : "",
                           static_cast<double>(info->buffer_usec + info->sink_usec) / 1000.0);
  };
  LoopLock lock(connection.loop());
  pa_operation* op = pa_context_get_sink_input_info_list(connection.context(), on_info, &reading);
  if (op == nullptr) return {};
  while (!reading.done && pa_operation_get_state(op) == PA_OPERATION_RUNNING) {
    pa_threaded_mainloop_wait(connection.loop());
  }
  pa_operation_unref(op);
  return reading.values;
}

struct Buffering {
  double median_ms = 0;
  double max_ms = 0;
  std::size_t readings = 0;
};

Buffering summarize(std::vector<double> readings) {
  Buffering b;
  if (readings.empty()) return b;
  std::sort(readings.begin(), readings.end());
  b.median_ms = readings[readings.size() / 2];
  b.max_ms = readings.back();
  b.readings = readings.size();
  return b;
}

void print_row(const char* who, const Buffering& buffering, const Gaps& gaps) {
  std::printf("%-34s buffering median %5.1f ms, max %5.1f ms (%zu readings); gaps %d, %.0f ms in all, longest %.0f ms, "
              "over %.1f s of tone\n",
              who, buffering.median_ms, buffering.max_ms, buffering.readings, gaps.count, gaps.total_ms,
              gaps.longest_ms, gaps.tone_seconds);
}

// Where each gap falls, so a gap both streams share shows as one moment.
void print_gaps(const char* who, const Gaps& gaps) {
  for (std::size_t i = 0; i < gaps.runs.size() && i < 20; ++i) {
    std::printf("  %s gap at %.3f s: %.0f ms\n", who, gaps.runs[i].start_s, gaps.runs[i].ms);
  }
}

}  // namespace

int run_hold(const Options& options) {
  const double peer_early_ms = options.number("--peer-early-ms", 0.0);
  const Server server = start_server({{kOurSink, "Hold"}, {kPeerSink, "PeerHold"}}, options);
  if (!server) return 2;
  const quiravo::testing::ScopedEnv env("PULSE_SERVER", server->address());

  auto backend = quiravo::platform::make_device_backend();
  const auto current = backend->current_config("Hold");
  if (!current) {
    std::fprintf(stderr, "the layer does not see the null sink: %s\n", current.error().message.c_str());
    return 2;
  }
  const std::uint32_t rate = current->rate;
  const double peer_ms = options.number("--peer-ms", 0.0) > 0 ? options.number("--peer-ms", 0.0)
                                                                : 4000.0 * options.frames / rate;

  Connection recording(server->address(), "Recorder");
  Connection peer_connection(server->address(), kPeerName);
  if (!recording.ready() || !peer_connection.ready()) {
    std::fprintf(stderr, "libpulse could not connect to the private server\n");
    return 2;
  }
  MonitorRecorder ours_recorder(recording, kOurSink, rate, options.seconds + 5);
  MonitorRecorder peer_recorder(recording, kPeerSink, rate, options.seconds + 5);

  Tone tone(rate);
  LateRequests late_requests(rate, options.frames);
  auto stream = backend->build_stream(
      "Hold", {2, rate, options.frames},
      [&tone, &late_requests](std::span<float> samples, std::size_t channels) {
        late_requests.note(quiravo::platform::current_audio_request);
        for (std::size_t i = 0; i < samples.size(); i += channels) {
          const float v = tone.next();
          for (std::size_t c = 0; c < channels; ++c) samples[i + c] = v;
        }
      },
      [](const std::string& error) { std::fprintf(stderr, "stream error: %s\n", error.c_str()); });
  if (!stream) {
    std::fprintf(stderr, "the layer could not open the stream: %s\n", stream.error().message.c_str());
    return 2;
  }
  PeerPlayer peer(peer_connection, rate, peer_ms, peer_early_ms);
  if (!ours_recorder.started() || !peer_recorder.started() || !peer.started() || !(*stream)->start()) {
    std::fprintf(stderr, "a stream did not start\n");
    return 2;
  }

  const std::optional<std::uint64_t> wait_before = run_queue_us(late_requests);
  std::vector<double> ours_ms, peer_ms_readings;
  // Readings once a second from the third on: in its first second the server
  // reports the null sink's start-up latency (close to a second) for every
  // stream.
  const auto start = std::chrono::steady_clock::now();
  const auto end = start + std::chrono::seconds(options.seconds);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::seconds(1));  // pacing the readings, not waiting for an outcome
    if (std::chrono::steady_clock::now() - start < std::chrono::seconds(2)) continue;
    for (const auto& [application, ms] : read_latencies(recording)) {
      if (application == "Quiravo") ours_ms.push_back(ms);
      if (application == kPeerName) peer_ms_readings.push_back(ms);
    }
  }
  const std::optional<std::uint64_t> wait_after = run_queue_us(late_requests);
  stream->reset();

  std::printf("%u-frame blocks at %u Hz, a %d s hold; the peer asks for %.1f ms", options.frames, rate, options.seconds,
              peer_ms);
  if (peer_early_ms > 0) std::printf(" with early requests %.1f ms apart", peer_early_ms);
  std::printf("; goals: buffering <= %.0f ms, no gap the peer does not share\n", kGoalMs);
  const Gaps ours = find_gaps(ours_recorder.samples(), rate);
  const Gaps theirs = find_gaps(peer_recorder.samples(), rate);
  print_row("quiravo (audio layer)", summarize(ours_ms), ours);
  print_row("peer (libpulse, asynchronous)", summarize(peer_ms_readings), theirs);
  print_gaps("quiravo", ours);
  print_gaps("peer", theirs);
  std::printf("gaps at the same moment in the other stream: ours %d of %d, the peer's %d of %d\n",
              shared_gaps(ours, theirs), ours.count, shared_gaps(theirs, ours), theirs.count);
  const std::vector<Gap> ours_alone = unshared_gaps(ours, theirs);
  for (const Gap& gap : ours_alone) std::printf("  quiravo alone: gap at %.3f s: %.0f ms\n", gap.start_s, gap.ms);
  late_requests.print();
  if (wait_before && wait_after) {
    std::printf("our render thread waited %.1f ms in all on the run queue (ready, not running) during the hold\n",
                static_cast<double>(*wait_after - *wait_before) / 1000.0);
  }
  const Buffering b = summarize(ours_ms);
  const bool met = b.readings > 0 && b.median_ms <= kGoalMs && ours_alone.empty() && ours.tone_seconds > 0;
  std::printf("goal %s (gaps of ours alone: %zu; any gap at all: %s)\n", met ? "met" : "missed", ours_alone.size(),
              ours.count == 0 ? "none" : "some");
  return met ? 0 : 1;
}

}  // namespace pulse_hold

namespace pulse_hold {

namespace {

// The servers running, for the signal handlers: a crash or an interrupted run
// must not leave a private pulseaudio behind.
constexpr std::size_t kMaxServers = 4;
std::array<std::atomic<pid_t>, kMaxServers> g_servers{};

void end_servers_and_die(int signal_number) {
  for (auto& pid : g_servers) {
    const pid_t server = pid.exchange(0);
    if (server > 0) ::kill(server, SIGTERM);
  }
  ::signal(signal_number, SIG_DFL);
  ::raise(signal_number);
}

void end_servers_on_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_handler = &end_servers_and_die;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT}) {
      ::sigaction(number, &action, nullptr);
    }
  });
}

void forget_server(pid_t server) {
  for (auto& pid : g_servers) {
    pid_t expected = server;
    if (pid.compare_exchange_strong(expected, 0)) return;
  }
}

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) options.values[argv[i]] = argv[i + 1];
  if (auto name = options.value("--case")) options.case_name = *name;
  options.seconds = static_cast<int>(options.number("--seconds", options.seconds));
  options.frames = static_cast<std::uint32_t>(options.number("--frames", options.frames));
  options.realtime_server = options.value("--server-realtime").value_or("yes") != "no";
  return options;
}

// One row per case; a new case adds its row here.
constexpr Case kCases[] = {
    {"hold", "a held tone through the audio layer beside a plain libpulse client; gaps of both", &run_hold},
};

}  // namespace

void EndServer::operator()(PulseServer* server) const {
  if (server == nullptr) return;
  forget_server(server->pid());
  delete server;
}

Server start_server(std::vector<quiravo::testing::PulseSink> sinks, const Options& options) {
  end_servers_on_signals();
  Server server(new PulseServer(std::move(sinks), std::nullopt, options.realtime_server));
  if (!server->running()) {
    std::fprintf(stderr, "no private PulseAudio server: %s\n", server->why().c_str());
    return nullptr;
  }
  for (auto& pid : g_servers) {
    pid_t empty = 0;
    if (pid.compare_exchange_strong(empty, server->pid())) break;
  }
  return server;
}

}  // namespace pulse_hold

int main(int argc, char** argv) {
  if (quiravo::bench::wants_switch_instruments(argc, argv)) return quiravo::bench::run_switch_instruments(argc, argv);
  const pulse_hold::Options options = pulse_hold::parse(argc, argv);
  for (const pulse_hold::Case& c : pulse_hold::kCases) {
    if (options.case_name == c.name) return c.run(options);
  }
  std::fprintf(stderr, "cases:\n");
  for (const pulse_hold::Case& c : pulse_hold::kCases) std::fprintf(stderr, "  %-12s %s\n", c.name, c.about);
  return options.case_name == "list" ? 0 : 2;
}
