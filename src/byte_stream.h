// ByteStream: a readable, seekable stream of bytes, the form in which the
// virtual file system hands out a loose file or an instrument-pack member.
// One user at a time; safe to move between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace quiravo::vfs {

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

// An Error carrying the operating system's text for errno `err`.
Error os_error(int err);

}  // namespace quiravo::vfs
