// The audio layer over libpulse's asynchronous API. Each stream has a
// connection and main-loop thread of its own, and the server asks it for data:
// - the stream asks for a total latency (buffer plus sink) that follows the
//   block the musician chose: 24 ms at the default 256 frames, in proportion
//   for the others, never under four blocks, with early requests
//   (PA_STREAM_EARLY_REQUESTS) half a block apart: the sink's latency is then
//   one request interval and the stream's queue the rest, so the render thread
//   has nearly the whole latency to answer a request. The server's own split
//   (PA_STREAM_ADJUST_LATENCY) gives the sink nearly half, and left the
//   queue 13 ms of the 24 at 256 frames. What was asked and what was granted
//   are logged;
// - the main-loop thread, which renders, asks for real-time scheduling
//   (realtime_scheduling.h) when the stream is built;
// - the write callback runs on the main-loop thread: it renders whole blocks
//   into one preallocated block and copies them into the server's own buffers
//   (pa_stream_begin_write); what a request that is not a whole number of
//   blocks leaves of a block waits there for the next request. It allocates
//   nothing, and the main-loop lock it runs under is held elsewhere only
//   while the stream starts and closes: listings use connections of their own;
// - until start() the stream is corked and what the server asks for is silence;
// - a sink that played nothing for a while may have mixed far ahead (the null
//   sink mixes two seconds of silence when nothing plays) and takes back no
//   more of that than the latency its streams ask for, so a new stream's first
//   request would wait until that silence had played and its first requests
//   then underflow. While the stream is still corked, a sink found holding
//   much more than it is configured for, with nothing else playing on it, is
//   suspended and resumed at once, which starts it over with an empty buffer;
// - underflows are counted on the main-loop thread and logged as warnings by a
//   watch thread of the stream's; a failed stream, a lost server and a removed
//   sink raise the error callback, once;
// - the sink that matters is the one the stream is on now: a mixer or the
//   server may move it (pa_stream_set_moved_callback), and a sink it was moved
//   away from may then go without that being an error of ours. The server
//   also moves a stream off a sink it is removing, before it announces the
//   removal, so every move asks whether the sink left behind still exists; one
//   that does not was removed under the stream.
#include "platform/audio_pulse.h"

#include <pulse/pulseaudio.h>
#include <pulse/rtclock.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "common/named_thread.h"
#include "platform/audio_rtaudio.h"
#include "platform/realtime_scheduling.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::audio_engine";
constexpr const char* kClientName = "Quiravo";

// How long the layer waits for the server to answer one step.
constexpr pa_usec_t kAnswerWait = 5 * PA_USEC_PER_SEC;

constexpr unsigned kMinQueuedBlocks = 4;
// The latency asked for at the default block; other blocks ask in proportion,
// so the buffer-size choice is the musician's latency control.
constexpr std::uint64_t kQueueMs = 24;
constexpr std::uint64_t kDefaultBlock = 256;
// The shortest interval between requests (and so the sink's latency): below
// it the server would wake more often than the sound gains from.
constexpr std::uint64_t kMinRequestUs = 2000;

// How much more sound than its configured latency a sink may hold, already
// mixed, when a stream opens on it before it is started over empty.
constexpr pa_usec_t kStaleMixLimit = 50 * PA_USEC_PER_MSEC;

// The rates a device lists, each a one-point range: the server converts any
// of them to the sink's own.
constexpr std::uint32_t kListedRates[] = {192000, 96000, 48000, 44100, 32000, 22050, 16000, 8000};

// What the stream asks of the server, in frames: the whole latency budget
// (buffer plus sink: 24 ms per 256 frames of the block as the musician chose
// it, never under four blocks) and the interval between
// requests (half a block, at least 2 ms), which with early requests is also
// the sink's latency. The rest of the budget is the queue.
struct Budget {
  std::uint32_t total = 0;
  std::uint32_t request = 0;
  std::uint32_t queue() const { return total - request; }
};

// The engine doubles the chosen block from 88.2 kHz and doubles it again from
// 176.4 kHz, so that its milliseconds stay the same; the budget follows the
// chosen block, not the frames it became.
Budget latency_budget(std::uint32_t rate, std::uint32_t frames) {
  const std::uint64_t doubled = rate >= 176400 ? 4 : rate >= 88200 ? 2 : 1;
  const std::uint64_t scaled = std::uint64_t{rate} * kQueueMs * frames / (1000 * kDefaultBlock * doubled);
  const auto total = static_cast<std::uint32_t>(std::max<std::uint64_t>(scaled, std::uint64_t{kMinQueuedBlocks} * frames));
  const auto floor = static_cast<std::uint32_t>(std::uint64_t{rate} * kMinRequestUs / 1'000'000);
  const std::uint32_t request = std::min(std::max({frames / 2, floor, 1u}), total / 4);
  return {total, std::max(request, 1u)};
}

double frames_ms(std::uint64_t frames, std::uint32_t rate) {
  return rate == 0 ? 0.0 : 1000.0 * static_cast<double>(frames) / rate;
}

std::string error_text(pa_context* context) { return pa_strerror(pa_context_errno(context)); }

class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

struct Sink {
  std::string name;
  std::string description;
  std::uint32_t index = PA_INVALID_INDEX;
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

// The name a listing shows for a sink.
const std::string& shown_name(const Sink& sink) { return sink.description.empty() ? sink.name : sink.description; }

// One connection to the server on a main-loop thread of its own.
class Connection {
 public:
  // Connected, or why not.
  static Result<std::unique_ptr<Connection>> open() {
    auto connection = std::unique_ptr<Connection>(new Connection());
    if (connection->loop_ == nullptr || connection->context_ == nullptr) {
      return Error("could not set up a PulseAudio connection");
    }
    if (auto connected = connection->connect(); !connected) return std::move(connected).error();
    return connection;
  }

  ~Connection() {
    if (loop_ != nullptr) pa_threaded_mainloop_stop(loop_);
    if (context_ != nullptr) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_set_subscribe_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
    }
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }

  // With the loop locked: waits until `done` holds, the connection fails or
  // the server takes too long. Whether `done` holds.
  template <class Done>
  bool wait_locked(Done done) {
    struct Timer {
      pa_threaded_mainloop* loop;
      bool expired = false;
    } timer{loop_};
    pa_time_event* event = pa_context_rttime_new(
        context_, pa_rtclock_now() + kAnswerWait,
        [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* user) {
          auto* t = static_cast<Timer*>(user);
          t->expired = true;
          pa_threaded_mainloop_signal(t->loop, 0);
        },
        &timer);
    while (!done() && !timer.expired && PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) {
      pa_threaded_mainloop_wait(loop_);
    }
    if (event != nullptr) pa_threaded_mainloop_get_api(loop_)->time_free(event);
    return done();
  }

  // With the loop locked: runs `op` to its end. Whether it ended.
  bool finish_locked(pa_operation* op) {
    if (op == nullptr) return false;
    const bool finished = wait_locked([op] { return pa_operation_get_state(op) != PA_OPERATION_RUNNING; });
    if (!finished) pa_operation_cancel(op);
    pa_operation_unref(op);
    return finished;
  }

  Result<std::vector<Sink>> sinks_locked() {
    struct Listing {
      pa_threaded_mainloop* loop;
      std::vector<Sink> sinks;
      bool failed = false;
    } listing{loop_, {}, false};
    const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* l = static_cast<Listing*>(user);
      if (eol != 0 || info == nullptr) {
        l->failed = eol < 0;
        pa_threaded_mainloop_signal(l->loop, 0);
        return;
      }
      l->sinks.push_back({info->name != nullptr ? info->name : "",
                          info->description != nullptr ? info->description : "", info->index,
                          info->sample_spec.rate, info->sample_spec.channels});
    };
    if (!finish_locked(pa_context_get_sink_info_list(context_, on_sink, &listing)) || listing.failed) {
      return Error("could not list PulseAudio sinks: " + error_text(context_));
    }
    std::erase_if(listing.sinks, [](const Sink& s) { return s.name.empty() || s.channels == 0 || s.rate == 0; });
    return std::move(listing.sinks);
  }

  struct SinkTiming {
    pa_sink_state_t state = PA_SINK_INVALID_STATE;
    pa_usec_t latency = 0;     // what it holds, already mixed
    pa_usec_t configured = 0;  // what its streams ask for
    bool dynamic = false;      // whether that follows its streams
    std::uint32_t monitor = PA_INVALID_INDEX;
  };

  std::optional<SinkTiming> sink_timing_locked(std::uint32_t index) {
    struct Answer {
      pa_threaded_mainloop* loop;
      std::optional<SinkTiming> timing;
    } answer{loop_, std::nullopt};
    const auto on_sink = [](pa_context*, const pa_sink_info* info, int eol, void* user) {
      auto* a = static_cast<Answer*>(user);
      if (info != nullptr) {
        a->timing = SinkTiming{info->state, info->latency, info->configured_latency,
                               (info->flags & PA_SINK_DYNAMIC_LATENCY) != 0, info->monitor_source};
      }
      if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
    };
    if (!finish_locked(pa_context_get_sink_info_by_index(context_, index, on_sink, &answer))) return std::nullopt;
    return answer.timing;
  }

  // Whether something records from the source (a sink's monitor taken by a
  // recorder or a streaming program); unknown counts as recorded.
  bool source_recorded_locked(std::uint32_t index) {
    struct Answer {
      pa_threaded_mainloop* loop;
      bool recorded = true;
    } answer{loop_, true};
    const auto on_source = [](pa_context*, const pa_source_info* info, int eol, void* user) {
      auto* a = static_cast<Answer*>(user);
      if (info != nullptr) a->recorded = info->state == PA_SOURCE_RUNNING;
      if (eol != 0) pa_threaded_mainloop_signal(a->loop, 0);
    };
    if (index == PA_INVALID_INDEX) return false;
    return !finish_locked(pa_context_get_source_info_by_index(context_, index, on_source, &answer)) || answer.recorded;
  }

  // Whether the server did it.
  bool suspend_sink_locked(std::uint32_t index, bool suspend) {
    struct Answer {
      pa_threaded_mainloop* loop;
      bool done = false;
    } answer{loop_, false};
    const auto on_done = [](pa_context*, int success, void* user) {
      auto* a = static_cast<Answer*>(user);
      a->done = success != 0;
      pa_threaded_mainloop_signal(a->loop, 0);
    };
    return finish_locked(pa_context_suspend_sink_by_index(context_, index, suspend ? 1 : 0, on_done, &answer)) &&
           answer.done;
  }

  std::optional<std::string> default_sink_name_locked() {
    struct Answer {
      pa_threaded_mainloop* loop;
      std::optional<std::string> name;
    } answer{loop_, std::nullopt};
    const auto on_server = [](pa_context*, const pa_server_info* info, void* user) {
      auto* a = static_cast<Answer*>(user);
      if (info != nullptr && info->default_sink_name != nullptr) a->name = info->default_sink_name;
      pa_threaded_mainloop_signal(a->loop, 0);
    };
    if (!finish_locked(pa_context_get_server_info(context_, on_server, &answer))) return std::nullopt;
    return answer.name;
  }

 private:
  Connection() {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return;
    pa_threaded_mainloop_set_name(loop_, "quiravo-pulse");
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), kClientName);
    if (context_ != nullptr) pa_context_set_state_callback(context_, &Connection::on_state, loop_);
  }

  Result<void> connect() {
    LoopLock lock(loop_);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return Error("could not connect to the PulseAudio server: " + error_text(context_));
    }
    if (pa_threaded_mainloop_start(loop_) < 0) return Error("could not start the PulseAudio main loop");
    if (!wait_locked([this] { return pa_context_get_state(context_) == PA_CONTEXT_READY; })) {
      return Error("the PulseAudio server did not answer: " + error_text(context_));
    }
    return ok();
  }

  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
};

Result<Sink> find_sink(const std::vector<Sink>& sinks, const std::string& device) {
  for (const Sink& sink : sinks) {
    if (shown_name(sink) == device) return sink;
  }
  // Sink names open a device too.
  for (const Sink& sink : sinks) {
    if (sink.name == device) return sink;
  }
  return Error("device not available: " + device);
}

class PulseStream final : public AudioStream {
 public:
  PulseStream(std::unique_ptr<Connection> connection, Sink sink, const AudioStreamConfig& config,
              AudioDataCallback data, AudioErrorCallback error)
      : connection_(std::move(connection)),
        sink_(std::move(sink)),
        shown_(shown_name(sink_)),
        logged_shown_(shown_),
        channels_(config.channels),
        frames_(config.buffer_frames),
        block_(std::size_t{config.buffer_frames} * config.channels, 0.0f),
        carried_(block_.size()),
        data_(std::move(data)),
        error_(std::move(error)) {}

  ~PulseStream() override {
    {
      LoopLock lock(connection_->loop());
      pa_context_set_subscribe_callback(connection_->context(), nullptr, nullptr);
      pa_context_set_state_callback(connection_->context(), nullptr, nullptr);
      if (stream_ != nullptr) {
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_set_write_callback(stream_, nullptr, nullptr);
        pa_stream_set_underflow_callback(stream_, nullptr, nullptr);
        pa_stream_set_moved_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
      }
    }
    connection_.reset();  // joins the main-loop thread: no callback runs after this
    {
      std::lock_guard lock(watch_mutex_);
      closing_ = true;
    }
    watch_wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    log_underflows();
  }

  Result<void> open(std::uint32_t rate) {
    const pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, rate, static_cast<std::uint8_t>(channels_)};
    if (!pa_sample_spec_valid(&spec) || frames_ == 0) return Error("unsupported PulseAudio stream configuration");
    const std::size_t frame_bytes = pa_frame_size(&spec);
    const Budget budget = latency_budget(rate, frames_);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(budget.queue() * frame_bytes);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(budget.request * frame_bytes);
    attr.fragsize = static_cast<std::uint32_t>(-1);
    // Early requests: the sink's latency is the request interval and the
    // queue holds the rest of the budget. With the server's own split
    // (PA_STREAM_ADJUST_LATENCY) the sink takes nearly half of it, and the
    // queue that the render thread has to answer from is that much shorter.
    const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_EARLY_REQUESTS | PA_STREAM_START_CORKED);

    LoopLock lock(connection_->loop());
    pa_context* context = connection_->context();
    stream_ = pa_stream_new(context, kClientName, &spec, nullptr);
    if (stream_ == nullptr) return Error("could not create the PulseAudio stream: " + error_text(context));
    pa_stream_set_state_callback(stream_, &PulseStream::on_stream_state, this);
    pa_stream_set_write_callback(stream_, &PulseStream::on_write, this);
    pa_stream_set_underflow_callback(stream_, &PulseStream::on_underflow, this);
    pa_stream_set_moved_callback(stream_, &PulseStream::on_moved, this);
    if (pa_stream_connect_playback(stream_, sink_.name.c_str(), &attr, flags, nullptr, nullptr) < 0) {
      return Error("could not connect the PulseAudio stream: " + error_text(context));
    }
    if (!connection_->wait_locked([this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) ||
                                                  pa_stream_get_state(stream_) == PA_STREAM_READY; }) ||
        pa_stream_get_state(stream_) != PA_STREAM_READY) {
      return Error("the PulseAudio stream did not open on '" + shown_name(sink_) + "': " + error_text(context));
    }
    log_granted_locked(budget, rate, frame_bytes);
    start_sink_afresh_locked();
    pa_context_set_state_callback(context, &PulseStream::on_context_state, this);
    pa_context_set_subscribe_callback(context, &PulseStream::on_subscription, this);
    if (pa_operation* op = pa_context_subscribe(context, PA_SUBSCRIPTION_MASK_SINK, nullptr, nullptr)) {
      pa_operation_unref(op);
    }
    reporting_ = true;
    return ok();
  }

  // With the loop locked: what was asked and what the server granted, queue
  // and sink latency apart, so a short grant shows in the log.
  void log_granted_locked(const Budget& asked, std::uint32_t rate, std::size_t frame_bytes) {
    const pa_buffer_attr* got = pa_stream_get_buffer_attr(stream_);
    if (got == nullptr) return;
    const auto timing = connection_->sink_timing_locked(pa_stream_get_device_index(stream_));
    const double sink_ms = timing ? static_cast<double>(timing->configured) / PA_USEC_PER_MSEC : 0.0;
    log::info(kTarget,
              "PulseAudio stream on '{}': {}-frame blocks; asked {:.1f} ms in all (queue {} frames, requests {} "
              "frames); granted queue {} frames ({:.1f} ms), requests {} frames, sink latency {:.1f} ms: {:.1f} ms "
              "in all",
              shown_name(sink_), frames_, frames_ms(asked.total, rate), asked.queue(), asked.request,
              got->tlength / frame_bytes, frames_ms(got->tlength / frame_bytes, rate), got->minreq / frame_bytes,
              sink_ms, frames_ms(got->tlength / frame_bytes, rate) + sink_ms);
  }

  // Asks for real-time scheduling for the main-loop thread, which renders
  // the blocks. The thread names itself first, since only it knows its id;
  // the request itself (which may wait on the system bus) is made from here.
  void raise_loop_thread() {
    {
      LoopLock lock(connection_->loop());
      pa_threaded_mainloop_once_unlocked(
          connection_->loop(),
          [](pa_threaded_mainloop*, void* id) {
            static_cast<std::promise<std::int64_t>*>(id)->set_value(current_thread_id());
          },
          &loop_thread_);
    }
    auto id = loop_thread_.get_future();
    if (id.wait_for(std::chrono::microseconds(kAnswerWait)) != std::future_status::ready) {
      log::warn(kTarget, "The PulseAudio main loop did not answer; its thread keeps its priority");
      return;
    }
    raise_thread_to_realtime(id.get());
  }

  // With the loop locked, the stream open and corked: a sink holding much more
  // already-mixed sound than its configured latency would keep the stream
  // waiting that long for its first request. When no other stream plays on
  // it (its state is idle), a suspend and a resume start it over empty, at
  // the latency this stream asks for. Left alone: a sink that others play on,
  // one whose monitor is being recorded (a streaming program taking the sink's
  // sound would see its source suspended), and one of a fixed latency (a
  // wireless headset's, whose resume would reconnect it), which holds what it
  // holds by design. The resume is asked for even when the suspend seemed to
  // fail, so the sink is never left suspended by us.
  void start_sink_afresh_locked() {
    const std::uint32_t index = pa_stream_get_device_index(stream_);
    if (index == PA_INVALID_INDEX) return;
    const auto timing = connection_->sink_timing_locked(index);
    if (!timing || !timing->dynamic || timing->state != PA_SINK_IDLE ||
        timing->latency <= timing->configured + kStaleMixLimit || connection_->source_recorded_locked(timing->monitor)) {
      return;
    }
    const bool suspended = connection_->suspend_sink_locked(index, true);
    const bool resumed = connection_->suspend_sink_locked(index, false);
    if (suspended && resumed) {
      log::info(kTarget, "PulseAudio sink '{}' held {} ms of earlier sound; started it over empty", shown_name(sink_),
                timing->latency / PA_USEC_PER_MSEC);
    } else {
      log::warn(kTarget, "PulseAudio sink '{}' holds {} ms of earlier sound and could not be started over: {}",
                shown_name(sink_), timing->latency / PA_USEC_PER_MSEC, error_text(connection_->context()));
    }
  }

  Result<void> start() override {
    if (started_.load()) return ok();
    {
      LoopLock lock(connection_->loop());
      const auto on_done = [](pa_stream*, int, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      };
      started_.store(true);
      pa_operation* op = pa_stream_cork(stream_, 0, on_done, connection_->loop());
      if (!connection_->finish_locked(op) || pa_stream_is_corked(stream_) == 1) {
        started_.store(false);
        return Error("the PulseAudio stream did not start: " + error_text(connection_->context()));
      }
    }
    try {
      watcher_ = spawn_named("audio-pulse-watch", [this] { watch(); });
    } catch (const std::exception& e) {
      log::warn(kTarget, "Could not start watching the PulseAudio stream: {}", e.what());
    }
    return ok();
  }

  std::uint32_t buffer_frames() const override { return frames_; }

 private:
  static void on_write(pa_stream* stream, std::size_t bytes, void* user) {
    static_cast<PulseStream*>(user)->write(stream, bytes);
  }

  void write(pa_stream* stream, std::size_t bytes) {
    const std::size_t frame_bytes = channels_ * sizeof(float);
    AudioRequest& request = current_audio_request;
    request.previous = request.taken;
    request.taken = std::chrono::steady_clock::now();
    request.frames = static_cast<std::uint32_t>(bytes / frame_bytes);
    while (bytes >= frame_bytes) {
      void* data = nullptr;
      std::size_t size = bytes;
      if (pa_stream_begin_write(stream, &data, &size) < 0 || data == nullptr) return;
      size -= size % frame_bytes;
      if (size == 0) {
        pa_stream_cancel_write(stream);
        return;
      }
      fill(static_cast<float*>(data), size / sizeof(float));
      if (pa_stream_write(stream, data, size, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      bytes -= size;
    }
  }

  // Whole blocks, the first from what the last request left of one.
  void fill(float* out, std::size_t samples) {
    while (samples > 0) {
      if (carried_ == block_.size()) {
        if (started_.load(std::memory_order_relaxed)) {
          data_(std::span<float>(block_), channels_);
        } else {
          std::fill(block_.begin(), block_.end(), 0.0f);
        }
        carried_ = 0;
      }
      const std::size_t n = std::min(samples, block_.size() - carried_);
      std::memcpy(out, block_.data() + carried_, n * sizeof(float));
      carried_ += n;
      out += n;
      samples -= n;
    }
  }

  static void on_underflow(pa_stream*, void* user) {
    static_cast<PulseStream*>(user)->underflows_.fetch_add(1, std::memory_order_relaxed);
  }

  static void on_stream_state(pa_stream* stream, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED) {
      self->fail("PulseAudio stream on '" + shown_name(self->sink_) +
                 "' failed: " + error_text(self->connection_->context()));
    }
  }

  static void on_context_state(pa_context* context, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) {
      self->fail("Lost the PulseAudio server: " + error_text(context));
    }
  }

  static void on_subscription(pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SINK && removed &&
        index == self->sink_.index) {
      self->fail("Output device '" + shown_name(self->sink_) + "' was removed");
    }
  }

  static void on_moved(pa_stream* stream, void* user) { static_cast<PulseStream*>(user)->moved(stream); }

  // Main-loop thread. Follows the stream onto its new sink at once, so that a
  // removal announced next is judged against it, and asks the server two
  // things, answered in order: the new sink's description (the name listings
  // and messages give it), and whether the sink it left still exists.
  void moved(pa_stream* stream) {
    const std::uint32_t index = pa_stream_get_device_index(stream);
    if (index == PA_INVALID_INDEX || index == sink_.index) return;
    const char* name = pa_stream_get_device_name(stream);
    Sink left = std::exchange(sink_, Sink{name != nullptr ? name : "", "", index, 0, 0});
    pa_context* context = connection_->context();
    if (pa_operation* op = pa_context_get_sink_info_by_index(context, index, &PulseStream::on_new_sink, this)) {
      pa_operation_unref(op);
    } else {
      show(shown_name(sink_));
    }
    left_.push_back(std::move(left));
    if (pa_operation* op = pa_context_get_sink_info_by_index(context, left_.back().index, &PulseStream::on_left_sink,
                                                             this)) {
      pa_operation_unref(op);
    } else {
      left_.pop_back();
    }
  }

  static void on_new_sink(pa_context*, const pa_sink_info* info, int eol, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (eol > 0) return;  // the end of a listing that had the sink
    // A later move may have overtaken this answer.
    if (info != nullptr && info->index == self->sink_.index) {
      self->sink_.description = info->description != nullptr ? info->description : "";
      self->sink_.rate = info->sample_spec.rate;
      self->sink_.channels = info->sample_spec.channels;
    }
    // Without an answer the sink's own name stands in.
    self->show(shown_name(self->sink_));
  }

  static void on_left_sink(pa_context* context, const pa_sink_info*, int eol, void* user) {
    auto* self = static_cast<PulseStream*>(user);
    if (eol == 0 || self->left_.empty()) return;  // it exists; its end of list comes next
    const Sink left = std::move(self->left_.front());
    self->left_.pop_front();
    if (eol < 0 && pa_context_errno(context) == PA_ERR_NOENTITY) {
      self->fail("Output device '" + shown_name(left) + "' was removed");
    }
  }

  // Main-loop thread: the name the watch thread's warnings give.
  void show(std::string name) {
    std::lock_guard lock(shown_mutex_);
    shown_ = std::move(name);
  }

  // Main-loop thread: the first failure is reported, the rest are not.
  void fail(const std::string& text) {
    if (!reporting_ || failed_.exchange(true)) return;
    if (error_) error_(text);
  }

  void watch() {
    std::unique_lock lock(watch_mutex_);
    while (!watch_wake_.wait_for(lock, std::chrono::seconds(1), [this] { return closing_; })) {
      log_move();
      log_underflows();
    }
  }

  // The log follows the stream's moves, from this thread rather than the
  // main loop's, which also answers the server's requests for sound.
  void log_move() {
    std::string shown;
    {
      std::lock_guard lock(shown_mutex_);
      if (shown_ == logged_shown_) return;
      shown = shown_;
    }
    log::info(kTarget, "PulseAudio stream moved from '{}' to '{}'", logged_shown_, shown);
    logged_shown_ = std::move(shown);
  }

  void log_underflows() {
    const std::uint64_t count = underflows_.load(std::memory_order_relaxed);
    const std::uint64_t last = logged_underflows_.exchange(count);
    if (count > last) {
      std::string shown;
      {
        std::lock_guard lock(shown_mutex_);
        shown = shown_;
      }
      log::warn(kTarget, "Audio stream warning: PulseAudio stream on '{}' underflowed {} times ({} in all)", shown,
                count - last, count);
    }
  }

  std::unique_ptr<Connection> connection_;
  // The main-loop thread's id, told by the thread itself.
  std::promise<std::int64_t> loop_thread_;
  // Main-loop thread once open: the sink the stream is on now, and the sinks
  // it was moved away from whose existence the server has yet to confirm.
  Sink sink_;
  std::deque<Sink> left_;
  // The current sink's name for the watch thread; the main loop takes the
  // lock only when the stream moves, never while it writes.
  std::mutex shown_mutex_;
  std::string shown_;
  // Watch thread: the name it last logged.
  std::string logged_shown_;
  std::uint16_t channels_;
  std::uint32_t frames_;
  pa_stream* stream_ = nullptr;
  // Main-loop thread only: one block and how much of it was written.
  std::vector<float> block_;
  std::size_t carried_;
  AudioDataCallback data_;
  AudioErrorCallback error_;
  std::atomic<bool> started_{false};
  // Main-loop lock: failures are errors of the stream once it has opened.
  bool reporting_ = false;
  std::atomic<bool> failed_{false};
  std::atomic<std::uint64_t> underflows_{0};
  std::atomic<std::uint64_t> logged_underflows_{0};
  std::mutex watch_mutex_;
  std::condition_variable watch_wake_;
  bool closing_ = false;
  std::thread watcher_;
};

class PulseBackend final : public AudioBackend {
 public:
  Result<std::vector<std::string>> output_device_names() override {
    auto sinks = list();
    if (!sinks) return std::move(sinks).error();
    std::vector<std::string> names;
    for (const Sink& sink : *sinks) names.push_back(shown_name(sink));
    return names;
  }

  std::optional<std::string> default_output_device() override {
    auto connection = Connection::open();
    if (!connection) return std::nullopt;
    LoopLock lock((*connection)->loop());
    const std::optional<std::string> name = (*connection)->default_sink_name_locked();
    auto sinks = (*connection)->sinks_locked();
    if (!sinks || sinks->empty()) return std::nullopt;
    for (const Sink& sink : *sinks) {
      if (name && sink.name == *name) return shown_name(sink);
    }
    return shown_name(sinks->front());
  }

  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) override {
    auto sink = find(device);
    if (!sink) return std::move(sink).error();
    const auto channels = static_cast<std::uint16_t>(std::min<std::uint16_t>(sink->channels, 2));
    std::vector<AudioConfigRange> ranges;
    for (std::uint32_t rate : kListedRates) ranges.push_back({rate, rate, channels});
    return ranges;
  }

  Result<AudioCurrentConfig> current_config(const std::string& device) override {
    auto sink = find(device);
    if (!sink) return std::move(sink).error();
    return AudioCurrentConfig{sink->rate, static_cast<std::uint16_t>(std::min<std::uint16_t>(sink->channels, 2)), true,
                              std::nullopt};
  }

  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback error) override {
    auto connection = Connection::open();
    if (!connection) return std::move(connection).error();
    Result<Sink> sink = Error("");
    {
      LoopLock lock((*connection)->loop());
      auto sinks = (*connection)->sinks_locked();
      if (!sinks) return std::move(sinks).error();
      sink = find_sink(*sinks, device);
    }
    if (!sink) return std::move(sink).error();
    auto stream = std::make_unique<PulseStream>(std::move(connection).value(), std::move(sink).value(), config,
                                                std::move(data), std::move(error));
    if (auto opened = stream->open(config.rate); !opened) return std::move(opened).error();
    stream->raise_loop_thread();
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  static Result<std::vector<Sink>> list() {
    auto connection = Connection::open();
    if (!connection) return std::move(connection).error();
    LoopLock lock((*connection)->loop());
    return (*connection)->sinks_locked();
  }

  static Result<Sink> find(const std::string& device) {
    auto sinks = list();
    if (!sinks) return std::move(sinks).error();
    return find_sink(*sinks, device);
  }
};

class DeviceBackend final : public AudioBackend {
 public:
  Result<std::vector<std::string>> output_device_names() override { return layer().output_device_names(); }
  std::optional<std::string> default_output_device() override { return layer().default_output_device(); }
  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) override {
    return layer().config_ranges(device);
  }
  Result<AudioCurrentConfig> current_config(const std::string& device) override {
    return layer().current_config(device);
  }
  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback error) override {
    return layer().build_stream(device, config, std::move(data), std::move(error));
  }

 private:
  AudioBackend& layer() { return pulse_server_answers() ? *pulse_ : *alsa_; }

  std::unique_ptr<AudioBackend> pulse_ = make_pulse_backend();
  std::unique_ptr<AudioBackend> alsa_ = make_rtaudio_backend();
};

}  // namespace

std::unique_ptr<AudioBackend> make_pulse_backend() { return std::make_unique<PulseBackend>(); }

std::unique_ptr<AudioBackend> make_device_backend() { return std::make_unique<DeviceBackend>(); }

}  // namespace quiravo::platform
