// Result serialisation: command results written as JSON text without a JSON
// library, so handlers stay light. Floats take their shortest round-trip form
// (a 32-bit value as a 32-bit value: 0.1f is "0.1"); non-finite values are null.
#pragma once

#include "common/result.h"
#include "ipc/arg_types.h"

#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace quiravo::ipc {

// A JSON string literal. Each ill-formed part of the UTF-8 becomes U+FFFD (as
// unicode::from_utf8_lossy does); U+2028 and U+2029 are escaped too, so the text
// can be pasted into a script unchanged.
std::string json_string(std::string_view text);

inline std::string to_json_text(bool value) { return value ? "true" : "false"; }
std::string to_json_text(float value);
std::string to_json_text(double value);
inline std::string to_json_text(std::string_view text) { return json_string(text); }
inline std::string to_json_text(const std::string& text) { return json_string(text); }
inline std::string to_json_text(const char* text) { return json_string(text); }
inline std::string to_json_text(const Json& json) { return json.text; }

template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>)
std::string to_json_text(T value) {
  return std::to_string(value);
}

// Declared first so that an optional array, or an array of arrays, finds it.
template <class T>
std::string to_json_text(const std::vector<T>& values);

template <class T>
std::string to_json_text(const std::optional<T>& value) {
  return value ? to_json_text(*value) : std::string("null");
}

template <class T>
std::string to_json_text(const std::vector<T>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out += ',';
    if constexpr (std::is_same_v<T, bool>) out += to_json_text(static_cast<bool>(values[i]));
    else out += to_json_text(values[i]);
  }
  out += ']';
  return out;
}

// Builds a JSON object key by key, in insertion order.
class JsonObject {
 public:
  template <class T>
  JsonObject& add(std::string_view key, const T& value) {
    out_ += out_.size() > 1 ? "," : "";
    out_ += json_string(key);
    out_ += ':';
    out_ += to_json_text(value);
    return *this;
  }
  Json done() const { return Json{out_ + "}"}; }

 private:
  std::string out_ = "{";
};

// The reply text of a command: "null" for no value.
inline std::string result_text(const Result<void>&) { return "null"; }
template <class T>
std::string result_text(const Result<T>& result) {
  return to_json_text(result.value());
}

}  // namespace quiravo::ipc
