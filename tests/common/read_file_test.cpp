// Whole-file reads from the real file system: bytes come back unchanged, and a
// missing file, a folder and a file below a regular file give their reasons.
#include "common/read_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace quiravo {
namespace {

namespace fs = std::filesystem;

TEST(ReadFile, ReturnsBytesOrTheSystemsReason) {
  const fs::path dir = fs::temp_directory_path() / ("quiravo-read-file-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bytes("a\0b\xFF\r\n", 6);
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;

  EXPECT_EQ(read_file(dir / "f.bin").value(), bytes);

  auto missing = read_file_bytes(dir / "none");
  ASSERT_TRUE(std::holds_alternative<FileReadError>(missing));
  EXPECT_TRUE(std::get<FileReadError>(missing).not_found());
  EXPECT_EQ(std::get<FileReadError>(missing).text, "No such file or directory (os error 2)");
  auto below_file = read_file_bytes(dir / "f.bin" / "x");
  ASSERT_TRUE(std::holds_alternative<FileReadError>(below_file));
  EXPECT_TRUE(std::get<FileReadError>(below_file).not_found());

  auto folder = read_file(dir);
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quiravo
