/*
 * ASCII-only lower-casing of one character, and names trimmed then lower-cased for the word tests.
 */
#include "sample_loader/name_text.h"

namespace quiravo::sample_loader {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string normalise_name(std::string_view name) { return unicode::to_lower(unicode::trim(name)); }

}  // namespace quiravo::sample_loader
