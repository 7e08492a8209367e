// Window test program for replies across a reload: the desktop shell alone,
// serving a page whose first document leaves a call unanswered and reloads;
// the second document makes its own first call (the same call id, since ids
// start again in every document) and asks for both calls to be answered from
// another thread, the old one first. The page notes what its call settled
// with; window_test.sh (mode "reload") reads the notes and the shell's log.
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "platform/desktop_shell.h"
#include "probe_support.h"

namespace {

using quiravo::platform::PageAsset;
using quiravo::testing::asset_of;
using quiravo::testing::note;

const char* const kIndex = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>reload probe</title>
<script type="module" src="/probe.js"></script></head><body>reload probe</body></html>
)HTML";

// The first document's "hold" is its call 1; so is the second document's.
const char* const kScript = R"JS(const q = window.__QUIRAVO__;
const note = (text) => q.invoke('note', { text });
async function first() {
  sessionStorage.setItem('reload-probe', 'reloaded');
  q.invoke('hold', { document: 'first' });
  await note('the first document reloads');
  location.reload();
}
async function second() {
  const held = q.invoke('hold', { document: 'second' });
  await q.invoke('release', {});
  await note('the second document call 1 answered ' + (await held));
  await q.window.close();
}
(sessionStorage.getItem('reload-probe') ? second : first)().catch((e) => note('failed ' + e));
)JS";

struct HeldCall {
  std::string document;
  std::function<void(bool, std::string)> reply;
};

}  // namespace

int main(int argc, char** argv) {
  quiravo::testing::StdoutLogger logger;
  quiravo::log::set_logger(&logger);
  quiravo::log::set_max_level(quiravo::log::Level::Info);

  std::vector<HeldCall> held;        // main thread
  std::vector<std::thread> answerers;  // main thread; joined before the end

  quiravo::platform::ShellConfig config;
  config.application_id = "com.quiravo.window-reload-probe";
  config.product_name = "reload probe";
  config.version = "0";
  config.scheme = "quiravo";
  config.content_security_policy = "default-src 'self'";
  quiravo::platform::WindowDefinition window;
  window.label = "main";
  window.path = "index.html";
  window.title = "reload probe";
  window.width = 480;
  window.height = 320;
  config.windows = {window};
  config.assets = [](std::string_view path) -> std::optional<PageAsset> {
    if (path == "/index.html") return asset_of(kIndex, "text/html");
    if (path == "/probe.js") return asset_of(kScript, "text/javascript");
    return std::nullopt;
  };
  config.on_command = [&](quiravo::platform::PageCall call) {
    const nlohmann::json args = nlohmann::json::parse(call.args_json, nullptr, false);
    const auto text = [&](const char* key) {
      return args.is_object() && args.contains(key) && args[key].is_string() ? args[key].get<std::string>()
                                                                              : std::string();
    };
    if (call.command == "note") {
      note(text("text"));
      call.reply(true, "null");
    } else if (call.command == "hold") {
      note("held a call from the " + text("document") + " document");
      held.push_back({text("document"), std::move(call.reply)});
    } else if (call.command == "release") {
      // A task's answers come from a worker thread, in the order the calls came.
      answerers.emplace_back([calls = std::exchange(held, {}), reply = std::move(call.reply)] {
        for (const HeldCall& c : calls) c.reply(true, nlohmann::json(c.document).dump());
        reply(true, "null");
      });
    } else {
      call.reply(false, "Command " + call.command + " not found");
    }
  };

  auto shell = quiravo::platform::make_desktop_shell(std::move(config));
  const int code = shell->run(argc, argv);
  for (std::thread& t : answerers) t.join();
  quiravo::log::set_logger(nullptr);
  return code;
}
