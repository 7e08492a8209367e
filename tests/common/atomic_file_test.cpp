// Atomic file replacement: contents and mode, no temporary left behind, and a
// failed write leaving the old file as it was; new files that never replace
// what stands under their name; names taken by leftovers passed over; how much
// of a name a temporary name carries.
#include "common/atomic_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/file_size_limit.h"

namespace quiravo {
namespace {

namespace fs = std::filesystem;

// Each test works in its own folder under the temp directory, named by process id and test name.
class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("quiravo-atomic-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier run left under the same name.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // Gives the owner all rights back first, because one test takes write permission away from the
    // folder and remove_all would fail in it.
    fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add);
    fs::remove_all(dir_);
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // File names in the folder, sorted so that comparisons do not depend on directory order.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  fs::path dir_;
};

TEST_F(AtomicFile, CreatesAndReplacesWithoutLeavingTemporaries) {
  fs::path target = dir_ / "instrument.json";
  ASSERT_TRUE(write_file_atomic(target, "first").ok());
  EXPECT_EQ(read(target), "first");
  // 1 MiB with a NUL inside checks that binary data is written whole and not cut at the NUL. The
  // empty write that follows must truncate.
  std::string big(1 << 20, 'x');
  big[12345] = '\0';
  ASSERT_TRUE(write_file_atomic(target, big).ok());
  EXPECT_EQ(read(target), big);
  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(read(target), "");
  // Only the target remains; no temporary file is left.
  EXPECT_EQ(entries(), std::vector<std::string>{"instrument.json"});
}

TEST_F(AtomicFile, KeepsTheModeOfAnExistingFile) {
  fs::path target = dir_ / "settings.json";
  std::ofstream(target) << "old";
  // Mode 0640, which the replacement must keep instead of taking a default.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_TRUE(write_file_atomic(target, "new").ok());
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST_F(AtomicFile, FailedRenameLeavesOldFileAndNoTemporary) {
  // The target is a non-empty folder, so the final rename fails after the bytes
  // were written to the temporary file.
  fs::path target = dir_ / "busy";
  fs::create_directories(target / "inside");
  auto r = write_file_atomic(target, "data");
  ASSERT_FALSE(r.ok());
  // The message names the replace step and the target, and it carries the OS error number.
  EXPECT_NE(r.error().message.find("replace " + target.string() + ": "), std::string::npos) << r.error().message;
  EXPECT_NE(r.error().message.find("(os error "), std::string::npos);
  EXPECT_TRUE(fs::is_directory(target / "inside"));
  EXPECT_EQ(entries(), std::vector<std::string>{"busy"});
}

TEST_F(AtomicFile, UnwritableFolderFailsAndKeepsOldContents) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  fs::path target = dir_ / "samples.json";
  std::ofstream(target) << "old contents";
  // Read and execute only, so no temporary file can be created in the folder.
  fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
  auto r = write_file_atomic(target, "new contents");
  fs::permissions(dir_, fs::perms::owner_all);
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("create temporary file for"), std::string::npos) << r.error().message;
  EXPECT_EQ(read(target), "old contents");
  EXPECT_EQ(entries(), std::vector<std::string>{"samples.json"});
}

TEST_F(AtomicFile, FailedWriteLeavesOldFileAndNoTemporary) {
  // A file size limit makes the data write fail part-way, as a full disk would.
  fs::path target = dir_ / "samples.json";
  std::ofstream(target) << "old contents";
  auto r = [&] {
    // The 1 KiB limit lasts only for this lambda, so the 4096-byte write fails with error 27 and
    // the later reads still work.
    testing::ScopedFileSizeLimit limit(1024);
    return write_file_atomic(target, std::string(4096, 'n'));
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("File too large (os error 27)"), std::string::npos) << r.error().message;
  EXPECT_EQ(read(target), "old contents");
  EXPECT_EQ(entries(), std::vector<std::string>{"samples.json"});
}

TEST_F(AtomicFile, MissingFolderFails) {
  auto r = write_file_atomic(dir_ / "missing" / "file.json", "x");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("No such file or directory (os error 2)"), std::string::npos) << r.error().message;
  // The missing folder is not created.
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(AtomicFile, NewFileTakesOnlyAFreeName) {
  const fs::path target = dir_ / "pluck 1.json";
  // The result holds true when the file was created under the free name.
  auto first = write_new_file_atomic(target, "factory");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_TRUE(*first);
  EXPECT_EQ(read(target), "factory");

  std::ofstream(target, std::ios::trunc) << "user";
  // The name is taken, so the answer is ok but false, and the user's contents stay.
  auto second = write_new_file_atomic(target, "factory again");
  ASSERT_TRUE(second.ok());
  EXPECT_FALSE(*second);
  EXPECT_EQ(read(target), "user");

  // A link that points nowhere still holds the name.
  fs::create_symlink(dir_ / "gone", dir_ / "link.json");
  auto linked = write_new_file_atomic(dir_ / "link.json", "x");
  ASSERT_TRUE(linked.ok());
  EXPECT_FALSE(*linked);
  // Nothing is created at the link's target through the link.
  EXPECT_FALSE(fs::exists(dir_ / "gone"));
  EXPECT_EQ(entries(), (std::vector<std::string>{"link.json", "pluck 1.json"}));
}

TEST_F(AtomicFile, FailedNewFileLeavesNothingUnderTheName) {
  auto r = [&] {
    testing::ScopedFileSizeLimit limit(1024);
    return write_new_file_atomic(dir_ / "pad 1.json", std::string(4096, 'n'));
  }();
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().message.find("File too large (os error 27)"), std::string::npos) << r.error().message;
  // A failed new file leaves neither a temporary nor a file under the name.
  EXPECT_TRUE(entries().empty());

  auto missing = write_new_file_atomic(dir_ / "missing" / "x.json", "x");
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().message.find("No such file or directory (os error 2)"), std::string::npos);
}

// A process of our id space that had our id before us (killed, then the id
// reused) may have left temporaries under the very names we would take next.
// Every kind of write takes a free name instead, and leaves theirs.
TEST_F(AtomicFile, LeftoverTemporariesUnderOurOwnIdDoNotBlockWrites) {
  const std::string own_id = std::to_string(::getpid());
  // The counter's next value, read off the name of a staged temporary file.
  unsigned next = 0;
  {
    // The staged file is gone once this batch goes out of scope, because the final check finds
    // none of ours.
    AtomicBatch peek;
    peek.add(dir_ / "peek.json", "x");
    const std::vector<std::string> staged = entries();
    ASSERT_EQ(staged.size(), 1u);
    const std::string prefix = ".peek.json.tmp-" + own_id + "-";
    ASSERT_TRUE(staged[0].starts_with(prefix)) << staged[0];
    // The number after the prefix is this process's counter, so the next write would use one more.
    next = static_cast<unsigned>(std::stoul(staged[0].substr(prefix.size()))) + 1;
  }
  // Takes 300 names for each of three targets, starting from the counter's next value.
  constexpr unsigned kLeftovers = 300;
  std::vector<std::string> leftovers;
  for (const char* target : {"instrument.json", "samples.json", "pad 2.json"}) {
    for (unsigned n = next; n < next + kLeftovers; ++n) {
      // Each is named the way the library names temporaries for this process and holds half a JSON
      // document.
      leftovers.push_back(temporary_file_name(target, ::getpid(), n, process_id_space()));
      std::ofstream(dir_ / leftovers.back()) << "{\"half\": ";
    }
  }

  for (int save = 0; save < 3; ++save) {
    const std::string text = "{\"save\": " + std::to_string(save) + "}\n";
    const auto written = write_file_atomic(dir_ / "instrument.json", text);
    ASSERT_TRUE(written.ok()) << save << ": " << written.error().message;
    EXPECT_EQ(read(dir_ / "instrument.json"), text);
  }
  // The batch stages every file, flushes them, replaces each target by its index and then
  // finishes.
  AtomicBatch batch;
  const std::size_t one = batch.add(dir_ / "instrument.json", "{\"batch\": 1}\n");
  const std::size_t two = batch.add(dir_ / "samples.json", "{}\n");
  batch.flush();
  for (const std::size_t index : {one, two}) {
    const auto replaced = batch.replace(index);
    ASSERT_TRUE(replaced.ok()) << replaced.error().message;
  }
  batch.finish();
  EXPECT_EQ(read(dir_ / "instrument.json"), "{\"batch\": 1}\n");
  EXPECT_EQ(read(dir_ / "samples.json"), "{}\n");
  const auto created = write_new_file_atomic(dir_ / "pad 2.json", "{}\n");
  ASSERT_TRUE(created.ok()) << created.error().message;
  EXPECT_TRUE(*created);

  // Nothing of ours is left, and nothing of theirs went.
  std::vector<std::string> expected = leftovers;
  expected.insert(expected.end(), {"instrument.json", "pad 2.json", "samples.json"});
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(entries(), expected);
  // Each leftover still holds its half document.
  for (const std::string& leftover : leftovers) EXPECT_EQ(read(dir_ / leftover), "{\"half\": ") << leftover;
}

// The part is cut to at most 32 bytes and ends before any UTF-8 character that would cross byte
// 32. "a" plus ten three-byte characters is 31 bytes, because the eleventh would end at byte 34;
// "ab" plus seven four-byte characters is 30. Bytes that are not UTF-8 are cut plainly at 32.
TEST(TemporaryNamePart, AtMost32BytesAndNoCharacterCutInHalf) {
  const std::string sound = "\xE9\x9F\xB3";        // three bytes
  const std::string guitar = "\xF0\x9F\x8E\xB8";  // four bytes
  // Repeats text n times.
  const auto times = [](const std::string& text, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += text;
    return out;
  };
  // Each case gives a name and the part of it that a temporary name carries.
  const struct {
    const char* label;
    std::string name;
    std::string part;
  } cases[] = {
      {"short", "instrument.json", "instrument.json"},
      {"exactly 32 bytes", std::string(32, 'a'), std::string(32, 'a')},
      {"33 bytes", std::string(33, 'a'), std::string(32, 'a')},
      {"255 bytes", std::string(255, 'a'), std::string(32, 'a')},
      {"a character ends at byte 32", "aa" + times(sound, 10) + "z", "aa" + times(sound, 10)},
      {"a character starts at byte 32", std::string(32, 'a') + sound, std::string(32, 'a')},
      {"two-byte character across it", std::string(31, 'a') + "\xC3\xA9z", std::string(31, 'a')},
      {"three-byte character across it", "a" + times(sound, 80), "a" + times(sound, 10)},
      {"four-byte character across it", "ab" + times(guitar, 60), "ab" + times(guitar, 7)},
      {"four-byte character from byte 29", std::string(29, 'a') + guitar + "z", std::string(29, 'a')},
      {"not UTF-8", std::string(40, '\x80'), std::string(32, '\x80')},
  };
  for (const auto& c : cases) EXPECT_EQ(temporary_name_part(c.name), c.part) << c.label;
}

}  // namespace
}  // namespace quiravo
