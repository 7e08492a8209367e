// The tone ids and instrument ids a library already uses, and handing out new
// ones: tones from 256 upwards that nobody holds, ids made unique from a
// folder's name. One run of sidecar generation (and the pack restoration
// inside it) holds one UsedIdentities and one tone counter; every tone and id
// handed out joins the sets at once. Plain values; the caller's thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace quiravo::catalogue {

inline constexpr std::uint64_t kFirstGeneratedTone = 256;

struct UsedIdentities {
  std::set<std::uint64_t> tones;
  std::set<std::string, std::less<>> ids;
};

// Every instrument.json at or below the root (real file system): a
// non-negative integer "coreTone" joins the tones, a string "id" the ids.
// Unreadable or unparsable files are passed over silently.
UsedIdentities collect_used_identities(const std::filesystem::path& root);

// The counter's value, moved up past used tones; the tone joins the set and
// the counter is left one past it.
std::uint64_t allocate_tone(std::set<std::uint64_t>& used_tones, std::uint64_t& next_free_tone);

// `base` when free, else base-category when free, else base-tone (taken as it
// is). The id joins the set.
std::string unique_instrument_id(std::set<std::string, std::less<>>& used_ids, std::string_view base,
                                 std::string_view category, std::uint64_t tone);

// A folder's last component when it is valid UTF-8, else "instrument".
std::string folder_base_name(const std::filesystem::path& folder);

}  // namespace quiravo::catalogue
