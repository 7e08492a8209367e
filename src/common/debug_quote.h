// Quoted display form of a path or a text for messages: wrapped in double
// quotes, with backslash escapes for quotes, backslashes and control
// characters, and \xNN for bytes that are not valid UTF-8. The same form as
// the library's other tools print, so log lines about one file match up.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace quiravo {

std::string debug_quote(std::string_view bytes);
std::string debug_quote(const std::filesystem::path& path);
inline std::string debug_quote(const std::string& text) { return debug_quote(std::string_view(text)); }
inline std::string debug_quote(const char* text) { return debug_quote(std::string_view(text)); }

}  // namespace quiravo
