// Test doubles of the shell: a scripted desktop shell that records what the
// application asked of it, and a page that records the events it received.
#pragma once

#include "ipc/event_emitter.h"
#include "platform/desktop_shell.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace quiravo::testing {

// One window, "main". Tests set the window's answers (minimised, occluded)
// and the outcome of destroying and building it; the shell counts the rest.
class FakeShell final : public platform::DesktopShell {
 public:
  std::atomic<bool> has_main_window{true};
  std::atomic<bool> visible{false};
  std::atomic<bool> minimised{false};
  std::atomic<bool> occluded{false};
  std::atomic<int> shows{0};
  std::atomic<int> hides{0};
  std::atomic<int> destroys{0};
  std::atomic<int> builds{0};
  // Destroying fails with this text; or "succeeds" and leaves the window there.
  std::optional<std::string> destroy_error;
  bool destroy_keeps_window = false;
  // Building fails with this text.
  std::optional<std::string> build_error;
  std::vector<std::pair<std::string, std::string>> emitted;
  std::vector<int> quit_codes;
  std::mutex mutex;

  // Ends the "run" as the real shell does: the resource table is cleared.
  int run(int, char**) override {
    clear_resources();
    return 0;
  }
  void invoke_on_main(std::function<void()> fn) override { fn(); }
  void emit(std::string_view event, std::string payload) override {
    std::lock_guard lock(mutex);
    emitted.emplace_back(event, std::move(payload));
  }
  bool show_and_focus(std::string_view label) override {
    if (!has_main_window || label != "main") return false;
    std::lock_guard lock(mutex);
    if (shows++ == 0) first_show = std::chrono::steady_clock::now();
    visible = true;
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
  bool window_visible(std::string_view label) override { return has_window(label) && visible; }
  bool has_window(std::string_view label) override { return has_main_window && label == "main"; }
  std::optional<bool> window_minimised(std::string_view label) override {
    if (!has_window(label)) return std::nullopt;
    return minimised.load();
  }
  bool window_occluded(std::string_view label, std::chrono::milliseconds) override {
    return has_window(label) && occluded;
  }
  std::optional<std::string> destroy_window(std::string_view label) override {
    if (!has_window(label)) return "no window labelled " + std::string(label);
    if (destroy_error) return destroy_error;
    ++destroys;
    if (!destroy_keeps_window) {
      has_main_window = false;
      visible = false;
    }
    return std::nullopt;
  }
  std::optional<std::string> build_first_window() override {
    if (build_error) return build_error;
    if (has_main_window) return std::string("a window labelled main still exists");
    ++builds;
    has_main_window = true;
    visible = false;
    minimised = false;
    return std::nullopt;
  }
  void hide_application() override { ++hides; }
  void quit(int code) override {
    std::lock_guard lock(mutex);
    quit_codes.push_back(code);
  }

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
