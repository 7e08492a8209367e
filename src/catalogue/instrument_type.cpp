/*
 * Maps InstrumentType to and from its words, and guesses a type from a folder's category and
 * names. kWords is indexed by enum value, so naming a type is an array lookup and the reverse is a
 * linear scan. The name-based guesses normalise a name with file_access::normalise_name, then test
 * plain substrings in a fixed priority order; harmonica beats everything else.
 * instrument_type_for_folder builds on these: melody and bass folders are typed by their second
 * path component, other categories by the folder's own name, and orch folders fall back to their
 * parent's name.
 */
#include "catalogue/instrument_type.h"

#include <array>
#include <string>
#include <vector>

#include "file_access/name_text.h"

namespace quiravo::catalogue {
namespace {

// The order must match the enum's first sixteen values, because both lookups treat the index as
// the enum value; None, at 16, lies past the end.
constexpr std::array<std::string_view, 16> kWords = {
    "piano",  "epiano",     "organ",           "guitar",       "harp",  "mallet", "synth",      "strings",
    "wind",   "bassguitar", "strings_section", "wind_section", "voice", "choir",  "doublebass", "harmonica",
};

// A plain case-sensitive substring test, so callers pass normalised names; "woodwinds" matches
// "wind".
bool contains_any(std::string_view haystack, std::initializer_list<std::string_view> needles) {
  for (std::string_view n : needles) {
    if (haystack.find(n) != std::string_view::npos) return true;
  }
  return false;
}

bool has_wind_word_normalised(std::string_view n) {
  return contains_any(n, {"horn", "brass", "trumpet", "trombone", "tuba", "sax", "flute", "clarinet", "oboe",
                          "bassoon", "woodwind", "wind"});
}

bool is_double_bass_normalised(std::string_view n) {
  return contains_any(n, {"upright", "double-bass", "double_bass", "double bass", "doublebass", "contrabass"});
}

// The order of the tests sets the priority. Given "string quartet": no harp, choir or voice word,
// not wind, has "string", no "horns", has "quartet", so the result is StringsSection. "brass
// ensemble" gives WindSection, "percussion section" gives None, "horns" gives WindSection before
// the section test, "horn" gives Wind, and "upright bass" gives DoubleBass.
InstrumentType orchestral_type(std::string_view n) {
  if (contains_any(n, {"harp"})) return InstrumentType::Harp;
  if (contains_any(n, {"choir", "chorus"})) return InstrumentType::Choir;
  if (contains_any(n, {"voice", "vocal"})) return InstrumentType::Voice;
  const bool wind = has_wind_word_normalised(n);
  const bool stringless =
      !contains_any(n, {"cello", "violin", "viola", "contrabass", "double-bass", "doublebass", "string"});
  if (contains_any(n, {"horns"})) return InstrumentType::WindSection;
  if (contains_any(n, {"quartet", "section", "ensemble"})) {
    if (wind) return InstrumentType::WindSection;
    return stringless ? InstrumentType::None : InstrumentType::StringsSection;
  }
  if (wind) return InstrumentType::Wind;
  if (is_double_bass_normalised(n)) return InstrumentType::DoubleBass;
  return stringless ? InstrumentType::None : InstrumentType::Strings;
}

// The path's components that are plain names (no root, ".", "..").
std::vector<std::string> plain_components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p.relative_path()) {
    const std::string& s = part.native();
    if (!s.empty() && s != "." && s != "..") out.push_back(s);
  }
  return out;
}

// The last component when it is a plain name that is valid UTF-8, else empty.
std::string plain_utf8_name(const std::filesystem::path& p) {
  if (!p.has_filename()) return {};
  const std::string name = p.filename().native();
  return name != "." && name != ".." && unicode::is_valid_utf8(name) ? name : std::string();
}

// Double bass by name for the "orch" sub-folders of bass and melody.
InstrumentType orch_double_bass(std::string_view normalised) {
  // A wind word wins: a name holding both "sax" and "upright" is None.
  return !has_wind_word_normalised(normalised) && is_double_bass_normalised(normalised) ? InstrumentType::DoubleBass
                                                                                        : InstrumentType::None;
}

}  // namespace

// None, and any value past the table, gives an empty view.
std::string_view instrument_type_word(InstrumentType type) {
  const auto i = static_cast<std::size_t>(type);
  return i < kWords.size() ? kWords[i] : std::string_view();
}

InstrumentType instrument_type_from_word(std::string_view word) {
  for (std::size_t i = 0; i < kWords.size(); ++i) {
    if (kWords[i] == word) return static_cast<InstrumentType>(i);
  }
  return InstrumentType::None;
}

// Only exact category words count, except that any "synth_" prefix means Synth. "orch" gives None
// here; orchestral names are handled in instrument_type_from_name.
InstrumentType instrument_type_from_category(std::string_view c) {
  if (c == "pianos") return InstrumentType::Piano;
  if (c == "e-piano") return InstrumentType::Epiano;
  if (c == "organs") return InstrumentType::Organ;
  if (c == "guitars") return InstrumentType::Guitar;
  if (c == "mallets") return InstrumentType::Mallet;
  if (c == "choir") return InstrumentType::Choir;
  if (c == "voice" || c == "voices" || c == "vocals") return InstrumentType::Voice;
  if (c.starts_with("synth_")) return InstrumentType::Synth;
  return InstrumentType::None;
}

bool has_wind_word(std::string_view name) { return has_wind_word_normalised(file_access::normalise_name(name)); }

bool is_double_bass_name(std::string_view name) { return is_double_bass_normalised(file_access::normalise_name(name)); }

InstrumentType instrument_type_from_name(std::string_view category, std::string_view folder_name) {
  const std::string n = file_access::normalise_name(folder_name);
  // Checked before the category, so "harmonica" anywhere in the normalised folder name decides the
  // type for every category.
  if (n.find("harmonica") != std::string::npos) return InstrumentType::Harmonica;
  if (category != "orch") return instrument_type_from_category(category);
  return orchestral_type(n);
}

InstrumentType instrument_type_for_folder(std::string_view category, const std::filesystem::path& relative) {
  const std::string last = plain_utf8_name(relative);
  const std::string n = file_access::normalise_name(last);
  // The same harmonica rule, applied to the last path component before any category-specific rule.
  if (n.find("harmonica") != std::string::npos) return InstrumentType::Harmonica;

  // Typed by the second valid component. For example, melody/wind/flute gives [melody, wind,
  // flute] and so Wind. bass/808/x gives Synth, and bass/orch/upright bass gives DoubleBass.
  // Components that are not valid UTF-8 are dropped, which shifts which component counts as
  // second. Only melody checks "wind", and these categories never reach the name rules.
  if (category == "melody" || category == "bass") {
    std::vector<std::string> valid;
    for (std::string& part : plain_components(relative)) {
      if (unicode::is_valid_utf8(part)) valid.push_back(std::move(part));
    }
    if (valid.size() < 2) return InstrumentType::None;
    const std::string& sub = valid[1];
    if (category == "bass") {
      if (sub == "808") return InstrumentType::Synth;
      if (sub == "bass_gtr") return InstrumentType::BassGuitar;
    } else if (sub == "wind") {
      return InstrumentType::Wind;
    }
    if (sub == "orch") return orch_double_bass(n);
    return InstrumentType::None;
  }

  // For orch, when the folder's own name gives None, the parent's name is tried: orch/violins/solo
  // gives None for "solo", then Strings from "violins".
  const InstrumentType t = instrument_type_from_name(category, last);
  if (t != InstrumentType::None || category != "orch") return t;
  // A path with no last name (empty, or ending in a separator) stops here.
  if (!relative.has_filename()) return InstrumentType::None;
  return instrument_type_from_name("orch", plain_utf8_name(relative.parent_path()));
}

}  // namespace quiravo::catalogue
