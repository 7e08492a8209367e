// Two leaks for the asan preset's LeakSanitizer suppressions to sort
// (lsan_suppressions_test.sh): one of ours in a function that JavaScriptCore
// calls, as every page command runs above JavaScriptCore's frames, which must
// still be reported; and WebKit's own, of a web view built as the shell builds
// its views and destroyed before the program ends, which the suppressions must
// hide. JavaScriptCore's allocations kept until exit must not be reported.
// Needs a display (x_session.sh).
#include "platform/web_view.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace {

char* volatile kept = nullptr;

void leak_in_callback(gpointer) {
  kept = new char[123];
  kept = nullptr;  // the only pointer gone: 123 bytes leaked
}

void run_leaking_callback() {
  JSCContext* context = jsc_context_new();
  JSCValue* function = jsc_value_new_function(context, "leakInCallback", G_CALLBACK(leak_in_callback), nullptr,
                                              nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(context, "leakInCallback", function);
  JSCValue* result = jsc_context_evaluate(context, "leakInCallback();", -1);
  g_object_unref(result);
  g_object_unref(function);
  g_object_unref(context);
  std::fputs("the callback ran\n", stderr);  // unbuffered: a leak report ends the process at once
}

// Runs the main loop until `done` holds, for at most `seconds`.
bool spin_until(const bool& done, guint seconds) {
  bool late = false;
  const guint timer = g_timeout_add_seconds(seconds, [](gpointer flag) {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &late);
  while (!done && !late) g_main_context_iteration(nullptr, TRUE);
  if (!late) g_source_remove(timer);
  return done;
}

// A shared context, a content manager with a message handler in a script
// world of its own, a page loaded into a shown window: as the shell's windows
// are. Destroyed before the program ends, as a window the shell rebuilds is.
bool build_and_destroy_web_view() {
  WebKitWebContext* context = webkit_web_context_new();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const char* scripts[][2] = {{"window.probe = 1;", nullptr}, {"window.bridge = 1;", "probe-world"}};
  for (const auto& [source, world] : scripts) {
    WebKitUserScript* script =
        world == nullptr ? webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr)
                         : webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                                            nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  webkit_user_content_manager_register_script_message_handler_in_world(content, "probe", "probe-world");
  WebKitWebView* view = quiravo::platform::new_web_view(context, content);
  g_object_unref(content);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer flag) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(flag) = true;
  }), &loaded);
  webkit_web_view_load_html(view, "<p>probe</p>", "about:blank");
  const bool finished = spin_until(loaded, 60);
  g_signal_handlers_disconnect_by_data(view, &loaded);
  gtk_widget_destroy(window);
  while (g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
  g_object_unref(context);
  return finished;
}

}  // namespace

int main(int argc, char** argv) {
  // The leak checker preloaded into this program (an unsanitized build) is
  // for this program alone, not for WebKit's helper processes started below.
  unsetenv("LD_PRELOAD");
  // No accessibility bus, as in the window tests: its client keeps messages
  // of its own until the process ends.
  setenv("NO_AT_BRIDGE", "1", 1);
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("no display\n", stderr);
    return 2;
  }
  if (!build_and_destroy_web_view()) {
    std::fputs("the web view loaded no page within 60 s\n", stderr);
    return 3;
  }
  std::fputs("the web view was built and destroyed\n", stderr);
  run_leaking_callback();
  return 0;
}
