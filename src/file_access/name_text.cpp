/*
 * ASCII byte tests and the trimmed, lower-cased form of a name that the library's name rules
 * compare.
 */
#include "file_access/name_text.h"

namespace quiravo::file_access {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool all_ascii_digits(std::string_view text) {
  // An empty string does not count as all digits.
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

std::string normalise_name(std::string_view name) { return unicode::to_lower(unicode::trim(name)); }

}  // namespace quiravo::file_access
