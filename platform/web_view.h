// The one call in which WebKitGTK builds a web view, kept apart so that a leak
// checker can be told about WebKit's own allocations there by its name alone.
#pragma once

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace quiravo::platform {

// A new web view of `context` whose pages get `content`'s scripts and message
// handlers. Nothing else runs below it: WebKit keeps a few small allocations
// of every view built here until the process ends (192 bytes in 4 blocks,
// allocated inside JavaScriptCore, unnamed in its stacks), and the asan
// preset's LeakSanitizer suppressions name this function to hide them, so
// code of ours called from here would have its leaks hidden too.
WebKitWebView* new_web_view(WebKitWebContext* context, WebKitUserContentManager* content);

}  // namespace quiravo::platform
