/*
 * Builds the default instrument.json documents as JSON trees and writes them, or an empty
 * samples.json, into instrument folders. Each builder starts from base_document, which holds the
 * identity keys, then adds a behavior object from base_behavior and a voicing object from
 * base_voicing. All three document kinds therefore share one key set with default values. They
 * differ only in the piano flag, the layer split partner and split, the hold and tuning defaults
 * of flat instruments, and the satb ranges. write_generated_sidecar checks what already stands at
 * the path, writes through sidecar_files and logs the outcome.
 */
#include "catalogue/generated_sidecars.h"

#include <array>
#include <variant>

#include "common/json_write.h"
#include "common/log.h"
#include "common/unicode.h"
#include "catalogue/instrument_type.h"
#include "catalogue/sidecar_files.h"
#include "file_access/vfs.h"

namespace quiravo::catalogue {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kGeneratedSidecarsTarget = "quiravo::sample_loader::sidecar_autogen";

// Matched only as whole words, so "ep" matches in "Old EP" but not in "step".
constexpr std::array<std::string_view, 7> kElectricPianoWords = {"rhodes", "electric", "wurlitzer", "wurli",
                                                                  "suitcase", "ep", "pianet"};

// Splits the lowered name at spaces, hyphens, slashes and underscores and compares each piece with
// the word list. The loop runs one step past the end so the last word is checked too: "Mk1_Rhodes"
// gives the pieces "mk1" and "rhodes", and the second one matches.
bool has_electric_piano_word(std::string_view folder_name) {
  const std::string lower = unicode::to_lower(folder_name);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= lower.size(); ++i) {
    // Any character other than the four separators belongs to the current word; i == size acts as
    // a final separator.
    if (i < lower.size() && lower[i] != ' ' && lower[i] != '-' && lower[i] != '/' && lower[i] != '_') continue;
    const std::string_view word(lower.data() + start, i - start);
    for (std::string_view ep : kElectricPianoWords) {
      if (word == ep) return true;
    }
    // The next word begins after the separator, so two separators in a row leave an empty piece,
    // which no list word matches.
    start = i + 1;
  }
  return false;
}

// The identity keys that every generated document shares; the tone is stored under "coreTone".
json::Value base_document(const GeneratedIdentity& who) {
  json::Value doc = json::Value::object();
  doc.set("id", who.id);
  doc.set("name", who.name);
  doc.set("category", who.category);
  doc.set("coreTone", who.tone);
  doc.set("menuHidden", who.menu_hidden);
  return doc;
}

// Everything is off, gain is 0.0, and the partner, or null when there is none, is stored as
// layerSplitPartner.
json::Value base_behavior(bool piano_family, json::Value layer_split_partner) {
  json::Value b = json::Value::object();
  b.set("pianoFamily", piano_family);
  b.set("tailNotSmooth", false);
  b.set("supportsPedalDown", false);
  b.set("usesPhraseStartDyn1", false);
  b.set("suppressReleaseOnChordChange", false);
  b.set("gain", 0.0);
  b.set("layerSplitPartner", std::move(layer_split_partner));
  return b;
}

// The four spread values, melodyTone, lowestSampleMidi and voiceLead are null and the flags are
// false; layerSplit is whatever object or null the caller passes.
json::Value base_voicing(json::Value layer_split) {
  json::Value v = json::Value::object();
  for (const char* key : {"spreadDefault", "spreadBarZoom", "spreadLowMin", "spreadHighMin"}) v.set(key, nullptr);
  v.set("layerSplit", std::move(layer_split));
  v.set("disableHumanise", false);
  v.set("melodyTone", nullptr);
  v.set("lowestSampleMidi", nullptr);
  v.set("forceMonophonic", false);
  v.set("alwaysSustains", false);
  v.set("voiceLead", nullptr);
  return v;
}

// Writes the four voice tones and each voice's range. The overall range runs from the bass's low
// to the soprano's high: b_low 36 and s_high 84 give low 36 and high 84.
json::Value satb_object(const SatbRanges& r) {
  json::Value o = json::Value::object();
  o.set("s", r.s);
  o.set("a", r.a);
  o.set("t", r.t);
  o.set("b", r.b);
  o.set("sLow", r.s_low);
  o.set("sHigh", r.s_high);
  o.set("aLow", r.a_low);
  o.set("aHigh", r.a_high);
  o.set("tLow", r.t_low);
  o.set("tHigh", r.t_high);
  o.set("bLow", r.b_low);
  o.set("bHigh", r.b_high);
  o.set("low", r.b_low);
  o.set("high", r.s_high);
  return o;
}

// True for anything vfs_resolve finds, whether a loose file or a pack member.
bool exists_in_vfs(const fs::path& path) { return !std::holds_alternative<file_access::vfs::VfsMissing>(file_access::vfs::vfs_resolve(path)); }

}  // namespace

// Electric piano words count only under "pianos" and take precedence over the category's own type.
// A "pianos" folder named "Wurli 200" gets (150, 100) instead of the piano's (300, 100). Types
// other than Piano and Epiano have no hold defaults.
std::optional<std::pair<std::uint32_t, std::uint32_t>> min_hold_defaults(std::string_view category,
                                                                          std::string_view folder_name) {
  if (category == "pianos" && has_electric_piano_word(folder_name)) return std::pair{150u, 100u};
  switch (instrument_type_from_category(category)) {
    case InstrumentType::Piano: return std::pair{300u, 100u};
    case InstrumentType::Epiano: return std::pair{150u, 100u};
    default: return std::nullopt;
  }
}

// Depends only on the category's type. A category that maps to no type gets 8 cents only when it
// is "orch".
std::optional<double> tuning_variation_default(std::string_view category) {
  switch (instrument_type_from_category(category)) {
    case InstrumentType::Piano:
    case InstrumentType::Epiano: return 2.0;
    case InstrumentType::Synth: return 3.0;
    case InstrumentType::Guitar:
    case InstrumentType::Harp: return 8.0;
    case InstrumentType::None: return category == "orch" ? std::optional(8.0) : std::nullopt;
    default: return std::nullopt;
  }
}

// The type word is read from the category together with the folder name, while pianoFamily looks
// only at the category. The "type", "minHoldMs" and "varyTuneCents" keys are left out when there
// is no value for them.
json::Value build_flat_sidecar(const GeneratedIdentity& who, std::string_view base_name) {
  json::Value doc = base_document(who);
  const InstrumentType type = instrument_type_from_name(who.category, base_name);
  if (type != InstrumentType::None) doc.set("type", std::string(instrument_type_word(type)));
  json::Value behavior =
      base_behavior(instrument_type_from_category(who.category) == InstrumentType::Piano, nullptr);
  if (auto hold = min_hold_defaults(who.category, base_name)) {
    behavior.set("minHoldMsLow", hold->first);
    behavior.set("minHoldMsHigh", hold->second);
  }
  if (auto cents = tuning_variation_default(who.category)) behavior.set("varyTuneCents", *cents);
  doc.set("behavior", std::move(behavior));
  doc.set("voicing", base_voicing(nullptr));
  return doc;
}

// A layer document is never piano family, and the partner tone always goes into behavior. The
// layerSplit object, with both tones and lowestNCount 2, replaces null only when with_layer_split
// is set.
json::Value build_layer_sidecar(const GeneratedIdentity& who, const LayerPairTones& tones, bool with_layer_split) {
  json::Value doc = base_document(who);
  doc.set("behavior", base_behavior(false, tones.partner));
  json::Value split = nullptr;
  if (with_layer_split) {
    split = json::Value::object();
    split.set("loCoreTone", tones.lo);
    split.set("hiCoreTone", tones.hi);
    split.set("lowestNCount", 2);
  }
  doc.set("voicing", base_voicing(std::move(split)));
  return doc;
}

json::Value build_satb_sidecar(const GeneratedIdentity& who, const std::optional<SatbRanges>& ranges) {
  json::Value doc = base_document(who);
  doc.set("behavior", base_behavior(false, nullptr));
  json::Value voicing = base_voicing(nullptr);
  // The "satb" key is always present: it holds the range object when ranges are given and an
  // explicit null otherwise.
  voicing.set("satb", ranges ? satb_object(*ranges) : json::Value(nullptr));
  doc.set("voicing", std::move(voicing));
  return doc;
}

bool write_generated_sidecar(const fs::path& path, const json::Value& document, std::string_view label) {
  // A pipe or a device where the file belongs is someone's: a default never replaces it.
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link is accepted whatever it points to. When
  // the status cannot be read, the write is still attempted.
  const fs::file_type type = fs::symlink_status(path, ec).type();
  if (!ec && type != fs::file_type::not_found && type != fs::file_type::regular && type != fs::file_type::symlink) {
    log::warn(kGeneratedSidecarsTarget, "[auto-sidecar] {} is not a regular file \u2014 nothing is generated over it",
              path.string());
    return false;
  }
  // A failed write is only logged; the caller sees false and no error details.
  auto written = sidecar_files::write_library_file(path, json::to_pretty_file(document));
  if (!written) {
    log::warn(kGeneratedSidecarsTarget, "[auto-sidecar] write failed {}: {}", path.string(), written.error().message);
    return false;
  }
  log::info(kGeneratedSidecarsTarget, "[auto-sidecar] generated {} {}", label, path.string());
  return true;
}

void ensure_samples_sidecar(const fs::path& folder) {
  // Finding any of the three names, loose or in a pack, stops the write; only samples.json is ever
  // created.
  for (const char* name : {"samples.json", "loops.json", "releases.json"}) {
    if (exists_in_vfs(folder / name)) return;
  }
  const fs::path path = folder / "samples.json";
  auto written = sidecar_files::write_library_file(path, "{}\n");
  if (!written) {
    log::warn(kGeneratedSidecarsTarget, "[auto-sidecar] samples.json write failed {}: {}", path.string(), written.error().message);
    return;
  }
  log::info(kGeneratedSidecarsTarget, "[auto-sidecar] generated empty samples.json {}", path.string());
}

}  // namespace quiravo::catalogue
