// Bringing an instrument folder's default instrument.json and _credit.txt back
// out of its pack when the loose files are missing, without taking a tone or
// id another instrument of the library holds. A single instrument whose tone
// or id is taken is restored with new ones; the members of a hi/lo pair or an
// S/A/T/B set name each other's tones, so they are restored all together or
// not at all. Packs are only read. Runs on the thread of a sidecar generation
// run, which owns `used` and the tone counter.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "catalogue/used_identities.h"

namespace quiravo::catalogue {

// `folders`: an instrument folder first, then those of its hi, lo, S, A, T, B
// sub-folders that exist. Only files that are absent are written.
void restore_sidecars_from_pack(const std::vector<std::filesystem::path>& folders, std::string_view category,
                                UsedIdentities& used, std::uint64_t& next_free_tone);

}  // namespace quiravo::catalogue
