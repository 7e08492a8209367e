/*
 * The shared pieces behind the typed argument readers: the "invalid args" error text, the enum and
 * path readers built on read_arg, and, in detail, the conversion of one payload JSON value into
 * each argument type. Each conversion is a convert overload picked by std::type_identity, and
 * object members are read through field, which gives an empty optional for an absent optional
 * member and "missing field" otherwise. Type mismatch texts come from the JSON reader, after the
 * payload value is mapped onto its json::Value. check_payload, missing_key and wrap build the
 * wrapped texts that name the command and the key.
 */
#include "ipc/arg_readers_impl.h"

#include "common/json_read.h"

#include <fmt/format.h>

namespace quiravo::ipc {

std::string invalid_args_text(std::string_view command, std::string_view key, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// A value that is not a string comes back with read_arg's own error. Names match exactly and case
// counts. The refusal names the set in one of three shapes: "`a`" for one name, "`a` or `b`" for
// two, and "one of `a`, `b`, `c`" for three or more.
Result<std::string> read_enum_arg(const CommandArgument& arg, std::span<const std::string_view> allowed) {
  auto text = read_arg<std::string>(arg);
  if (!text) return text;
  for (auto name : allowed) {
    if (*text == name) return text;
  }
  std::string expected;
  if (allowed.size() == 1) {
    expected = fmt::format("`{}`", allowed[0]);
  } else if (allowed.size() == 2) {
    expected = fmt::format("`{}` or `{}`", allowed[0], allowed[1]);
  } else {
    expected = "one of ";
    // The first entry gets no separator because i is 0, so the list reads "`a`, `b`, `c`".
    for (std::size_t i = 0; i < allowed.size(); ++i) expected += fmt::format("{}`{}`", i ? ", " : "", allowed[i]);
  }
  return Error(invalid_args_text(arg.command, arg.key, fmt::format("unknown variant `{}`, expected {}", *text, expected)));
}

namespace {

// Gives an empty success when the text has no NUL. Otherwise the error is the not_found text with
// its first "{}" replaced by the whole received text, NUL included. So "folder not found: {}"
// becomes "folder not found: " followed by the received text.
Result<void> refuse_nul(const std::string& text, std::string_view not_found) {
  if (text.find('\0') == std::string::npos) return {};
  std::string message(not_found);
  // 2 is the length of "{}". Only the first occurrence is replaced, and a message with no "{}"
  // stays as it stands.
  if (const auto slot = message.find("{}"); slot != std::string::npos) message.replace(slot, 2, text);
  return Error(std::move(message));
}

}  // namespace

Result<std::string> read_path_arg(const CommandArgument& arg, std::string_view not_found) {
  auto text = read_arg<std::string>(arg);
  if (!text) return text;
  // The NUL refusal goes back without the invalid-args wrapping, so the page sees the command's
  // own not-found text.
  if (auto usable = refuse_nul(*text, not_found); !usable) return std::move(usable).error();
  return text;
}

Result<std::optional<std::string>> read_optional_path_arg(const CommandArgument& arg, std::string_view not_found) {
  auto text = read_arg<std::optional<std::string>>(arg);
  // An absent or null value passes through as no value and skips the NUL check.
  if (!text || !*text) return text;
  if (auto usable = refuse_nul(**text, not_found); !usable) return std::move(usable).error();
  return text;
}

namespace detail {

namespace {

// A payload value as our JSON document, so the mismatch texts are the ones the
// file readers give ("floating point `1000.0`", "string \"x\"", "map").
json::Value as_value(const nlohmann::json& v) {
  // Arrays and objects become empty containers: their contents are not copied, because the
  // mismatch texts only name the kind. Every other type, null among them, becomes a default Value.
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return json::Value(v.get<bool>());
    case nlohmann::json::value_t::number_integer: return json::Value(v.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return json::Value(v.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return json::Value(v.get<double>());
    case nlohmann::json::value_t::string: return json::Value(v.get_ref<const std::string&>());
    case nlohmann::json::value_t::array: return json::Value::array();
    case nlohmann::json::value_t::object: return json::Value::object();
    default: return json::Value();
  }
}

Error missing_field(std::string_view field) { return Error(fmt::format("missing field `{}`", field)); }

// An absent key gives an empty T when T is an optional and "missing field `key`" otherwise. That
// text is unwrapped; the caller adds the command and key. A present key, even one holding null,
// goes to the convert overload for T.
template <class T>
Result<T> field(const nlohmann::json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end()) {
    if constexpr (IsOptional<T>::value) return T{};
    else return missing_field(key);
  }
  return convert(*it, std::type_identity<T>{});
}

}  // namespace

std::string invalid_type(const nlohmann::json& v, std::string_view expected) {
  return json::invalid_type(as_value(v), expected).message;
}

std::string invalid_value(const nlohmann::json& v, std::string_view expected) {
  return json::invalid_value(as_value(v), expected).message;
}

Result<bool> convert(const nlohmann::json& v, std::type_identity<bool>) {
  if (!v.is_boolean()) return Error(invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::string> convert(const nlohmann::json& v, std::type_identity<std::string>) {
  if (!v.is_string()) return Error(invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<double> convert(const nlohmann::json& v, std::type_identity<double>) {
  // Any JSON number is accepted, so an integer such as 3 reads as 3.0.
  if (!v.is_number()) return Error(invalid_type(v, "f64"));
  return v.get<double>();
}

// Rounded to the nearest float as the JSON reader does it: 3.4028235e38 (the
// largest float as it is printed) stays finite, only what lies half a step
// beyond it becomes infinite.
Result<float> convert(const nlohmann::json& v, std::type_identity<float>) { return json::read_f32(as_value(v)); }

Result<Json> convert(const nlohmann::json& v, std::type_identity<Json>) {
  if (!v.is_object() && !v.is_array()) return Error(invalid_type(v, "a map or a sequence"));
  // Dumped compact (indent -1), and invalid UTF-8 is replaced instead of throwing, so a stored
  // payload can always be written back out.
  return Json{v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)};
}

Result<ChordToken> convert(const nlohmann::json& v, std::type_identity<ChordToken>) {
  // Both forms fill the parts in the order key, chord, form, range.
  std::uint8_t parts[4] = {};  // key, chord, form, range: the array form's order
  static constexpr std::string_view kKeys[4] = {"key", "chord", "form", "range"};
  if (v.is_array()) {
    // The array form needs exactly four elements, and each must convert to a byte. The first
    // element that fails gives the error.
    if (v.size() != 4) return Error(fmt::format("invalid length {}, expected an array of four bytes", v.size()));
    for (int i = 0; i < 4; ++i) {
      auto part = convert(v[static_cast<std::size_t>(i)], std::type_identity<std::uint8_t>{});
      if (!part) return std::move(part).error();
      parts[i] = *part;
    }
  } else if (v.is_object()) {
    for (int i = 0; i < 4; ++i) {
      auto part = field<std::uint8_t>(v, kKeys[i]);
      if (!part) return std::move(part).error();
      parts[i] = *part;
    }
  } else {
    return Error(invalid_type(v, "struct ChordToken"));
  }
  // ChordToken takes range before form, so parts[3] comes before parts[2].
  return ChordToken{parts[0], parts[1], parts[3], parts[2]};
}

// The "kind" member is read first and picks the variant. "chord" needs "token", while "high",
// "pads" and "octaveUp" may be absent and then stay empty. "note" needs "note". "silent" reads no
// other member. Members the chosen kind does not read are ignored.
Result<PressSource> convert(const nlohmann::json& v, std::type_identity<PressSource>) {
  if (!v.is_object()) return Error(invalid_type(v, "internally tagged enum PressSource"));
  auto kind = field<std::string>(v, "kind");
  if (!kind) return std::move(kind).error();
  PressSource source;
  if (*kind == "chord") {
    source.kind = PressSource::Kind::Chord;
    auto token = field<ChordToken>(v, "token");
    if (!token) return std::move(token).error();
    auto high = field<std::optional<bool>>(v, "high");
    if (!high) return std::move(high).error();
    auto pads = field<std::optional<std::vector<std::uint8_t>>>(v, "pads");
    if (!pads) return std::move(pads).error();
    auto octave_up = field<std::optional<bool>>(v, "octaveUp");
    if (!octave_up) return std::move(octave_up).error();
    source.token = *token;
    source.high = *high;
    source.pads = std::move(*pads);
    source.octave_up = *octave_up;
  } else if (*kind == "note") {
    source.kind = PressSource::Kind::Note;
    auto note = field<std::uint8_t>(v, "note");
    if (!note) return std::move(note).error();
    source.note = *note;
  } else if (*kind == "silent") {
    source.kind = PressSource::Kind::Silent;
  } else {
    return Error(fmt::format("unknown variant `{}`, expected one of `chord`, `note`, `silent`", *kind));
  }
  return source;
}

// The tuple [pitch class, alteration] must have exactly two elements, read as an unsigned byte and
// a signed byte. For example, [4, -1] gives pitch class 4 with alteration -1.
Result<SolfegeAlteration> convert(const nlohmann::json& v, std::type_identity<SolfegeAlteration>) {
  if (!v.is_array()) return Error(invalid_type(v, "a tuple of size 2"));
  if (v.size() != 2) return Error(fmt::format("invalid length {}, expected a tuple of size 2", v.size()));
  auto pitch_class = convert(v[0], std::type_identity<std::uint8_t>{});
  if (!pitch_class) return std::move(pitch_class).error();
  auto alteration = convert(v[1], std::type_identity<std::int8_t>{});
  if (!alteration) return std::move(alteration).error();
  return SolfegeAlteration{*pitch_class, *alteration};
}

// The array is [low, high] and each part must fit a 32-bit unsigned value. Any other length, such
// as [500], is refused.
Result<MinHold> convert(const nlohmann::json& v, std::type_identity<MinHold>) {
  if (!v.is_array()) return Error(invalid_type(v, "an array of length 2"));
  if (v.size() != 2) return Error(fmt::format("invalid length {}, expected an array of length 2", v.size()));
  MinHold out{};
  for (std::size_t i = 0; i < 2; ++i) {
    auto part = convert(v[i], std::type_identity<std::uint32_t>{});
    if (!part) return std::move(part).error();
    out[i] = *part;
  }
  return out;
}

// The array form may be shorter than four, and it fills the slots in the order main, melody, bass,
// drums. For example, ["a"] sets only main, and the rest stay empty. The object form reads each
// key as optional.
Result<StemLabels> convert(const nlohmann::json& v, std::type_identity<StemLabels>) {
  StemLabels labels;
  std::optional<std::string>* slots[4] = {&labels.main, &labels.melody, &labels.bass, &labels.drums};
  static constexpr std::string_view kKeys[4] = {"main", "melody", "bass", "drums"};
  if (v.is_array()) {
    if (v.size() > 4) return Error(fmt::format("invalid length {}, expected struct StemLabels with 4 elements", v.size()));
    for (std::size_t i = 0; i < v.size(); ++i) {
      auto label = convert(v[i], std::type_identity<std::optional<std::string>>{});
      if (!label) return std::move(label).error();
      *slots[i] = std::move(*label);
    }
    return labels;
  }
  if (!v.is_object()) return Error(invalid_type(v, "struct StemLabels"));
  for (int i = 0; i < 4; ++i) {
    auto label = field<std::optional<std::string>>(v, kKeys[i]);
    if (!label) return std::move(label).error();
    *slots[i] = std::move(*label);
  }
  return labels;
}

// The array form must be exactly [ts, userAgent]. The object form needs both "ts" and "userAgent".
Result<FrontendLogSession> convert(const nlohmann::json& v, std::type_identity<FrontendLogSession>) {
  if (v.is_array()) {
    if (v.size() != 2) return Error(fmt::format("invalid length {}, expected struct FrontendLogSession with 2 elements", v.size()));
    auto ts = convert(v[0], std::type_identity<std::string>{});
    if (!ts) return std::move(ts).error();
    auto agent = convert(v[1], std::type_identity<std::string>{});
    if (!agent) return std::move(agent).error();
    return FrontendLogSession{std::move(*ts), std::move(*agent)};
  }
  if (!v.is_object()) return Error(invalid_type(v, "struct FrontendLogSession"));
  auto ts = field<std::string>(v, "ts");
  if (!ts) return std::move(ts).error();
  auto agent = field<std::string>(v, "userAgent");
  if (!agent) return std::move(agent).error();
  return FrontendLogSession{std::move(*ts), std::move(*agent)};
}

// An error from reading the payload is reported first. A bytes payload is refused next, since no
// key can be read from it. Any other payload passes.
Result<void> check_payload(const CommandArgument& arg) {
  if (!arg.invocation.payload_error().empty()) {
    return Error(invalid_args_text(arg.command, arg.key,
                                   "the call's arguments could not be read: " + arg.invocation.payload_error()));
  }
  if (!arg.invocation.has_bytes_payload()) return {};
  return Error(invalid_args_text(
      arg.command, arg.key,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", arg.command, arg.key)));
}

Error missing_key(const CommandArgument& arg) {
  return Error(invalid_args_text(arg.command, arg.key,
                                 fmt::format("command {} missing required key {}", arg.command, arg.key)));
}

// Puts an inner conversion error, such as "missing field `token`", behind the invalid-args prefix
// for this command and key.
Error wrap(const CommandArgument& arg, const Error& reason) {
  return Error(invalid_args_text(arg.command, arg.key, reason.message));
}

}  // namespace detail
}  // namespace quiravo::ipc
