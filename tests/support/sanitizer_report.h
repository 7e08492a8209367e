// What a sanitizer wrote into a program's standard error. A child program of a
// test is built with the test's sanitizers; its reports reach no one unless the
// test reads them from the child's standard error and fails on them.
#pragma once

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

namespace quiravo::testing {

// The first lines by which AddressSanitizer, LeakSanitizer, UBSan and
// ThreadSanitizer begin a report.
inline constexpr std::array<std::string_view, 4> kSanitizerMarks{
    "ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:", "WARNING: ThreadSanitizer"};

// The reports in `errors`, from the line of the first one on (at most
// `limit` bytes of them); empty when there is none.
inline std::string sanitizer_report(std::string_view errors, std::size_t limit = 20000) {
  std::size_t first = std::string_view::npos;
  for (const std::string_view mark : kSanitizerMarks) first = std::min(first, errors.find(mark));
  if (first == std::string_view::npos) return {};
  const std::size_t line = errors.rfind('\n', first);
  const std::size_t start = line == std::string_view::npos ? 0 : line + 1;
  return std::string(errors.substr(start, limit));
}

}  // namespace quiravo::testing
