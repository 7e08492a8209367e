// The credits the page lists: one per instrument of the library, one per
// shared credit folder (a folder whose name begins with "_" inside a category
// folder), and the check that lets the page open a credit's text file.
//
// Nothing is cached: every call reads the library folders and credit files
// afresh. Any thread but the audio thread; holds no lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/credit_file.h"
#include "common/result.h"

namespace quiravo::library_content {

// Tone id of the built-in solfège voice set, listed after the library's instruments.
inline constexpr std::uint16_t kSolfegeTone = 5;

struct InstrumentCredit {
  std::uint16_t tone = 0;
  std::optional<std::string> description;
  std::optional<std::string> author;
  std::optional<std::string> licence_tag;
  std::optional<std::string> credit_path;  // all four absent when the instrument has no credit folder
  friend bool operator==(const InstrumentCredit&, const InstrumentCredit&) = default;
};

// Every registered instrument of the library with a folder, in listing order,
// then the solfège set when the library has a "solfege" folder. A voice-part or
// layer folder (A, B, S, T, hi, lo) without its own credit shows its parent's.
std::vector<InstrumentCredit> list_instrument_credits();

// The shared credits of the library, then of the second audio location: per
// root the chords categories' folders, then bass's and melody's direct ones,
// then those one level deeper. One entry per (category, name): the last
// collected, at its own place.
std::vector<catalogue::credit_file::CreditEntry> list_shared_credits();

// The canonical absolute path of `path` when it names a credit file: an
// existing regular file with the extension "txt" (any case) whose canonical
// form lies in the audio library, the second audio location or the resources'
// "licenses" folder. Error: "not a credit file: " and the path as passed.
Result<std::filesystem::path> credit_file_to_open(std::string_view path);

}  // namespace quiravo::library_content
