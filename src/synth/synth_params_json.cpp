/*
 * Converts a patch between SynthParams and JSON values by walking the field list in
 * visit_synth_fields and visit_band_fields with generic callbacks. On reading, read_record starts
 * from a default record and fills it from an object by key or an array by position, with
 * read_field choosing a converter by the C++ type of each field. On writing, field_value turns
 * each field into a json::Value, and both text writers share kPatchStyle. The first failed field
 * stops the read, and only the error is returned.
 */
#include "synth/synth_params_json.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "common/json_write.h"
#include "common/saturating.h"

namespace quiravo::synth {
namespace {

// Any JSON number, rounded half away from zero and saturated into I.
template <class I>
Result<I> read_rounded(const json::Value& value, std::string_view expected) {
  // Any numeric JSON value counts, so an integer field accepts 2.5 and reads 3; -2.5 reads -3; 300
  // into u8 reads 255.
  const auto number = value.get_f64();
  if (!number) return json::invalid_type(value, expected);
  return saturating_round<I>(*number);
}

// A JSON string holding the word, or an object whose one key is the word and
// whose value is null.
template <SynthEnum E>
Result<E> read_enum(const json::Value& value) {
  // The plain-string form; an unknown word does not fail but gives the enum's fallback.
  if (value.is_string()) return enum_from_word<E>(value.as_string());
  if (!value.is_object()) return json::invalid_type(value, "variant identifier");
  // The object form, e.g. {"saw": null}; {} or an object with two keys fails.
  if (value.members().size() != 1) return json::invalid_value(value, "map with a single key");
  const json::Member& only = value.members().front();
  if (!only.value.is_null()) return json::invalid_type(only.value, "unit variant");
  return enum_from_word<E>(only.key);
}

// Converts `value` into `field` by the field's type; the error of a value that
// does not fit.
template <class T>
Result<void> read_field(const json::Value& value, T& field) {
  // Writes the field only when the conversion succeeded, and otherwise passes the error on
  // unchanged.
  auto assign = [&field](auto read) -> Result<void> {
    if (!read) return std::move(read).error();
    field = std::move(*read);
    return {};
  };
  if constexpr (std::is_same_v<T, bool>) {
    return assign(json::read_bool(value));
  } else if constexpr (std::is_same_v<T, float>) {
    return assign(json::read_f32(value));
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return assign(read_rounded<std::int32_t>(value, "i32"));
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return assign(read_rounded<std::uint8_t>(value, "u8"));
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return assign(read_rounded<std::uint32_t>(value, "u32"));
  } else if constexpr (std::is_same_v<T, std::string>) {
    return assign(json::read_string(value));
  } else if constexpr (std::is_same_v<T, std::vector<SynthEqBand>>) {
    return assign(deserialize_synth_eq_bands(value));
  } else {
    // Every remaining field type must be a SynthEnum, or read_enum's constraint stops compilation.
    return assign(read_enum<T>(value));
  }
}

// The error position is the array's end, and the message gives the actual length, e.g. 164 for a
// patch array.
Error too_long(const json::Value& array) {
  return json::error_at(fmt::format("invalid length {}, expected fewer elements in array", array.items().size()),
                        array.end());
}

// Fills a record from an object (by key; of a repeated key only the last one
// counts, unknown keys are skipped) or an array (by position).
template <class Record, class Visit>
Result<void> read_record(const json::Value& value, Record& record, std::size_t field_count, Visit visit,
                         std::string_view expected) {
  // Starts out as success; each later read runs only while it still holds, so the first error is
  // the one returned.
  Result<void> result;
  if (value.is_array()) {
    const json::Value::Array& items = value.items();
    // Longer arrays fail, while shorter ones leave their trailing fields at the defaults, e.g. a
    // two-item band array sets only type and freq.
    if (items.size() > field_count) return too_long(value);
    std::size_t index = 0;
    // The visitor calls back for every field, so index goes past the items on a short array and
    // those fields are skipped.
    visit(record, [&](std::string_view, auto& field) {
      if (result && index < items.size()) result = read_field(items[index], field);
      ++index;
    });
    return result;
  }
  if (!value.is_object()) return json::invalid_type(value, expected);
  const json::Value::Object& members = value.members();
  for (std::size_t m = 0; m < members.size() && result; ++m) {
    // Only the member that find returns for this key is applied, so a repeated key is read once. A
    // key that names no field matches no callback and is passed over silently.
    if (value.find(members[m].key) != &members[m].value) continue;  // a later member of this key counts
    visit(record, [&](std::string_view key, auto& field) {
      if (result && key == members[m].key) result = read_field(members[m].value, field);
    });
  }
  return result;
}

template <class T>
json::Value field_value(const T& field) {
  // Each band becomes an object keyed in visit_band_fields order; its fields recurse into the
  // enum-free branches below.
  if constexpr (std::is_same_v<T, std::vector<SynthEqBand>>) {
    json::Value bands = json::Value::array();
    for (const SynthEqBand& band : field) {
      json::Value object = json::Value::object();
      visit_band_fields(band, [&](std::string_view key, const auto& v) { object.members().push_back({std::string(key), field_value(v), {}}); });
      bands.items().push_back(std::move(object));
    }
    return bands;
  } else if constexpr (SynthEnum<T>) {
    return json::Value(enum_word(field));
  } else {
    return json::Value(field);
  }
}

// Applied by both writers, so the compact and pretty texts list members in record order with
// 32-bit float digits.
constexpr json::WriteOptions kPatchStyle{.keep_member_order = true, .single_precision = true};

}  // namespace

// Each item goes through read_record with eight fields, so it may be a keyed object or a
// positional array; the first bad band fails the whole list.
Result<std::vector<SynthEqBand>> deserialize_synth_eq_bands(const json::Value& value) {
  if (!value.is_array()) return json::invalid_type(value, "a sequence");
  std::vector<SynthEqBand> bands;
  bands.reserve(value.items().size());
  for (const json::Value& item : value.items()) {
    SynthEqBand band;
    auto visit = [](SynthEqBand& b, auto&& f) { visit_band_fields(b, f); };
    if (auto read = read_record(item, band, kSynthEqBandFieldCount, visit, "struct SynthEqBand"); !read)
      return std::move(read).error();
    bands.push_back(std::move(band));
  }
  return bands;
}

// Fields that the document leaves out keep SynthParams' defaults; no migration or sanitising
// happens here.
Result<SynthParams> synth_params_from_json(const json::Value& value) {
  SynthParams params;
  auto visit = [](SynthParams& p, auto&& f) { visit_synth_fields(p, f); };
  if (auto read = read_record(value, params, kSynthFieldCount, visit, "struct SynthParams"); !read)
    return std::move(read).error();
  return params;
}

// Reserving kSynthFieldCount members fits the 163 callbacks exactly.
json::Value synth_params_to_value(const SynthParams& params) {
  json::Value object = json::Value::object();
  object.members().reserve(kSynthFieldCount);
  visit_synth_fields(params, [&](std::string_view key, const auto& field) {
    object.members().push_back({std::string(key), field_value(field), {}});
  });
  return object;
}

std::string synth_params_to_json(const SynthParams& params) {
  return json::to_compact(synth_params_to_value(params), kPatchStyle);
}

std::string synth_params_to_pretty_json(const SynthParams& params) {
  return json::to_pretty(synth_params_to_value(params), kPatchStyle);
}

}  // namespace quiravo::synth
