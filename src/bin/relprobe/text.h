// Byte-text helpers: UTF-8 checks, lossy conversion for messages, Unicode white
// space. File names and file contents reach relprobe as bytes; these turn them
// into text the way every message and every file edit needs it.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace relprobe {

bool is_valid_utf8(std::string_view bytes);

// Each maximal invalid sequence becomes one U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// A path as shown in every message.
std::string path_text(const std::filesystem::path& path);

// Unicode White_Space property.
bool is_unicode_space(char32_t c);

// One code point of valid UTF-8 text starting at `pos`; `len` receives its byte length.
char32_t decode_code_point(std::string_view text, std::size_t pos, std::size_t& len);

// The text without its leading (or trailing) Unicode white space; valid UTF-8 expected.
std::string_view trim_start_space(std::string_view text);
std::string_view trim_end_space(std::string_view text);

char ascii_lower(char c);
std::string ascii_lower(std::string_view text);

}  // namespace relprobe
