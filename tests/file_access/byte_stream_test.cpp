// Where a seek lands, the one rule of every byte stream (loose files, pack
// members, memory and buffered decoder sources).
#include "file_access/byte_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>

namespace quiravo::file_access::vfs {
namespace {

TEST(SeekTarget, EachOriginAndTheLimitsAtBothEnds) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  constexpr std::int64_t kMin64 = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax64 = std::numeric_limits<std::int64_t>::max();
  struct Case {
    SeekFrom whence;
    std::int64_t offset;
    std::uint64_t position;
    std::uint64_t length;
    std::optional<std::uint64_t> expected;
  } cases[] = {
      {SeekFrom::Start, 7, 3, 10, 7},
      {SeekFrom::Start, 0, 3, 10, 0},
      {SeekFrom::Start, -1, 3, 10, std::nullopt},
      {SeekFrom::Current, 2, 3, 10, 5},
      {SeekFrom::Current, -3, 3, 10, 0},
      {SeekFrom::Current, -4, 3, 10, std::nullopt},
      {SeekFrom::End, -3, 0, 10, 7},
      {SeekFrom::End, 10, 0, 10, 20},  // past the end is allowed
      {SeekFrom::End, -11, 0, 10, std::nullopt},
      {SeekFrom::Start, kMax64, 0, 0, static_cast<std::uint64_t>(kMax64)},
      {SeekFrom::Current, kMin64, kMax, 0, kMax - (std::uint64_t{1} << 63)},  // the most negative offset
      {SeekFrom::Current, kMin64, 5, 0, std::nullopt},
      {SeekFrom::Current, 1, kMax - 1, 0, kMax},
      {SeekFrom::Current, 2, kMax - 1, 0, std::nullopt},  // no wrap-around past the largest position
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seek_target(c.whence, c.offset, c.position, c.length), c.expected)
        << static_cast<int>(c.whence) << " " << c.offset << " from " << c.position << " of " << c.length;
  }
}

}  // namespace
}  // namespace quiravo::file_access::vfs
