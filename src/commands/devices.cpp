// Output device, buffer size and sample-rate commands. The preferences are
// plain process-wide values: setting one changes nothing at once; the next
// open of the output stream reads them.
#include <algorithm>
#include <string>

#include "audio_output/output_stream.h"
#include "command_table.h"
#include "common/log.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::commands {

namespace {

constexpr std::string_view kDevicesTarget = "quiravo::commands::devices";

}  // namespace

// Answers the rate the engine is running at now, read from the voice manager's shared atomic, not
// a stored preference.
Result<std::uint32_t> handle_get_audio_sample_rate(ipc::CommandContext&) {
  return voice_manager::engine_sample_rate.load(std::memory_order_relaxed);
}

Result<std::vector<std::string>> handle_list_output_devices(ipc::CommandContext&) {
  auto backend = audio_output::installed_audio_backend();
  // With no audio backend installed, the page gets an empty list rather than an error.
  if (!backend) return std::vector<std::string>{};
  return audio_output::list_output_device_names(*backend);
}

Result<std::optional<std::string>> handle_get_output_device(ipc::CommandContext&) {
  return audio_output::output_device_preference.get();
}

Result<void> handle_set_output_device(ipc::CommandContext&, std::optional<std::string> name) {
  // An empty name is treated as no preference, so "" and None are stored, logged and read back the
  // same way.
  if (name && name->empty()) name.reset();
  audio_output::output_device_preference.set(name);
  // The log shows Some("name") for a chosen device and None otherwise.
  log::info(kDevicesTarget, "Output device preference noted: {}", name ? "Some(\"" + *name + "\")" : std::string("None"));
  return {};
}

Result<std::uint32_t> handle_get_buffer_size(ipc::CommandContext&) {
  return audio_output::buffer_size_preference.load(std::memory_order_relaxed);
}

Result<std::uint32_t> handle_set_buffer_size(ipc::CommandContext&, std::uint32_t buffer_size) {
  const auto& allowed = audio_output::kAllowedBufferSizes;
  // A size absent from kAllowedBufferSizes returns the error before anything is stored, so the
  // previous preference stays.
  if (std::find(std::begin(allowed), std::end(allowed), buffer_size) == std::end(allowed)) {
    return Error("Invalid buffer size: " + std::to_string(buffer_size) +
                 ". Must be one of [32, 64, 128, 256, 512, 1024]");
  }
  audio_output::buffer_size_preference.store(buffer_size, std::memory_order_relaxed);
  log::info(kDevicesTarget, "Buffer size preference noted: {} (restart required for audio device)", buffer_size);
  // Echoes the accepted size back so the caller can confirm what was stored.
  return buffer_size;
}

}  // namespace quiravo::commands
