/*
 * Reads the keysym that keycode 94 types in the active XKB group from a display opened and closed
 * per call.
 */
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include "platform/keyboard_layout.h"

namespace quiravo::platform {

namespace {
constexpr KeyCode kIsoKey = 94;
}

std::optional<bool> iso_key_types_section_sign() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return std::nullopt;
  unsigned group = 0;
  XkbStateRec state{};
  // If the state cannot be read, group 0 is used; level 0 means no modifiers.
  if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) group = state.group;
  const KeySym sym = XkbKeycodeToKeysym(display, kIsoKey, static_cast<int>(group), 0);
  XCloseDisplay(display);
  return sym == XK_section;
}

}  // namespace quiravo::platform
