/*
 * Scripted streams and device answers for the AudioBackend interface, with no thread or device
 * behind them. Each built stream is a thin FakeStream over a FakeStreamControl that the backend
 * keeps as last_stream, so a test can pull blocks and raise errors through it. Both sides share
 * that control's mutex and its started_ and alive_ flags: a block comes out only after start() and
 * before the stream is dropped. Every backend query reads the script under the backend's mutex, so
 * edit() between calls changes what later calls see.
 */
#include "platform/audio_fake.h"

#include <chrono>
#include <thread>

namespace quiravo::platform {

class FakeStream final : public AudioStream {
 public:
  explicit FakeStream(std::shared_ptr<FakeStreamControl> control, std::optional<std::string> start_error)
      : control_(std::move(control)), start_error_(std::move(start_error)) {}
  // Marks the shared control dead instead of freeing it: a test's handle from last_stream outlives
  // the stream, and pull then returns nothing.
  ~FakeStream() override {
    std::lock_guard lock(control_->mutex_);
    control_->alive_ = false;
  }
  Result<void> start() override {
    // A scripted start error leaves started_ false, so pulls on this stream stay empty.
    if (start_error_) return Error(*start_error_);
    std::lock_guard lock(control_->mutex_);
    control_->started_ = true;
    return ok();
  }
  std::uint32_t buffer_frames() const override { return control_->config_.buffer_frames; }

 private:
  std::shared_ptr<FakeStreamControl> control_;
  std::optional<std::string> start_error_;
};

std::vector<float> FakeStreamControl::pull(std::size_t frames) {
  std::lock_guard lock(mutex_);
  if (!started_ || !alive_) return {};
  // E.g. frames 0 with a 256-frame buffer and 2 channels gives 512 zeroed floats.
  if (frames == 0) frames = config_.buffer_frames;
  std::vector<float> out(frames * config_.channels, 0.0f);
  // Runs under the control's mutex, so a stream being dropped waits for a pull in progress.
  data_(out, config_.channels);
  return out;
}

void FakeStreamControl::raise_error(const std::string& text) { error_(text); }

bool FakeStreamControl::running() const {
  std::lock_guard lock(mutex_);
  return started_ && alive_;
}

std::shared_ptr<FakeStreamControl> FakeAudioBackend::last_stream() const {
  std::lock_guard lock(mutex_);
  return last_;
}

std::size_t FakeAudioBackend::streams_built() const {
  std::lock_guard lock(mutex_);
  return built_;
}

const FakeAudioDevice* FakeAudioBackend::find(const std::string& name) const {
  for (const auto& d : script_.devices) {
    if (d.name == name) return &d;
  }
  return nullptr;
}

Result<std::vector<std::string>> FakeAudioBackend::output_device_names() {
  while (held_.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard lock(mutex_);
  if (script_.enumeration_error) return Error(*script_.enumeration_error);
  std::vector<std::string> names;
  for (const auto& d : script_.devices) {
    // A device with no ranges is left out of this listing, yet config_ranges and build_stream
    // still find it by name.
    if (!d.ranges.empty()) names.push_back(d.name);
  }
  return names;
}

std::optional<std::string> FakeAudioBackend::default_output_device() {
  std::lock_guard lock(mutex_);
  return script_.default_device;
}

Result<std::vector<AudioConfigRange>> FakeAudioBackend::config_ranges(const std::string& device) {
  std::lock_guard lock(mutex_);
  // Checked before the lookup, so it fails for every device name.
  if (script_.ranges_error) return Error(*script_.ranges_error);
  const FakeAudioDevice* d = find(device);
  if (d == nullptr) return Error("device not available: " + device);
  return d->ranges;
}

Result<AudioCurrentConfig> FakeAudioBackend::current_config(const std::string& device) {
  std::lock_guard lock(mutex_);
  const FakeAudioDevice* d = find(device);
  if (d == nullptr) return Error("device not available: " + device);
  if (!d->current) return Error("the device's configuration cannot be read");
  return *d->current;
}

Result<std::unique_ptr<AudioStream>> FakeAudioBackend::build_stream(const std::string& device,
                                                                    const AudioStreamConfig& config,
                                                                    AudioDataCallback data, AudioErrorCallback error) {
  std::lock_guard lock(mutex_);
  if (script_.build_error) return Error(*script_.build_error);
  const FakeAudioDevice* d = find(device);
  if (d == nullptr) return Error("device not available: " + device);
  // Only when the current configuration is readable and gives a range; e.g. the range {16, 8192}
  // rejects 8193 frames.
  if (d->current && d->current->buffer_range) {
    const auto [lo, hi] = *d->current->buffer_range;
    if (config.buffer_frames < lo || config.buffer_frames > hi) return Error("unsupported stream configuration");
  }
  // Each build replaces last_, so last_stream returns only the newest control.
  last_ = std::make_shared<FakeStreamControl>(config, std::move(data), std::move(error));
  ++built_;
  return std::unique_ptr<AudioStream>(std::make_unique<FakeStream>(last_, script_.start_error));
}

}  // namespace quiravo::platform
