// Small text tests on folder and file names shared by the library's name rules.
#pragma once

#include <string>
#include <string_view>

#include "common/unicode.h"

namespace quiravo::sample_loader {

using unicode::is_valid_utf8;

// A name as the word tests see it: surrounding white space removed, lower-cased.
std::string normalise_name(std::string_view name);

// ASCII-only helpers for the rules that ignore ASCII case.
char ascii_lower(char c);
bool equals_ignore_ascii_case(std::string_view a, std::string_view b);
bool ends_with_ignore_ascii_case(std::string_view text, std::string_view suffix);

}  // namespace quiravo::sample_loader
