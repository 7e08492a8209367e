// ByteStream: a readable, seekable stream of bytes, the form in which the
// virtual file system hands out a loose file or an instrument-pack member.
// One user at a time; safe to move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "common/result.h"

namespace quiravo::file_access::vfs {

enum class SeekFrom { Start, Current, End };

class ByteStream {
 public:
  virtual ~ByteStream() = default;

  // Reads up to `len` bytes; 0 means the end of the stream.
  virtual Result<std::size_t> read(void* buffer, std::size_t len) = 0;

  // Moves to `offset` counted from `whence` and returns the new position.
  // A target before the start fails and leaves the position unchanged; a
  // target past the end is allowed and reads there return 0.
  virtual Result<std::uint64_t> seek(SeekFrom whence, std::int64_t offset) = 0;

  virtual std::uint64_t position() const = 0;

  // Total length of the stream in bytes.
  virtual Result<std::uint64_t> size() = 0;
};

// Where a seek lands: `offset` bytes from the start, from `position` or from
// `length` (read only for SeekFrom::End); none when that lies before the start
// or past the largest position.
inline std::optional<std::uint64_t> seek_target(SeekFrom whence, std::int64_t offset, std::uint64_t position,
                                                std::uint64_t length) {
  const std::uint64_t base = whence == SeekFrom::Start ? 0 : whence == SeekFrom::Current ? position : length;
  if (offset < 0) {
    const std::uint64_t back = static_cast<std::uint64_t>(-(offset + 1)) + 1;
    if (back > base) return std::nullopt;
    return base - back;
  }
  const auto forward = static_cast<std::uint64_t>(offset);
  if (forward > std::numeric_limits<std::uint64_t>::max() - base) return std::nullopt;
  return base + forward;
}

// An Error carrying the operating system's text for errno `err`.
Error os_error(int err);

}  // namespace quiravo::file_access::vfs
