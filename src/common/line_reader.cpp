/*
 * Splits a byte source into lines inside one buffer of the bound plus one block, made on the first
 * fill. next searches the unread bytes for a line feed and hands each finished line to take_line,
 * calling fill when it needs more. fill moves the unread tail to the front and reads one block. A
 * line past the bound is dropped while its bytes are counted.
 */
#include "common/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <istream>

namespace quiravo {

LineReader::LineReader(ReadBlock read, std::size_t max_line_bytes)
    : read_(std::move(read)), max_line_(max_line_bytes), capacity_(max_line_bytes + kBlockBytes) {}

LineReader::~LineReader() = default;

LineReader::Line LineReader::take_line(std::size_t end) {
  Line line;
  line.length = skipped_ + (end - begin_);
  line.too_long = skipping_ || line.length > max_line_;
  if (!line.too_long) line.text.assign(buffer_.get() + begin_, end - begin_);
  skipped_ = 0;
  skipping_ = false;
  scanned_ = 0;
  return line;
}

std::optional<LineReader::Line> LineReader::next() {
  for (;;) {
    if (buffer_ != nullptr) {
      const char* from = buffer_.get() + begin_ + scanned_;
      // The search starts past scanned_, so bytes searched on an earlier pass are not searched
      // again.
      if (const void* feed = std::memchr(from, '\n', end_ - begin_ - scanned_)) {
        const std::size_t at = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.get());
        Line line = take_line(at);
        begin_ = at + 1;
        return line;
      }
      scanned_ = end_ - begin_;
      // Past the bound the line cannot be used: its bytes are only counted.
      if (skipping_ || scanned_ > max_line_) {
        skipping_ = true;
        skipped_ += scanned_;
        begin_ = end_;
        scanned_ = 0;
      }
    }
    if (ended_ || !fill()) {
      ended_ = true;
      // At the end, leftover bytes without a line feed, or a skipped tail, make one last line;
      // nothing left means no line.
      if (buffer_ == nullptr || (begin_ == end_ && !skipping_)) return std::nullopt;
      Line line = take_line(end_);
      begin_ = end_;
      return line;
    }
  }
}

bool LineReader::fill() {
  if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(capacity_);
  // The unread part of a line moves to the front; it is at most the bound.
  if (begin_ != 0) {
    std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Skipping keeps the unread part within the bound, so room here is always a whole block.
  const std::size_t room = std::min(kBlockBytes, capacity_ - end_);
  const std::size_t got = read_(buffer_.get() + end_, room);
  if (got == 0) return false;
  end_ += std::min(got, room);
  most_held_ = std::max(most_held_, end_);
  return true;
}

LineReader::ReadBlock LineReader::from_stream(std::istream& in) {
  return [&in](char* into, std::size_t most) -> std::size_t {
    in.read(into, static_cast<std::streamsize>(most));
    return static_cast<std::size_t>(in.gcount());
  };
}

LineReader::ReadBlock LineReader::from_descriptor(int fd) {
  return [fd](char* into, std::size_t most) -> std::size_t {
    for (;;) {
      const ssize_t got = ::read(fd, into, most);
      if (got >= 0) return static_cast<std::size_t>(got);
      // EINTR retries; any other error answers 0, which next takes as the end of input.
      if (errno != EINTR) return 0;
    }
  };
}

}  // namespace quiravo
