// A leak of ours in a function that JavaScriptCore calls, as every page
// command runs above JavaScriptCore's frames: with the project's LeakSanitizer
// suppressions it must still be reported (lsan_suppressions_test.sh), and
// JavaScriptCore's own allocations kept until exit must not be.
#include <jsc/jsc.h>

#include <cstdio>

namespace {

char* volatile kept = nullptr;

void leak_in_callback(gpointer) {
  kept = new char[123];
  kept = nullptr;  // the only pointer gone: 123 bytes leaked
}

}  // namespace

int main() {
  JSCContext* context = jsc_context_new();
  JSCValue* function = jsc_value_new_function(context, "leakInCallback", G_CALLBACK(leak_in_callback), nullptr,
                                              nullptr, G_TYPE_NONE, 0);
  jsc_context_set_value(context, "leakInCallback", function);
  JSCValue* result = jsc_context_evaluate(context, "leakInCallback();", -1);
  g_object_unref(result);
  g_object_unref(function);
  g_object_unref(context);
  std::fputs("the callback ran\n", stderr);  // unbuffered: a leak report ends the process at once
  return 0;
}
