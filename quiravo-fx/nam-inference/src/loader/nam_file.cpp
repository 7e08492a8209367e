/*
 * Turns the bytes of a ".nam" file into a NamModelData. The text is checked for UTF-8 and a
 * leading byte order mark, then parsed by the JSON reader with a tap that reads the "weights"
 * lists as floats during parsing, and then the tree is walked by one reader per record type. Every
 * record reader goes through read_record, which accepts an object or a positional array and calls
 * back with a field index; the reader's switch maps that index to a member, so each kXFields array
 * and its switch must list fields in the same order. WeightLists is the only state handed from
 * parsing to reading: read_model looks up the "weights" value by its start position and takes the
 * floats collected for it.
 */
#include "quiravo-fx/nam-inference/src/loader/nam_file.h"

#include <array>
#include <algorithm>
#include <functional>
#include <span>

#include <fmt/format.h>

namespace quiravo::fx::nam_inference {

namespace {

using json::Value;

// A record read from an object (members by name, in any order, each known one
// at most once; unknown ones skipped) or from an array (values by position, all
// present). `read(index, value)` stores field number `index`.
using FieldReader = std::function<Result<void>(std::size_t, const Value&)>;

// name is the type text put into invalid-type and invalid-length errors; the position of a name in
// fields is the index handed to the FieldReader.
struct RecordShape {
  std::string_view name;  // "struct NamConfig"
  std::span<const std::string_view> fields;
};

// Returns which fields were given, by index; only read_model makes any of them required. The first
// failing read ends the walk and its error is returned as is.
Result<std::vector<bool>> read_record(const Value& v, const RecordShape& shape, const FieldReader& read) {
  std::vector<bool> seen(shape.fields.size(), false);
  if (v.is_array()) {
    const auto& items = v.items();
    // Too few items fails before any item is read, pointing at the array's end: 5 items for the 6
    // date fields give "invalid length 5, expected struct NamDate with 6 elements".
    if (items.size() < shape.fields.size()) {
      return json::error_at(fmt::format("invalid length {}, expected {} with {} elements", items.size(), shape.name,
                                        shape.fields.size()),
                            v.end());
    }
    for (std::size_t k = 0; k < shape.fields.size(); ++k) {
      if (auto r = read(k, items[k]); !r) return std::move(r).error();
      seen[k] = true;
    }
    // Extra items are reported only after every field has been read, at the first extra item's
    // start, so a bad field value is reported instead of the surplus.
    if (items.size() > shape.fields.size()) {
      return json::error_at("trailing characters", items[shape.fields.size()].start());
    }
    return seen;
  }
  if (!v.is_object()) return json::invalid_type(v, shape.name);
  // Members are taken in document order; an unknown key is skipped without its value being read,
  // so it may hold anything.
  for (const json::Member& m : v.members()) {
    const auto it = std::find(shape.fields.begin(), shape.fields.end(), m.key);
    if (it == shape.fields.end()) continue;
    const auto k = static_cast<std::size_t>(it - shape.fields.begin());
    // A known key seen twice fails even when the first value was null or both values are equal.
    if (seen[k]) return json::duplicate_field(m);
    if (auto r = read(k, m.value); !r) return std::move(r).error();
    seen[k] = true;
  }
  return seen;
}

// JSON null empties the optional; any other value must pass read, and on failure out keeps what it
// held before.
template <class T, class Read>
Result<void> read_optional(const Value& v, std::optional<T>& out, Read read) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  auto r = read(v);
  if (!r) return std::move(r).error();
  out = std::move(*r);
  return ok();
}

Result<void> opt_u64(const Value& v, std::optional<std::uint64_t>& out) { return read_optional(v, out, json::read_u64); }
Result<void> opt_i32(const Value& v, std::optional<std::int32_t>& out) { return read_optional(v, out, json::read_i32); }
Result<void> opt_f32(const Value& v, std::optional<float>& out) { return read_optional(v, out, json::read_f32); }
Result<void> opt_bool(const Value& v, std::optional<bool>& out) { return read_optional(v, out, json::read_bool); }
Result<void> opt_string(const Value& v, std::optional<std::string>& out) {
  return read_optional(v, out, json::read_string);
}

// The first item that fails ends the list with that item's error; null is refused in place of a
// list.
template <class T, class ReadItem>
Result<std::vector<T>> read_list(const Value& v, ReadItem read_item) {
  if (!v.is_array()) return json::invalid_type(v, "a sequence");
  std::vector<T> out;
  out.reserve(v.items().size());
  for (const Value& item : v.items()) {
    auto r = read_item(item);
    if (!r) return std::move(r).error();
    out.push_back(std::move(*r));
  }
  return out;
}

constexpr std::array<std::string_view, 9> kLayerFields{"input_size", "condition_size", "head_size",
                                                       "channels",   "kernel_size",    "dilations",
                                                       "activation", "gated",          "head_bias"};

Result<NamLayerConfig> read_layer(const Value& v) {
  NamLayerConfig c;
  // Indexes 0 to 8 follow kLayerFields; the default case is index 8, head_bias.
  auto seen = read_record(v, {"struct NamLayerConfig", kLayerFields}, [&](std::size_t k, const Value& f) -> Result<void> {
    switch (k) {
      case 0: return opt_u64(f, c.input_size);
      case 1: return opt_u64(f, c.condition_size);
      case 2: return opt_u64(f, c.head_size);
      case 3: return opt_u64(f, c.channels);
      case 4: return opt_u64(f, c.kernel_size);
      // A null dilations leaves the field absent; a present list is read item by item with
      // read_u64.
      case 5: return read_optional(f, c.dilations, [](const Value& l) { return read_list<std::uint64_t>(l, json::read_u64); });
      case 6: return opt_string(f, c.activation);
      case 7: return opt_bool(f, c.gated);
      default: return opt_bool(f, c.head_bias);
    }
  });
  if (!seen) return std::move(seen).error();
  return c;
}

constexpr std::array<std::string_view, 5> kConfigFields{"layers", "head", "head_scale", "num_layers", "hidden_size"};

Result<NamConfig> read_config(const Value& v) {
  NamConfig c;
  auto seen = read_record(v, {"struct NamConfig", kConfigFields}, [&](std::size_t k, const Value& f) -> Result<void> {
    switch (k) {
      case 0: {
        // null is not an empty list here: the field must be a list or absent.
        auto layers = read_list<NamLayerConfig>(f, read_layer);
        if (!layers) return std::move(layers).error();
        c.layers = std::move(*layers);
        return ok();
      }
      case 1: return opt_string(f, c.head);
      case 2: return opt_f32(f, c.head_scale);
      case 3: return opt_u64(f, c.num_layers);
      default: return opt_u64(f, c.hidden_size);
    }
  });
  if (!seen) return std::move(seen).error();
  return c;
}

constexpr std::array<std::string_view, 6> kDateFields{"year", "month", "day", "hour", "minute", "second"};

Result<NamDate> read_date(const Value& v) {
  NamDate d;
  // slots lists the members in kDateFields order, so the field index picks the member directly;
  // reordering one array without the other would fill the wrong members.
  std::array<std::optional<std::int32_t>*, 6> slots{&d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second};
  auto seen = read_record(v, {"struct NamDate", kDateFields},
                          [&](std::size_t k, const Value& f) { return opt_i32(f, *slots[k]); });
  if (!seen) return std::move(seen).error();
  return d;
}

constexpr std::array<std::string_view, 11> kMetadataFields{
    "date",      "name",     "modeled_by",      "gear_make",        "gear_model", "gear_type",
    "tone_type", "training", "input_level_dbu", "output_level_dbu", "loudness"};

Result<NamMetadata> read_metadata(const Value& v) {
  NamMetadata m;
  // texts holds fields 1 to 6 and levels fields 8 to 10 of kMetadataFields, reached below as k - 1
  // and k - 8.
  std::array<std::optional<std::string>*, 6> texts{&m.name,      &m.modeled_by, &m.gear_make,
                                                   &m.gear_model, &m.gear_type,  &m.tone_type};
  std::array<std::optional<float>*, 3> levels{&m.input_level_dbu, &m.output_level_dbu, &m.loudness};
  auto seen = read_record(v, {"struct NamMetadata", kMetadataFields}, [&](std::size_t k, const Value& f) -> Result<void> {
    if (k == 0) return read_optional(f, m.date, read_date);
    if (k <= 6) return opt_string(f, *texts[k - 1]);
    if (k == 7) {
      // training keeps a copy of whatever JSON it holds, unread; only null clears it.
      if (f.is_null()) m.training.reset();
      else m.training = f;
      return ok();
    }
    return opt_f32(f, *levels[k - 8]);
  });
  if (!seen) return std::move(seen).error();
  return m;
}

// Index 3 names the tapped weights list in read_nam_json, and indexes 1, 2 and 3 are the fields
// read_model requires.
constexpr std::array<std::string_view, 6> kModelFields{"version", "architecture", "config",
                                                       "weights", "sample_rate",  "metadata"};

// The weight lists of the document, read as floats while the text is parsed:
// a model file is mostly weights, and a document node apiece would cost many
// times the file's size. Each list keeps the first item that is no float.
struct WeightList {
  // Position of the list's opening, compared with the document node's start when read_model looks
  // the list up.
  json::Position start;
  std::vector<float> weights;
  // Set by the first item that is no float; later items of that list are then ignored.
  std::optional<Error> error;
};

struct WeightLists {
  std::vector<WeightList> lists;

  // Runs once per item of a tapped list. Items are grouped by comparing list_start with the last
  // entry only: a start unlike the last one opens a new WeightList.
  static void take(void* context, json::Position list_start, Value&& item) {
    auto& lists = static_cast<WeightLists*>(context)->lists;
    if (lists.empty() || !(lists.back().start == list_start)) lists.push_back(WeightList{list_start, {}, {}});
    WeightList& list = lists.back();
    if (list.error) return;
    auto weight = json::read_f32(item);
    if (!weight) list.error = std::move(weight).error();
    else list.weights.push_back(*weight);
  }

  // Linear search by start position; nullptr means no item of that list was ever tapped, as for an
  // empty array.
  WeightList* find(const Value& v) {
    for (WeightList& list : lists) {
      if (list.start == v.start()) return &list;
    }
    return nullptr;
  }
};

// taken is consumed: a matched list's weights and error are moved out, so reading the same lists a
// second time would find them empty.
Result<NamModelData> read_model(const Value& v, WeightLists& taken) {
  NamModelData d;
  auto seen = read_record(v, {"struct NamModelData", kModelFields}, [&](std::size_t k, const Value& f) -> Result<void> {
    switch (k) {
      case 0: return opt_string(f, d.version);
      case 1: {
        // architecture has no null form: it must be a string.
        auto a = json::read_string(f);
        if (!a) return std::move(a).error();
        d.architecture = std::move(*a);
        return ok();
      }
      case 2: {
        auto c = read_config(f);
        if (!c) return std::move(c).error();
        d.config = std::move(*c);
        return ok();
      }
      case 3: {
        // Only an array can have been tapped. Anything else, and an array with no entry such as
        // [], goes through read_list, which yields an empty vector for [] and an invalid-type
        // error for a non-array.
        if (WeightList* list = f.is_array() ? taken.find(f) : nullptr) {
          if (list->error) return std::move(*list->error);
          d.weights = std::move(list->weights);
          return ok();
        }
        auto w = read_list<float>(f, json::read_f32);
        if (!w) return std::move(w).error();
        d.weights = std::move(*w);
        return ok();
      }
      case 4: return opt_f32(f, d.sample_rate);
      default: return read_optional(f, d.metadata, read_metadata);
    }
  });
  if (!seen) return std::move(seen).error();
  // Required fields are checked after reading, in the order architecture, config, weights, so with
  // several missing the first of these is named; the array form marks all of them seen.
  for (std::size_t k : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (!(*seen)[k]) return json::missing_field(kModelFields[k], v);
  }
  return d;
}

// Length of the UTF-8 character a lead byte starts; 0 for a byte that starts none.
std::size_t utf8_width(std::uint8_t b) {
  // Lead bytes as UTF-8 defines them: C0, C1 and F5 to FF never start a character, and a
  // continuation byte (80 to BF) where a character should start also gives 0.
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return 2;
  if (b >= 0xE0 && b <= 0xEF) return 3;
  if (b >= 0xF0 && b <= 0xF4) return 4;
  return 0;
}

// The narrower ranges after E0, ED, F0 and F4 are UTF-8's exclusions of overlong forms, surrogates
// and code points past U+10FFFF; any other lead takes any continuation byte.
bool second_byte_ok(std::uint8_t lead, std::uint8_t b) {
  switch (lead) {
    case 0xE0: return b >= 0xA0 && b <= 0xBF;
    case 0xED: return b >= 0x80 && b <= 0x9F;
    case 0xF0: return b >= 0x90 && b <= 0xBF;
    case 0xF4: return b >= 0x80 && b <= 0x8F;
    default: return b >= 0x80 && b <= 0xBF;
  }
}

}  // namespace

std::optional<std::string> utf8_error_text(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const std::size_t width = utf8_width(s[i]);
    if (width == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    // N in the message counts the bytes accepted before the bad one: C3 28 fails at k = 1 and
    // reads "of 1 bytes", E2 82 28 fails at k = 2 and reads "of 2 bytes". The end of text is
    // tested before the byte's value, so E2 82 at the very end is incomplete.
    for (std::size_t k = 1; k < width; ++k) {
      if (i + k >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const bool good = k == 1 ? second_byte_ok(s[i], s[i + k]) : (s[i + k] & 0xC0) == 0x80;
      if (!good) return fmt::format("invalid utf-8 sequence of {} bytes from index {}", k, i);
    }
    i += width;
  }
  return std::nullopt;
}

Result<NamModelData> read_nam_json(std::string_view bytes) {
  // UTF-8 is checked over the whole input before parsing, so bytes in strings and in skipped
  // members are covered too.
  if (auto bad = utf8_error_text(bytes)) return Error("NAM JSON not valid UTF-8: " + *bad);
  // A byte order mark is no JSON white space: the document must start after
  // white space alone.
  if (bytes.starts_with("\xEF\xBB\xBF")) return Error("expected value at line 1 column 1");
  WeightLists taken;
  // The tap is named after kModelFields[3], "weights"; take appends into taken while json::parse
  // runs, so taken must outlive the parse and then be handed to read_model.
  json::ParseOptions::ListTap tap{kModelFields[3], 3, &WeightLists::take, &taken};
  json::ParseOptions options;
  options.list_tap = &tap;
  auto doc = json::parse(bytes, options);
  if (!doc) return std::move(doc).error();
  return read_model(*doc, taken);
}

}  // namespace quiravo::fx::nam_inference
