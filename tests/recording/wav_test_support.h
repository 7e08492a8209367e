// Readers of the recorder's WAV files and a channel filled by the test, shared
// by the recording tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "recording/recording.h"
#include "support/scratch.h"

namespace quiravo::recording::testing {

inline std::uint32_t u32_at(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(bytes.at(at + static_cast<std::size_t>(i)));
  return v;
}

inline std::uint16_t u16_at(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes.at(at)) |
                                    (static_cast<std::uint8_t>(bytes.at(at + 1)) << 8));
}

inline std::int32_t pcm24_at(const std::string& bytes, std::size_t at) {
  std::uint32_t u = static_cast<std::uint8_t>(bytes.at(at)) | (static_cast<std::uint8_t>(bytes.at(at + 1)) << 8) |
                    (static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes.at(at + 2))) << 16);
  if (u & 0x800000u) u |= 0xFF000000u;
  return static_cast<std::int32_t>(u);
}

struct WavFrames {
  std::vector<std::int32_t> left;
  std::vector<std::int32_t> right;
};

// The frames of a recorder file (the data after the 44-byte header).
inline WavFrames read_frames(const std::filesystem::path& path) {
  const std::string bytes = quiravo::testing::read_file(path);
  WavFrames out;
  for (std::size_t at = kWavHeaderBytes; at + kWavFrameBytes <= bytes.size(); at += kWavFrameBytes) {
    out.left.push_back(pcm24_at(bytes, at));
    out.right.push_back(pcm24_at(bytes, at + 3));
  }
  return out;
}

inline voice_manager::StemFrameMessage frame(float left, float right) {
  return {voice_manager::StemFrameMessage::Kind::Frame, left, right, 0};
}

inline voice_manager::StemFrameMessage dropped(std::uint32_t count) {
  return {voice_manager::StemFrameMessage::Kind::Dropped, 0.0f, 0.0f, count};
}

// Runs a writer over `messages`, queued before it starts, with no tap left:
// the writer sees the channel close once it has drained them.
inline Result<StemStats> write_messages(const std::filesystem::path& path,
                                        const std::vector<voice_manager::StemFrameMessage>& messages,
                                        std::uint32_t pending_at_end = 0, std::uint32_t cap = kWavFrameCap,
                                        std::uint32_t rate = 48000) {
  auto channel = std::make_shared<voice_manager::StemChannelState>(messages.size() + 1);
  for (const auto& m : messages) channel->ring.try_push(m);
  channel->pending_dropped.store(pending_at_end);
  return stem_wav_writer({channel, path, std::make_shared<std::atomic<bool>>(false), rate, cap});
}

}  // namespace quiravo::recording::testing
