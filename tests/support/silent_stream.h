// A stream that plays silence and counts its blocks: the output tests that
// look at the stream itself (its thread, its buffering) rather than its sound.
#pragma once

#include <algorithm>
#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "common/result.h"
#include "platform/audio_backend.h"

namespace quiravo::testing {

struct SilentStream {
  std::unique_ptr<platform::AudioStream> stream;
  std::shared_ptr<std::atomic<int>> blocks = std::make_shared<std::atomic<int>>(0);
};

// Builds and starts a silent stream on `device`; an error when either fails.
inline Result<SilentStream> start_silent_stream(platform::AudioBackend& backend, const std::string& device,
                                                const platform::AudioStreamConfig& config) {
  SilentStream silent;
  auto stream = backend.build_stream(
      device, config,
      [blocks = silent.blocks](std::span<float> samples, std::size_t) {
        std::fill(samples.begin(), samples.end(), 0.0f);
        blocks->fetch_add(1);
      },
      [](const std::string&) {});
  if (!stream.ok()) return stream.error();
  if (auto started = (*stream)->start(); !started.ok()) return started.error();
  silent.stream = std::move(*stream);
  return silent;
}

}  // namespace quiravo::testing
