// Placing a copy without replacing anything, when the copy fails: the answer
// names what stopped it, and nothing half-written is left behind.
#include "recording/file_moves.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>
#include <string>

#include "support/scratch.h"
#include "support/tiny_fs.h"

namespace quiravo::recording {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::write_file;

TEST(CopyNoReplace, AFailedCopySaysWhyAndLeavesNothing) {
  quiravo::testing::TempDir dir;
  quiravo::testing::TinyFs disk(64 * 1024);
  if (disk.path().empty()) GTEST_SKIP() << "no tmpfs could be mounted here";
  write_file(dir / "take.wav", std::string(256 * 1024, 'w'));
  const struct {
    const char* label;
    fs::path from;
    fs::path to;
    std::string error;
  } cases[] = {
      {"the file is gone", dir / "gone.wav", dir / "out" / "take.wav", "No such file or directory (os error 2)"},
      {"the disk fills", dir / "take.wav", disk.path() / "take.wav", "No space left on device (os error 28)"},
  };
  fs::create_directories(dir / "out");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const Result<void> copied = copy_no_replace(c.from, c.to);
    ASSERT_FALSE(copied.ok());
    EXPECT_EQ(copied.error().message, c.error);
    EXPECT_TRUE(fs::is_empty(c.to.parent_path())) << "no copy and no part of one";
  }
  EXPECT_EQ(read_file(dir / "take.wav"), std::string(256 * 1024, 'w'));
}

// A take's files are named after the take, so a name can reach the file
// system's limit of 255 bytes; the copy's own part-way name must still fit.
TEST(CopyNoReplace, NamesUpToTheFileSystemLimitAreCopied) {
  quiravo::testing::TempDir dir;
  write_file(dir / "take.wav", std::string(4096, 'w'));
  std::string three_byte;  // 249 bytes
  for (int i = 0; i < 83; ++i) three_byte += "\xe2\x99\xaa";  // a musical note, three bytes
  for (const std::string& name : {std::string(251, 't') + ".wav", three_byte + ".wav"}) {
    SCOPED_TRACE(name.size());
    fs::create_directories(dir / "out");
    const Result<void> copied = copy_no_replace(dir / "take.wav", dir / "out" / name);
    ASSERT_TRUE(copied.ok()) << copied.error().message;
    EXPECT_EQ(read_file(dir / "out" / name), std::string(4096, 'w'));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator()), 1) << "no part-way copy left";
    fs::remove_all(dir / "out");
  }
}

}  // namespace
}  // namespace quiravo::recording
