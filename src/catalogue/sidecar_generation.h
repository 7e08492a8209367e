// The first pass of the library pipeline: every instrument folder that holds
// samples gets an instrument.json and a samples.json. Missing files are first
// restored from the folder's pack; folders that still lack one get a default
// document as a flat instrument, the two members of a hi/lo layer pair, or the
// four voices of an S/A/T/B set. New instruments get tones from 256 upwards
// and ids unique in the library.
//
// Generation is driven by what is missing on disk, so a second run over an
// unchanged library writes nothing. Runs on the caller's thread; it takes no
// lock because every file it writes is one that did not exist (or, for an
// S/A/T/B set whose soprano lacks its ranges, a set nothing else edits).
#pragma once

#include <cstdint>
#include <filesystem>
#include <set>
#include <string>

#include "catalogue/instrument_walk.h"
#include "catalogue/used_identities.h"

namespace quiravo::catalogue {

// `only_category_folders`: keep only instrument folders below "bass",
// "chords" or "melody", and skip the solfege restore (the second audio
// location). `extra` holds identities taken elsewhere (the primary library's
// when the second location is generated).
void ensure_instrument_sidecars(const std::filesystem::path& root, bool only_category_folders,
                                const UsedIdentities& extra = {});
// The same over the root's walk_instrument_folders list given by the caller
// (generation adds files inside those folders only, so the list stays valid).
void ensure_instrument_sidecars(const std::filesystem::path& root, const InstrumentFolders& folders,
                                bool only_category_folders, const UsedIdentities& extra);

}  // namespace quiravo::catalogue
