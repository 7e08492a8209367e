// The page's permissions: exactly the ten shell commands it uses, and the
// opener limited to web and mail links. The injected interface's updater,
// run in node against a stand-in document: the handle a check answers, and
// the install's progress messages reaching the page's callback before the
// call settles.
#include "platform/page_bridge.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "common/child_process.h"
#include "support/scratch.h"

namespace quiravo::platform::page_bridge {
namespace {

// Checks both the count and every name, so adding a grant without a test fails here.
TEST(PageBridge, GrantsExactlyTheShellCommandsThePageUses) {
  EXPECT_EQ(std::size(kGrantedShellCommands), 10u);
  for (const char* granted :
       {"plugin:window|start_dragging", "plugin:window|close", "plugin:event|listen", "plugin:event|unlisten",
        "plugin:event|emit", "plugin:updater|check", "plugin:updater|download_and_install",
        "plugin:process|restart", "plugin:opener|open", "plugin:app|version"})
    EXPECT_TRUE(is_granted_shell_command(granted)) << granted;
  // The refused names include near-misses, one with a trailing space and one with a capital
  // letter, so a match must be exact and case-sensitive.
  for (const char* refused :
       {"plugin:window|show", "plugin:window|set_focus", "plugin:window|hide", "plugin:webview|create_webview",
        "plugin:shell|execute", "plugin:shell|spawn", "plugin:process|exit", "plugin:window|close ",
        "plugin:Window|close", "plugin:menu|new", "plugin:path|resolve"})
    EXPECT_FALSE(is_granted_shell_command(refused)) << refused;
}

TEST(PageBridge, OpenerTakesOnlyWebAndMailLinks) {
  EXPECT_TRUE(opener_may_open("https://example.invalid/guide"));
  // The scheme check ignores case, while a bare path, an embedded newline or an empty string is
  // refused.
  EXPECT_TRUE(opener_may_open("HTTP://example.invalid/"));
  EXPECT_TRUE(opener_may_open("mailto:someone@example.invalid"));
  EXPECT_FALSE(opener_may_open("file:///etc/passwd"));
  EXPECT_FALSE(opener_may_open("javascript:alert(1)"));
  EXPECT_FALSE(opener_may_open("/usr/bin/xterm"));
  EXPECT_FALSE(opener_may_open("https://example.invalid/\nx"));
  EXPECT_FALSE(opener_may_open(""));
}

TEST(PageBridge, ScriptsNameTheirChannelAndWorld) {
  // Both checks are plain substring searches over the script text.
  EXPECT_NE(std::string_view(kIsolatedWorldScript).find("messageHandlers.quiravo"), std::string_view::npos);
  EXPECT_EQ(std::string_view(kMainWorldScript).find("messageHandlers"), std::string_view::npos)
      << "the page's own world must never reach the channel directly";
}

// Runs the main-world script in a node context whose document records the
// calls the page posts; the shell's side is played by the harness.
constexpr std::string_view kHarness = R"JS(
const vm = require('vm');
const fs = require('fs');
const attributes = new Map();
const sent = [];
const document = {
  documentElement: {
    setAttribute: (k, v) => attributes.set(k, v),
    getAttribute: (k) => attributes.get(k),
    removeAttribute: (k) => attributes.delete(k),
  },
  dispatchEvent: () => sent.push(JSON.parse(attributes.get('data-quiravo-ipc'))),
};
const window = {};
vm.runInContext(fs.readFileSync(process.argv[2], 'utf8'),
                vm.createContext({ window, document, Event: class { constructor(type) { this.type = type; } }, console }));
const api = window.__QUIRAVO__;
const channel = (call, message) => api._channel(call.args.channel, JSON.stringify(message));
(async () => {
  const out = {};
  const checking = api.updater.check();
  api._settle(sent[0].id, true, JSON.stringify({ rid: 7, version: '1.0.0', currentVersion: '0.999.20', date: null, body: 'notes' }));
  const handle = await checking;
  out.check = sent[0].cmd;
  out.version = handle.version;
  const events = [];
  const installing = handle.downloadAndInstall((e) => events.push(e));
  const install = sent[1];
  channel(install, { event: 'Started', data: { contentLength: 20 } });
  channel(install, { event: 'Progress', data: { chunkLength: 20 } });
  channel(install, { event: 'Finished' });
  api._settle(install.id, true, 'null');
  out.installed = await installing;
  channel(install, { event: 'Progress', data: { chunkLength: 99 } });  // after the call: nobody listens
  out.install = { cmd: install.cmd, args: install.args };
  out.events = events;

  const none = api.updater.check();
  api._settle(sent[2].id, true, 'null');
  out.noUpdate = await none;

  const failing = api.updater.downloadAndInstall(() => { out.lateEvent = true; });
  const retry = sent[3];
  api._settle(retry.id, false, 'signature verification failed: the package does not match its signature');
  out.failure = await failing.then(() => 'resolved', (e) => e);
  channel(retry, { event: 'Finished' });
  out.retryArgs = retry.args;
  console.log(JSON.stringify(out));
})();
)JS";

TEST(PageBridge, UpdaterHandleAndProgressReachThePage) {
  testing::TempDir dir;
  testing::write_file(dir / "bridge.js", kMainWorldScript);
  testing::write_file(dir / "harness.js", kHarness);
  // Node gets the harness as its script and the bridge file as process.argv[2]; the harness prints
  // one JSON object on stdout, which is parsed below.
  auto run = run_child_process(QUIRAVO_NODE, {(dir / "harness.js").string(), (dir / "bridge.js").string()});
  ASSERT_TRUE(run) << run.error().message;
  ASSERT_TRUE(run->success()) << run->err;
  const auto out = nlohmann::json::parse(run->out);
  EXPECT_EQ(out["check"], "plugin:updater|check");
  EXPECT_EQ(out["version"], "1.0.0");
  EXPECT_EQ(out["install"]["cmd"], "plugin:updater|download_and_install");
  // The install call carries the rid that came back in the settled check, here 7.
  EXPECT_EQ(out["install"]["args"]["rid"], 7) << "the handle installs itself";
  // Settling the install with 'null' resolves the page's promise to null.
  EXPECT_TRUE(out["installed"].is_null());
  // Only the three events sent on the install's channel before it settled reach the callback; the
  // later Progress of 99 must not be seen.
  EXPECT_EQ(out["events"], nlohmann::json::parse(R"([{"event":"Started","data":{"contentLength":20}},
      {"event":"Progress","data":{"chunkLength":20}},{"event":"Finished"}])"))
      << "in order, and nothing after the call settled";
  // A check settled with 'null' resolves to null, with no handle.
  EXPECT_TRUE(out["noUpdate"].is_null());
  // Calling downloadAndInstall on api.updater directly, without a handle, sends args that carry no
  // rid of their own.
  EXPECT_FALSE(out["retryArgs"].contains("rid")) << "without a handle: the last check's";
  // A call settled as failed rejects, and the rejection value is exactly the message text the
  // shell sent.
  EXPECT_EQ(out["failure"], "signature verification failed: the package does not match its signature");
  // The Finished event sent on the failed call's channel after it settled must not reach its
  // callback, so lateEvent stays unset.
  EXPECT_FALSE(out.contains("lateEvent")) << "a settled call's channel is closed";
}

}  // namespace
}  // namespace quiravo::platform::page_bridge
