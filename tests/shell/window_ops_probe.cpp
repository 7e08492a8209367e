// Window test program for the shell's window questions and its exit path: the
// desktop shell alone with a main window and a larger cover window. A driver
// thread shows the main window and asks whether it is visible, minimised and
// occluded, covers it with the other window, destroys and rebuilds it from the
// first window definition while the exit request of the now windowless
// application is refused, and ends the run with a coded exit request; a
// resource added to the shell reports when the shell drops it. window_test.sh
// (mode "windows") reads the notes.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/log.h"
#include "platform/desktop_shell.h"
#include "probe_support.h"

namespace {

using namespace std::chrono_literals;
using quiravo::platform::DesktopShell;
using quiravo::platform::PageAsset;
using quiravo::platform::RunEvent;
using quiravo::platform::RunEventKind;
using quiravo::platform::WindowDefinition;
using quiravo::testing::asset_of;
using quiravo::testing::note;

const char* const kIndex = R"HTML(<!doctype html>
<html lang="en"><head><meta charset="UTF-8" /><title>window probe</title></head>
<body style="background:#353">window probe</body></html>
)HTML";

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

std::string yes_no(bool value) { return value ? "true" : "false"; }
std::string text_of(const std::optional<std::string>& error) { return error ? "error: " + *error : "ok"; }

void drive(DesktopShell& shell, std::atomic<bool>& rebuilding) {
  if (!wait_until([&] { return shell.has_window("main") && shell.has_window("cover"); }, 30s)) {
    note("the windows never came");
    shell.quit(2);
    return;
  }
  note("hidden main visible " + yes_no(shell.window_visible("main")));
  shell.show_and_focus("main");
  wait_until([&] { return shell.window_visible("main"); }, 10s);
  std::this_thread::sleep_for(500ms);  // the server maps the window and reports its visibility
  const std::optional<bool> minimised = shell.window_minimised("main");
  note("main shown: visible " + yes_no(shell.window_visible("main")) + ", minimised " +
       (minimised ? yes_no(*minimised) : "unknown") + ", occluded " + yes_no(shell.window_occluded("main", 1000ms)));
  note("no such window: minimised " + std::string(shell.window_minimised("nope") ? "known" : "unknown") +
       ", occluded " + yes_no(shell.window_occluded("nope", 1000ms)));

  shell.show_and_focus("cover");
  if (wait_until([&] { return shell.window_occluded("main", 1000ms); }, 10s)) note("main covered: occluded true");
  shell.destroy_window("cover");
  wait_until([&] { return !shell.has_window("cover"); }, 10s);
  if (wait_until([&] { return !shell.window_occluded("main", 1000ms); }, 10s)) note("main uncovered: occluded false");

  rebuilding = true;
  note("destroy main: " + text_of(shell.destroy_window("main")));
  if (wait_until([&] { return !shell.has_window("main"); }, 10s)) note("main gone");
  std::this_thread::sleep_for(300ms);  // the refused exit request would have ended the run by now
  note("build: " + text_of(shell.build_first_window()));
  rebuilding = false;
  note("rebuilt main: exists " + yes_no(shell.has_window("main")) + ", visible " + yes_no(shell.window_visible("main")));
  note("build again: " + text_of(shell.build_first_window()));
  note("destroy a window that is not there: " + text_of(shell.destroy_window("nope")));
  shell.show_and_focus("main");
  wait_until([&] { return shell.window_visible("main"); }, 10s);
  note("rebuilt main shown: visible " + yes_no(shell.window_visible("main")));

  shell.add_resource(std::shared_ptr<void>(nullptr, [](void*) { note("resource dropped"); }));
  shell.quit(3);
}

}  // namespace

int main(int argc, char** argv) {
  quiravo::testing::StdoutLogger logger;
  quiravo::log::set_logger(&logger);
  quiravo::log::set_max_level(quiravo::log::Level::Info);

  quiravo::platform::ShellConfig config;
  config.application_id = "com.quiravo.window-ops-probe";
  config.product_name = "window probe";
  config.version = "0";
  config.scheme = "quiravo";
  config.content_security_policy = "default-src 'self'";
  WindowDefinition main_window;
  main_window.label = "main";
  main_window.path = "index.html";
  main_window.title = "window probe";
  main_window.width = 320;
  main_window.height = 240;
  main_window.visible = false;
  WindowDefinition cover = main_window;
  cover.label = "cover";
  cover.title = "cover";
  cover.width = 900;
  cover.height = 700;
  cover.decorations = false;
  config.windows = {main_window, cover};
  config.assets = [](std::string_view path) -> std::optional<PageAsset> {
    if (path == "/index.html") return asset_of(kIndex, "text/html");
    return std::nullopt;
  };
  config.on_command = [](quiravo::platform::PageCall call) { call.reply(false, "no commands here"); };

  std::atomic<bool> rebuilding{false};
  std::thread driver;
  DesktopShell* shell_ptr = nullptr;
  config.on_run_event = [&rebuilding](RunEvent& event) {
    if (event.kind == RunEventKind::Exit) note("exit");
    if (event.kind != RunEventKind::ExitRequested) return;
    event.prevent_exit = !event.exit_code && rebuilding;
    note("exit requested " + (event.exit_code ? "with code " + std::to_string(*event.exit_code) : "without a code") +
         (event.prevent_exit ? ": prevented" : ": let through"));
  };
  config.setup = [&] { driver = std::thread([&] { drive(*shell_ptr, rebuilding); }); };

  auto shell = quiravo::platform::make_desktop_shell(std::move(config));
  shell_ptr = shell.get();
  const int code = shell->run(argc, argv);
  if (driver.joinable()) driver.join();
  note("run ended with " + std::to_string(code));
  quiravo::log::set_logger(nullptr);
  return code == 3 ? 0 : 1;
}
