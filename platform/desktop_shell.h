// The desktop shell with its web view, as the application sees it: windows by
// label, the page served from the application's own scheme, calls from the page,
// events to the page, the application menu, the run loop and its run events.
// The GTK/WebKitGTK implementation is behind make_desktop_shell(); nothing here
// includes a toolkit header.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/folder_chooser.h"

namespace quiravo::platform {

class Updater;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

struct WindowDefinition {
  std::string label;
  std::string path;  // page path on the application scheme, e.g. "index.html"
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;
  bool visible = true;
  bool decorations = true;
  bool resizable = true;
  Rgba background;
};

enum class PredefinedItem : std::uint8_t {
  Separator = 0, Hide = 1, HideOthers = 2, ShowAll = 3, Quit = 4,
  Undo = 5, Redo = 6, Cut = 7, Copy = 8, Paste = 9, SelectAll = 10,
};

struct MenuEntry {
  enum class Kind { Custom, Predefined };
  Kind kind = Kind::Custom;
  std::string label;  // empty for a predefined item: the shell's own label
  std::string id;     // custom items
  PredefinedItem predefined = PredefinedItem::Separator;
};

struct Submenu {
  std::string title;
  std::vector<MenuEntry> entries;
};

struct PageAsset {
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

// A call of an application command from the page. reply may be called from any
// thread, once; the shell hands the answer to the page on its main thread.
struct PageCall {
  std::string command;
  std::string args_json;
  std::function<void(bool ok, std::string text)> reply;
};

enum class RunEventKind { ExitRequested, Exit, FilesOpened };

struct RunEvent {
  RunEventKind kind = RunEventKind::Exit;
  std::vector<std::string> uris;  // FilesOpened: file URIs as the system gave them
  // ExitRequested: the code of quit(); none when the last window has closed
  // or the user chose Quit.
  std::optional<int> exit_code;
  bool prevent_exit = false;      // ExitRequested: set to keep running
};

struct ShellConfig {
  std::string application_id;
  std::string product_name;
  std::string version;
  std::string scheme;  // the application's own URI scheme, e.g. "quiravo"
  std::string content_security_policy;
  std::vector<WindowDefinition> windows;
  std::vector<Submenu> menu;
  // Where the web view keeps the page's stored data (local storage, caches).
  // Empty: WebKit's own choice, which it derives from the program's name.
  std::filesystem::path web_data_folder;
  // Page asset drawn as the windows' icon ("/gfx/favicon.svg"); empty: none.
  std::string icon_asset;
  // Main thread. Path as requested ("/index.html"); nothing for an unknown path.
  std::function<std::optional<PageAsset>(std::string_view path)> assets;
  // Main thread, every callback below.
  std::function<void(PageCall call)> on_command;
  std::function<void(std::string_view event, std::string_view payload_json)> on_page_event;
  std::function<void(std::string_view item_id)> on_menu;
  std::function<void()> setup;  // once, before the first event is handled
  // Once, when this process is known to be the application's only running
  // copy, before any window exists. A second launch hands its files over to
  // the first copy and never gets this call.
  std::function<void()> on_first_instance;
  std::function<void(RunEvent& event)> on_run_event;
  // Answers the page's updater calls; none: every check answers "no update".
  std::shared_ptr<Updater> updater;
};

class DesktopShell {
 public:
  virtual ~DesktopShell() = default;

  // Main thread. Registers the single instance (on_first_instance), builds the
  // windows and menu, runs setup, then the event loop;
  // when the loop ends (after the Exit run event) clears the resource table;
  // answers the exit code.
  virtual int run(int argc, char** argv) = 0;

  // Any thread: run fn on the main thread.
  virtual void invoke_on_main(std::function<void()> fn) = 0;
  // Any thread: deliver an event to every listener of that name in the page.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Any thread. False when no window has that label. The request itself is
  // carried out on the main thread.
  virtual bool show_and_focus(std::string_view label) = 0;
  virtual bool set_background(std::string_view label, Rgba colour) = 0;
  // Any thread; answered by the main thread (below). False without such a window.
  virtual bool window_visible(std::string_view label) = 0;
  // Any thread: whether a window with that label exists (it may be hidden).
  virtual bool has_window(std::string_view label) = 0;

  // Questions about a window that the main thread answers, so a busy main
  // thread delays them rather than answering from stale state. Any thread;
  // on the main thread they answer at once.
  // Minimised (iconified); none when no window has that label.
  virtual std::optional<bool> window_minimised(std::string_view label) = 0;
  // Covered by other windows, as far as the display server says (X11
  // visibility events); "not occluded" where it says nothing, when no window
  // has that label, and when the main thread gives no answer within `limit`.
  virtual bool window_occluded(std::string_view label, std::chrono::milliseconds limit) = 0;

  // Any thread. Destroys the window (its web view and page go with it); the
  // error text when no window has that label. The window is gone once
  // has_window says so: the destruction is carried out on the main thread.
  virtual std::optional<std::string> destroy_window(std::string_view label) = 0;
  // Any thread (not the main thread while it is blocked). Builds a window from
  // the configuration's first window definition, as the start did, and waits
  // for it; the error text when there is no definition or a window with its
  // label still exists.
  virtual std::optional<std::string> build_first_window() = 0;

  // Any thread.
  virtual void hide_application() = 0;
  // Asks to end the run with this code: run() delivers ExitRequested with the
  // code to on_run_event, and the loop ends unless the handler prevents it.
  virtual void quit(int exit_code) = 0;
  // After run() returned: the page asked for the application to start again.
  virtual bool restart_requested() const { return false; }
  // The program that restart starts: the installation's current version when
  // the program runs from an updatable installation (an update may have made
  // another version current), else the running program.
  virtual std::filesystem::path relaunch_program() const { return "/proc/self/exe"; }

  // The shell's folder chooser, owned by the shell; none without one.
  virtual FolderChooser* folder_chooser() { return nullptr; }

  // The resource table: objects the shell keeps until its run ends and then
  // drops, newest first, once (a resource's destructor may do exit work, such
  // as silencing the output). Any thread.
  void add_resource(std::shared_ptr<void> resource) {
    std::lock_guard lock(resources_mutex_);
    resources_.push_back(std::move(resource));
  }

 protected:
  // After the run's Exit event; later calls find the table empty. Resources
  // are dropped outside the lock, so one may add or clear in its destructor.
  void clear_resources() {
    std::vector<std::shared_ptr<void>> dropping;
    {
      std::lock_guard lock(resources_mutex_);
      dropping.swap(resources_);
    }
    while (!dropping.empty()) dropping.pop_back();
  }

 private:
  std::mutex resources_mutex_;
  std::vector<std::shared_ptr<void>> resources_;
};

// The GTK/WebKitGTK shell. Only one may exist per process.
std::unique_ptr<DesktopShell> make_desktop_shell(ShellConfig config);

}  // namespace quiravo::platform
