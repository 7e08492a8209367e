// A device layer in front of the null output. The null output stands in while
// the device layer names no default device (no sound server yet, no card), so
// the engine keeps running; its stream then asks the device layer on a thread
// of its own whether a device has appeared, and says so once through the notice
// callback: the audio supervisor reopens 300 ms later and the open finds the
// device. A device that goes away needs no watching here: the device stream's
// own error callback (or the supervisor's stall watch) brings the engine back
// to the null output.
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/named_thread.h"
#include "platform/audio_backend.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::audio_engine";

bool is_null_output(const std::string& device) { return device == kNullOutputName; }

class WatchedNullStream final : public AudioStream {
 public:
  WatchedNullStream(std::unique_ptr<AudioStream> inner, std::shared_ptr<AudioBackend> devices,
                    AudioErrorCallback error, std::chrono::milliseconds poll)
      : inner_(std::move(inner)), devices_(std::move(devices)), error_(std::move(error)), poll_(poll) {}

  ~WatchedNullStream() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    if (watcher_.joinable()) watcher_.join();
  }

  void set_notice_callback(AudioNoticeCallback notice) override { notice_ = std::move(notice); }

  Result<void> start() override {
    if (auto started = inner_->start(); !started) return started;
    if (watcher_.joinable()) return ok();
    try {
      watcher_ = spawn_named("audio-device-watch", [this] { watch(); });
    } catch (const std::exception& e) {
      // The null output plays on; only a later device goes unnoticed.
      log::warn(kTarget, "Could not start watching for an output device: {}", e.what());
    }
    return ok();
  }

  std::uint32_t buffer_frames() const override { return inner_->buffer_frames(); }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, poll_, [this] { return stopping_; })) {
      lock.unlock();
      const std::optional<std::string> device = devices_->default_output_device();
      lock.lock();
      if (!device || stopping_) continue;
      lock.unlock();
      const std::string text = "Output device '" + *device + "' is available; leaving the null output";
      if (notice_) {
        notice_(text);
      } else if (error_) {
        error_(text);
      }
      return;
    }
  }

  std::unique_ptr<AudioStream> inner_;
  std::shared_ptr<AudioBackend> devices_;
  AudioErrorCallback error_;
  AudioNoticeCallback notice_;
  std::chrono::milliseconds poll_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::thread watcher_;
};

class DeviceOrNullBackend final : public AudioBackend {
 public:
  DeviceOrNullBackend(std::shared_ptr<AudioBackend> devices, std::chrono::milliseconds poll)
      : devices_(std::move(devices)), null_(make_null_audio_backend()), poll_(poll) {}

  Result<std::vector<std::string>> output_device_names() override {
    if (devices_->default_output_device()) return devices_->output_device_names();
    return null_->output_device_names();
  }

  std::optional<std::string> default_output_device() override {
    if (auto device = devices_->default_output_device()) return device;
    return null_->default_output_device();
  }

  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) override {
    return layer_of(device).config_ranges(device);
  }

  Result<AudioCurrentConfig> current_config(const std::string& device) override {
    return layer_of(device).current_config(device);
  }

  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback error) override {
    if (!is_null_output(device)) return devices_->build_stream(device, config, std::move(data), std::move(error));
    auto stream = null_->build_stream(device, config, std::move(data), nullptr);
    if (!stream) return std::move(stream).error();
    return std::unique_ptr<AudioStream>(
        std::make_unique<WatchedNullStream>(std::move(stream).value(), devices_, std::move(error), poll_));
  }

 private:
  AudioBackend& layer_of(const std::string& device) { return is_null_output(device) ? *null_ : *devices_; }

  std::shared_ptr<AudioBackend> devices_;
  std::unique_ptr<AudioBackend> null_;
  std::chrono::milliseconds poll_;
};

}  // namespace

std::unique_ptr<AudioBackend> make_device_or_null_backend(std::shared_ptr<AudioBackend> devices,
                                                          std::chrono::milliseconds poll) {
  return std::make_unique<DeviceOrNullBackend>(std::move(devices), poll);
}

}  // namespace quiravo::platform
