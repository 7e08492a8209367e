// Opening the output stream: the user's device and buffer-size preferences
// become a running stream on the platform's audio layer. The device, rate,
// channel count and buffer size are chosen, the effects host is re-timed for
// the rate, the render callback's state is built and the stream started; the
// engine is re-timed for a new rate before the stream starts, for the rate it
// runs at already right after.
//
// Threads: open_output_stream on the audio supervisor's thread only (opens
// never overlap); the preferences from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio_output/audio_engine.h"
#include "common/result.h"
#include "common/wake_signal.h"
#include "platform/audio_backend.h"

namespace quiravo::audio_output {

// ---- The user's preferences, read at every open.
class DevicePreference {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return name_;
  }
  void set(std::optional<std::string> name) {
    std::lock_guard lock(mutex_);
    name_ = std::move(name);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> name_;
};
inline DevicePreference output_device_preference;
inline std::atomic<std::uint32_t> buffer_size_preference{256};
inline constexpr std::uint32_t kAllowedBufferSizes[] = {32, 64, 128, 256, 512, 1024};

// The wake-up of the audio supervisor: holds at most one pending signal;
// raising it never waits and takes no lock (safe on the render thread).
class SupervisorSignal {
 public:
  void raise() noexcept;
  // Takes the pending signal, sleeping at most `timeout` until one comes.
  bool wait_for(std::chrono::milliseconds timeout) noexcept;
  // Takes the pending signal without waiting.
  bool take() noexcept { return pending_.exchange(false, std::memory_order_acq_rel); }

 private:
  std::atomic<bool> pending_{false};
  WakeSignal wake_;
};

struct OpenHandles {
  std::shared_ptr<TapChannel> taps;
  voice_manager::SharedVoiceManager voices;
  FxShared fx;
  std::shared_ptr<SupervisorSignal> signal;
  // Re-times the engine for a newly opened stream's rate (before the stream
  // starts when the rate is new to the voice engine); when empty, the open
  // re-times the voice engine alone.
  std::function<void(std::uint32_t rate)> apply_rate = nullptr;
};

struct OpenedOutput {
  std::unique_ptr<platform::AudioStream> stream;
  std::uint32_t sample_rate = 0;
  std::optional<std::string> device_name;  // the saved device when in use; none for the default
  std::uint16_t channels = 0;
  std::uint32_t buffer_frames = 0;
};

// The audio layer the engine runs on, installed at start-up; the device
// commands list its devices. Any thread.
void install_audio_backend(std::shared_ptr<platform::AudioBackend> backend);
std::shared_ptr<platform::AudioBackend> installed_audio_backend();

// The output devices that have a configuration range, in the layer's order;
// an enumeration failure logs a warning and gives an empty list.
std::vector<std::string> list_output_device_names(platform::AudioBackend& backend);

Result<OpenedOutput> open_output_stream(platform::AudioBackend& backend, const OpenHandles& handles);

// The buffer size for a rate: the preference, doubled from 88200 Hz,
// quadrupled from 176400 Hz, at most 4096 frames.
std::uint32_t buffer_frames_for(std::uint32_t preference, std::uint32_t rate) noexcept;

}  // namespace quiravo::audio_output
