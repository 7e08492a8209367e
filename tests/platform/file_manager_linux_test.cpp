// The Linux file manager layer: xdg-open is started with the path as its one
// argument, no shell in between; reveal falls back to the file's folder when
// no session bus answers; a missing xdg-open is reported with the system's text.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "platform/file_manager.h"
#include "support/pack_writer.h"
#include "support/eventually.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;

// The program starts detached: wait (boundedly) for its record to appear.
std::string wait_for_record(const fs::path& file) {
  quiravo::testing::eventually([&] { return fs::exists(file); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return read_file(file);
}

TEST(FileManagerLinux, XdgOpenGetsThePathAsOneArgument) {
  TempDir dir;
  write_file(dir / "bin" / "xdg-open",
             "#!/bin/sh\nprintf '%s|' \"$#\" \"$@\" > '" + (dir / "record").string() + ".tmp'\n"
             "/bin/mv '" + (dir / "record").string() + ".tmp' '" + (dir / "record").string() + "'\n");
  fs::permissions(dir / "bin" / "xdg-open", fs::perms::owner_all);
  ScopedEnv path("PATH", (dir / "bin").string());
  auto files = platform::make_file_manager();

  const fs::path odd = dir / "a folder; $(touch pwned) `x`";
  fs::create_directories(odd);
  ASSERT_TRUE(files->open(odd));
  EXPECT_EQ(wait_for_record(dir / "record"), "1|" + odd.string() + "|");
  EXPECT_FALSE(fs::exists(dir / "pwned"));

  // Without a session bus the file's folder is opened instead.
  fs::remove(dir / "record");
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir / "no-bus").string());
  write_file(odd / "060_a.wav", "x");
  ASSERT_TRUE(files->reveal(odd / "060_a.wav"));
  EXPECT_EQ(wait_for_record(dir / "record"), "1|" + odd.string() + "|");
}

TEST(FileManagerLinux, MissingOpenerIsAnError) {
  TempDir dir;
  fs::create_directories(dir / "empty");
  ScopedEnv path("PATH", (dir / "empty").string());
  auto opened = platform::make_file_manager()->open(dir.path());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace quiravo::testing
