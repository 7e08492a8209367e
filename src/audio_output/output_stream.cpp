#include "audio_output/output_stream.h"

#include <algorithm>

#include "common/log.h"
#include "common/saturating.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::audio_output {

namespace {

constexpr std::string_view kOutputStreamTarget = "quiravo::audio_engine";
constexpr std::string_view kDevicesTarget = "quiravo::commands::devices";
constexpr std::uint32_t kPreferredRates[] = {48000, 44100, 96000, 88200, 192000, 176400};

struct Chosen {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
};

std::optional<std::uint16_t> covering_channels(const std::vector<platform::AudioConfigRange>& ranges,
                                               std::uint32_t rate) {
  for (const auto& r : ranges) {
    if (r.min_rate <= rate && rate <= r.max_rate) return r.channels;
  }
  return std::nullopt;
}

Chosen choose_rate(const std::vector<platform::AudioConfigRange>& ranges,
                   const Result<platform::AudioCurrentConfig>& current) {
  const bool readable = current.ok() && current->usable_format;
  if (readable && current->rate >= 44100 && current->rate <= 192000 && covering_channels(ranges, current->rate)) {
    log::info(kOutputStreamTarget, "Following the device's current rate: {} Hz", current->rate);
    return {current->rate, current->channels};
  }
  Chosen chosen{ranges.front().max_rate, ranges.front().channels};
  for (std::uint32_t rate : kPreferredRates) {
    if (auto channels = covering_channels(ranges, rate)) {
      chosen = {rate, *channels};
      break;
    }
  }
  if (readable) {
    log::warn(kOutputStreamTarget, "Device default {} Hz unusable; fell back to {} Hz", current->rate, chosen.rate);
  } else {
    log::warn(kOutputStreamTarget, "Device reported no default config; fell back to {} Hz", chosen.rate);
  }
  return chosen;
}

void apply_rate(const OpenHandles& handles, std::uint32_t rate) {
  if (handles.apply_rate) {
    handles.apply_rate(rate);
  } else {
    voice_manager::set_output_sample_rate(*handles.voices, rate);
  }
}

// The rate the voice engine renders for now.
std::uint32_t engine_rate(const OpenHandles& handles) {
  if (!handles.voices) return 0;
  return saturating_round<std::uint32_t>(handles.voices->read()->sample_rate);
}

std::mutex g_backend_mutex;
std::shared_ptr<platform::AudioBackend> g_backend;

}  // namespace

void install_audio_backend(std::shared_ptr<platform::AudioBackend> backend) {
  std::lock_guard lock(g_backend_mutex);
  g_backend = std::move(backend);
}

std::shared_ptr<platform::AudioBackend> installed_audio_backend() {
  std::lock_guard lock(g_backend_mutex);
  return g_backend;
}

void SupervisorSignal::raise() noexcept {
  // Only a raise that finds no signal pending wakes the waiter.
  if (!pending_.exchange(true, std::memory_order_acq_rel)) wake_.post();
}

bool SupervisorSignal::wait_for(std::chrono::milliseconds timeout) noexcept {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (take()) return true;
    const auto left = deadline - std::chrono::steady_clock::now();
    // A wake-up left behind by a signal that take() consumed is passed over.
    if (left <= std::chrono::steady_clock::duration::zero() || !wake_.wait_for(left)) return take();
  }
}

std::uint32_t buffer_frames_for(std::uint32_t preference, std::uint32_t rate) noexcept {
  const std::uint32_t factor = rate >= 176400 ? 4 : rate >= 88200 ? 2 : 1;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{preference} * factor, 4096));
}

std::vector<std::string> list_output_device_names(platform::AudioBackend& backend) {
  auto names = backend.output_device_names();
  if (!names) {
    log::warn(kDevicesTarget, "Could not enumerate output devices: {}", names.error().full_text());
    return {};
  }
  return std::move(names).value();
}

Result<OpenedOutput> open_output_stream(platform::AudioBackend& backend, const OpenHandles& handles) {
  const std::optional<std::string> preference = output_device_preference.get();
  const std::vector<std::string> names = list_output_device_names(backend);
  std::optional<std::string> chosen_name;
  if (preference && std::find(names.begin(), names.end(), *preference) != names.end()) chosen_name = preference;

  std::optional<std::string> device;
  bool using_saved = false;
  if (chosen_name) {
    // Looked up again: it may have gone in the meantime.
    const std::vector<std::string> fresh = list_output_device_names(backend);
    if (std::find(fresh.begin(), fresh.end(), *chosen_name) != fresh.end()) {
      device = chosen_name;
      using_saved = true;
    } else {
      device = backend.default_output_device();
      if (!device) return Error("No output device available");
    }
  } else {
    if (preference) {
      log::warn(kOutputStreamTarget, "Saved output device '{}' not found; using system default", *preference);
    }
    device = backend.default_output_device();
    if (!device) return Error("No default output device available");
  }
  log::info(kOutputStreamTarget, "Using audio device: {}", *device);

  auto ranges = backend.config_ranges(*device);
  if (!ranges) return std::move(ranges).error();
  if (ranges->empty()) return Error("No supported audio configurations found");
  const auto current = backend.current_config(*device);
  const Chosen chosen = choose_rate(*ranges, current);
  // Layers can report dozens of channels for a device; the host writes two.
  const std::uint16_t channels = std::clamp<std::uint16_t>(chosen.channels, 1, 2);
  const std::uint32_t frames = buffer_frames_for(buffer_size_preference.load(std::memory_order_relaxed), chosen.rate);
  log::info(kOutputStreamTarget, "Audio config: {} Hz, {} channels, buffer size: {} samples", chosen.rate, channels, frames);
  log::info(kOutputStreamTarget, "Expected buffer latency: {:.2f}ms",
            static_cast<float>(frames) / static_cast<float>(chosen.rate) * 1000.0f);

  {
    fx::chain::FxRetired replaced;
    {
      auto host = handles.fx.lock();
      auto retimed = retime_fx_host(*host, static_cast<float>(chosen.rate));
      if (retimed) {
        replaced = std::move(retimed).value();
      } else {
        log::warn(kOutputStreamTarget, "{}", retimed.error().full_text());
      }
    }
  }  // what the re-time replaced is dropped here, unlocked

  // See below: at a new rate every voice ends before the stream starts.
  const bool new_rate = engine_rate(handles) != chosen.rate;
  auto state = std::make_shared<CallbackState>(handles.voices, handles.fx, handles.taps, chosen.rate, frames);
  platform::AudioDataCallback data = [state](std::span<float> samples, std::size_t ch) {
    audio_data_callback(samples, ch, *state);
  };
  std::shared_ptr<SupervisorSignal> signal = handles.signal;
  platform::AudioErrorCallback error = [signal](const std::string& text) {
    log::error(kOutputStreamTarget, "Audio stream error: {}", text);
    if (signal) signal->raise();
  };
  auto stream = backend.build_stream(*device, platform::AudioStreamConfig{channels, chosen.rate, frames},
                                     std::move(data), std::move(error));
  if (!stream) return std::move(stream).error();
  (*stream)->set_notice_callback([signal](const std::string& text) {
    log::info(kOutputStreamTarget, "{}", text);
    if (signal) signal->raise();
  });
  // At a new rate the engine is re-timed before the stream asks for its first
  // block: a block rendered for the previous rate would sound off pitch (the
  // previous stream has stopped, so the rebuild silences nothing that still
  // plays). The voices that were playing end at once: still set up for the
  // previous rate they would sound off pitch, and a fade kept silent would
  // still feed the synth chains' delay and reverb, whose echo would come out
  // after it. At the rate the engine runs at already every block is in tune,
  // so the stream starts first and the new sound state follows without a
  // fade: a held chord then pauses only while the stream opens.
  if (new_rate) {
    apply_rate(handles, chosen.rate);
    if (handles.voices) handles.voices->write()->end_all_voices();
  }
  if (auto started = (*stream)->start(); !started) return std::move(started).error();
  if (!new_rate) apply_rate(handles, chosen.rate);
  OpenedOutput opened;
  opened.buffer_frames = (*stream)->buffer_frames();
  opened.stream = std::move(stream).value();
  opened.sample_rate = chosen.rate;
  opened.device_name = using_saved ? chosen_name : std::nullopt;
  opened.channels = channels;
  return opened;
}

}  // namespace quiravo::audio_output
