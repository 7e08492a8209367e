// Decoding one sample file to a single channel of 32-bit float frames at the
// file's own rate. libsndfile reads WAV, AIFF, FLAC and Ogg; MP3 goes through
// libmpg123 with gapless trimming off, so an MP3's encoder and decoder delay stay
// at the front, exactly as the application's own decoder keeps them. Safe to
// call from several threads at once (each call owns its decoder).
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "result.h"

namespace relprobe {

struct MonoSamples {
  std::vector<float> frames;  // (left + right) / 2 per frame, full scale 1.0
  std::uint32_t rate = 0;
};

// The file `name` of the folder open as `folder_fd` (AT_FDCWD: `name` is a path).
Result<MonoSamples> decode_to_mono(int folder_fd, const std::filesystem::path& name);

}  // namespace relprobe
