// The one grammar of sample file names. A stem is the file name less its
// extension (the text after the last "."; ".hidden" and ".." have none).
//   note            the first three characters: "060" (at most 255) or "+60"
//   dynamic layer   "_dyn1".."_dyn4" at the end, before an optional "_" + a-z
//   letter variant  a layered stem followed by "_" + a-z ("060_dyn3_b")
//   round robin     a layered stem, "_rr" and a number up to 255 ("060_dyn2_rr3")
//   release         "_rel" at the end ("060_dyn4_rel" is a release of layer 3)
//   release round robin  digits after the last "_rel" ("060_rel2")
//   stab            "_stab" at the end
//   palm mute       "_pm" at the end, before an optional "_" + a-z
//   pedal noises    stems beginning "pedalDown" or "pedalUp"
//   muted string    "s"/"S", a string 1-6, "x"/"X", then nothing or "_..." ("S3X_02")
// The layer and round-robin rules that decoding reads too are in sample_suffix.h.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "file_access/sample_suffix.h"

namespace quiravo::file_access {

// The name split at its last "."; no extension for "..", a name without "."
// or one whose only "." is its first character.
struct NameParts {
  std::string_view stem;
  std::optional<std::string_view> extension;
};
NameParts split_file_name(std::string_view name);

std::optional<std::uint8_t> stem_note(std::string_view stem);
bool is_layer_letter_variant(std::string_view stem);
bool is_release_round_robin_stem(std::string_view stem);
bool is_release_stem(std::string_view stem);
// The layer of the part before "_rel"; the stem must be a release stem.
std::optional<std::uint8_t> release_layer(std::string_view stem);
bool is_stab_stem(std::string_view stem);
bool is_palm_mute_stem(std::string_view stem);
bool is_pedal_down_stem(std::string_view stem);
bool is_pedal_up_stem(std::string_view stem);
// The string number 1-6 of a muted-string stem.
std::optional<std::uint8_t> muted_string_number(std::string_view stem);

// Which of two files sharing a stem wins: "wav" 0, "aiff" 1, "aif" 2, "flac" 3,
// "mp3" 4, "ogg" 5, anything else (or no extension) 6; any ASCII case.
int audio_extension_rank(const std::filesystem::path& path);

}  // namespace quiravo::file_access
