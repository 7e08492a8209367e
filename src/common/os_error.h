// The text of an operating-system error number as our messages show it:
// "No such file or directory (os error 2)".
#pragma once

#include <string>

namespace quiravo {

std::string os_error_text(int error_number);

}  // namespace quiravo
