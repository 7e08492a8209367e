// Definitions behind arg_readers.h. Included only by the one generated file that
// instantiates the readers, so the JSON library stays out of everything else.
#pragma once

#include "ipc/arg_readers.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace quiravo::ipc::detail {

// read_arg tests IsOptional to decide whether an absent or null key is an empty value rather than
// a missing-key error.
template <class T> struct IsOptional : std::false_type {};
template <class T> struct IsOptional<std::optional<T>> : std::true_type {};
template <class T> struct IsVector : std::false_type {};
template <class T> struct IsVector<std::vector<T>> : std::true_type {};

// "invalid type: integer `70000`, expected u8" and "invalid value: ...", in the
// words of the JSON reader (json_read.h).
std::string invalid_type(const nlohmann::json& value, std::string_view expected);
std::string invalid_value(const nlohmann::json& value, std::string_view expected);

template <class T>
constexpr std::string_view integer_name() {
  // The name that ends each error text; a type that matches none of the first seven branches is
  // named "i64".
  if constexpr (std::is_same_v<T, std::uint8_t>) return "u8";
  else if constexpr (std::is_same_v<T, std::int8_t>) return "i8";
  else if constexpr (std::is_same_v<T, std::uint16_t>) return "u16";
  else if constexpr (std::is_same_v<T, std::int16_t>) return "i16";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "u32";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "i32";
  else if constexpr (std::is_same_v<T, std::uint64_t>) return "u64";
  else return "i64";
}

// Each convert answers the value or the bare reason text (unwrapped).
Result<bool> convert(const nlohmann::json& v, std::type_identity<bool>);
Result<std::string> convert(const nlohmann::json& v, std::type_identity<std::string>);
Result<float> convert(const nlohmann::json& v, std::type_identity<float>);
Result<double> convert(const nlohmann::json& v, std::type_identity<double>);
Result<Json> convert(const nlohmann::json& v, std::type_identity<Json>);
Result<ChordToken> convert(const nlohmann::json& v, std::type_identity<ChordToken>);
Result<PressSource> convert(const nlohmann::json& v, std::type_identity<PressSource>);
Result<SolfegeAlteration> convert(const nlohmann::json& v, std::type_identity<SolfegeAlteration>);
Result<MinHold> convert(const nlohmann::json& v, std::type_identity<MinHold>);
Result<StemLabels> convert(const nlohmann::json& v, std::type_identity<StemLabels>);
Result<FrontendLogSession> convert(const nlohmann::json& v, std::type_identity<FrontendLogSession>);

// Integers refuse fractions and exponents (the JSON layer keeps those as floats)
// and any value outside the type's range.
template <class T>
  requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
Result<T> convert(const nlohmann::json& v, std::type_identity<T>) {
  constexpr auto name = integer_name<T>();
  // Non-negative integers held as unsigned are tested here, and the type's maximum is widened to
  // 64 unsigned bits so the comparison cannot overflow.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    // A u16 argument given 70000: the value is unsigned, 70000 exceeds 65535, and the reason is
    // invalid_value naming "u16".
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return Error(invalid_value(v, name));
    return static_cast<T>(u);
  }
  // Only signed integers reach this branch, since unsigned ones returned above; both bounds are
  // compared in 64 bits.
  if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // A negative value never fits an unsigned type: -1 for a u8 fails here, and so does 300.
      if (s < 0 || static_cast<std::uint64_t>(s) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
        return Error(invalid_value(v, name));
    } else {
      // For an i8, -129 fails against the minimum -128 and 128 fails against the maximum 127.
      if (s < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          s > static_cast<std::int64_t>(std::numeric_limits<T>::max()))
        return Error(invalid_value(v, name));
    }
    return static_cast<T>(s);
  }
  // Floats, strings, booleans, null, arrays and objects all land here as a type mismatch.
  return Error(invalid_type(v, name));
}

template <class T>
Result<std::vector<T>> convert(const nlohmann::json& v, std::type_identity<std::vector<T>>) {
  // Anything but an array fails as a type mismatch; an empty array gives an empty vector.
  if (!v.is_array()) return Error(invalid_type(v, "a sequence"));
  std::vector<T> out;
  out.reserve(v.size());
  for (const auto& element : v) {
    // Elements are converted in order and the first failure ends the read, returning that
    // element's reason unchanged with no index added.
    auto item = convert(element, std::type_identity<T>{});
    if (!item) return std::move(item).error();
    out.push_back(std::move(*item));
  }
  return out;
}

template <class T>
Result<std::optional<T>> convert(const nlohmann::json& v, std::type_identity<std::optional<T>>) {
  // Null, including null inside an array, reads as an empty optional; any other value must convert
  // as T or the inner reason is returned.
  if (v.is_null()) return std::optional<T>{};
  auto inner = convert(v, std::type_identity<T>{});
  if (!inner) return std::move(inner).error();
  return std::optional<T>(std::move(*inner));
}

// read_arg calls check_payload first, missing_key for an absent required key, and wrap around any
// reason from a conversion.
Result<void> check_payload(const CommandArgument& arg);
Error missing_key(const CommandArgument& arg);
Error wrap(const CommandArgument& arg, const Error& reason);

}  // namespace quiravo::ipc::detail

namespace quiravo::ipc {

template <class T>
Result<T> read_arg(const CommandArgument& arg) {
  // A payload that check_payload refuses ends the read before any key is looked up.
  if (auto ok = detail::check_payload(arg); !ok) return std::move(ok).error();
  // find answers nullptr both for a missing key and for a payload that is not an object.
  const nlohmann::json* value = arg.invocation.find(arg.key);
  if constexpr (detail::IsOptional<T>::value) {
    // An optional argument may be absent or null and reads as empty; only a required one reports
    // missing_key.
    if (value == nullptr || value->is_null()) return T{};
  } else {
    if (value == nullptr) return detail::missing_key(arg);
  }
  // Dispatch on type_identity picks the overload for T, recursing through optional and vector
  // layers down to the scalar converters.
  auto converted = detail::convert(*value, std::type_identity<T>{});
  // The bare reason from convert is wrapped with the argument here, once, at the top level.
  if (!converted) return detail::wrap(arg, converted.error());
  return std::move(*converted);
}

}  // namespace quiravo::ipc
