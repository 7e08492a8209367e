/*
 * Turns instrument.json text into a SidecarFile through tables. Each view (the file, `behavior`,
 * `reverb`, `mpe`) has a static array of Field entries that pair a key with a reader lambda.
 * read_fields walks an object's members in document order and hands each one to its matching
 * entry. The boolean, number and opt_* builders wrap the json readers, and an optional key also
 * takes null, which clears it. An error from any reader, at any depth, ends the whole parse and is
 * passed up unchanged.
 */
#include "catalogue/instrument_sidecar.h"

#include <array>
#include <bitset>
#include <functional>
#include <vector>

#include "common/json_read.h"

namespace quiravo::catalogue {
namespace {

using json::Value;

// One named key of a view: how to read its value into the view.
template <class View>
struct Field {
  // Compared exactly against a member's key, so the case must match.
  std::string_view key;
  // Writes into the view on success; an error ends the parse of the whole document.
  std::function<Result<void>(const Value&, View&)> read;
};

// Reads the named keys of `object` in document order: a repeated named key is
// an error, unknown keys are skipped. Returns which fields were seen.
template <class View, std::size_t N>
Result<std::bitset<N>> read_fields(const Value& object, const std::array<Field<View>, N>& fields, View& view) {
  // Bit i is set once fields[i]'s key has been met, so a second {"gain":1,"gain":2} member finds
  // its bit set and fails as a duplicate. A key that matches no entry falls through the inner loop
  // and is skipped.
  std::bitset<N> seen;
  for (const json::Member& member : object.members()) {
    for (std::size_t i = 0; i < N; ++i) {
      if (fields[i].key != member.key) continue;
      if (seen[i]) return json::duplicate_field(member);
      seen[i] = true;
      // Returns at once, so later members are never read and the partly filled view is dropped
      // with the error.
      if (auto r = fields[i].read(member.value, view); !r) return std::move(r).error();
      // The shown tables list each key once, so the scan can stop at the first match.
      break;
    }
  }
  // Callers need this set because a view with default values cannot tell an absent key from one
  // written with its default.
  return seen;
}

// An object read into a fresh view by its named keys.
template <class View, std::size_t N>
Result<View> read_view(const Value& v, std::string_view type_name, const std::array<Field<View>, N>& fields) {
  // type_name only feeds the error text.
  if (!v.is_object()) return json::invalid_type(v, type_name);
  View out;
  if (auto r = read_fields(v, fields, out); !r) return std::move(r).error();
  return out;
}

// For keys that are not optional: the value goes straight to the reader, whose result alone
// decides.
template <class T>
Result<void> assign(Result<T> r, T& out) {
  if (!r) return std::move(r).error();
  out = std::move(r).value();
  return ok();
}

// An explicit null gives the same nullopt an absent key leaves. A failed read leaves `out` as it
// was.
template <class T>
Result<void> assign_optional(const Value& v, Result<T> (*reader)(const Value&), std::optional<T>& out) {
  if (v.is_null()) {
    out.reset();
    return ok();
  }
  auto r = reader(v);
  if (!r) return std::move(r).error();
  out = std::move(r).value();
  return ok();
}

// Field builders for the kinds of the views.
template <class View>
Field<View> boolean(std::string_view key, bool View::*member) {
  // The member pointer is captured, so one template serves every field of one kind in any view.
  return {key, [member](const Value& v, View& view) { return assign(json::read_bool(v), view.*member); }};
}
template <class View>
Field<View> opt_boolean(std::string_view key, std::optional<bool> View::*member) {
  return {key, [member](const Value& v, View& view) { return assign_optional(v, json::read_bool, view.*member); }};
}
template <class View>
Field<View> number(std::string_view key, float View::*member) {
  return {key, [member](const Value& v, View& view) { return assign(json::read_f32(v), view.*member); }};
}
template <class View>
Field<View> opt_number(std::string_view key, std::optional<float> View::*member) {
  return {key, [member](const Value& v, View& view) { return assign_optional(v, json::read_f32, view.*member); }};
}
template <class View>
Field<View> opt_string(std::string_view key, std::optional<std::string> View::*member) {
  return {key, [member](const Value& v, View& view) { return assign_optional(v, json::read_string, view.*member); }};
}

// All five keys are optional; the table is built once, on the first call.
Result<ReverbSetting> read_reverb(const Value& v) {
  static const std::array<Field<ReverbSetting>, 5> fields = {
      opt_string("mode", &ReverbSetting::mode),
      opt_string("size", &ReverbSetting::size),
      opt_number("decaySecs", &ReverbSetting::decay_secs),
      opt_number("wet", &ReverbSetting::wet),
      opt_number("brightness", &ReverbSetting::brightness),
  };
  return read_view(v, "struct ReverbSetting", fields);
}

Result<MpeConfig> read_mpe(const Value& v) {
  static const std::array<Field<MpeConfig>, 5> fields = {
      opt_boolean("glide", &MpeConfig::glide),
      opt_boolean("slide", &MpeConfig::slide),
      opt_boolean("press", &MpeConfig::press),
      opt_boolean("lift", &MpeConfig::lift),
      opt_number("pressDb", &MpeConfig::press_db),
  };
  return read_view(v, "struct MpeConfig", fields);
}

// The untagged variant is chosen by the JSON kind: any string is kept as text, with no check of
// the word, and a number is read as f32. Anything else fails at the value's end. Null never
// reaches here, because assign_optional handles it first.
Result<ReleaseReverbSetting> read_release_reverb(const Value& v) {
  if (v.is_string()) return ReleaseReverbSetting(v.as_string());
  if (v.is_number()) {
    auto f = json::read_f32(v);
    if (!f) return std::move(f).error();
    return ReleaseReverbSetting(*f);
  }
  return json::error_at("data did not match any variant of untagged enum ReleaseReverbSetting", v.end());
}

// Keys built with boolean or number keep SidecarBehavior's defaults when absent but must hold that
// kind when present. The nested views are read by their own strict readers, so an error deep
// inside `reverb` fails the whole document.
Result<SidecarBehavior> read_behavior(const Value& v) {
  using B = SidecarBehavior;
  static const std::array<Field<B>, 31> fields = {
      boolean("pianoFamily", &B::piano_family),
      boolean("tailNotSmooth", &B::tail_not_smooth),
      boolean("supportsPedalDown", &B::supports_pedal_down),
      boolean("usesPhraseStartDyn1", &B::uses_phrase_start_dyn1),
      boolean("dyn1Staccato", &B::dyn1_staccato),
      opt_boolean("suppressReleaseOnChordChange", &B::suppress_release_on_chord_change),
      number("gain", &B::gain),
      opt_number("gain1", &B::gain1),
      opt_number("gain2", &B::gain2),
      opt_number("gain3", &B::gain3),
      opt_number("gain4", &B::gain4),
      opt_number("pan1", &B::pan1),
      opt_number("pan2", &B::pan2),
      opt_number("pan3", &B::pan3),
      opt_number("pan4", &B::pan4),
      Field<B>{"layerSplitPartner",
               [](const Value& x, B& b) { return assign_optional(x, json::read_u16, b.layer_split_partner); }},
      Field<B>{"releaseReverb",
               [](const Value& x, B& b) { return assign_optional(x, read_release_reverb, b.release_reverb); }},
      Field<B>{"reverb", [](const Value& x, B& b) { return assign_optional(x, read_reverb, b.reverb); }},
      Field<B>{"minHoldMsLow",
               [](const Value& x, B& b) { return assign_optional(x, json::read_u32, b.min_hold_ms_low); }},
      Field<B>{"minHoldMsHigh",
               [](const Value& x, B& b) { return assign_optional(x, json::read_u32, b.min_hold_ms_high); }},
      number("varyTuneCents", &B::vary_tune_cents),
      number("releaseGain", &B::release_gain),
      number("muteGain", &B::mute_gain),
      number("brightness", &B::brightness),
      opt_boolean("swell", &B::swell),
      boolean("sustainCommonTonesOnChordChange", &B::sustain_common_tones_on_chord_change),
      opt_number("bendRangeSemis", &B::bend_range_semis),
      opt_string("slideStyle", &B::slide_style),
      Field<B>{"mpe", [](const Value& x, B& b) { return assign_optional(x, read_mpe, b.mpe); }},
      opt_boolean("hammerOns", &B::hammer_ons),
      boolean("extendLoops", &B::extend_loops),
  };
  return read_view(v, "struct SidecarBehavior", fields);
}

}  // namespace

// The whole text is parsed before any field is read, so a syntax error anywhere fails first.
Result<SidecarFile> parse_sidecar_file(std::string_view text) {
  auto doc = json::parse(text);
  if (!doc) return std::move(doc).error();
  const Value& root = *doc;
  if (!root.is_object()) return json::invalid_type(root, "struct SidecarFile");
  using F = SidecarFile;
  static const std::array<Field<F>, 3> fields = {
      opt_string("type", &F::type),
      Field<F>{"coreTone", [](const Value& x, F& f) { return assign(json::read_u16(x), f.core_tone); }},
      Field<F>{"behavior", [](const Value& x, F& f) { return assign(read_behavior(x), f.behavior); }},
  };
  SidecarFile out;
  // The bitset is indexed by table position: bit 1 is coreTone, so reordering the table means
  // changing this index.
  auto seen = read_fields(root, fields, out);
  if (!seen) return std::move(seen).error();
  // `type` and `behavior` may be absent; `behavior` then keeps every default of SidecarBehavior.
  if (!(*seen)[1]) return json::missing_field("coreTone", root);
  return out;
}

}  // namespace quiravo::catalogue
