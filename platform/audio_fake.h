// A scripted AudioBackend for tests and offline renders: the script names the
// devices, their ranges and current configurations, the default and the
// failures to report; streams never run by themselves: the owner pulls blocks
// from the live stream (as fast as it likes) and can raise its error callback.
// Threads: any; the script and the stream pulls are guarded by mutexes (this
// is not a real-time layer).
#pragma once

#include <atomic>
#include <mutex>

#include "platform/audio_backend.h"

namespace quiravo::platform {

struct FakeAudioDevice {
  std::string name;
  std::vector<AudioConfigRange> ranges = {};
  // None: the current configuration cannot be read.
  std::optional<AudioCurrentConfig> current = std::nullopt;
};

struct FakeAudioScript {
  std::vector<FakeAudioDevice> devices = {};
  std::optional<std::string> default_device = std::nullopt;
  std::optional<std::string> enumeration_error = std::nullopt;
  std::optional<std::string> ranges_error = std::nullopt;
  std::optional<std::string> build_error = std::nullopt;
  std::optional<std::string> start_error = std::nullopt;
};

// The shared inside of one stream the fake built.
class FakeStreamControl {
 public:
  FakeStreamControl(AudioStreamConfig config, AudioDataCallback data, AudioErrorCallback error)
      : config_(config), data_(std::move(data)), error_(std::move(error)) {}

  const AudioStreamConfig& config() const { return config_; }
  // Calls the data callback for one block of `frames` (the stream's buffer
  // size when 0) and returns the samples; empty when the stream is not running.
  std::vector<float> pull(std::size_t frames = 0);
  // Calls the error callback, as the layer would on a device error.
  void raise_error(const std::string& text);
  bool running() const;

 private:
  friend class FakeAudioBackend;
  friend class FakeStream;
  AudioStreamConfig config_;
  AudioDataCallback data_;
  AudioErrorCallback error_;
  mutable std::mutex mutex_;
  bool started_ = false;
  bool alive_ = true;
};

class FakeAudioBackend final : public AudioBackend {
 public:
  explicit FakeAudioBackend(FakeAudioScript script) : script_(std::move(script)) {}

  // Changes the script for later calls.
  template <class F>
  void edit(F&& change) {
    std::lock_guard lock(mutex_);
    change(script_);
  }
  // While held, listing the devices waits: an open that hangs.
  void hold_opens(bool held) { held_.store(held); }
  // The last stream built (running or not), or null.
  std::shared_ptr<FakeStreamControl> last_stream() const;
  std::size_t streams_built() const;

  Result<std::vector<std::string>> output_device_names() override;
  std::optional<std::string> default_output_device() override;
  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) override;
  Result<AudioCurrentConfig> current_config(const std::string& device) override;
  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback error) override;

 private:
  const FakeAudioDevice* find(const std::string& name) const;
  mutable std::mutex mutex_;
  std::atomic<bool> held_{false};
  FakeAudioScript script_;
  std::shared_ptr<FakeStreamControl> last_;
  std::size_t built_ = 0;
};

}  // namespace quiravo::platform
