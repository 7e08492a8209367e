/*
 * Turns a json::Value tree into text, pretty or compact. to_pretty and to_compact build a Writer
 * whose value method appends to its public out string. It dispatches on the value's type and
 * recurses through arrays and objects with a depth that sets the indentation. The pretty flag
 * decides newlines, indentation and the space after a colon, while WriteOptions decide member
 * order and float precision. Floats go through float_digits and then layout_digits, whose plain
 * range differs between doubles and 32-bit floats.
 */
#include "common/json_write.h"

#include "common/float_digits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string_view>
#include <vector>

namespace quiravo::json {

namespace {

// Digits laid out plainly while the decimal point stands within
// [min_point, max_point] of the first digit (value = 0.<digits> * 10^point),
// with an exponent otherwise.
std::string layout_digits(const detail::FloatDigits& fd, int min_point, int max_point) {
  std::string out = fd.negative ? "-" : "";
  const std::string& digits = fd.digits;
  const int length = static_cast<int>(digits.size());
  // kk is the decimal point's place counted from the first digit: digits "1234" with point 2 give
  // 12.34, with point 6 give 123400.0, and with point -2 give 0.001234.
  const int kk = fd.point;
  if (length <= kk && kk <= max_point) {  // 1234e7 -> 12340000000.0
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= max_point) {  // 1234e-2 -> 12.34
    out += digits.substr(0, static_cast<std::size_t>(kk));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(kk));
  } else if (min_point <= kk && kk <= 0) {  // 1234e-6 -> 0.001234
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {  // 1e30, 1.234e-33
    out += digits[0];
    if (length > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    // The exponent is point - 1 because one digit stands before the dot: digits "15" with point
    // -6, below a double's min_point of -4, give "1.5e-7".
    out += std::to_string(kk - 1);
  }
  return out;
}

}  // namespace

std::string format_float(double value) {
  if (!std::isfinite(value)) return "null";
  // For a double, point -4 still prints plainly (1e-5 as 0.00001) while point -5 takes an
  // exponent; 1e16, with point 17, takes one too.
  return layout_digits(detail::float_digits(value), -4, 16);
}

std::string format_float32(float value) {
  if (!std::isfinite(value)) return "null";
  // The float range is shifted by one: 1e-6 (point -5) still prints plainly, and 1e13 (point 14)
  // takes an exponent.
  return layout_digits(detail::float_digits(value), -5, 13);
}

namespace {

void write_string(std::string& out, const std::string& s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xf];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// An object's members in key byte order; of repeated keys the last one.
std::vector<const Member*> sorted_members(const Value::Object& members) {
  std::vector<const Member*> order;
  order.reserve(members.size());
  for (const Member& m : members) order.push_back(&m);
  // stable_sort keeps equal keys in document order, so the loop below meets the later duplicate
  // last and it replaces the earlier one: keys b, a, b come out as a and the second b.
  std::stable_sort(order.begin(), order.end(), [](const Member* a, const Member* b) { return a->key < b->key; });
  std::vector<const Member*> unique;
  unique.reserve(order.size());
  for (const Member* m : order) {
    if (!unique.empty() && unique.back()->key == m->key) unique.back() = m;
    else unique.push_back(m);
  }
  return unique;
}

class Writer {
 public:
  Writer(bool pretty, const WriteOptions& options) : pretty_(pretty), options_(options) {}

  void value(const Value& v, int depth) {
    switch (v.type()) {
      case Type::Null: out += "null"; break;
      case Type::Bool: out += v.as_bool() ? "true" : "false"; break;
      case Type::Unsigned: out += std::to_string(v.as_unsigned()); break;
      case Type::Signed: out += std::to_string(v.as_signed()); break;
      case Type::Float:
        // The double is narrowed to float first, so format_float32 sees the nearest 32-bit value.
        out += options_.single_precision ? format_float32(static_cast<float>(v.as_float())) : format_float(v.as_float());
        break;
      case Type::String: write_string(out, v.as_string()); break;
      case Type::Array: array(v.items(), depth); break;
      case Type::Object: object(v.members(), depth); break;
    }
  }

  std::string out;

 private:
  void newline(int depth) {
    if (!pretty_) return;
    out += '\n';
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  }

  void array(const Value::Array& items, int depth) {
    out += '[';
    bool first = true;
    for (const Value& item : items) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      value(item, depth + 1);
    }
    // Only a non-empty container closes on its own line; an empty one stays "[]" in both forms.
    if (!items.empty()) newline(depth);
    out += ']';
  }

  void object(const Value::Object& members, int depth) {
    out += '{';
    bool first = true;
    for (const Member* m : member_order(members)) {
      if (!first) out += ',';
      first = false;
      newline(depth + 1);
      write_string(out, m->key);
      out += pretty_ ? ": " : ":";
      value(m->value, depth + 1);
    }
    if (!members.empty()) newline(depth);
    out += '}';
  }

  std::vector<const Member*> member_order(const Value::Object& members) const {
    // Document order keeps repeated keys: each member is written as it stands.
    if (!options_.keep_member_order) return sorted_members(members);
    std::vector<const Member*> order;
    order.reserve(members.size());
    for (const Member& m : members) order.push_back(&m);
    return order;
  }

  bool pretty_;
  WriteOptions options_;
};

}  // namespace

std::string to_pretty(const Value& value, const WriteOptions& options) {
  Writer w(true, options);
  w.value(value, 0);
  return std::move(w.out);
}

std::string to_compact(const Value& value, const WriteOptions& options) {
  Writer w(false, options);
  w.value(value, 0);
  return std::move(w.out);
}

std::string to_pretty(const Value& value) { return to_pretty(value, WriteOptions{}); }

std::string to_pretty_file(const Value& value) { return to_pretty(value) + "\n"; }

std::string to_compact(const Value& value) { return to_compact(value, WriteOptions{}); }

}  // namespace quiravo::json
