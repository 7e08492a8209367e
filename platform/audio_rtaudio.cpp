// The audio layer over RtAudio 5: PulseAudio (PipeWire serves it too) when a
// server answers on its socket, else ALSA, asked again at every listing and
// build, so a server that starts later is found. RtAudio 5 lacks parts of what
// the layer promises, so:
// - each rate a device lists is a one-point range, highest first;
// - its preferred rate stands for the current rate;
// - it reports no buffer-size range: the stream keeps the size it got;
// - its error callback carries no user pointer: one process-wide slot holds
//   the error callback of the stream that is open (streams never overlap);
// - warnings (xruns among them) are logged, not reported as errors;
// - it has no device-loss listener: the error callback and the supervisor's
//   stall watch cover a lost device;
// - without stream options its PulseAudio stream takes the server's default
//   buffering (about 200 ms); the number of blocks bounds the buffer;
// - its callback thread is started real-time (RTAUDIO_SCHEDULE_REALTIME)
//   where the limits allow, else raised through realtime_scheduling.h.
// Every RtAudio call is wrapped: its exceptions become errors here.
#include <RtAudio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "platform/audio_backend.h"
#include "platform/audio_rtaudio.h"
#include "platform/realtime_scheduling.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::audio_engine";

// Blocks the device queue holds at least. ALSA takes it as its period count.
constexpr unsigned kQueuedBlocks = 4;

// The callback thread's priority (realtime_scheduling.h says why 10), and how long
// start() waits for its first block to learn its id.
constexpr int kRealtimePriority = 10;
constexpr auto kRenderThreadWait = std::chrono::milliseconds(500);

// RtAudio's PulseAudio stream caps the server's buffer (its maxlength) at
// numberOfBuffers blocks and leaves the rest to the server, which with that
// cap alone splits the total latency L the same way for any client: a quarter
// in the sink, the rest queued, requests a quarter of L apart. The client then
// has about L/2 to answer a request before the sink runs dry, whatever the
// block size, so the queue is sized by time: as many blocks as fit in this
// budget, never fewer than four. Four blocks of 256 frames (23.2 ms at
// 44.1 kHz) already fill it; smaller blocks get more of them instead of a
// queue too short to survive an ordinary scheduling delay (four blocks of 32
// frames leave under 2 ms). RtAudio's latency flag changes nothing here.
constexpr std::uint64_t kPulseQueueMs = 24;

unsigned pulse_queued_blocks(std::uint32_t rate, std::uint32_t frames) {
  if (frames == 0) return kQueuedBlocks;
  const std::uint64_t fitting = std::uint64_t{rate} * kPulseQueueMs / (1000 * std::uint64_t{frames});
  return static_cast<unsigned>(std::max<std::uint64_t>(kQueuedBlocks, fitting));
}

std::mutex g_error_mutex;
AudioErrorCallback* g_error_slot = nullptr;

void on_rtaudio_error(RtAudioError::Type type, const std::string& text) {
  if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) {
    log::warn(kTarget, "Audio stream warning: {}", text);
    return;
  }
  std::lock_guard lock(g_error_mutex);
  if (g_error_slot != nullptr) (*g_error_slot)(text);
}

struct Device {
  unsigned id = 0;
  RtAudio::DeviceInfo info;
};

class RtStream final : public AudioStream {
 public:
  RtStream(std::unique_ptr<RtAudio> audio, AudioDataCallback data, AudioErrorCallback error, std::uint16_t channels)
      : audio_(std::move(audio)), data_(std::move(data)), error_(std::move(error)), channels_(channels) {}
  ~RtStream() override {
    try {
      if (audio_->isStreamOpen()) audio_->closeStream();
    } catch (const std::exception& e) {
      log::warn(kTarget, "Closing the audio stream failed: {}", e.what());
    }
    std::lock_guard lock(g_error_mutex);
    if (g_error_slot == &error_) g_error_slot = nullptr;
  }

  Result<void> open(unsigned device, std::uint32_t rate, std::uint32_t frames) {
    RtAudio::StreamParameters params;
    params.deviceId = device;
    params.nChannels = channels_;
    unsigned int buffer = frames;
    RtAudio::StreamOptions options;
    options.streamName = "Quiravo";
    // No RTAUDIO_MINIMIZE_LATENCY: ALSA reads it as "two periods", too few for
    // small blocks on real hardware, and PulseAudio ignores it.
    options.numberOfBuffers =
        audio_->getCurrentApi() == RtAudio::LINUX_PULSE ? pulse_queued_blocks(rate, frames) : kQueuedBlocks;
    // RtAudio starts its callback thread with SCHED_RR where it may; start()
    // asks further (rtkit) when it could not.
    options.flags |= RTAUDIO_SCHEDULE_REALTIME;
    options.priority = kRealtimePriority;
    {
      std::lock_guard lock(g_error_mutex);
      g_error_slot = &error_;
    }
    try {
      audio_->openStream(&params, nullptr, RTAUDIO_FLOAT32, rate, &buffer, &RtStream::render, this, &options,
                         &on_rtaudio_error);
    } catch (const std::exception& e) {
      return Error(e.what());
    }
    frames_ = buffer;
    return ok();
  }

  Result<void> start() override {
    try {
      audio_->startStream();
    } catch (const std::exception& e) {
      return Error(e.what());
    }
    raise_render_thread();
    return ok();
  }
  std::uint32_t buffer_frames() const override { return frames_; }

 private:
  // The callback thread tells its id with its first block; the request for
  // real-time scheduling (which may wait on the system bus) is made here.
  void raise_render_thread() {
    const auto deadline = std::chrono::steady_clock::now() + kRenderThreadWait;
    while (render_thread_.load() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (const std::int64_t id = render_thread_.load(); id != 0) raise_thread_to_realtime(id);
  }

  static int render(void* output, void*, unsigned int frames, double, RtAudioStreamStatus, void* user) {
    auto* self = static_cast<RtStream*>(user);
    if (self->render_thread_.load(std::memory_order_relaxed) == 0) {
      self->render_thread_.store(current_thread_id(), std::memory_order_relaxed);
    }
    self->data_(std::span<float>(static_cast<float*>(output), std::size_t{frames} * self->channels_),
                self->channels_);
    return 0;
  }

  std::unique_ptr<RtAudio> audio_;
  AudioDataCallback data_;
  AudioErrorCallback error_;
  std::uint16_t channels_;
  std::uint32_t frames_ = 0;
  std::atomic<std::int64_t> render_thread_{0};
};

// ALSA without a playback node offers only plugin devices (PulseAudio's among
// them, found through its socket instead). Skipping the enumeration then keeps
// the null output's device watch quiet: ALSA writes its failed lookups of card
// 0 to standard error each time.
bool alsa_playback_nodes_exist() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/snd", error)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("pcmC") && name.ends_with('p')) return true;
  }
  return false;
}

RtAudio::Api current_api() { return pulse_server_answers() ? RtAudio::LINUX_PULSE : RtAudio::LINUX_ALSA; }

class RtBackend final : public AudioBackend {
 public:

  Result<std::vector<std::string>> output_device_names() override {
    auto devices = enumerate();
    if (!devices) return std::move(devices).error();
    std::vector<std::string> names;
    for (const auto& d : *devices) names.push_back(d.info.name);
    return names;
  }

  std::optional<std::string> default_output_device() override {
    auto devices = enumerate();
    if (!devices || devices->empty()) return std::nullopt;
    for (const auto& d : *devices) {
      if (d.info.isDefaultOutput) return d.info.name;
    }
    return devices->front().info.name;
  }

  Result<std::vector<AudioConfigRange>> config_ranges(const std::string& name) override {
    auto device = find(name);
    if (!device) return std::move(device).error();
    std::vector<unsigned> rates = device->info.sampleRates;
    std::sort(rates.rbegin(), rates.rend());
    std::vector<AudioConfigRange> ranges;
    const auto channels = static_cast<std::uint16_t>(std::min<unsigned>(device->info.outputChannels, 2));
    for (unsigned r : rates) ranges.push_back({r, r, channels});
    return ranges;
  }

  Result<AudioCurrentConfig> current_config(const std::string& name) override {
    auto device = find(name);
    if (!device) return std::move(device).error();
    if (device->info.preferredSampleRate == 0) return Error("the device reports no preferred rate");
    const bool usable = (device->info.nativeFormats & (RTAUDIO_FLOAT32 | RTAUDIO_SINT16)) != 0;
    return AudioCurrentConfig{device->info.preferredSampleRate,
                              static_cast<std::uint16_t>(std::min<unsigned>(device->info.outputChannels, 2)), usable,
                              std::nullopt};
  }

  Result<std::unique_ptr<AudioStream>> build_stream(const std::string& name, const AudioStreamConfig& config,
                                                    AudioDataCallback data, AudioErrorCallback error) override {
    const RtAudio::Api api = current_api();
    auto device = find(name, api);
    if (!device) return std::move(device).error();
    std::unique_ptr<RtAudio> audio;
    try {
      audio = std::make_unique<RtAudio>(api);
    } catch (const std::exception& e) {
      return Error(e.what());
    }
    auto stream = std::make_unique<RtStream>(std::move(audio), std::move(data), std::move(error), config.channels);
    if (auto opened = stream->open(device->id, config.rate, config.buffer_frames); !opened) {
      return std::move(opened).error();
    }
    return std::unique_ptr<AudioStream>(std::move(stream));
  }

 private:
  static Result<std::vector<Device>> enumerate(RtAudio::Api api = current_api()) {
    if (api == RtAudio::LINUX_ALSA && !alsa_playback_nodes_exist()) return std::vector<Device>{};
    try {
      RtAudio audio(api);
      std::vector<Device> devices;
      const unsigned count = audio.getDeviceCount();
      for (unsigned i = 0; i < count; ++i) {
        RtAudio::DeviceInfo info;
        try {
          info = audio.getDeviceInfo(i);
        } catch (const std::exception&) {
          continue;  // unreadable: skipped
        }
        if (!info.probed || info.outputChannels == 0 || info.sampleRates.empty() || info.name.empty()) continue;
        devices.push_back({i, std::move(info)});
      }
      return devices;
    } catch (const std::exception& e) {
      return Error(e.what());
    }
  }

  static Result<Device> find(const std::string& name, RtAudio::Api api = current_api()) {
    auto devices = enumerate(api);
    if (!devices) return std::move(devices).error();
    for (auto& d : *devices) {
      if (d.info.name == name) return std::move(d);
    }
    return Error("device not available: " + name);
  }
};

}  // namespace

std::unique_ptr<AudioBackend> make_rtaudio_backend() {
  return std::make_unique<RtBackend>();
}

}  // namespace quiravo::platform
