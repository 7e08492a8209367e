// Writing through symbolic links: the application's atomic writer and relprobe's
// own writer (two programs that share no code) meet one table of link shapes:
// the file a link leads to takes the new bytes, the link stays as it was, and no
// temporary file is left in either folder. relprobe writes only within the
// folder it works on: a link that leads out of it is left alone, and nothing
// changes anywhere. Both name their temporaries alike, so that a start of the
// application judges relprobe's as its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "atomic_write.h"
#include "folder_handle.h"
#include "common/atomic_file.h"
#include "support/names_made.h"
#include "support/scratch.h"

namespace quiravo {
namespace {

namespace fs = std::filesystem;
using testing::names_made_in;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct Writer {
  const char* name;
  std::function<bool(const fs::path&, std::string_view)> write;
  bool within_folder_only;
};

bool relprobe_write(const fs::path& path, std::string_view bytes) {
  auto folder = relprobe::FolderHandle::open(path.parent_path());
  return folder.ok() && relprobe::write_sidecar_file(folder->fd(), path.filename(), bytes).ok();
}

const Writer kWriters[] = {
    {"application", [](const fs::path& p, std::string_view b) { return write_file_atomic(p, b).ok(); }, false},
    {"relprobe", relprobe_write, true},
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct Shape {
  const char* what;
  // Builds the links under `lib` (the folder written in) and `shared` (another
  // folder); returns the path of the file the bytes should land in, or empty
  // when the write must fail.
  std::function<fs::path(const fs::path& lib, const fs::path& shared)> build;
};

const Shape kShapes[] = {
    {"plain file",
     [](const fs::path& lib, const fs::path&) {
       write_file(lib / "_order.txt", "old");
       return lib / "_order.txt";
     }},
    {"relative link beside its target",
     [](const fs::path& lib, const fs::path&) {
       write_file(lib / "real.txt", "old");
       ::chmod((lib / "real.txt").c_str(), 0640);
       fs::create_symlink("real.txt", lib / "_order.txt");
       return lib / "real.txt";
     }},
    {"absolute link into another folder",
     [](const fs::path& lib, const fs::path& shared) {
       write_file(shared / "order.txt", "old");
       fs::create_symlink(shared / "order.txt", lib / "_order.txt");
       return shared / "order.txt";
     }},
    {"chain of links",
     [](const fs::path& lib, const fs::path& shared) {
       write_file(shared / "order.txt", "old");
       fs::create_symlink("../shared/order.txt", lib / "hop.txt");
       fs::create_symlink("hop.txt", lib / "_order.txt");
       return shared / "order.txt";
     }},
    {"dangling link",
     [](const fs::path& lib, const fs::path& shared) {
       fs::create_symlink(shared / "new.txt", lib / "_order.txt");
       return shared / "new.txt";
     }},
    {"link loop",
     [](const fs::path& lib, const fs::path&) {
       fs::create_symlink("other.txt", lib / "_order.txt");
       fs::create_symlink("_order.txt", lib / "other.txt");
       return fs::path();
     }},
};

TEST(LinkWriting, BothWritersWriteThroughEveryShapeOfLink) {
  for (const Writer& writer : kWriters) {
    for (const Shape& shape : kShapes) {
      SCOPED_TRACE(std::string(writer.name) + ": " + shape.what);
      TempDir dir;
      const fs::path lib = dir / "lib", shared = dir / "shared";
      fs::create_directories(lib);
      fs::create_directories(shared);
      fs::path lands = shape.build(lib, shared);
      if (writer.within_folder_only && lands.parent_path() != lib) lands.clear();
      const bool was_link = fs::is_symlink(lib / "_order.txt");
      const fs::path link_text = was_link ? fs::read_symlink(lib / "_order.txt") : fs::path();
      struct stat before {};
      const bool existed = !lands.empty() && ::stat(lands.c_str(), &before) == 0;
      const auto lib_names = names_in(lib), shared_names = names_in(shared);

      const bool written = writer.write(lib / "_order.txt", "new\n");

      EXPECT_EQ(written, !lands.empty());
      EXPECT_EQ(fs::is_symlink(lib / "_order.txt"), was_link);
      if (was_link) {
        EXPECT_EQ(fs::read_symlink(lib / "_order.txt"), link_text);
      }
      if (!lands.empty()) {
        EXPECT_EQ(read_file(lands), "new\n");
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(lands)));
        struct stat after {};
        ASSERT_EQ(::stat(lands.c_str(), &after), 0);
        if (existed) {
          EXPECT_EQ(after.st_mode & 07777, before.st_mode & 07777);
        }
      }
      // Only a dangling link's target is new; nothing else appears anywhere.
      EXPECT_EQ(names_in(lib), lib_names);
      auto expected_shared = shared_names;
      if (!lands.empty() && !existed && lands.parent_path() == shared) expected_shared.push_back(lands.filename());
      std::sort(expected_shared.begin(), expected_shared.end());
      EXPECT_EQ(names_in(shared), expected_shared);
    }
  }
}

// Each writer's temporary carries the target's name, our id and our id space:
// a start that finds one left by a killed relprobe removes it at once, and
// leaves the recent ones of a relprobe in a container.
TEST(LinkWriting, BothWritersNameTheirTemporariesWithOurIdAndIdSpace) {
  ASSERT_EQ(process_id_space().size(), 16u) << "this system tells no id space";
  for (const Writer& writer : kWriters) {
    SCOPED_TRACE(writer.name);
    TempDir dir;
    const auto made = names_made_in(dir.path(), [&] { EXPECT_TRUE(writer.write(dir / "samples.json", "{}\n")); });
    ASSERT_EQ(made.size(), 1u) << "one temporary file";
    const auto name = read_temporary_file_name(made[0]);
    ASSERT_TRUE(name) << made[0];
    EXPECT_EQ(name->target_part, "samples.json");
    EXPECT_EQ(name->writer, ::getpid());
    EXPECT_EQ(name->space, process_id_space()) << made[0];
  }
}

}  // namespace
}  // namespace quiravo
