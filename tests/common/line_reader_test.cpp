// Reading lines in blocks with a bound on a line's length: lines as a plain
// line reader gives them, however the input arrives, and a line past the
// bound skipped with its length, the input held never more than the bound
// and one block.
#include "common/line_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace quiravo {
namespace {

using Line = LineReader::Line;

// Hands out `text` at most `piece` bytes a read, as a pipe may.
LineReader::ReadBlock pieces_of(const std::string& text, std::size_t piece) {
  return [text, piece, at = std::size_t{0}](char* into, std::size_t most) mutable {
    const std::size_t n = std::min({piece, most, text.size() - at});
    std::memcpy(into, text.data() + at, n);
    at += n;
    return n;
  };
}

std::vector<Line> all_lines(LineReader& reader) {
  std::vector<Line> lines;
  while (auto line = reader.next()) lines.push_back(std::move(*line));
  return lines;
}

std::string shown(const std::vector<Line>& lines) {
  std::string text;
  for (const Line& l : lines) {
    text += l.too_long ? "<too long: " + std::to_string(l.length) + ">" : "[" + l.text + "]";
  }
  return text;
}

TEST(LineReader, LinesAsTheyArriveInAnyPieces) {
  constexpr std::size_t kBound = 10;
  const std::string ten(10, 'a');
  const struct {
    std::string input;
    std::string lines;
  } cases[] = {
      {"", ""},
      {"a", "[a]"},
      {"a\n", "[a]"},
      {"a\nb", "[a][b]"},
      {"\n\n", "[][]"},
      {"a\r\nb\n", "[a\r][b]"},
      {"{\"cmd\": 1}\n\n{}\n", "[{\"cmd\": 1}][][{}]"},
      {ten + "\n" + ten, "[" + ten + "][" + ten + "]"},
      {ten + "b\nc\n", "<too long: 11>[c]"},
      {"c\n" + ten + ten + ten + "\nd", "[c]<too long: 30>[d]"},
      {ten + ten + ten, "<too long: 30>"},
      {ten + "b", "<too long: 11>"},
      {ten + "b\n" + ten + "bb\n\n", "<too long: 11><too long: 12>[]"},
  };
  for (const auto& c : cases) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{11}, LineReader::kBlockBytes}) {
      LineReader reader(pieces_of(c.input, piece), kBound);
      EXPECT_EQ(shown(all_lines(reader)), c.lines) << "input " << c.input << ", pieces of " << piece;
      EXPECT_FALSE(reader.next()) << "the end stays the end";
    }
  }
}

TEST(LineReader, AStreamIsReadToItsEnd) {
  std::istringstream in("first\nsecond\n" + std::string(3 * LineReader::kBlockBytes, 'x') + "\nlast");
  LineReader reader(LineReader::from_stream(in), LineReader::kBlockBytes);
  EXPECT_EQ(shown(all_lines(reader)), "[first][second]<too long: " + std::to_string(3 * LineReader::kBlockBytes) +
                                          ">[last]");
}

// A line of many times the bound is never held: the reader keeps at most the
// bound and one block, and the line after it comes whole.
TEST(LineReader, HoldsAtMostTheBoundAndOneBlock) {
  constexpr std::size_t kBound = 100000;
  constexpr std::uint64_t kLong = 50 * kBound;
  const std::string after = "{\"cmd\": \"next\"}";
  std::uint64_t handed = 0;
  // The long line is made as it is read, so the test holds none of it either.
  auto read = [&](char* into, std::size_t most) -> std::size_t {
    const std::uint64_t total = kLong + 1 + after.size() + 1;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(most, total - handed));
    for (std::size_t i = 0; i < n; ++i, ++handed) {
      into[i] = handed < kLong ? '[' : handed == kLong ? '\n' : handed < total - 1 ? after[handed - kLong - 1] : '\n';
    }
    return n;
  };
  LineReader reader(read, kBound);
  const auto lines = all_lines(reader);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].too_long);
  EXPECT_EQ(lines[0].length, kLong);
  EXPECT_EQ(lines[0].text, "");
  EXPECT_FALSE(lines[1].too_long);
  EXPECT_EQ(lines[1].text, after);
  EXPECT_LE(reader.most_held(), kBound + LineReader::kBlockBytes);
  EXPECT_GT(reader.most_held(), kBound) << "the bound itself is reached";
}

TEST(LineReader, ADescriptorIsReadAsItsBytesArrive) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader reader(LineReader::from_descriptor(fds[0]), 100);
  // One line, the writer still open: the line comes without waiting for a
  // whole block or the end.
  ASSERT_EQ(::write(fds[1], "one\ntw", 6), 6);
  auto line = reader.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "one");
  ASSERT_EQ(::write(fds[1], "o\n", 2), 2);
  line = reader.next();
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "two");
  ::close(fds[1]);
  EXPECT_FALSE(reader.next());
  ::close(fds[0]);
}

}  // namespace
}  // namespace quiravo
