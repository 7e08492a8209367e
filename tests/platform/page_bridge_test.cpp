// The page's permissions: exactly the ten shell commands it uses, and the
// opener limited to web and mail links.
#include "platform/page_bridge.h"

#include <gtest/gtest.h>

namespace quiravo::platform::page_bridge {
namespace {

TEST(PageBridge, GrantsExactlyTheShellCommandsThePageUses) {
  EXPECT_EQ(std::size(kGrantedShellCommands), 10u);
  for (const char* granted :
       {"plugin:window|start_dragging", "plugin:window|close", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:process|restart", "plugin:opener|open", "plugin:app|version"})
    EXPECT_TRUE(is_granted_shell_command(granted)) << granted;
  for (const char* refused :
       {"plugin:window|show", "plugin:window|set_focus", "plugin:window|hide", "plugin:webview|create_webview",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:process|exit", "plugin:window|close ",
        "plugin:Window|close", "plugin:menu|new", "plugin:path|resolve"})
    EXPECT_FALSE(is_granted_shell_command(refused)) << refused;
}

TEST(PageBridge, OpenerTakesOnlyWebAndMailLinks) {
  EXPECT_TRUE(opener_may_open("https://example.invalid/guide"));
  EXPECT_TRUE(opener_may_open("HTTP://example.invalid/"));
  EXPECT_TRUE(opener_may_open("mailto:someone@example.invalid"));
  EXPECT_FALSE(opener_may_open("file:///etc/passwd"));
  EXPECT_FALSE(opener_may_open("javascript:alert(1)"));
  EXPECT_FALSE(opener_may_open("/usr/bin/xterm"));
  EXPECT_FALSE(opener_may_open("https://example.invalid/\nx"));
  EXPECT_FALSE(opener_may_open(""));
}

TEST(PageBridge, ScriptsNameTheirChannelAndWorld) {
  EXPECT_NE(std::string_view(kIsolatedWorldScript).find("messageHandlers.quiravo"), std::string_view::npos);
  EXPECT_EQ(std::string_view(kMainWorldScript).find("messageHandlers"), std::string_view::npos)
      << "the page's own world must never reach the channel directly";
}

}  // namespace
}  // namespace quiravo::platform::page_bridge
