// Instrument types and the words that name them: the `type` word of
// instrument.json, and the type a folder's category word, its own name and its
// parent's name suggest when the file has none. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace quiravo::catalogue {

enum class InstrumentType : std::uint8_t {
  Piano,
  Epiano,
  Organ,
  Guitar,
  Harp,
  Mallet,
  Synth,
  Strings,
  Wind,
  BassGuitar,
  StringsSection,
  WindSection,
  Voice,
  Choir,
  DoubleBass,
  Harmonica,
  None,
};

// The `type` word written to instrument.json; empty for None.
std::string_view instrument_type_word(InstrumentType type);
// Exact, case-sensitive match of a `type` word; None for anything else.
InstrumentType instrument_type_from_word(std::string_view word);
InstrumentType instrument_type_from_category(std::string_view category);
bool has_wind_word(std::string_view name);
bool is_double_bass_name(std::string_view name);
InstrumentType instrument_type_from_name(std::string_view category, std::string_view folder_name);
// `relative` is the instrument folder's path below the library root, e.g. melody/wind/Flute.
InstrumentType instrument_type_for_folder(std::string_view category, const std::filesystem::path& relative);

}  // namespace quiravo::catalogue
