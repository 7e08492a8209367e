#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <thread>

#include "common/named_thread.h"
#include "platform/audio_backend.h"

namespace quiravo::platform {

namespace {

class NullStream final : public AudioStream {
 public:
  NullStream(AudioStreamConfig config, AudioDataCallback data)
      : config_(config), data_(std::move(data)), buffer_(std::size_t{config.channels} * config.buffer_frames) {}
  ~NullStream() override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
  }

  Result<void> start() override {
    if (thread_.joinable()) return ok();
    running_.store(true);
    try {
      thread_ = spawn_named("audio-null-output", [this] { run(); });
    } catch (const std::exception& e) {
      running_.store(false);
      return Error(std::string("could not start the null output: ") + e.what());
    }
    return ok();
  }
  std::uint32_t buffer_frames() const override { return config_.buffer_frames; }

 private:
  void run() {
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::nanoseconds(std::int64_t{1'000'000'000} * config_.buffer_frames / config_.rate);
    // Nobody hears this output, so its thread keeps normal priority: on a
    // machine with no device (a server, a test machine, an emulated guest) a
    // real-time thread here would only take the processor from the rest.
    auto deadline = Clock::now();
    while (running_.load(std::memory_order_relaxed)) {
      std::fill(buffer_.begin(), buffer_.end(), 0.0f);
      data_(buffer_, config_.channels);
      deadline += period;
      const auto now = Clock::now();
      // Late by more than a block: start counting from now instead of
      // rushing through the missed blocks. The next block still waits its
      // period, so a render slower than real time cannot keep a real-time
      // thread from ever sleeping.
      if (now > deadline + period) deadline = now + period;
      std::this_thread::sleep_until(deadline);
    }
  }

  AudioStreamConfig config_;
  AudioDataCallback data_;
  std::vector<float> buffer_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class NullBackend final : public AudioBackend {
 public:
  Result<std::vector<std::string>> output_device_names() override { return std::vector<std::string>{kNullOutputName}; }
  std::optional<std::string> default_output_device() override { return std::string(kNullOutputName); }
  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) override {
    if (device != kNullOutputName) return Error("no such device: " + device);
    return std::vector<AudioConfigRange>{{48000, 48000, 2}};
  }
  Result<AudioCurrentConfig> current_config(const std::string& device) override {
    if (device != kNullOutputName) return Error("no such device: " + device);
    return AudioCurrentConfig{48000, 2, true, std::pair<std::uint32_t, std::uint32_t>{16, 8192}};
  }
  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback) override {
    if (device != kNullOutputName) return Error("no such device: " + device);
    if (config.channels == 0 || config.rate == 0 || config.buffer_frames == 0) {
      return Error("unsupported stream configuration");
    }
    return std::unique_ptr<AudioStream>(std::make_unique<NullStream>(config, std::move(data)));
  }
};

}  // namespace

std::unique_ptr<AudioBackend> make_null_audio_backend() { return std::make_unique<NullBackend>(); }

}  // namespace quiravo::platform
