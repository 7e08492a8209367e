// Test doubles of the shell: a scripted desktop shell that records what the
// application asked of it, and a page that records the events it received.
#pragma once

#include "ipc/event_emitter.h"
#include "platform/desktop_shell.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace quiravo::testing {

class FakeShell final : public platform::DesktopShell {
 public:
  bool has_main_window = true;
  std::atomic<int> shows{0};
  std::atomic<int> hides{0};
  std::vector<std::pair<std::string, std::string>> emitted;
  std::mutex mutex;

  int run(int, char**) override { return 0; }
  void invoke_on_main(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(event, std::move(payload));
  }
  bool show_and_focus(std::string_view label) override {
    if (!has_main_window || label != "main") return false;
    std::lock_guard lock(mutex);
    if (shows++ == 0) first_show = std::chrono::steady_clock::now();
    return true;
  }
  // When the window was first shown; read once `shows` is above 0.
  std::chrono::steady_clock::time_point first_show_time() {
    std::lock_guard lock(mutex);
    return first_show;
  }
  bool set_background(std::string_view label, platform::Rgba colour) override {
    background = colour;
    return has_main_window && label == "main";
  }
  bool window_visible(std::string_view) override { return shows > 0; }
  void hide_application() override { ++hides; }
  void quit(int) override {}

  platform::Rgba background;

 private:
  std::chrono::steady_clock::time_point first_show;
};

// The page's side of an EventEmitter: every event delivered, in order.
struct Recorder : ipc::EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  void deliver(std::string_view event, std::string payload) override { events.emplace_back(event, payload); }
};

}  // namespace quiravo::testing
