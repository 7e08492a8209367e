// The desktop shell on GTK 3 and WebKitGTK 4.1: a single-instance
// GtkApplication, windows holding one web view each, the page served from the
// application's own URI scheme, and IPC over a script message channel that only
// the app scheme's top frame can reach.
//
// Threads: everything GTK runs on the main thread. emit(), show_and_focus() and
// the reply functions may be called from any thread; they post their work to the
// main context with g_main_context_invoke and touch no widget themselves.
#include "platform/desktop_shell.h"
#include "platform/key_gate.h"
#include "platform/page_bridge.h"
#include "common/call_limits.h"
#include "platform/update_install.h"
#include "platform/updater_commands.h"

#include "common/json_read.h"
#include "common/json_write.h"
#include "common/log.h"
#include "common/named_thread.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::platform::shell";

std::string js_string(std::string_view text) {
  // A JSON string literal is a valid script string literal once U+2028/9 are escaped.
  std::string out = nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string fixed;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (i + 2 < out.size() && static_cast<unsigned char>(out[i]) == 0xE2 &&
        static_cast<unsigned char>(out[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(out[i + 2]) == 0xA8 || static_cast<unsigned char>(out[i + 2]) == 0xA9)) {
      fixed += static_cast<unsigned char>(out[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      fixed += out[i];
    }
  }
  return fixed;
}

struct PressPoint {
  int button = 1;
  int x_root = 0, y_root = 0;
  guint32 time = GDK_CURRENT_TIME;
};

// A key event as the display server stamped it: enough to know the same
// event when WebKit hands it back.
struct KeyStamp {
  GdkEventType type = GDK_KEY_PRESS;
  guint16 keycode = 0;
  guint32 time = 0;
  bool operator==(const KeyStamp&) const = default;
};

// Main thread. Keys reach the page only while it is known to answer: a stalled
// web process would otherwise let WebKit queue every key, and play them all,
// long stale, the moment it runs again. Each key handed to the view sends a
// check (a script that only answers); keys that come while a check is out, or
// when the page last answered too long ago to trust, wait here until it answers.
struct KeyGate {
  std::vector<GdkEvent*> waiting;  // in the order typed
  std::vector<guint16> down;       // keys whose press the view has had and whose release it has not
  std::deque<KeyStamp> handed;     // recent keys handed to the view
  GCancellable* check = nullptr;   // the check out, if any
  gint64 check_sent_us = 0;
  gint64 answered_us = 0;          // when the page last answered, by the monotonic clock
};

struct ShellWindow {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  PressPoint last_press;
  // Main thread. Counts the documents the view has shown: call ids restart in
  // every document, so a reply is owed only to the document that asked.
  std::uint64_t document = 0;
  GtkWidget* context_menu = nullptr;  // the application menu, popped up by a right click
  // Main thread. The display server's last word on the window's visibility:
  // fully covered by other windows (X11 visibility events; none elsewhere).
  bool obscured = false;
  // Main thread. Keys typed before the page's scripts first spoke: a window
  // shown by the safety timer may have no document able to see them yet, so
  // they wait here and reach the view once the page has spoken.
  bool page_spoke = false;
  std::vector<GdkEvent*> held_keys;
  KeyGate keys;
};

class GtkShell;
GtkShell* g_shell = nullptr;

class GtkShell final : public DesktopShell, public FolderChooser {
 public:
  explicit GtkShell(ShellConfig config) : config_(std::move(config)), updater_commands_(config_.updater) { g_shell = this; }
  ~GtkShell() override {
    if (icon_thread_.joinable()) icon_thread_.join();
    g_shell = nullptr;
  }

  int run(int argc, char** argv) override;
  void invoke_on_main(std::function<void()> fn) override;
  void emit(std::string_view event, std::string payload_json) override;
  bool show_and_focus(std::string_view label) override;
  bool set_background(std::string_view label, Rgba colour) override;
  bool window_visible(std::string_view label) override;
  bool has_window(std::string_view label) override;
  std::optional<bool> window_minimised(std::string_view label) override;
  bool window_occluded(std::string_view label, std::chrono::milliseconds limit) override;
  std::optional<std::string> destroy_window(std::string_view label) override;
  std::optional<std::string> build_first_window() override;
  void hide_application() override;
  void quit(int exit_code) override;
  bool restart_requested() const override { return restart_; }
  std::filesystem::path relaunch_program() const override { return relaunch_; }
  FolderChooser* folder_chooser() override { return this; }
  void choose_folder(std::string title, std::function<void(std::optional<std::filesystem::path>)> done) override;

 private:
  using ChooserDone = std::function<void(std::optional<std::filesystem::path>)>;
  static void on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer self);
  GtkWindow* chooser_parent();
  static void on_activate(GtkApplication* app, gpointer self);
  static void on_open(GApplication* app, GFile** files, gint n_files, const gchar* hint, gpointer self);
  static void on_shutdown(GApplication* app, gpointer self);
  static gboolean on_quit_signal(gpointer signum);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer window);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_button_press(GtkWidget* widget, GdkEventButton* event, gpointer window);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer window);
  static gboolean on_context_menu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent* event,
                                  WebKitHitTestResult* hit, gpointer window);
  static gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer window);
  static gboolean on_key_before_page(GtkWidget* widget, GdkEventKey* event, gpointer window);
  static void hand_held_keys_to_page(ShellWindow& window);
  static void drop_held_keys(ShellWindow& window);
  static gboolean gate_key(ShellWindow& window, GdkEventKey& event);
  static void hand_key_to_view(ShellWindow& window, GdkEventKey& event);
  static void check_page(ShellWindow& window);
  static void on_check_answered(GObject* view, GAsyncResult* result, gpointer window);
  static void hand_waiting_keys_to_page(ShellWindow& window, gint64 waited_us);
  static gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                               gpointer window);
  static void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                    GtkSelectionData* data, guint info, guint time, gpointer window);
  static void on_menu_action(GSimpleAction* action, GVariant* parameter, gpointer self);

  static void on_window_removed(GtkApplication* app, GtkWindow* window, gpointer self);
  void close_window(ShellWindow& window);
  static gboolean on_visibility(GtkWidget* widget, GdkEventVisibility* event, gpointer window);

  // Runs fn on the main thread and answers its result: at once on the main
  // thread, otherwise once the main loop has run it (no limit while it runs);
  // `gone` when the loop has ended, which would never run it, so that a
  // thread asking at quit can still be joined.
  template <typename T>
  T ask_main(std::function<T()> fn, T gone);
  void request_exit(std::optional<int> code);
  void start();
  void register_instance();
  void build_menu();
  void build_window(const WindowDefinition& def);
  void give_window_icon(GtkWindow* window);
  void start_icon_decode();
  WebKitWebContext* make_web_context();
  void handle_message(ShellWindow& window, const std::string& text);
  void handle_shell_command(ShellWindow& window, const std::string& cmd, const json::Value& args,
                            std::function<void(bool, std::string)> reply);
  void run_script(std::string_view label, std::string script);
  ShellWindow* find_window(std::string_view label);
  std::function<void(bool, std::string)> reply_route(std::string label, std::int64_t id);
  std::function<void(std::string)> channel_route(std::string label, std::int64_t channel);
  void restart(std::function<void(bool, std::string)> reply);

  ShellConfig config_;
  GtkApplication* app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GMenu* context_model_ = nullptr;  // the application menu's items as one menu, for right clicks
  std::map<std::string, ShellWindow, std::less<>> windows_;  // main thread
  std::mutex labels_mutex_;
  std::set<std::string, std::less<>> labels_;  // any thread: which windows exist
  bool started_ = false;
  std::atomic<int> exit_code_{0};
  std::atomic<bool> loop_ended_{false};
  bool pending_drop_ = false;
  bool restart_ = false;
  std::filesystem::path relaunch_ = "/proc/self/exe";
  UpdaterCommands updater_commands_;
  std::map<GtkNativeDialog*, ChooserDone> choosers_;  // main thread: open choosers and their answers
  // Main thread. The windows' icon once decoded; the decode runs once, on
  // icon_thread_.
  std::shared_ptr<GdkPixbuf> icon_;
  bool icon_started_ = false;
  std::thread icon_thread_;
};

void GtkShell::invoke_on_main(std::function<void()> fn) {
  auto* heap = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// The main window, else the first window, else none (a chooser of its own).
GtkWindow* GtkShell::chooser_parent() {
  if (ShellWindow* main = find_window("main"); main != nullptr && main->window != nullptr) return GTK_WINDOW(main->window);
  for (auto& [label, w] : windows_) {
    if (w.window != nullptr) return GTK_WINDOW(w.window);
  }
  return nullptr;
}

void GtkShell::choose_folder(std::string title, ChooserDone done) {
  invoke_on_main([this, title = std::move(title), done = std::move(done)]() mutable {
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(title.c_str(), chooser_parent(),
                                                                GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser), TRUE);
    choosers_.emplace(GTK_NATIVE_DIALOG(chooser), std::move(done));
    g_signal_connect(chooser, "response", G_CALLBACK(on_chooser_response), this);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(chooser));
  });
}

void GtkShell::on_chooser_response(GtkNativeDialog* dialog, gint response, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  std::optional<std::filesystem::path> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)); name != nullptr) {
      chosen = std::filesystem::path(name);
      g_free(name);
    }
  }
  auto it = shell->choosers_.find(dialog);
  if (it != shell->choosers_.end()) {
    ChooserDone done = std::move(it->second);
    shell->choosers_.erase(it);
    done(std::move(chosen));
  }
  g_object_unref(dialog);
}

void GtkShell::run_script(std::string_view label, std::string script) {
  ShellWindow* w = find_window(label);
  if (w == nullptr || w->view == nullptr) return;
  webkit_web_view_evaluate_javascript(w->view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkShell::emit(std::string_view event, std::string payload_json) {
  std::string script = "window.__QUIRAVO__ && window.__QUIRAVO__._event(" + js_string(event) + "," +
                       js_string(payload_json.empty() ? "null" : payload_json) + ");";
  invoke_on_main([this, script = std::move(script)] {
    for (auto& [label, window] : windows_) run_script(label, script);
  });
}

bool GtkShell::show_and_focus(std::string_view label) {
  {
    std::lock_guard lock(labels_mutex_);
    if (!labels_.count(label)) return false;
  }
  invoke_on_main([this, label = std::string(label)] {
    if (ShellWindow* w = find_window(label); w && w->window) {
      gtk_widget_show(w->window);
      gtk_window_present(GTK_WINDOW(w->window));
      give_window_icon(GTK_WINDOW(w->window));
    }
  });
  return true;
}

bool GtkShell::set_background(std::string_view label, Rgba colour) {
  {
    std::lock_guard lock(labels_mutex_);
    if (!labels_.count(label)) return false;
  }
  invoke_on_main([this, label = std::string(label), colour] {
    ShellWindow* w = find_window(label);
    if (w == nullptr || w->window == nullptr) return;
    const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
    webkit_web_view_set_background_color(w->view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: rgba(" + std::to_string(colour.r) + "," +
                             std::to_string(colour.g) + "," + std::to_string(colour.b) + "," +
                             std::to_string(colour.a / 255.0) + "); }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  });
  return true;
}

template <typename T>
T GtkShell::ask_main(std::function<T()> fn, T gone) {
  if (g_main_context_is_owner(g_main_context_default())) return fn();
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  invoke_on_main([answer, fn = std::move(fn)] { answer->set_value(fn()); });
  constexpr std::chrono::milliseconds kLoopCheck{50};
  while (future.wait_for(kLoopCheck) != std::future_status::ready) {
    if (loop_ended_.load()) return gone;
  }
  return future.get();
}

bool GtkShell::window_visible(std::string_view label) {
  {
    std::lock_guard lock(labels_mutex_);
    if (!labels_.count(label)) return false;
  }
  return ask_main<bool>([this, label = std::string(label)] {
    const ShellWindow* w = find_window(label);
    return w != nullptr && w->window != nullptr && gtk_widget_get_visible(w->window);
  }, false);
}

bool GtkShell::has_window(std::string_view label) {
  std::lock_guard lock(labels_mutex_);
  return labels_.count(label) > 0;
}

std::optional<bool> GtkShell::window_minimised(std::string_view label) {
  if (!has_window(label)) return std::nullopt;
  return ask_main<std::optional<bool>>([this, label = std::string(label)]() -> std::optional<bool> {
    const ShellWindow* w = find_window(label);
    if (w == nullptr || w->window == nullptr) return std::nullopt;
    GdkWindow* surface = gtk_widget_get_window(w->window);
    // A window never shown has no surface yet and is not minimised.
    return surface != nullptr && (gdk_window_get_state(surface) & GDK_WINDOW_STATE_ICONIFIED) != 0;
  }, std::nullopt);
}

bool GtkShell::window_occluded(std::string_view label, std::chrono::milliseconds limit) {
  if (!has_window(label)) return false;
  if (g_main_context_is_owner(g_main_context_default())) {
    const ShellWindow* w = find_window(label);
    return w != nullptr && w->window != nullptr && w->obscured;
  }
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> future = answer->get_future();
  invoke_on_main([this, answer, label = std::string(label)] {
    const ShellWindow* w = find_window(label);
    answer->set_value(w != nullptr && w->window != nullptr && w->obscured);
  });
  if (future.wait_for(limit) != std::future_status::ready) return false;
  return future.get();
}

std::optional<std::string> GtkShell::destroy_window(std::string_view label) {
  if (!has_window(label)) return "no window labelled " + std::string(label);
  invoke_on_main([this, label = std::string(label)] {
    if (ShellWindow* w = find_window(label); w && w->window) gtk_widget_destroy(w->window);
  });
  return std::nullopt;
}

std::optional<std::string> GtkShell::build_first_window() {
  return ask_main<std::optional<std::string>>([this]() -> std::optional<std::string> {
    if (app_ == nullptr || !started_) return std::string("the shell is not running");
    if (config_.windows.empty()) return std::string("the configuration defines no window");
    const WindowDefinition& def = config_.windows.front();
    if (const ShellWindow* w = find_window(def.label); w != nullptr && w->window != nullptr)
      return "a window labelled " + def.label + " still exists";
    build_window(def);
    return std::nullopt;
  }, std::string("the shell is not running"));
}

void GtkShell::hide_application() {
  invoke_on_main([this] {
    for (auto& [label, w] : windows_) if (w.window) gtk_window_iconify(GTK_WINDOW(w.window));
  });
}

void GtkShell::quit(int exit_code) {
  invoke_on_main([this, exit_code] { request_exit(exit_code); });
}

// Main thread. The handler may keep the application running; a request that
// goes through ends the loop with its code (none: the code stays as it was).
void GtkShell::request_exit(std::optional<int> code) {
  if (app_ == nullptr) return;
  RunEvent event;
  event.kind = RunEventKind::ExitRequested;
  event.exit_code = code;
  if (config_.on_run_event) config_.on_run_event(event);
  if (event.prevent_exit) {
    log::info(kTarget, "exit request {} prevented by the application", code ? std::to_string(*code) : "without a code");
    return;
  }
  if (code) exit_code_.store(*code);
  g_application_quit(G_APPLICATION(app_));
}

// GTK ignores a close request for a window that was never shown, so a page
// that closes its window before it shows (the start-up window waits for the
// page's ready signal) would leave the application running, invisible. No
// handler here refuses a close, so such a window is destroyed straight away.
void GtkShell::close_window(ShellWindow& window) {
  if (window.window == nullptr) return;
  if (gtk_widget_get_realized(window.window))
    gtk_window_close(GTK_WINDOW(window.window));
  else
    gtk_widget_destroy(window.window);
}

// The last window gone is a request to exit, which the application may refuse
// (while it replaces its main window, say); the hold taken at the start keeps
// GtkApplication from ending the run by itself.
void GtkShell::on_window_removed(GtkApplication* app, GtkWindow*, gpointer self) {
  if (gtk_application_get_windows(app) != nullptr) return;
  static_cast<GtkShell*>(self)->request_exit(std::nullopt);
}

gboolean GtkShell::on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer data) {
  static_cast<ShellWindow*>(data)->obscured = event->state == GDK_VISIBILITY_FULLY_OBSCURED;
  return FALSE;
}

ShellWindow* GtkShell::find_window(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

// Main thread (the reply itself may come from any thread). The route is tied to
// the document showing now: after a reload the same id names another call.
std::function<void(bool, std::string)> GtkShell::reply_route(std::string label, std::int64_t id) {
  const ShellWindow* asking = find_window(label);
  const std::uint64_t document = asking != nullptr ? asking->document : 0;
  return [this, label = std::move(label), id, document](bool ok, std::string text) {
    std::string script = "window.__QUIRAVO__ && window.__QUIRAVO__._settle(" + std::to_string(id) + "," +
                         (ok ? "true" : "false") + "," + js_string(text) + ");";
    invoke_on_main([this, label, id, document, script = std::move(script)] {
      const ShellWindow* w = find_window(label);
      if (w == nullptr || w->view == nullptr || w->document != document) {
        log::warn(kTarget, "dropped the reply to call {} of window {}: its document is gone", id, label);
        return;
      }
      run_script(label, script);
    });
  };
}

// Main thread. Messages of a call's channel (the updater's progress) go to the
// page that made the call, before the call's reply, in the order sent.
std::function<void(std::string)> GtkShell::channel_route(std::string label, std::int64_t channel) {
  const ShellWindow* asking = find_window(label);
  const std::uint64_t document = asking != nullptr ? asking->document : 0;
  return [this, label = std::move(label), channel, document](std::string text) {
    std::string script = "window.__QUIRAVO__ && window.__QUIRAVO__._channel(" + std::to_string(channel) + "," +
                         js_string(text) + ");";
    invoke_on_main([this, label, document, script = std::move(script)] {
      const ShellWindow* w = find_window(label);
      if (w == nullptr || w->view == nullptr || w->document != document) return;
      run_script(label, script);
    });
  };
}

void GtkShell::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (g_shell == nullptr || window->view == nullptr) return;
  // The channel exists only in the isolated world of the app scheme's top frame;
  // checking the view's document too keeps a navigation race from slipping by.
  const char* uri = webkit_web_view_get_uri(window->view);
  const std::string prefix = g_shell->config_.scheme + "://";
  if (uri == nullptr || std::string_view(uri).rfind(prefix, 0) != 0) {
    log::warn(kTarget, "dropped a page message from {}", uri ? uri : "(no document)");
    return;
  }
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  gchar* text = jsc_value_to_string(value);
  g_shell->handle_message(*window, text);
  g_free(text);
}

void GtkShell::handle_message(ShellWindow& window, const std::string& text) {
  hand_held_keys_to_page(window);
  page_bridge::PageMessage message = page_bridge::read_page_message(text);
  if (!message.id) {
    log::warn(kTarget, "dropped a page message whose call id cannot be read: {}", message.error);
    return;
  }
  auto reply = reply_route(window.label, *message.id);
  if (!message.error.empty()) {
    reply(false, std::move(message.error));
    return;
  }
  const std::string& cmd = message.command;
  if (cmd.rfind("plugin:", 0) == 0) {
    handle_shell_command(window, cmd, message.args, std::move(reply));
    return;
  }
  if (!config_.on_command) {
    reply(false, call_limits::not_found_text(cmd));
    return;
  }
  config_.on_command(PageCall{cmd, json::to_compact(message.args), std::move(reply)});
}

// A string member of a shell command's arguments; empty when absent or not a string.
std::string string_member(const json::Value& args, std::string_view key) {
  const json::Value* value = args.find(key);
  return value != nullptr && value->is_string() ? value->as_string() : std::string();
}

void GtkShell::handle_shell_command(ShellWindow& window, const std::string& cmd, const json::Value& args,
                                    std::function<void(bool, std::string)> reply) {
  if (!page_bridge::is_granted_shell_command(cmd)) {
    reply(false, "shell command " + call_limits::shown_name(cmd) + " is not allowed");
    return;
  }
  if (cmd == "plugin:window|start_dragging") {
    const PressPoint& p = window.last_press;
    gtk_window_begin_move_drag(GTK_WINDOW(window.window), p.button, p.x_root, p.y_root, p.time);
    reply(true, "null");
  } else if (cmd == "plugin:window|close") {
    reply(true, "null");
    close_window(window);
  } else if (cmd == "plugin:event|emit") {
    const std::string event = string_member(args, "event");
    const json::Value* given = args.find("payload");
    const std::string payload = given != nullptr ? json::to_compact(*given) : std::string("null");
    reply(true, "null");
    if (config_.on_page_event && !event.empty()) config_.on_page_event(event, payload);
  } else if (cmd == "plugin:event|listen" || cmd == "plugin:event|unlisten") {
    reply(true, "null");  // listeners live in the page
  } else if (cmd == "plugin:app|version") {
    reply(true, nlohmann::json(config_.version).dump());
  } else if (cmd == "plugin:opener|open") {
    const std::string url = string_member(args, "url");
    if (!page_bridge::opener_may_open(url)) {
      reply(false, "only web and mail links can be opened");
      return;
    }
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) {
      reply(false, error ? error->message : "could not open the link");
      if (error) g_error_free(error);
      return;
    }
    reply(true, "null");
  } else if (cmd == "plugin:process|restart") {
    restart(std::move(reply));
  } else if (cmd == "plugin:updater|check") {
    updater_commands_.check(std::move(reply));
  } else {
    const json::Value* channel = args.find("channel");
    UpdaterCommands::Post post;
    if (channel != nullptr && channel->get_i64()) post = channel_route(window.label, *channel->get_i64());
    updater_commands_.download_and_install(args, std::move(post), std::move(reply));
  }
}

// The run ends and app_run starts the relaunch program in its place; the
// answer comes only when that cannot happen. After an update the program to
// start is the installation's new current version, not /proc/self/exe, which
// names the file the process started from.
void GtkShell::restart(std::function<void(bool, std::string)> reply) {
  const std::optional<std::filesystem::path> running = update_install::running_program();
  const std::filesystem::path program =
      running ? update_install::relaunch_program(*running) : std::filesystem::path("/proc/self/exe");
  if (::access(program.c_str(), X_OK) != 0) {
    log::error(kTarget, "cannot relaunch: {} is not a program", program.string());
    reply(false, "cannot relaunch: " + program.string() + " is not a program");
    return;
  }
  log::info(kTarget, "relaunching as {}", program.string());
  relaunch_ = program;
  restart_ = true;
  g_application_quit(G_APPLICATION(app_));
}

gboolean GtkShell::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string_view target = uri ? uri : "";
  // about:blank and about:srcdoc are refused too: in the top frame either would
  // leave a window with no bridge and no way to close it, and the page makes
  // no frames that need them.
  const bool own = target.rfind(shell->config_.scheme + "://", 0) == 0;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || !own) {
    log::warn(kTarget, "refused navigation to {}", target);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  return FALSE;
}

gboolean GtkShell::on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    window->last_press = PressPoint{static_cast<int>(event->button), static_cast<int>(event->x_root),
                                    static_cast<int>(event->y_root), event->time};
  }
  return FALSE;
}

void GtkShell::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event == WEBKIT_LOAD_COMMITTED) ++static_cast<ShellWindow*>(data)->document;
}

// A right click shows the application menu in place of the web view's own
// (reload, back): an undecorated window's way to it where the desktop shows no
// menu bar.
gboolean GtkShell::on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent* event, WebKitHitTestResult*,
                                   gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->context_menu == nullptr) return TRUE;
  gtk_menu_popup_at_pointer(GTK_MENU(window->context_menu), event);
  log::info(kTarget, "context menu: the application menu");
  return TRUE;
}

// The usual zoom keys zoom the page: Ctrl with plus, minus or zero. The page
// sees every key first (it records on Ctrl+0); the web view hands the window
// only the keys the page left alone, and this runs after the window's own
// handling of them.
gboolean GtkShell::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if ((event->state & GDK_CONTROL_MASK) == 0 || window->view == nullptr) return FALSE;
  const double zoom = webkit_web_view_get_zoom_level(window->view);
  switch (event->keyval) {
    case GDK_KEY_plus: case GDK_KEY_equal: case GDK_KEY_KP_Add:
      webkit_web_view_set_zoom_level(window->view, std::min(zoom * 1.1, 5.0));
      return TRUE;
    case GDK_KEY_minus: case GDK_KEY_KP_Subtract:
      webkit_web_view_set_zoom_level(window->view, std::max(zoom / 1.1, 0.3));
      return TRUE;
    case GDK_KEY_0: case GDK_KEY_KP_0:
      webkit_web_view_set_zoom_level(window->view, 1.0);
      return TRUE;
    default:
      return FALSE;
  }
}

// At most this many keys wait for the page, and none longer than this: a page
// that never speaks must not keep the keyboard from the view for good.
constexpr std::size_t kMaxHeldKeys = 64;
constexpr guint32 kMaxKeyHoldMs = 10000;

// A page that answered this recently takes a key at once (and is checked
// again); after a pause the first key waits for a fresh answer, one round trip
// to the web process. Only a stall that begins this soon after an answer lets
// a key reach WebKit's own queue, and only the one key that sent the check.
constexpr gint64 kAnswerFreshUs = 100'000;
// A page that answers within this was only slow: the keys that waited go to
// it as typed, none later than this. One that takes longer was stalled: a key
// still down goes to it as one press, a tap struck and let go meanwhile is
// dropped (the musician played on through the silence and must not hear it
// all at once afterwards), and the release of a key pressed before goes to it,
// so nothing is left sounding.
constexpr gint64 kStalledUs = 1'000'000;
// The keys handed to the view that WebKit may still hand back, unhandled.
constexpr std::size_t kMaxHandedKeys = 128;

GateKey gate_key_of(const GdkEventKey& event) { return {event.type == GDK_KEY_PRESS, event.hardware_keycode}; }

std::vector<GateKey> gate_keys_of(const std::vector<GdkEvent*>& events) {
  std::vector<GateKey> keys;
  keys.reserve(events.size());
  for (const GdkEvent* event : events) keys.push_back(gate_key_of(event->key));
  return keys;
}

// The display's auto-repeat of a key still held: the page sees one press.
bool is_repeat_of_held_key(const std::vector<GdkEvent*>& held, const GdkEventKey& event) {
  return event.type == GDK_KEY_PRESS && key_down_after(gate_keys_of(held), {}, event.hardware_keycode);
}

KeyStamp stamp_of(const GdkEventKey& event) { return {event.type, event.hardware_keycode, event.time}; }

void note_handed(KeyGate& gate, const GdkEventKey& event) {
  gate.handed.push_back(stamp_of(event));
  if (gate.handed.size() > kMaxHandedKeys) gate.handed.pop_front();
  const auto down = std::find(gate.down.begin(), gate.down.end(), event.hardware_keycode);
  if (event.type == GDK_KEY_PRESS && down == gate.down.end()) gate.down.push_back(event.hardware_keycode);
  if (event.type == GDK_KEY_RELEASE && down != gate.down.end()) gate.down.erase(down);
}

gboolean GtkShell::on_key_before_page(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* window = static_cast<ShellWindow*>(data);
  if (window->view == nullptr) return FALSE;
  if (window->page_spoke) return gate_key(*window, *event);
  if (!window->held_keys.empty() &&
      event->time - reinterpret_cast<GdkEventKey*>(window->held_keys.front())->time > kMaxKeyHoldMs) {
    log::warn(kTarget, "window {}: the page did not speak within {} ms; its held keys go to it now", window->label,
              kMaxKeyHoldMs);
    hand_held_keys_to_page(*window);
    return FALSE;
  }
  if (window->held_keys.size() == kMaxHeldKeys || is_repeat_of_held_key(window->held_keys, *event)) return TRUE;
  window->held_keys.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return TRUE;
}

// Hands the held keys to the view, in the order typed, as the window would
// have; from now on keys go straight to it.
void GtkShell::hand_held_keys_to_page(ShellWindow& window) {
  if (window.page_spoke) return;
  window.page_spoke = true;
  window.keys.answered_us = g_get_monotonic_time();
  if (window.held_keys.empty()) return;
  log::info(kTarget, "window {}: {} key event(s) typed before the page spoke handed to it", window.label,
            window.held_keys.size());
  std::vector<GdkEvent*> held;
  held.swap(window.held_keys);
  for (GdkEvent* event : held) {
    hand_key_to_view(window, event->key);
    gdk_event_free(event);
  }
}

void GtkShell::drop_held_keys(ShellWindow& window) {
  for (GdkEvent* event : window.held_keys) gdk_event_free(event);
  window.held_keys.clear();
  KeyGate& gate = window.keys;
  for (GdkEvent* event : gate.waiting) gdk_event_free(event);
  // The check's answer must not reach a record that may hold another window by then.
  if (gate.check != nullptr) g_cancellable_cancel(gate.check);
  g_clear_object(&gate.check);
  gate = KeyGate{};
}

// Once the page has spoken. The first key after a pause, and any key while a
// check is out, waits for the page's answer.
gboolean GtkShell::gate_key(ShellWindow& window, GdkEventKey& event) {
  KeyGate& gate = window.keys;
  // A key the page left alone comes back from WebKit to the window's handlers.
  if (const auto back = std::find(gate.handed.begin(), gate.handed.end(), stamp_of(event)); back != gate.handed.end()) {
    gate.handed.erase(back);
    return FALSE;
  }
  if (gate.check == nullptr && gate.waiting.empty() && g_get_monotonic_time() - gate.answered_us <= kAnswerFreshUs) {
    note_handed(gate, event);
    check_page(window);
    return FALSE;
  }
  if (gate.check == nullptr) check_page(window);
  // The window's own accelerators (quit) run first, as they would for a key
  // that went through, and do not wait for the page.
  if (event.type == GDK_KEY_PRESS && gtk_window_activate_key(GTK_WINDOW(window.window), &event)) return TRUE;
  // A key pressed again while its release still waits is a new press, not a
  // repeat: what counts is the key's last waiting event, not the view's state.
  if (!joins_waiting(gate_keys_of(gate.waiting), gate.down, gate_key_of(event))) return TRUE;
  gate.waiting.push_back(gdk_event_copy(reinterpret_cast<GdkEvent*>(&event)));
  return TRUE;
}

void GtkShell::hand_key_to_view(ShellWindow& window, GdkEventKey& event) {
  if (window.window == nullptr) return;
  note_handed(window.keys, event);
  gtk_window_propagate_key_event(GTK_WINDOW(window.window), &event);
}

// A script that only answers, run where the page's own scripts run: its
// answer comes when the web process runs them again.
void GtkShell::check_page(ShellWindow& window) {
  KeyGate& gate = window.keys;
  gate.check = g_cancellable_new();
  gate.check_sent_us = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(window.view, "0", 1, nullptr, nullptr, gate.check, on_check_answered, &window);
}

void GtkShell::on_check_answered(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
    g_object_unref(value);
  // Any other failure is an answer too: a web process gone is not one stalled.
  const bool dropped = error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
  if (error != nullptr) g_error_free(error);
  if (dropped) return;
  auto* window = static_cast<ShellWindow*>(data);
  KeyGate& gate = window->keys;
  g_clear_object(&gate.check);
  gate.answered_us = g_get_monotonic_time();
  hand_waiting_keys_to_page(*window, gate.answered_us - gate.check_sent_us);
}

void GtkShell::hand_waiting_keys_to_page(ShellWindow& window, gint64 waited_us) {
  std::vector<GdkEvent*> waiting;
  waiting.swap(window.keys.waiting);
  if (waiting.empty()) return;
  const bool stalled = waited_us > kStalledUs;
  const std::vector<bool> tap = stalled ? taps_among(gate_keys_of(waiting)) : std::vector<bool>(waiting.size(), false);
  std::size_t handed = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    if (!tap[i]) {
      hand_key_to_view(window, waiting[i]->key);
      ++handed;
    }
    gdk_event_free(waiting[i]);
  }
  if (stalled)
    log::info(kTarget, "window {}: the page answered after {} ms; of {} key event(s) that waited, {} went to it and {} "
              "(taps made meanwhile) were dropped", window.label, waited_us / 1000, waiting.size(), handed,
              waiting.size() - handed);
}

// Dropped files are reported to the page; the web view never gets to open them
// (it would navigate away from the page).
gboolean GtkShell::on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == uri_list) {
      if (g_shell) g_shell->pending_drop_ = true;
      gtk_drag_get_data(widget, context, uri_list, time);
      g_signal_stop_emission_by_name(widget, "drag-drop");
      return TRUE;
    }
  }
  return FALSE;
}

void GtkShell::on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint x, gint y,
                                     GtkSelectionData* data, guint, guint time, gpointer) {
  if (g_shell == nullptr || !g_shell->pending_drop_) return;
  g_shell->pending_drop_ = false;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  nlohmann::json paths = nlohmann::json::array();
  if (gchar** uris = gtk_selection_data_get_uris(data)) {
    for (gchar** u = uris; *u != nullptr; ++u) {
      if (gchar* path = g_filename_from_uri(*u, nullptr, nullptr)) {
        paths.push_back(std::string(path));
        g_free(path);
      }
    }
    g_strfreev(uris);
  }
  gtk_drag_finish(context, TRUE, FALSE, time);
  nlohmann::json payload = {{"paths", paths}, {"position", {{"x", x}, {"y", y}}}};
  g_shell->emit("drag-drop", payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<PageAsset> asset;
  if (shell->config_.assets) asset = shell->config_.assets(path ? path : "");
  if (!asset) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found: %s", path ? path : "");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  auto* bytes = new std::vector<std::uint8_t>(std::move(asset->bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(bytes->data(), bytes->size(),
                                              [](gpointer p) { delete static_cast<std::vector<std::uint8_t>*>(p); },
                                              bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  webkit_uri_scheme_response_set_content_type(response, asset->content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", asset->content_type.c_str());
  if (!shell->config_.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy", shell->config_.content_security_policy.c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

void GtkShell::on_menu_action(GSimpleAction*, GVariant* parameter, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const std::string id = g_variant_get_string(parameter, nullptr);
  if (id.rfind("predefined:", 0) != 0) {
    if (shell->config_.on_menu) shell->config_.on_menu(id);
    return;
  }
  const int kind = std::atoi(id.c_str() + 11);
  static const char* const kEditing[] = {WEBKIT_EDITING_COMMAND_UNDO, WEBKIT_EDITING_COMMAND_REDO,
                                         WEBKIT_EDITING_COMMAND_CUT,  WEBKIT_EDITING_COMMAND_COPY,
                                         WEBKIT_EDITING_COMMAND_PASTE, WEBKIT_EDITING_COMMAND_SELECT_ALL};
  switch (static_cast<PredefinedItem>(kind)) {
    case PredefinedItem::Hide: shell->hide_application(); break;
    case PredefinedItem::Quit: shell->request_exit(std::nullopt); break;
    case PredefinedItem::Undo: case PredefinedItem::Redo: case PredefinedItem::Cut:
    case PredefinedItem::Copy: case PredefinedItem::Paste: case PredefinedItem::SelectAll: {
      GtkWindow* active = gtk_application_get_active_window(shell->app_);
      for (auto& [label, w] : shell->windows_) {
        if (w.view && GTK_WINDOW(w.window) == active)
          webkit_web_view_execute_editing_command(w.view, kEditing[kind - static_cast<int>(PredefinedItem::Undo)]);
      }
      break;
    }
    default:
      // Hide others and show all have no counterpart on this desktop.
      log::info(kTarget, "menu item {} has no effect here", kind);
  }
}

void GtkShell::build_menu() {
  GSimpleAction* action = g_simple_action_new("menu", G_VARIANT_TYPE_STRING);
  g_signal_connect(action, "activate", G_CALLBACK(on_menu_action), this);
  g_action_map_add_action(G_ACTION_MAP(app_), G_ACTION(action));
  g_object_unref(action);

  static const char* const kLabels[] = {"", "Hide", "Hide Others", "Show All", "Quit", "Undo", "Redo",
                                        "Cut", "Copy", "Paste", "Select All"};
  // Shown beside the items: quit's own accelerator and the editing keys the web
  // view already answers.
  static const char* const kAccels[] = {nullptr,      nullptr,      nullptr,      nullptr,      "<Primary>q",
                                        "<Primary>z", "<Primary><Shift>z", "<Primary>x", "<Primary>c",
                                        "<Primary>v", "<Primary>a"};
  GMenu* bar = g_menu_new();
  g_clear_object(&context_model_);
  context_model_ = g_menu_new();
  const auto close_section = [this](GMenu* menu, GMenu* section) {
    g_menu_append_section(menu, nullptr, G_MENU_MODEL(section));
    g_menu_append_section(context_model_, nullptr, G_MENU_MODEL(section));
    g_object_unref(section);
  };
  for (const auto& sub : config_.menu) {
    GMenu* menu = g_menu_new();
    GMenu* section = g_menu_new();
    for (const auto& entry : sub.entries) {
      if (entry.kind == MenuEntry::Kind::Predefined && entry.predefined == PredefinedItem::Separator) {
        close_section(menu, section);
        section = g_menu_new();
        continue;
      }
      std::string target = entry.kind == MenuEntry::Kind::Custom
                                ? entry.id
                                : "predefined:" + std::to_string(static_cast<int>(entry.predefined));
      const std::string label = !entry.label.empty() ? entry.label : kLabels[static_cast<int>(entry.predefined)];
      GMenuItem* item = g_menu_item_new(label.c_str(), nullptr);
      g_menu_item_set_action_and_target_value(item, "app.menu", g_variant_new_string(target.c_str()));
      if (entry.kind == MenuEntry::Kind::Predefined && kAccels[static_cast<int>(entry.predefined)] != nullptr)
        g_menu_item_set_attribute(item, "accel", "s", kAccels[static_cast<int>(entry.predefined)]);
      g_menu_append_item(section, item);
      g_object_unref(item);
    }
    close_section(menu, section);
    g_menu_append_submenu(bar, sub.title.c_str(), G_MENU_MODEL(menu));
    g_object_unref(menu);
  }
  gtk_application_set_menubar(app_, G_MENU_MODEL(bar));
  g_object_unref(bar);
  const char* quit_accels[] = {"<Primary>q", nullptr};
  const std::string quit_target = "app.menu('predefined:" + std::to_string(static_cast<int>(PredefinedItem::Quit)) + "')";
  gtk_application_set_accels_for_action(app_, quit_target.c_str(), quit_accels);
}

void GtkShell::build_window(const WindowDefinition& def) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string allow = config_.scheme + "://*/*";
  const char* allow_list[] = {allow.c_str(), nullptr};
  WebKitUserScript* main_script = webkit_user_script_new(
      page_bridge::kMainWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow_list, nullptr);
  webkit_user_content_manager_add_script(content, main_script);
  webkit_user_script_unref(main_script);
  const std::string world(page_bridge::kWorld);
  WebKitUserScript* bridge_script = webkit_user_script_new_for_world(
      page_bridge::kIsolatedWorldScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), allow_list, nullptr);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(bridge_script);
  const std::string channel(page_bridge::kChannel);
  webkit_user_content_manager_register_script_message_handler_in_world(content, channel.c_str(), world.c_str());

  auto [it, inserted] = windows_.emplace(def.label, ShellWindow{def.label, nullptr, nullptr, PressPoint{}, 0, nullptr, false, false, {}, {}});
  ShellWindow& w = it->second;
  if (!inserted) {
    // A window built again under its label: a fresh record at the same place
    // (signal handlers hold its address), whose document count goes on, so a
    // reply owed to the destroyed window's page never settles the new page's call.
    const std::uint64_t documents = w.document;
    w = ShellWindow{def.label, nullptr, nullptr, PressPoint{}, 0, nullptr, false, false, {}, {}};
    w.document = documents;
  }
  const std::string signal = "script-message-received::" + channel;
  g_signal_connect(content, signal.c_str(), G_CALLBACK(on_script_message), &w);

  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager",
                                            content, nullptr));
  g_object_unref(content);
  w.view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(w.view);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  w.window = gtk_application_window_new(app_);
  gtk_application_window_set_show_menubar(GTK_APPLICATION_WINDOW(w.window), FALSE);
  gtk_window_set_title(GTK_WINDOW(w.window), def.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(w.window), def.width, def.height);
  gtk_window_set_decorated(GTK_WINDOW(w.window), def.decorations);
  gtk_window_set_resizable(GTK_WINDOW(w.window), def.resizable);
  GdkGeometry hints{};
  hints.min_width = def.min_width;
  hints.min_height = def.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(w.window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(w.window), view);
  gtk_widget_show(view);
  if (context_model_ != nullptr) {
    // Attached to the view, so it goes with it and reaches the application's actions.
    w.context_menu = gtk_menu_new_from_model(G_MENU_MODEL(context_model_));
    gtk_menu_attach_to_widget(GTK_MENU(w.context_menu), view, nullptr);
  }

  gtk_widget_add_events(w.window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(w.window, "visibility-notify-event", G_CALLBACK(on_visibility), &w);
  g_signal_connect(w.window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
    auto* win = static_cast<ShellWindow*>(data);
    if (win->view != nullptr) {
      // The record outlives the view and may hold a new window later: nothing
      // of the old view may reach it.
      g_signal_handlers_disconnect_by_data(webkit_web_view_get_user_content_manager(win->view), win);
      g_signal_handlers_disconnect_by_data(win->view, win);
    }
    win->obscured = false;
    drop_held_keys(*win);
    win->window = nullptr;
    win->view = nullptr;
    win->context_menu = nullptr;
    if (g_shell) {
      std::lock_guard lock(g_shell->labels_mutex_);
      g_shell->labels_.erase(win->label);
    }
  }), &w);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view, "button-press-event", G_CALLBACK(on_button_press), &w);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), &w);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), &w);
  g_signal_connect_after(w.window, "key-press-event", G_CALLBACK(on_key_press), &w);
  g_signal_connect(w.window, "key-press-event", G_CALLBACK(on_key_before_page), &w);
  g_signal_connect(w.window, "key-release-event", G_CALLBACK(on_key_before_page), &w);
  // The page lets go of every key when the window loses the keyboard (it
  // will not see their releases), and so does the shell.
  g_signal_connect(w.window, "focus-out-event", G_CALLBACK(+[](GtkWidget*, GdkEventFocus*, gpointer data) -> gboolean {
    static_cast<ShellWindow*>(data)->keys.down.clear();
    return FALSE;
  }), &w);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), &w);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), &w);
  {
    std::lock_guard lock(labels_mutex_);
    labels_.insert(def.label);
  }
  set_background(def.label, def.background);
  const std::string uri = config_.scheme + "://localhost/" + def.path;
  webkit_web_view_load_uri(w.view, uri.c_str());
  if (icon_) gtk_window_set_icon(GTK_WINDOW(w.window), icon_.get());
  if (def.visible) show_and_focus(def.label);
}

// The page's stored settings live in a folder the application names, so the
// same program started under another name (a link, a wrapper) finds them.
WebKitWebContext* GtkShell::make_web_context() {
  if (config_.web_data_folder.empty()) return webkit_web_context_new();
  const std::string data = config_.web_data_folder.string();
  const std::string cache = (config_.web_data_folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  return context;
}

// Gives the window the icon, now when it is decoded, else once it is: every
// window of the shell gets it then. Called as a window is shown: the decode
// waits until the first window is up rather than compete with its page's
// process for the processor.
void GtkShell::give_window_icon(GtkWindow* window) {
  if (icon_) {
    gtk_window_set_icon(window, icon_.get());
    return;
  }
  start_icon_decode();
}

namespace {

std::shared_ptr<GdkPixbuf> decode_icon(const std::vector<std::uint8_t>& bytes, const std::string& name) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_set_size(loader, 128, 128);
  GError* error = nullptr;
  const bool read = gdk_pixbuf_loader_write(loader, bytes.data(), bytes.size(), &error) &&
                    gdk_pixbuf_loader_close(loader, &error);
  std::shared_ptr<GdkPixbuf> icon;
  if (GdkPixbuf* pixbuf = read ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr; pixbuf != nullptr) {
    icon.reset(GDK_PIXBUF(g_object_ref(pixbuf)), [](GdkPixbuf* p) { g_object_unref(p); });
  } else {
    log::warn(kTarget, "no window icon from {}: {}", name, error ? error->message : "not an image");
    if (!read) gdk_pixbuf_loader_close(loader, nullptr);
  }
  if (error) g_error_free(error);
  g_object_unref(loader);
  return icon;
}

}  // namespace

// The picture is decoded off the main thread: loading the decoder (the SVG one
// is a large library) would hold the main thread up while the page starts. Not
// at lowered priority: the decoder's loading holds the dynamic loader's lock,
// which the main thread may wait for.
void GtkShell::start_icon_decode() {
  if (icon_started_ || config_.icon_asset.empty() || !config_.assets) return;
  icon_started_ = true;
  std::optional<PageAsset> asset = config_.assets(config_.icon_asset);
  if (!asset) {
    log::warn(kTarget, "no window icon: {} is not among the page's assets", config_.icon_asset);
    return;
  }
  const auto decode = [bytes = std::move(asset->bytes), name = config_.icon_asset] {
    std::shared_ptr<GdkPixbuf> icon = decode_icon(bytes, name);
    if (!icon || g_shell == nullptr) return;
    g_shell->invoke_on_main([icon] {
      if (g_shell == nullptr) return;
      g_shell->icon_ = icon;
      for (auto& [label, w] : g_shell->windows_)
        if (w.window != nullptr) gtk_window_set_icon(GTK_WINDOW(w.window), icon.get());
    });
  };
  try {
    icon_thread_ = spawn_named("window-icon", decode);
  } catch (const std::system_error& e) {
    log::warn(kTarget, "window icon decoded in place: no helper thread ({})", e.what());
    decode();
  }
}

// Registers on the session bus before the event loop runs, so that only the
// first copy of the application starts its core: a second launch only hands
// over its files. Without a bus every copy counts as the first.
void GtkShell::register_instance() {
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    // The event loop's own registration fails the same way and ends the run.
    log::error(kTarget, "could not register the application: {}", error ? error->message : "unknown error");
    if (error) g_error_free(error);
    return;
  }
  if (g_application_get_is_remote(G_APPLICATION(app_))) {
    log::info(kTarget, "another copy of the application is running: handing over to it");
    return;
  }
  if (config_.on_first_instance) config_.on_first_instance();
}

void GtkShell::start() {
  if (started_) return;
  started_ = true;
  context_ = make_web_context();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
  webkit_security_manager_register_uri_scheme_as_secure(security, config_.scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, config_.scheme.c_str());
  webkit_web_context_register_uri_scheme(context_, config_.scheme.c_str(), on_scheme_request, this, nullptr);
  build_menu();
  g_application_hold(G_APPLICATION(app_));
  g_signal_connect(app_, "window-removed", G_CALLBACK(on_window_removed), this);
  for (const auto& def : config_.windows) build_window(def);
  if (config_.setup) config_.setup();
}

void GtkShell::on_activate(GtkApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  const bool first = !shell->started_;
  shell->start();
  if (!first) {
    // A second launch: bring the existing main window forward if it is showing.
    for (auto& [label, w] : shell->windows_)
      if (w.window && shell->window_visible(label)) gtk_window_present(GTK_WINDOW(w.window));
  }
}

void GtkShell::on_open(GApplication*, GFile** files, gint n_files, const gchar*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  shell->start();
  RunEvent event;
  event.kind = RunEventKind::FilesOpened;
  for (gint i = 0; i < n_files; ++i) {
    gchar* uri = g_file_get_uri(files[i]);
    event.uris.emplace_back(uri);
    g_free(uri);
  }
  if (shell->config_.on_run_event) shell->config_.on_run_event(event);
}

void GtkShell::on_shutdown(GApplication*, gpointer self) {
  auto* shell = static_cast<GtkShell*>(self);
  // A chooser still open answers "cancelled", so no task waits past the end.
  for (auto& [dialog, done] : std::exchange(shell->choosers_, {})) {
    done(std::nullopt);
    g_signal_handlers_disconnect_by_data(dialog, shell);
    gtk_native_dialog_destroy(dialog);
    g_object_unref(dialog);
  }
  RunEvent event;
  event.kind = RunEventKind::Exit;
  if (shell->config_.on_run_event) shell->config_.on_run_event(event);
}

// Main loop. A desktop ends its programs with SIGTERM at logout and shutdown,
// and a terminal's Ctrl+C sends SIGINT: either quits as the Quit item does (the
// open pass closed, the core's threads joined, a normal exit status). The
// request carries a code so that it is never refused, not even while the main
// window is rebuilt: a desktop that asked once follows with SIGKILL. The
// source goes with its first signal, so a second one ends the process at once
// should the quit itself hang.
gboolean GtkShell::on_quit_signal(gpointer signum) {
  const int number = GPOINTER_TO_INT(signum);
  log::info(kTarget, "{} received: quitting as the Quit item does", number == SIGINT ? "SIGINT" : "SIGTERM");
  if (g_shell != nullptr) g_shell->request_exit(0);
  return G_SOURCE_REMOVE;
}

int GtkShell::run(int argc, char** argv) {
  app_ = gtk_application_new(config_.application_id.c_str(), G_APPLICATION_HANDLES_OPEN);
  g_set_application_name(config_.product_name.c_str());
  g_signal_connect(app_, "activate", G_CALLBACK(on_activate), this);
  g_signal_connect(app_, "open", G_CALLBACK(on_open), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(on_shutdown), this);
  // GLib's handler only wakes the main loop, which then runs on_quit_signal.
  const guint quit_on_term = g_unix_signal_add(SIGTERM, on_quit_signal, GINT_TO_POINTER(SIGTERM));
  const guint quit_on_int = g_unix_signal_add(SIGINT, on_quit_signal, GINT_TO_POINTER(SIGINT));
  register_instance();
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  loop_ended_.store(true);
  // With no loop left to quit, a signal now ends the process the default way.
  for (const guint source : {quit_on_term, quit_on_int})
    if (GSource* pending = g_main_context_find_source_by_id(nullptr, source)) g_source_destroy(pending);
  g_signal_handlers_disconnect_by_data(app_, this);
  for (auto& [label, w] : windows_) drop_held_keys(w);
  clear_resources();
  windows_.clear();
  g_clear_object(&context_);
  g_clear_object(&context_model_);
  g_clear_object(&app_);
  return status != 0 ? status : exit_code_.load();
}

}  // namespace

std::unique_ptr<DesktopShell> make_desktop_shell(ShellConfig config) {
  return std::make_unique<GtkShell>(std::move(config));
}

}  // namespace quiravo::platform
