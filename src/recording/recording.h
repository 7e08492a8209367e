// The stem WAV writer: one thread per recorded stem drains that stem's frame
// channel into a 24-bit stereo PCM file with a fixed 44-byte header whose two
// size fields are written when the file is closed, and the repair of such a
// file whose size fields were never written (a crash, a kill, a failed writer).
//
// Threads: stem_wav_writer runs on its writer thread; repair_wav_header on any
// thread but the render thread (it does file I/O).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/result.h"
#include "voice_manager/stem_tap.h"

namespace quiravo::recording {

// The most frames a file may hold: the largest whole number of 6-byte frames
// whose RIFF size (data + 36) still fits 32 bits.
inline constexpr std::uint32_t kWavFrameCap = 715'827'876;
inline constexpr std::size_t kWavHeaderBytes = 44;
inline constexpr std::size_t kWavFrameBytes = 6;
// A frame is audible once one of its samples is above this level.
inline constexpr float kAudibleLevel = 0.001f;

// The header of a file at `rate` as written when it opens: both size fields 0.
std::array<std::uint8_t, kWavHeaderBytes> wav_header(std::uint32_t rate);

// One sample as the file stores it: clamped to -1..1, scaled by 8,388,607 and
// rounded half away from zero; NaN gives 0.
std::int32_t sample_to_pcm24(float sample) noexcept;

struct StemStats {
  bool audible = false;
  std::uint32_t last_audible_frame = 0;
  float peak = 0.0f;
  std::uint32_t frames = 0;
  bool limit_reached = false;
};

// What a writer thread is handed. The channel's receiving end is made inside
// the writer, so the taps see it gone as soon as the writer ends.
struct StemWriterInputs {
  std::shared_ptr<voice_manager::StemChannelState> channel;
  std::filesystem::path path;
  std::shared_ptr<std::atomic<bool>> stop;
  std::uint32_t rate = 48000;
  std::uint32_t frame_cap = kWavFrameCap;
};

// Writes the stem's file until its channel closes or the stop flag is set;
// once the flag is seen it writes at most the channel's capacity of what is
// queued, then ends. Frames reported dropped, and those still pending at the
// end, become silence so the file keeps its timing. Errors read as the
// system's error text. Writer thread.
Result<StemStats> stem_wav_writer(StemWriterInputs inputs);

// Cuts a trailing partial frame and writes both size fields to match the
// file's length (at most the cap of frames). Returns the frames. Files of 43
// bytes or less fail with "no WAV header to repair". Any thread but the render
// thread.
Result<std::uint32_t> repair_wav_header(const std::filesystem::path& path,
                                        std::uint32_t frame_cap = kWavFrameCap);

// Writes both size fields for `frames` into the open file `fd`.
Result<void> write_wav_sizes(int fd, std::uint32_t frames);

// Retries a truncate interrupted by a signal; the system's error text on failure.
Result<void> truncate_file(int fd, std::uint64_t length);

}  // namespace quiravo::recording
