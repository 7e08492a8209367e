// Whole-file reads from the real file system: bytes come back unchanged, and a
// missing file, a folder and a file below a regular file give their reasons.
#include "common/read_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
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

// A file picked by the user is read only when it is a regular file within
// the bound; a named pipe is refused without waiting for a writer.
TEST(ReadFile, APickedFileIsRegularAndBounded) {
  const fs::path dir = fs::temp_directory_path() / ("quiravo-read-regular-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const std::string bytes(100, 'x');
  std::ofstream(dir / "f.bin", std::ios::binary) << bytes;
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

  struct Row {
    fs::path path;
    std::uint64_t max;
    std::string error;  // empty: the bytes come back
  };
  const std::vector<Row> rows{
      {dir / "f.bin", 100, ""},
      {dir / "f.bin", 1000000, ""},
      {dir / "f.bin", 99, "File too large (os error 27): 100 bytes, at most 99"},
      {dir / "pipe", 1000, "not a regular file"},
      {"/dev/zero", 1000, "not a regular file"},
      {dir, 1000, "Is a directory (os error 21)"},
      {dir / "none", 1000, "No such file or directory (os error 2)"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path.string() + " " + std::to_string(row.max));
    auto read = read_regular_file(row.path, row.max);
    if (row.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<std::string>(read));
      EXPECT_EQ(std::get<std::string>(read), bytes);
    } else {
      ASSERT_TRUE(std::holds_alternative<FileReadError>(read));
      EXPECT_EQ(std::get<FileReadError>(read).text, row.error);
    }
  }
  fs::remove_all(dir);
}

// Whole-file reads serve the library's files too, where anyone may have left
// a named pipe or a link to a device: both are refused at once.
TEST(ReadFile, APipeOrADeviceIsRefusedWithoutWaiting) {
  const fs::path dir = fs::temp_directory_path() / ("quiravo-read-pipe-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_symlink("/dev/null", dir / "device");
  for (const char* name : {"pipe", "device"}) {
    SCOPED_TRACE(name);
    auto reading = std::async(std::launch::async, [&] { return read_file_bytes(dir / name); });
    if (reading.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      // Stuck on the pipe: a writer that closes at once lets the read end.
      std::ofstream(dir / name) << "";
      ADD_FAILURE() << "the read waited for a writer";
    }
    const auto read = reading.get();
    ASSERT_TRUE(std::holds_alternative<FileReadError>(read));
    EXPECT_EQ(std::get<FileReadError>(read).text, "not a regular file");
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace quiravo
