// AudioBackend: the audio output stream layer. It lists the output devices
// with their supported configuration ranges, names the system default, reads a
// device's current configuration, and builds a stream for a device from a
// channel count, a rate and a fixed buffer size, with a data callback of
// interleaved 32-bit float samples and an error callback. Dropping a stream
// stops it; once the destructor returns no callback of it runs any more.
//
// Implementations: libpulse's asynchronous API while a PulseAudio server
// answers, else RtAudio (ALSA), a null output that pulls blocks at real-time pace on a thread of its
// own (so the whole engine runs without a device), and a scripted fake whose
// devices and failures a test writes and whose blocks the test pulls. A fourth
// puts a device layer in front of the null output: the null output stands in
// while the device layer has no default device, and its stream reports the
// first device that appears, so the supervisor reopens on it.
//
// Threads: the listing and building operations on any one thread at a time
// (the audio supervisor's); the data callback on the stream's render thread;
// the error callback on the render thread or another thread of the layer.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace quiravo::platform {

struct AudioConfigRange {
  std::uint32_t min_rate = 0;
  std::uint32_t max_rate = 0;
  std::uint16_t channels = 0;
};

struct AudioCurrentConfig {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  // 32-bit float or 16-bit integer; any other format makes the configuration unusable.
  bool usable_format = true;
  // Frames; none when the layer cannot tell (the stream then keeps what it got).
  std::optional<std::pair<std::uint32_t, std::uint32_t>> buffer_range = std::nullopt;
};

struct AudioStreamConfig {
  std::uint16_t channels = 2;
  std::uint32_t rate = 48000;
  std::uint32_t buffer_frames = 256;
};

// The sound server's request a layer is answering while it calls the data
// callback: when the layer took it, when it took the one before, and how many
// frames it asks for. Layers whose server asks for data (PulseAudio) set it on
// the render thread before they render; on other layers it stays unset
// (`taken` at the clock's epoch). Render thread only; diagnostics read it to
// tell a late request of the server's from a late wake-up of ours.
struct AudioRequest {
  std::chrono::steady_clock::time_point taken{};
  std::chrono::steady_clock::time_point previous{};
  std::uint32_t frames = 0;
};
inline thread_local AudioRequest current_audio_request;

// Interleaved samples, the stream's channel count. Render thread; must not block.
using AudioDataCallback = std::function<void(std::span<float> samples, std::size_t channels)>;
// The error's text. Must not block.
using AudioErrorCallback = std::function<void(const std::string& error)>;
// Good news that calls for a reopen all the same (a device has become
// available): the text says what. Must not block.
using AudioNoticeCallback = std::function<void(const std::string& notice)>;

class AudioStream {
 public:
  virtual ~AudioStream() = default;
  // Before start(): where the stream reports a reason to reopen that is no
  // error. A stream without such news ignores it.
  virtual void set_notice_callback(AudioNoticeCallback) {}
  virtual Result<void> start() = 0;
  // The buffer size the stream actually runs with.
  virtual std::uint32_t buffer_frames() const = 0;
};

class AudioBackend {
 public:
  virtual ~AudioBackend() = default;
  // Output devices in enumeration order, as name and ranges; a device whose
  // name or ranges cannot be read is skipped. An error when enumeration fails.
  virtual Result<std::vector<std::string>> output_device_names() = 0;
  // The system default output device's name; none when there is no default.
  virtual std::optional<std::string> default_output_device() = 0;
  virtual Result<std::vector<AudioConfigRange>> config_ranges(const std::string& device) = 0;
  virtual Result<AudioCurrentConfig> current_config(const std::string& device) = 0;
  virtual Result<std::unique_ptr<AudioStream>> build_stream(const std::string& device, const AudioStreamConfig& config,
                                                            AudioDataCallback data, AudioErrorCallback error) = 0;
};

// The null output: one device, 48000 Hz stereo, whose stream calls the data
// callback from a thread of its own at real-time pace on absolute deadlines,
// skipping ahead when it falls behind. Named apart from PulseAudio's null sink
// ("Null Output"), so the log and the device list tell the two apart.
inline constexpr const char* kNullOutputName = "Quiravo Null Output";
std::unique_ptr<AudioBackend> make_null_audio_backend();

// `devices` while it names a default output device, else the null output.
// A null stream asks `devices` for a default every `poll` on a thread of its
// own and, once there is one, says once "Output device '{name}' is available;
// leaving the null output" through its notice callback (its error callback
// when it was given none).
std::unique_ptr<AudioBackend> make_device_or_null_backend(std::shared_ptr<AudioBackend> devices,
                                                          std::chrono::milliseconds poll = std::chrono::seconds(1));

// Whether a PulseAudio server (PipeWire's among them) answers on the socket
// PULSE_SERVER names ("unix:" addresses), else on $XDG_RUNTIME_DIR/pulse/native.
bool pulse_server_answers();

}  // namespace quiravo::platform
