#include "common/json_read.h"

#include "common/debug_quote.h"
#include "common/float_digits.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <unordered_set>

namespace quiravo::json {

// ---- Value ----

std::optional<bool> Value::get_bool() const {
  if (!is_bool()) return std::nullopt;
  return as_bool();
}

std::optional<std::uint64_t> Value::get_u64() const {
  if (!is_unsigned()) return std::nullopt;
  return as_unsigned();
}

std::optional<std::int64_t> Value::get_i64() const {
  if (is_signed()) return as_signed();
  if (is_unsigned() && as_unsigned() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(as_unsigned());
  return std::nullopt;
}

std::optional<double> Value::get_f64() const {
  switch (type()) {
    case Type::Unsigned: return static_cast<double>(as_unsigned());
    case Type::Signed: return static_cast<double>(as_signed());
    case Type::Float: return as_float();
    default: return std::nullopt;
  }
}

const std::string* Value::get_string() const { return is_string() ? &as_string() : nullptr; }

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  const Object& m = members();
  for (auto it = m.rbegin(); it != m.rend(); ++it)
    if (it->key == key) return &it->value;
  return nullptr;
}

Value* Value::find(std::string_view key) {
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

std::vector<std::pair<std::string_view, const Value*>> Value::members_by_key() const {
  if (!is_object()) return {};
  std::map<std::string_view, const Value*> by_key;
  for (const Member& m : members()) by_key[m.key] = &m.value;
  return {by_key.begin(), by_key.end()};
}

Value& Value::set(std::string key, Value value) {
  if (Value* existing = find(key)) {
    *existing = std::move(value);
    return *existing;
  }
  Object& m = members();
  m.push_back(Member{std::move(key), std::move(value), {}});
  return m.back().value;
}

bool Value::erase(std::string_view key) {
  Object& m = members();
  auto removed = std::erase_if(m, [&](const Member& member) { return member.key == key; });
  return removed != 0;
}

namespace {
// An object seen as a map: keys in byte order, the last of repeated keys.
std::map<std::string_view, const Value*> as_map(const Value::Object& members) {
  std::map<std::string_view, const Value*> out;
  for (const Member& m : members) out[m.key] = &m.value;
  return out;
}
}  // namespace

bool operator==(const Value& a, const Value& b) {
  if (a.type() != b.type()) return false;
  switch (a.type()) {
    case Type::Null: return true;
    case Type::Bool: return a.as_bool() == b.as_bool();
    case Type::Unsigned: return a.as_unsigned() == b.as_unsigned();
    case Type::Signed: return a.as_signed() == b.as_signed();
    case Type::Float: return a.as_float() == b.as_float();
    case Type::String: return a.as_string() == b.as_string();
    case Type::Array: return a.items() == b.items();
    case Type::Object: {
      auto ma = as_map(a.members());
      auto mb = as_map(b.members());
      if (ma.size() != mb.size()) return false;
      for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end(); ++ia, ++ib)
        if (ia->first != ib->first || !(*ia->second == *ib->second)) return false;
      return true;
    }
  }
  return false;
}

// ---- Parsing ----

namespace {

// Byte offsets to positions: line = 1 + newlines before the offset, column =
// bytes since the last of them. A checkpoint per block of the text keeps the
// index a small part of the text's size (a table of every line's start would
// cost eight bytes per line, most of a long list's text written one number a
// line); a lookup counts the newlines from its block's start onwards.
class LineIndex {
 public:
  explicit LineIndex(std::string_view text) : text_(text) {
    checkpoints_.reserve(text.size() / kBlock + 1);
    Checkpoint here;
    for (std::size_t block = 0; block <= text.size() / kBlock; ++block) {
      checkpoints_.push_back(here);
      const std::size_t end = std::min(text.size(), (block + 1) * kBlock);
      for (std::size_t i = block * kBlock; i < end; ++i) advance(here, i);
    }
  }
  Position at(std::size_t offset) const {
    const std::size_t scanned_to = std::min(offset, text_.size());
    const std::size_t block = scanned_to / kBlock;
    Checkpoint here = checkpoints_[block];
    for (std::size_t i = block * kBlock; i < scanned_to; ++i) advance(here, i);
    const std::size_t column = offset - here.line_start;
    return Position{static_cast<std::uint32_t>(std::min<std::size_t>(here.line, UINT32_MAX)),
                    static_cast<std::uint32_t>(std::min<std::size_t>(column, UINT32_MAX))};
  }

 private:
  static constexpr std::size_t kBlock = 256;
  struct Checkpoint {
    std::size_t line = 1;
    std::size_t line_start = 0;
  };
  void advance(Checkpoint& c, std::size_t i) const {
    if (text_[i] != '\n') return;
    ++c.line;
    c.line_start = i + 1;
  }

  std::string_view text_;
  std::vector<Checkpoint> checkpoints_;
};

// Hands the text to the JSON library byte by byte and records how far it has
// read, which is how the SAX callbacks learn where each value ends.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIterator& operator++() {
    ++p;
    *consumed = p;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) { return a.p == b.p; }
  friend bool operator!=(const CountingIterator& a, const CountingIterator& b) { return a.p != b.p; }
};

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_number_char(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

class Builder {
 public:
  using json = nlohmann::json;

  Builder(std::string_view text, const ParseOptions& options)
      : text_(text), lines_(text), options_(options), consumed_(text.data()) {}

  const char** consumed_slot() { return &consumed_; }
  Value take_root() { return std::move(root_); }
  Error take_error() { return std::move(*error_); }
  bool failed() const { return error_.has_value(); }

  // SAX callbacks.
  bool null() { return scalar(Value(), false); }
  bool boolean(bool b) { return scalar(Value(b), false); }
  // The library hands non-negative integers to number_unsigned; a zero here was
  // written "-0", which JSON spells as an integer: the integer 0, read as 0
  // wherever an integer is asked for ("-0.0" stays a float).
  bool number_integer(std::int64_t n) { return scalar(Value(n), true); }
  bool number_unsigned(std::uint64_t n) { return scalar(Value(n), true); }
  bool number_float(double f, const std::string&) { return scalar(Value(f), true); }
  bool string(std::string& s) { return scalar(Value(std::move(s)), false); }
  bool binary(json::binary_t&) { return false; }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    std::size_t end = consumed();
    Frame& f = stack_.back();
    Position key_end = lines_.at(end);
    if (options_.reject_duplicate_keys && !f.seen.insert(k).second) {
      error_ = Error(fmt::format("duplicate field `{}`", k) + at_text(key_end));
      return false;
    }
    f.value->members().push_back(Member{std::move(k), Value(), key_end});
    last_end_ = end;
    return true;
  }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    describe_syntax_error(position, ex);
    return false;
  }

 private:
  struct Frame {
    Value* value;
    std::size_t start;
    std::unordered_set<std::string> seen;
    bool tapped = false;  // its items go to the list tap
  };

  static std::string at_text(Position p) { return fmt::format(" at line {} column {}", p.line, p.column); }

  std::size_t consumed() const { return static_cast<std::size_t>(consumed_ - text_.data()); }

  // The first byte of the next token after `from`.
  std::size_t skip_separators(std::size_t from) const {
    while (from < text_.size() && (is_json_space(text_[from]) || text_[from] == ',' || text_[from] == ':')) ++from;
    return from;
  }

  // Where the value being delivered goes: the root, the next array item, or the
  // member whose key came last.
  Value* slot() {
    if (stack_.empty()) return &root_;
    Value* parent = stack_.back().value;
    if (stack_.back().tapped) return &tapped_item_;
    if (parent->is_array()) {
      parent->items().emplace_back();
      return &parent->items().back();
    }
    return &parent->members().back().value;
  }

  bool scalar(Value v, bool number) {
    std::size_t end = consumed();
    // A number is only known to end when the byte after it has been read.
    if (number && end > 0 && end <= text_.size() && !is_number_char(text_[end - 1])) --end;
    std::size_t start = skip_separators(last_end_);
    v.set_positions(lines_.at(start), lines_.at(end));
    *slot() = std::move(v);
    last_end_ = end;
    hand_over_tapped_item();
    return true;
  }

  // Whether a list about to open as the next value of the root is the tapped one.
  bool opens_tapped_list() const {
    const ParseOptions::ListTap* tap = options_.list_tap;
    if (tap == nullptr || tap->take == nullptr || stack_.size() != 1) return false;
    const Value& root = *stack_.front().value;
    if (root.is_object()) return !root.members().empty() && root.members().back().key == tap->member;
    return root.is_array() && root.items().size() == tap->index;
  }

  void hand_over_tapped_item() {
    if (stack_.empty() || !stack_.back().tapped) return;
    const ParseOptions::ListTap* tap = options_.list_tap;
    tap->take(tap->context, lines_.at(stack_.back().start), std::move(tapped_item_));
    tapped_item_ = Value();
  }

  bool open(Value container) {
    std::size_t start = consumed() - 1;
    if (stack_.size() >= options_.max_depth) {
      error_ = Error("recursion limit exceeded" + at_text(lines_.at(start + 1)));
      return false;
    }
    const bool tapped = container.is_array() && opens_tapped_list();
    Value* v = slot();
    *v = std::move(container);
    stack_.push_back(Frame{v, start, {}, tapped});
    last_end_ = start + 1;
    return true;
  }

  bool close() {
    std::size_t end = consumed();
    Frame& f = stack_.back();
    f.value->set_positions(lines_.at(f.start), lines_.at(end));
    stack_.pop_back();
    last_end_ = end;
    hand_over_tapped_item();
    return true;
  }

  // The byte before `offset`, skipping white space; 0 when there is none.
  char previous_token_byte(std::size_t offset) const {
    while (offset > 0 && is_json_space(text_[offset - 1])) --offset;
    return offset > 0 ? text_[offset - 1] : '\0';
  }

  void fail(std::string_view message, std::size_t end_offset) {
    error_ = Error(std::string(message) + at_text(lines_.at(std::min(end_offset, text_.size()))));
  }

  // The first byte of the token the parser refused. After the last delivered event
  // it may have accepted one "," or ":"; when it has read past such a separator,
  // the refused token follows it, otherwise the separator is the refused token.
  std::size_t refused_token_start(std::size_t reported) const {
    std::size_t from = last_end_;
    while (from < text_.size() && is_json_space(text_[from])) ++from;
    if (from < text_.size() && (text_[from] == ',' || text_[from] == ':') && reported > from + 1) {
      ++from;
      while (from < text_.size() && is_json_space(text_[from])) ++from;
    }
    return from;
  }

  // Turns the library's report into the texts our formats use, pointing at the
  // offending byte (its 1-based column) or at the end of the text.
  void describe_syntax_error(std::size_t reported, const nlohmann::detail::exception& ex) {
    const std::string what = ex.what();
    auto has = [&](std::string_view s) { return what.find(s) != std::string::npos; };
    const std::size_t token_start = refused_token_start(reported);
    const std::size_t at_token = token_start + 1;
    // The library's token text may hold more than the token; look at the bytes.
    const char first = token_start < text_.size() ? text_[token_start] : '\0';

    if (ex.id == 406) return fail("number out of range", reported);
    // The library's lexer takes a NUL byte for the end of the text.
    if (has("unexpected end of input") && reported >= 1 && reported <= text_.size() && text_[reported - 1] == '\0')
      return fail("unexpected NUL byte", reported);
    if (has("unexpected end of input")) {
      char before = previous_token_byte(text_.size());
      if (stack_.empty() || before == ',' || before == ':') return fail("EOF while parsing a value", text_.size());
      return fail(stack_.back().value->is_object() ? "EOF while parsing an object" : "EOF while parsing a list",
                  text_.size());
    }
    if (has("; expected end of input")) return fail("trailing characters", at_token);
    if (has("last read:")) {  // the lexer refused the token itself
      if (has("missing closing quote")) return fail("EOF while parsing a string", text_.size());
      if (has("control character")) return fail("control character (\\u0000-\\u001F) found while parsing a string", reported);
      if (has("ill-formed UTF-8") || has("must follow U+D800")) return fail("invalid unicode code point", reported);
      if (has("must be followed by U+DC00")) return fail("lone leading surrogate in hex escape", reported);
      if (has("hex digits") || has("after backslash")) return fail("invalid escape", reported);
      if (has("invalid number")) return fail("invalid number", reported);
      if (has("invalid literal") && (first == 't' || first == 'f' || first == 'n'))
        return fail("expected ident", reported);
      return fail("expected value", at_token);
    }
    if (has("while parsing object separator")) return fail("expected `:`", at_token);
    const bool closing = first == '}' || first == ']';
    const bool after_comma = previous_token_byte(token_start) == ',';
    if (has("while parsing object key"))
      return fail(closing && after_comma ? "trailing comma" : "key must be a string", at_token);
    if (has("while parsing object -")) return fail("expected `,` or `}`", at_token);
    if (has("while parsing array -")) return fail("expected `,` or `]`", at_token);
    return fail(closing && after_comma ? "trailing comma" : "expected value", at_token);
  }

  std::string_view text_;
  LineIndex lines_;
  const ParseOptions& options_;
  const char* consumed_;
  std::size_t last_end_ = 0;
  Value root_;
  Value tapped_item_;  // the item of the tapped list being read
  std::vector<Frame> stack_;
  std::optional<Error> error_;
};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The UTF-16 unit of the escape "\uXXXX" starting at `at`, if it is one.
std::optional<std::uint32_t> escaped_unit(std::string_view text, std::size_t at) {
  if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t i = at + 2; i < at + 6; ++i) {
    if (!is_hex(text[i])) return std::nullopt;
    const char c = text[i];
    unit = unit * 16 + static_cast<std::uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
  }
  return unit;
}

// The text with every unpaired surrogate escape written as "\ufffd" (the same
// length, so positions in error texts still match the caller's text); none when
// nothing needed repair. Escapes are read inside strings only, pairs by
// adjacency, exactly as the JSON grammar pairs them.
std::optional<std::string> repair_surrogates(std::string_view text) {
  std::optional<std::string> out;
  std::optional<std::size_t> high;  // a high half still waiting for its low half
  auto replace = [&](std::size_t at) {
    if (!out) out.emplace(text);
    out->replace(at, 6, "\\ufffd");
  };
  auto drop_high = [&] {
    if (high) replace(*high);
    high.reset();
  };
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      in_string = c == '"';
      continue;
    }
    if (c != '\\') {
      drop_high();
      in_string = c != '"';
      continue;
    }
    const auto unit = escaped_unit(text, i);
    if (!unit) {
      drop_high();
      ++i;  // the escaped byte; a broken escape is the parser's to report
      continue;
    }
    if (*unit >= 0xD800 && *unit <= 0xDBFF) {
      drop_high();
      high = i;
    } else if (*unit >= 0xDC00 && *unit <= 0xDFFF) {
      if (high) high.reset();
      else replace(i);
    } else {
      drop_high();
    }
    i += 5;
  }
  drop_high();
  return out;
}

}  // namespace

PartialParse parse_partial(std::string_view text, const ParseOptions& options) {
  std::optional<std::string> repaired;
  if (options.repair_lone_surrogates) repaired = repair_surrogates(text);
  if (repaired) text = *repaired;
  Builder builder(text, options);
  CountingIterator first{text.data(), builder.consumed_slot()};
  CountingIterator last{text.data() + text.size(), builder.consumed_slot()};
  bool ok = false;
  try {
    ok = nlohmann::json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true, false);
  } catch (const std::exception& e) {
    return {builder.take_root(), Error(fmt::format("JSON reader failed: {}", e.what()))};
  }
  if (builder.failed()) {
    Error error = builder.take_error();
    return {builder.take_root(), std::move(error)};
  }
  if (!ok) return {builder.take_root(), Error("JSON reader stopped without a reason")};
  // The library stopped at a NUL byte after a whole value and took it for the
  // end; inside a string it would have been refused as a control character.
  if (const std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return {builder.take_root(), error_at("unexpected NUL byte", LineIndex(text).at(nul + 1))};
  }
  return {builder.take_root(), std::nullopt};
}

ParseOptions page_call_options() {
  ParseOptions options;
  options.repair_lone_surrogates = true;
  return options;
}

Result<Value> parse(std::string_view text, const ParseOptions& options) {
  PartialParse parsed = parse_partial(text, options);
  if (parsed.error) return std::move(*parsed.error);
  return std::move(parsed.value);
}

// ---- Error texts ----

Error error_at(std::string_view message, Position position) {
  if (position.line == 0) return Error(std::string(message));
  return Error(fmt::format("{} at line {} column {}", message, position.line, position.column));
}

std::string display_f64(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  detail::FloatDigits fd = detail::float_digits(value);
  std::string out = fd.negative ? "-" : "";
  const std::string& digits = fd.digits;
  const int point = fd.point;
  int n = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out += digits.substr(0, static_cast<std::size_t>(point));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(point));
  }
  return out;
}

namespace {
std::string float_text(double f) {
  std::string s = display_f64(f);
  if (std::isfinite(f) && s.find('.') == std::string::npos) s += ".0";
  return s;
}
}  // namespace

std::string describe(const Value& v) {
  switch (v.type()) {
    case Type::Null: return "null";
    case Type::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Type::Unsigned: return fmt::format("integer `{}`", v.as_unsigned());
    case Type::Signed: return fmt::format("integer `{}`", v.as_signed());
    case Type::Float: return fmt::format("floating point `{}`", float_text(v.as_float()));
    case Type::String: return "string " + debug_quote(v.as_string());
    case Type::Array: return "sequence";
    case Type::Object: return "map";
  }
  return "unknown";
}

Error invalid_type(const Value& v, std::string_view expected) {
  Position p = (v.is_array() || v.is_object()) ? v.start() : v.end();
  return error_at(fmt::format("invalid type: {}, expected {}", describe(v), expected), p);
}

Error invalid_value(const Value& v, std::string_view expected) {
  return error_at(fmt::format("invalid value: {}, expected {}", describe(v), expected), v.end());
}

Error duplicate_field(const Member& member) {
  return error_at(fmt::format("duplicate field `{}`", member.key), member.key_end);
}

Error missing_field(std::string_view name, const Value& object) {
  return error_at(fmt::format("missing field `{}`", name), object.end());
}

// ---- Typed scalar reads ----

Result<bool> read_bool(const Value& v) {
  if (!v.is_bool()) return invalid_type(v, "a boolean");
  return v.as_bool();
}

Result<std::string> read_string(const Value& v) {
  if (!v.is_string()) return invalid_type(v, "a string");
  return v.as_string();
}

namespace {
template <class T>
Result<T> read_integer(const Value& v, std::string_view name) {
  if (v.is_unsigned()) {
    if (v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return invalid_value(v, name);
    return static_cast<T>(v.as_unsigned());
  }
  if (v.is_signed()) {
    std::int64_t n = v.as_signed();
    if constexpr (std::is_unsigned_v<T>) {
      return invalid_value(v, name);
    } else {
      if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return invalid_value(v, name);
      return static_cast<T>(n);
    }
  }
  return invalid_type(v, name);
}
}  // namespace

Result<std::uint16_t> read_u16(const Value& v) { return read_integer<std::uint16_t>(v, "u16"); }
Result<std::uint32_t> read_u32(const Value& v) { return read_integer<std::uint32_t>(v, "u32"); }
Result<std::uint64_t> read_u64(const Value& v) { return read_integer<std::uint64_t>(v, "u64"); }
Result<std::int32_t> read_i32(const Value& v) { return read_integer<std::int32_t>(v, "i32"); }
Result<std::int64_t> read_i64(const Value& v) { return read_integer<std::int64_t>(v, "i64"); }

Result<float> read_f32(const Value& v) {
  auto d = v.get_f64();
  if (!d) return invalid_type(v, "f32");
  // A double beyond float's range is undefined to cast; round as IEEE does: up to
  // half a step (2^103) past the largest float stays there, from there on it is
  // infinite.
  constexpr double largest = std::numeric_limits<float>::max();
  if (std::isfinite(*d) && std::fabs(*d) > largest) {
    float magnitude = std::fabs(*d) >= largest + std::ldexp(1.0, 103) ? std::numeric_limits<float>::infinity()
                                                                      : std::numeric_limits<float>::max();
    return *d < 0 ? -magnitude : magnitude;
  }
  return static_cast<float>(*d);
}

Result<double> read_f64(const Value& v) {
  auto d = v.get_f64();
  if (!d) return invalid_type(v, "f64");
  return *d;
}

}  // namespace quiravo::json
