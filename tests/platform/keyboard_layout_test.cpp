// Whether the keyboard layout types "§" on the ISO key: without an X display
// the question has no answer (the command then answers false).
#include "platform/keyboard_layout.h"

#include <gtest/gtest.h>

#include "support/scratch.h"

namespace quiravo::platform {
namespace {

TEST(KeyboardLayout, WithoutADisplayThereIsNoAnswer) {
  quiravo::testing::ScopedEnv no_display("DISPLAY", nullptr);
  EXPECT_EQ(iso_key_types_section_sign(), std::nullopt);
}

}  // namespace
}  // namespace quiravo::platform
