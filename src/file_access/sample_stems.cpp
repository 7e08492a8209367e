/*
 * Classifies sample file stems with pure string tests. Each function checks one rule of the name
 * grammar and returns false or nullopt when the stem does not fit. Checks that involve a dynamic
 * layer strip their own suffix first and then pass the rest to parse_dyn_layer_suffix, so letter
 * variants and release layers share one layer rule. audio_extension_rank reuses split_file_name on
 * the last path component.
 */
#include "file_access/sample_stems.h"

#include <array>
#include <utility>

#include "common/unicode.h"

namespace quiravo::file_access {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }

bool ends_with_letter_suffix(std::string_view stem) {
  return stem.size() >= 2 && stem[stem.size() - 2] == '_' && is_lower(stem.back());
}

}  // namespace

NameParts split_file_name(std::string_view name) {
  const auto dot = name.rfind('.');
  // A dot at index 0 keeps ".hidden" whole as a stem. Without the ".." test, that name would split
  // into "." and an empty extension. A trailing dot, as in "a.", still gives an empty extension
  // rather than none.
  if (dot == std::string_view::npos || dot == 0 || name == "..") return {name, std::nullopt};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

std::optional<std::uint8_t> stem_note(std::string_view stem) {
  if (stem.size() < 3) return std::nullopt;
  if (stem[0] == '+') {
    if (!is_digit(stem[1]) || !is_digit(stem[2])) return std::nullopt;
    // The "+" form has only two digits, so "+60" gives 60 and its largest value is 99.
    return static_cast<std::uint8_t>((stem[1] - '0') * 10 + (stem[2] - '0'));
  }
  if (!is_digit(stem[0]) || !is_digit(stem[1]) || !is_digit(stem[2])) return std::nullopt;
  const int value = (stem[0] - '0') * 100 + (stem[1] - '0') * 10 + (stem[2] - '0');
  // "255" passes and "256" fails, because the note must fit a uint8_t.
  if (value > 255) return std::nullopt;
  return static_cast<std::uint8_t>(value);
}

bool is_layer_letter_variant(std::string_view stem) {
  if (!ends_with_letter_suffix(stem)) return false;
  // The letter is checked here first because the layer parser drops an optional letter on its own.
  // For example, "060_dyn3_b" becomes "060_dyn3", which gives layer 2, so the result is true.
  return parse_dyn_layer_suffix(stem.substr(0, stem.size() - 2)).has_value();
}

bool is_release_round_robin_stem(std::string_view stem) {
  // Only the last "_rel" counts. "060_rel2" passes, but "060_rel" fails because no digits follow.
  // The digit run has no upper bound.
  const auto at = stem.rfind("_rel");
  if (at == std::string_view::npos) return false;
  const auto digits = stem.substr(at + 4);
  if (digits.empty()) return false;
  for (const char c : digits)
    if (!is_digit(c)) return false;
  return true;
}

bool is_release_stem(std::string_view stem) { return stem.ends_with("_rel"); }

std::optional<std::uint8_t> release_layer(std::string_view stem) {
  if (!is_release_stem(stem)) return std::nullopt;
  // "060_dyn4_rel" loses its "_rel" and gives layer 3, while "060_rel" gives nullopt.
  return parse_dyn_layer_suffix(stem.substr(0, stem.size() - 4));
}

bool is_stab_stem(std::string_view stem) { return stem.ends_with("_stab"); }

bool is_palm_mute_stem(std::string_view stem) {
  // The letter is dropped only when at least three characters remain, which leaves room for "_pm".
  // For example, "060_pm_c" becomes "060_pm", so the result is true.
  if (ends_with_letter_suffix(stem) && stem.size() - 2 >= 3) stem.remove_suffix(2);
  return stem.ends_with("_pm");
}

bool is_pedal_down_stem(std::string_view stem) { return stem.starts_with("pedalDown"); }
bool is_pedal_up_stem(std::string_view stem) { return stem.starts_with("pedalUp"); }

std::optional<std::uint8_t> muted_string_number(std::string_view stem) {
  if (stem.size() < 3) return std::nullopt;
  if (stem[0] != 's' && stem[0] != 'S') return std::nullopt;
  if (stem[1] < '1' || stem[1] > '6') return std::nullopt;
  if (stem[2] != 'x' && stem[2] != 'X') return std::nullopt;
  // "S3X" and "S3X_02" pass, but "S3X2" fails.
  if (stem.size() > 3 && stem[3] != '_') return std::nullopt;
  return static_cast<std::uint8_t>(stem[1] - '0');
}

int audio_extension_rank(const std::filesystem::path& path) {
  static constexpr std::array<std::pair<std::string_view, int>, 6> kRanks{{
      {"wav", 0}, {"aiff", 1}, {"aif", 2}, {"flac", 3}, {"mp3", 4}, {"ogg", 5},
  }};
  // Only the file name is split, so dots in folder names never count.
  const std::string name = path.filename().string();
  const auto extension = split_file_name(name).extension;
  if (!extension) return 6;
  const std::string lower = unicode::ascii_lower(*extension);
  for (const auto& [ext, rank] : kRanks)
    if (lower == ext) return rank;
  return 6;
}

}  // namespace quiravo::file_access
