// Shortest round-trip decimal digits of a finite double or float, shared by the
// JSON writer and the error texts of the JSON reader.
#pragma once

#include <charconv>
#include <string>
#include <string_view>
#include <type_traits>

namespace quiravo::json::detail {

struct FloatDigits {
  bool negative = false;
  std::string digits;  // no leading zeros (just "0" for zero)
  int point = 0;       // value = 0.<digits> * 10^point
};

// The digits that read back to the same value of the argument's own type: a
// float gives the shortest digits of its 32-bit value (0.1f is "1", not
// "100000001490116").
template <class F>
  requires(std::is_same_v<F, double> || std::is_same_v<F, float>)
FloatDigits float_digits(F value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));  // "-d.ddde+XX"
  FloatDigits out;
  if (sci.front() == '-') {
    out.negative = true;
    sci.remove_prefix(1);
  }
  std::size_t e = sci.find('e');
  for (char c : sci.substr(0, e))
    if (c != '.') out.digits += c;
  std::string_view exp_text = sci.substr(e + 1);
  if (exp_text.front() == '+') exp_text.remove_prefix(1);
  int exponent = 0;
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);
  out.point = exponent + 1;
  return out;
}

}  // namespace quiravo::json::detail
