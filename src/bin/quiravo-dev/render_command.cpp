#include "render_command.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>
#include <thread>

#include "audio_output/audio_supervisor.h"
#include "commands/app_state.h"
#include "common/atomic_file.h"
#include "common/call_limits.h"
#include "common/line_reader.h"
#include "common/json_read.h"
#include "free_chords/looper.h"
#include "free_chords/voices.h"
#include "float_wav.h"
#include "ipc/json_text.h"
#include "ipc_driver.h"
#include "platform/audio_fake.h"
#include "sample_store/sample_library.h"
#include "shell/app_boot.h"
#include "shell/audio_start.h"

namespace quiravo::dev {

const char* const kRenderUsage =
    "       quiravo-dev render OUT.wav --seconds S [--library ROOT]\n"
    "  renders S seconds of the core's output as fast as it goes (over the library at ROOT,\n"
    "  else the one the application finds), applying the calls of\n"
    "  standard input (quiravo-dev ipc lines, each with an optional \"at_ms\") at their\n"
    "  rendered times, and writes a 32-bit float stereo WAV file at the engine rate\n";

namespace {

constexpr std::uint32_t kRenderRate = 48000;
constexpr std::chrono::seconds kSettleLimit{120};

struct Options {
  std::filesystem::path out;
  double seconds = -1.0;
  std::optional<std::filesystem::path> library;
};

bool parse(const std::vector<std::string>& args, Options& o, std::string& problem) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--seconds" || a == "--library") {
      if (i + 1 >= args.size()) return problem = a + " needs a value", false;
      const std::string& v = args[++i];
      if (a == "--library") {
        o.library = v;
        continue;
      }
      char* end = nullptr;
      o.seconds = std::strtod(v.c_str(), &end);
      if (v.empty() || *end != '\0' || !std::isfinite(o.seconds) || o.seconds < 0.0 || o.seconds > 3600.0)
        return problem = "bad seconds: " + v, false;
    } else if (!a.empty() && a[0] == '-') {
      return problem = "unknown option " + a, false;
    } else if (o.out.empty()) {
      o.out = a;
    } else {
      return problem = "more than one output file given", false;
    }
  }
  if (o.out.empty()) return problem = "no output file given", false;
  if (o.seconds < 0.0) return problem = "--seconds is required", false;
  return true;
}

// One input line and the frame at which it applies (none: right away).
struct Call {
  std::string line;
  std::optional<std::uint64_t> at_frame;
  std::optional<std::string> refused;
};

Call read_call(std::string line) {
  Call call{std::move(line), std::nullopt, std::nullopt};
  const Result<json::Value> request = json::parse(call.line, json::page_call_options());
  if (!request || !request->is_object()) return call;  // the driver answers it as malformed
  const json::Value* at = request->find("at_ms");
  if (at == nullptr) return call;
  const std::optional<double> ms = at->get_f64();
  if (!ms || !std::isfinite(*ms) || *ms < 0.0) {
    call.refused = "`at_ms`: expected a non-negative number, found " + json::describe(*at);
    return call;
  }
  call.at_frame = static_cast<std::uint64_t>(std::llround(*ms * kRenderRate / 1000.0));
  return call;
}

// Frames rendered so far: the one clock of a render. Every timer the core
// reads (the supervisor's, free play's minimum hold, its takes and their
// looper, the note engine's repeats and release layers) runs on it, so the
// same calls give the same file however fast the machine renders.
using RenderedFrames = std::atomic<std::uint64_t>;

std::uint64_t rendered_ms(const RenderedFrames& frames) { return frames.load() * 1000 / kRenderRate; }

// The supervisor's clock in a render: rendered time, and no waiting.
class RenderClock final : public audio_output::SupervisorClock {
 public:
  explicit RenderClock(const RenderedFrames& frames) : frames_(frames) {}
  std::uint64_t now_ms() override { return rendered_ms(frames_); }
  bool wait_signal(audio_output::SupervisorSignal& signal, std::uint64_t) override { return signal.take(); }

 private:
  const RenderedFrames& frames_;
};

// The take recorder's and the looper's clock in a render: rendered time from
// a fixed origin. The looper's thread waits until the renderer has rendered
// up to its deadline; the renderer renders no further than the deadline the
// looper waits for, and only once it waits, so the loop's notes start and
// stop at the same frames in every run.
class RenderLoopClock final : public free_chords::LoopClock {
 public:
  explicit RenderLoopClock(const RenderedFrames& frames) : frames_(frames) {}

  free_chords::LoopInstant now() override { return at_frame(frames_.load()); }

  RecvStatus wait_until(Receiver<free_chords::LoopStop>& stop, free_chords::LoopInstant deadline) override {
    {
      std::lock_guard lock(mutex_);
      waiting_for_ = deadline;
    }
    parked_.notify_all();
    RecvStatus status = RecvStatus::Timeout;
    for (;;) {
      RecvStatus got = RecvStatus::Empty;
      stop.recv_timeout(std::chrono::milliseconds(1), &got);
      if (got == RecvStatus::Received || got == RecvStatus::Closed) {
        status = got;
        break;
      }
      if (now() >= deadline) break;
    }
    std::lock_guard lock(mutex_);
    waiting_for_.reset();
    return status;
  }

  // Renderer: until the looper waits for a deadline still ahead (bounded, so
  // a looper that never waits cannot stop the render); that deadline's
  // frame, none when it waits for no time.
  std::optional<std::uint64_t> settle() {
    std::unique_lock lock(mutex_);
    parked_.wait_for(lock, kSettleLimit, [this] { return waiting_for_ && *waiting_for_ > now(); });
    if (!waiting_for_ || *waiting_for_ == free_chords::LoopInstant::max()) return std::nullopt;
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(*waiting_for_ - origin_).count();
    return (static_cast<std::uint64_t>(ns) * kRenderRate + 999'999'999) / 1'000'000'000;
  }

 private:
  free_chords::LoopInstant at_frame(std::uint64_t frame) const {
    return origin_ + std::chrono::nanoseconds(frame * 1'000'000'000 / kRenderRate);
  }

  const RenderedFrames& frames_;
  const free_chords::LoopInstant origin_ = std::chrono::steady_clock::now();
  std::mutex mutex_;
  std::condition_variable parked_;
  std::optional<free_chords::LoopInstant> waiting_for_;
};

// Free play on rendered time, its parked stops run by the renderer.
free_chords::FreeVoiceOptions rendered_free_play(const RenderedFrames& frames,
                                                 std::shared_ptr<RenderLoopClock> loop_clock) {
  free_chords::FreeVoiceOptions options;
  options.clock = [&frames] { return rendered_ms(frames); };
  options.loop_clock = std::move(loop_clock);
  options.timer_thread = false;
  return options;
}

std::shared_ptr<platform::FakeAudioBackend> render_device() {
  platform::FakeAudioScript script;
  script.devices.push_back(platform::FakeAudioDevice{
      kRenderDeviceName, {{kRenderRate, kRenderRate, 2}}, platform::AudioCurrentConfig{kRenderRate, 2}});
  script.default_device = kRenderDeviceName;
  return std::make_shared<platform::FakeAudioBackend>(std::move(script));
}

// Until the call's task has answered and the loads and analyses it started
// (or start-up queued: a first measured gain changes how loud a note plays)
// have finished.
void settle(DriverSession& session) {
  session.wait_idle();
  const auto library = session.core().states.get<commands::AppState>().sample_library();
  if (!library) return;
  const auto quiet = [&library] {
    const auto& analysis = library->analysis_queue();
    return library->loader_idle() && (!analysis || analysis->drained());
  };
  const auto limit = std::chrono::steady_clock::now() + kSettleLimit;
  while (!quiet() && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

class Renderer {
 public:
  Renderer(DriverSession& session, std::uint64_t total_frames, RenderedFrames& rendered,
           std::shared_ptr<RenderLoopClock> loop_clock)
      : session_(session), total_(total_frames), rendered_(rendered), clock_(rendered), loop_clock_(std::move(loop_clock)) {
    output_.reserve(total_frames * 2);
  }

  // Opens the scripted device as start-up opens a device, with its log line.
  bool open() {
    // Release tails render where they are asked for, as they do when the
    // engine has no tail worker: the worker's tails are placed by wall-clock
    // time, which a render faster than real time would make differ from run
    // to run.
    {
      auto vm = session_.core().states.get<commands::AppState>().voice_manager()->write();
      vm->tail_request_sender.reset();
      vm->now = [origin = voice_manager::Clock::now(), &frames = rendered_] {
        return origin + std::chrono::duration_cast<voice_manager::Clock::duration>(
                            std::chrono::duration<double>(static_cast<double>(frames.load()) / kRenderRate));
      };
    }
    auto backend = render_device();
    audio_output::install_audio_backend(backend);
    auto wiring = shell::audio_start::engine_wiring(session_.core().states, session_.core().events);
    supervisor_.emplace(*backend, std::move(wiring.handles), std::move(wiring.notifier), clock_);
    backend_ = std::move(backend);
    return audio_output::log_first_report(supervisor_->start()).has_value();
  }

  // Renders up to `frame` (at most the end).
  void render_until(std::uint64_t frame) {
    const auto stream = backend_->last_stream();
    const std::uint64_t block = stream->config().buffer_frames;
    auto& free_play = session_.core().states.get<free_chords::FreeVoiceState>();
    while (rendered_ < std::min(frame, total_)) {
      free_chords::run_due_releases(free_play);
      std::uint64_t n = std::min(block, std::min(frame, total_) - rendered_.load());
      if (const auto loop_due = settle_looper(free_play); loop_due && *loop_due > rendered_)
        n = std::min(n, *loop_due - rendered_.load());
      const std::vector<float> samples = stream->pull(n);
      output_.insert(output_.end(), samples.begin(), samples.end());
      rendered_ += n;
    }
  }

  void apply(const Call& call) {
    if (call.refused) {
      session_.refuse_line(*call.refused);
      return;
    }
    session_.run_line(call.line);
    settle(session_);
  }

  // While a take loops: its thread has played what is due and waits again;
  // the frame of its next deadline.
  std::optional<std::uint64_t> settle_looper(free_chords::FreeVoiceState& free_play) {
    {
      std::lock_guard lock(free_play.mutex);
      if (!free_play.loop_handle) return std::nullopt;
    }
    return loop_clock_->settle();
  }

  std::uint64_t rendered() const { return rendered_; }
  std::uint64_t total() const { return total_; }
  const std::vector<float>& output() const { return output_; }

  ~Renderer() {
    supervisor_.reset();  // drops the stream before the device
    audio_output::install_audio_backend(nullptr);
  }

 private:
  DriverSession& session_;
  std::uint64_t total_;
  RenderedFrames& rendered_;
  RenderClock clock_;
  std::shared_ptr<RenderLoopClock> loop_clock_;
  std::shared_ptr<platform::FakeAudioBackend> backend_;
  std::optional<audio_output::AudioSupervisor> supervisor_;
  std::vector<float> output_;
};

}  // namespace

int run_render_command(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                       std::ostream& err) {
  Options options;
  if (std::string problem; !parse(args, options, problem)) {
    err << "render: " << problem << "\n" << kRenderUsage;
    return 2;
  }
  std::vector<Call> calls;
  LineReader lines(LineReader::from_stream(in), call_limits::kMaxCallBytes);
  while (std::optional<LineReader::Line> line = lines.next()) {
    if (line->too_long) {
      calls.push_back(Call{{}, std::nullopt, call_limits::too_large_text(line->length)});
    } else if (line->text.find_first_not_of(" \t\r") != std::string::npos) {
      calls.push_back(read_call(std::move(line->text)));
    }
  }

  RenderedFrames rendered{0};
  auto loop_clock = std::make_shared<RenderLoopClock>(rendered);
  // Without --library the render plays the library the application finds.
  DriverBoot boot{options.library, nullptr, rendered_free_play(rendered, loop_clock)};
  boot.find_library = true;
  DriverSession session(out, std::move(boot));
  if (!session.started()) return 1;
  Renderer renderer(session, static_cast<std::uint64_t>(std::llround(options.seconds * kRenderRate)), rendered,
                    std::move(loop_clock));
  if (!renderer.open()) {
    err << "render: the render device did not open\n";
    return 1;
  }
  for (const Call& call : calls) {
    const std::uint64_t at = call.at_frame.value_or(renderer.rendered());
    if (at > renderer.total()) break;
    renderer.render_until(at);
    renderer.apply(call);
  }
  renderer.render_until(renderer.total());
  session.wait_idle();

  if (auto written = write_file_atomic(options.out, float_wav(renderer.output(), 2, kRenderRate)); !written) {
    err << "render: write " << options.out.string() << ": " << written.error().full_text() << "\n";
    return 1;
  }
  return 0;
}

}  // namespace quiravo::dev
