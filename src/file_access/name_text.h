// Small text tests on folder and file names shared by the library's name rules.
#pragma once

#include <string>
#include <string_view>

#include "common/unicode.h"

namespace quiravo::file_access {

using unicode::ends_with_ignore_ascii_case;
using unicode::equals_ignore_ascii_case;
using unicode::is_valid_utf8;

// A name as the word tests see it: surrounding white space removed, lower-cased.
std::string normalise_name(std::string_view name);

// A-Z lower-cased, every other byte unchanged.
char ascii_lower(char c);
// A non-empty run of the digits 0 to 9 and nothing else.
bool all_ascii_digits(std::string_view text);

}  // namespace quiravo::file_access
