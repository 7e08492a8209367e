#include "common/os_error.h"

#include <fmt/format.h>

#include <cstring>

namespace quiravo {

std::string os_error_text(int error_number) {
  char buf[256];
  // The GNU strerror_r returns the text, which may be a static string rather than buf.
  const char* text = strerror_r(error_number, buf, sizeof buf);
  return fmt::format("{} (os error {})", text, error_number);
}

}  // namespace quiravo
