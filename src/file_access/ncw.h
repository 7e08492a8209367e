// Reader of loose, unencrypted NCW sample files (Native Instruments' block
// compressed sample format): a 120-byte header, a table of block offsets, and
// blocks of one 512-frame group per channel, each group delta coded, plain coded
// or constant. Files inside Native Instruments' encrypted containers are refused.
//
// Threads: any; no shared state.
#pragma once

#include "common/result.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace quiravo::file_access::ncw {

struct NcwAudio {
  std::vector<float> left;
  std::vector<float> right;  // empty for a one-channel file
  std::uint32_t sample_rate = 0;
};

constexpr std::size_t kHeaderSize = 120;
constexpr std::uint32_t kMaxFrames = 16000000;
constexpr std::size_t kGroupFrames = 512;
constexpr std::uint32_t kGroupMagic = 0x3E9A0C16;
constexpr std::uint64_t kFileMagicA = 0x01A89ED630010000ull;
constexpr std::uint64_t kFileMagicB = 0x01A89ED631010000ull;

// Reads the file from the file system (not through packs) and decodes it.
// Errors: "Failed to read NCW file: <path>" or "Failed to decode NCW file: <path>",
// each with the underlying error as its cause.
Result<NcwAudio> read_ncw_file(const std::filesystem::path& path);

// The decoding step over a whole file's bytes; errors carry the bare message.
Result<NcwAudio> decode_ncw(std::span<const std::uint8_t> bytes);

// Unpacks up to 512 values of `width` bits, least significant bit first.
// Widths 1 to 63 give sign-extended values; width 0 gives 512 zeros. Wider fields
// (the group header allows up to 32768 bits) give the low 64 bits of each field,
// so every width consumes exactly its bytes and yields defined values.
std::vector<std::int64_t> unpack_ncw_block(std::span<const std::uint8_t> bytes, unsigned width);

}  // namespace quiravo::file_access::ncw
