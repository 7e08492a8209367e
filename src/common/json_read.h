// Strict JSON reading: a small document type of our own (`json::Value`) and the
// parser that builds it. What it adds to a plain JSON parser:
//  - numbers keep their kind: 1000 is an unsigned integer, -5 a signed one, and
//    1000.0 or 1e3 a float; typed readers accept "integers only" where a file
//    format asks for that;
//  - every value and key remembers where it stands in the text, so errors can say
//    "at line L column C" the way our file formats' error texts do;
//  - objects keep their members in document order, repeated keys included, so a
//    typed reader can refuse a repeated field; `find` sees the last one (a later
//    key overrides an earlier one, as in a map);
//  - nesting is limited (by default the 128th nested container is refused);
//  - a NUL byte outside a string is refused, where the JSON library would take it
//    for the end of the text and quietly drop what follows;
//  - on request, an escaped UTF-16 surrogate without its other half becomes
//    U+FFFD instead of failing the whole text;
//  - errors are values, with serde-style texts: "duplicate field `x` at line 1
//    column 9", "missing field `coreTone` at line 1 column 2", "invalid type:
//    string \"300\", expected u16 at line 1 column 18", "trailing comma at ...".
// The same Value is the document that editors change and json_write.h writes, so
// nothing outside json_read.cpp sees the JSON library underneath.
// Thread-safe in the usual way: a Value belongs to whoever holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"

namespace quiravo::json {

// A place in the text, counted as the error texts count it: line from 1; column =
// bytes of that line read so far (so the column of a character is its 1-based
// byte column once it has been read). line 0 marks a value built in code.
struct Position {
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  friend bool operator==(const Position&, const Position&) = default;
};

enum class Type : std::uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };

struct Member;

class Value {
 public:
  using Array = std::vector<Value>;
  using Object = std::vector<Member>;

  // Defined after Member: constructing the variant needs Member complete
  // (clang checks that where g++ does not).
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  // Integers: zero and above are Unsigned, below zero Signed (one spelling each).
  template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
  Value(I n);
  // Floats stay floats, so 2.0 is written "2.0".
  Value(double f);
  Value(float f);
  Value(std::string s);
  Value(std::string_view s);
  Value(const char* s);
  Value(Array a);
  Value(Object o);

  static Value array();
  static Value object();

  Type type() const { return static_cast<Type>(v_.index()); }
  bool is_null() const { return type() == Type::Null; }
  bool is_bool() const { return type() == Type::Bool; }
  bool is_unsigned() const { return type() == Type::Unsigned; }
  bool is_signed() const { return type() == Type::Signed; }
  bool is_integer() const { return is_unsigned() || is_signed(); }
  bool is_float() const { return type() == Type::Float; }
  bool is_number() const { return is_integer() || is_float(); }
  bool is_string() const { return type() == Type::String; }
  bool is_array() const { return type() == Type::Array; }
  bool is_object() const { return type() == Type::Object; }

  // Plain accessors; the value must have that type.
  bool as_bool() const { return std::get<1>(v_); }
  std::uint64_t as_unsigned() const { return std::get<2>(v_); }
  std::int64_t as_signed() const { return std::get<3>(v_); }
  double as_float() const { return std::get<4>(v_); }
  const std::string& as_string() const { return std::get<5>(v_); }
  std::string& as_string() { return std::get<5>(v_); }
  const Array& items() const { return std::get<6>(v_); }
  Array& items() { return std::get<6>(v_); }
  const Object& members() const { return std::get<7>(v_); }
  Object& members() { return std::get<7>(v_); }

  // Checked views, none when the value has another form.
  std::optional<bool> get_bool() const;
  std::optional<std::uint64_t> get_u64() const;  // non-negative integers only
  std::optional<std::int64_t> get_i64() const;   // integers that fit in 64 signed bits
  std::optional<double> get_f64() const;         // any number
  const std::string* get_string() const;

  // Object lookup: the last member with this key; nullptr when absent or not an object.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // Replaces the last member with this key, or appends one; the value must be an object.
  Value& set(std::string key, Value value);
  // Removes every member with this key; false when there was none.
  bool erase(std::string_view key);
  // The members in byte order of their keys, the last of a repeated key only;
  // empty when not an object.
  std::vector<std::pair<std::string_view, const Value*>> members_by_key() const;

  // Where the value stood in the parsed text: `start` just before its first byte,
  // `end` just after its last. Line 0 for values built in code.
  Position start() const { return start_; }
  Position end() const { return end_; }
  void set_positions(Position start, Position end) {
    start_ = start;
    end_ = end;
  }

  // Content equality, positions ignored; objects compare as maps (sorted keys,
  // the last of repeated keys counts); 1 and 1.0 differ.
  friend bool operator==(const Value& a, const Value& b);

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
  Position start_;
  Position end_;
};

struct Member {
  std::string key;
  Value value;
  Position key_end;  // just after the key's closing quote
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : v_(b) {}
template <class I>
  requires(std::is_integral_v<I> && !std::is_same_v<I, bool>)
Value::Value(I n) {
  if constexpr (std::is_signed_v<I>) {
    if (n < 0) {
      v_.template emplace<3>(static_cast<std::int64_t>(n));
      return;
    }
  }
  v_.template emplace<2>(static_cast<std::uint64_t>(n));
}
inline Value::Value(double f) : v_(std::in_place_index<4>, f) {}
inline Value::Value(float f) : v_(std::in_place_index<4>, static_cast<double>(f)) {}
inline Value::Value(std::string s) : v_(std::in_place_index<5>, std::move(s)) {}
inline Value::Value(std::string_view s) : v_(std::in_place_index<5>, std::string(s)) {}
inline Value::Value(const char* s) : v_(std::in_place_index<5>, std::string(s)) {}
inline Value::Value(Array a) : v_(std::in_place_index<6>, std::move(a)) {}
inline Value::Value(Object o) : v_(std::in_place_index<7>, std::move(o)) {}
inline Value Value::array() { return Value(Array{}); }
inline Value Value::object() { return Value(Object{}); }

struct ParseOptions {
  // Containers may nest this deep; one more is "recursion limit exceeded".
  std::size_t max_depth = 127;
  // Refuse any repeated key in any object ("duplicate field `k`"). Typed readers
  // usually leave this off and refuse repeats of the fields they know only.
  bool reject_duplicate_keys = false;
  // Turn an escaped surrogate without its partner ("\ud800" alone, a low half
  // first, a high half before anything but a low one) into U+FFFD. Script
  // engines write such strings: JSON.stringify keeps a lone half of a pair.
  bool repair_lone_surrogates = false;
  // Hands over the items of one list of the root as they are read instead of
  // keeping them in the document, so a long list of numbers costs what the
  // caller keeps of each item, not a document node apiece. The list tapped is
  // the value of the root object's member `member`, or the root array's item
  // number `index`; it stays in the document, empty, with its positions, which
  // `take` receives as `list_start` (the list's start()). A container item is
  // handed over once it is complete. Syntax errors are found as usual.
  struct ListTap {
    std::string_view member;
    std::size_t index = SIZE_MAX;
    void (*take)(void* context, Position list_start, Value&& item) = nullptr;
    void* context = nullptr;
  };
  const ListTap* list_tap = nullptr;
};

// Parses one JSON text (a UTF-8 byte order mark is skipped). Error texts look like
// "expected `,` or `}` at line 3 column 7" or "EOF while parsing a value at line 1 column 0".
Result<Value> parse(std::string_view text, const ParseOptions& options = {});

// How the texts of calls and events between the page and the core are read (by
// the shell, the headless driver and the invocation alike): nesting only as deep
// as the default limit, so nothing that later walks the value recurses deeper,
// and lone surrogate escapes repaired, since the page's own strings can hold them.
ParseOptions page_call_options();

// parse, keeping what was read before a failure: `value` then holds the document
// up to the failing token (the containers still open with the members and items
// completed so far), so a reader can still learn, say, the id of a message whose
// later part was refused. No error: `value` is the whole document.
struct PartialParse {
  Value value;
  std::optional<Error> error;
};
PartialParse parse_partial(std::string_view text, const ParseOptions& options = {});

// ---- Helpers for typed readers, producing the usual texts ----

// message + " at line L column C", or the message alone for a position of line 0.
Error error_at(std::string_view message, Position position);

// How a value is named in "invalid type" texts: "null", "boolean `true`",
// "integer `5`", "integer `-5`", "floating point `300.0`", "string \"x\"",
// "sequence", "map".
std::string describe(const Value& value);

// "invalid type: <describe>, expected <expected>", at the value's start for arrays
// and objects and at its end otherwise.
Error invalid_type(const Value& value, std::string_view expected);
// "invalid value: <describe>, expected <expected>" (a number of the right kind but
// out of range), at the value's end.
Error invalid_value(const Value& value, std::string_view expected);
// "duplicate field `key`", just after the repeated key.
Error duplicate_field(const Member& member);
// "missing field `name`", just after the object's closing brace.
Error missing_field(std::string_view name, const Value& object);

// Typed scalar reads with the usual expectations ("a boolean", "a string", "u16",
// "u32", "u64", "i32", "i64", "f32", "f64"). Integer reads accept integers only
// (1000.0 is an invalid type); out-of-range integers are invalid values. f32 and
// f64 take any number; an f32 read rounds to nearest (huge values become infinite).
Result<bool> read_bool(const Value& value);
Result<std::string> read_string(const Value& value);
Result<std::uint16_t> read_u16(const Value& value);
Result<std::uint32_t> read_u32(const Value& value);
Result<std::uint64_t> read_u64(const Value& value);
Result<std::int32_t> read_i32(const Value& value);
Result<std::int64_t> read_i64(const Value& value);
Result<float> read_f32(const Value& value);
Result<double> read_f64(const Value& value);

// Rust's `{}` text of a double: shortest round-trip digits, never an exponent
// ("300", "0.1", "1000000000000000000000", "NaN", "inf"), as used in describe().
std::string display_f64(double value);

}  // namespace quiravo::json
