// Which character the keyboard layout types on the ISO key between the left
// Shift and Z (X keycode 94; the page's IntlBackslash), asked of the X server.
#pragma once

#include <optional>

namespace quiravo::platform {

// Any thread. Whether that key types "§" in the layout's current group without
// modifiers; none when no X display can be opened.
std::optional<bool> iso_key_types_section_sign();

}  // namespace quiravo::platform
