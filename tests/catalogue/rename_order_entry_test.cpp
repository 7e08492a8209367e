// Carrying a renamed preset's order-file line over to its new name: which line
// changes and how, what stays byte for byte, and files that are left alone.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "catalogue/preset_order.h"
#include "support/scratch.h"

namespace quiravo::catalogue::preset_order {
namespace {

namespace fs = std::filesystem;
using quiravo::testing::read_file;
using quiravo::testing::TempDir;
using quiravo::testing::write_file;

TEST(RenameOrderEntry, RewritesOnlyTheFirstLineNamingThePreset) {
  struct Case {
    std::string before;
    std::string after;  // same as before: the file must keep its bytes
  };
  const Case cases[] = {
      {"b\n# note\nc.txt // note\n", "b\n# note\ne // note\n"},
      {"  c.TXT   //x//y\r\nc\r\n", "  e //x//y\nc\n"},
      {"a\r\nc", "a\ne"},
      {"c\n\n", "e\n\n"},
      {"# c\nc2\n", "# c\nc2\n"},
      {"cc // c\n", "cc // c\n"},
      {"\xff\nc\n", "\xff\nc\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    write_file(dir / "__order.txt", c.before);
    rename_order_entry(dir.path(), "c", "e");
    EXPECT_EQ(read_file(dir / "__order.txt"), c.after) << c.before;
  }
}

TEST(RenameOrderEntry, WithoutAnOrderFileNothingIsCreated) {
  TempDir dir;
  write_file(dir / "_order.txt", "c\n");  // the menu order file is not the preset one
  rename_order_entry(dir.path(), "c", "e");
  EXPECT_FALSE(fs::exists(dir / "__order.txt"));
  EXPECT_EQ(read_file(dir / "_order.txt"), "c\n");
}

}  // namespace
}  // namespace quiravo::catalogue::preset_order
