// Built on its own (web_view.h): never inlined into a caller, and the call
// into WebKit never turned into a jump, so this function's frame is on every
// stack of an allocation WebKit makes while it builds the view.
#include "platform/web_view.h"

#include <webkit2/webkit2.h>

namespace quiravo::platform {

[[gnu::noinline]] WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content) {
  return WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
}

}  // namespace quiravo::platform
