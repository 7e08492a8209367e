// Reading an input line by line, in blocks, with a bound on a line's length:
// a longer line is skipped to its line feed and reported with its length,
// never held whole, so the memory a reader takes is the bound and one block
// whatever arrives. Used where the core reads calls one per line (the
// headless driver's standard input, a render script). One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace quiravo {

class LineReader {
 public:
  // Reads up to `most` bytes into `into` and answers how many; 0 once the
  // input has ended. It may answer fewer (what a pipe holds just then), so a
  // line is handed on as soon as it has arrived, not when a block is full.
  using ReadBlock = std::function<std::size_t(char* into, std::size_t most)>;
  static constexpr std::size_t kBlockBytes = 64 * 1024;

  LineReader(ReadBlock read, std::size_t max_line_bytes);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  struct Line {
    std::string text;          // without its line feed; empty when too long
    std::uint64_t length = 0;  // the line's bytes, without its line feed
    bool too_long = false;     // longer than the bound: its text was skipped
  };
  // The next line; none once the input has ended. A last line without a line
  // feed is a line too.
  std::optional<Line> next();

  // The most bytes of input held at once so far: at most the bound and one block.
  std::size_t most_held() const { return most_held_; }

  // Blocks of a stream, as much as `in.read` gives (for a stream that is not
  // interactive: it waits for a whole block).
  static ReadBlock from_stream(std::istream& in);
  // Blocks of a file descriptor, as the system hands them over (a pipe's
  // contents as they arrive); a read error ends the input.
  static ReadBlock from_descriptor(int fd);

 private:
  bool fill();
  Line take_line(std::size_t end);

  ReadBlock read_;
  std::size_t max_line_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;  // made on the first read: a reader that reads nothing holds nothing
  std::size_t begin_ = 0;           // the unread bytes are [begin_, end_)
  std::size_t end_ = 0;
  std::size_t scanned_ = 0;         // bytes from begin_ known to hold no line feed
  std::uint64_t skipped_ = 0;       // bytes of a too-long line dropped so far
  bool skipping_ = false;
  bool ended_ = false;
  std::size_t most_held_ = 0;
};

}  // namespace quiravo
