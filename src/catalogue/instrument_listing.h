// The instrument list of the page: every instrument.json of the primary
// library and of the second audio location, as read, with its category word
// and tone id. Reads files, writes none; any thread but the audio thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "common/json_read.h"

namespace quiravo::catalogue {

struct InstrumentListing {
  std::string category;
  json::Value document;     // the whole instrument.json, need not be an object
  std::uint16_t tone = 0;   // "coreTone" when a non-negative integer (low 16 bits), else 0
};

// One entry per readable, parseable instrument.json of the folders (paths
// relative to `root`), in their order. Unreadable files are passed over
// silently; files that are not JSON are logged and passed over.
std::vector<InstrumentListing> read_listing_sidecars(const std::filesystem::path& root,
                                                     const std::vector<std::filesystem::path>& folders);

// The primary library's instruments (none when it cannot be found), then the
// second audio location's instruments in category folders; a primary entry
// whose raw tone id the second location also lists is dropped.
std::vector<InstrumentListing> collect_library_instruments();

}  // namespace quiravo::catalogue
