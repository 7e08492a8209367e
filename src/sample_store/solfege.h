// The solfège voice set: recordings of the syllables (Do, Re, Mi ... with
// raised and lowered forms) in three keys and two registers, and a plain "AH"
// vowel in two registers, under the library's "solfege" folder:
//   solfege/{C,E,Gs}/{hi,lo}/<note>_<syllable>.<audio>
//   solfege/AH/{hi,lo}/<note>....<audio>
// Loaded lazily, the first time it is wanted, always in 16-bit form, into sets
// of its own in the store; switching solfège off frees them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "sample_store/sample_store.h"
#include "sample_store/solfege_sets.h"

namespace quiravo::sample_store {

class SampleLibrary;

// The note a stem begins with: "+" and two digits (0..99) or three digits
// (0..255). None for a stem shorter than three bytes, not valid UTF-8, or
// beginning otherwise.
std::optional<std::uint8_t> solfege_note_from_stem(std::string_view stem);

// The syllable after the stem's last "_", compared exactly: "Di", "Ri", "Fi",
// "Si" are raised, "Ra", "Me", "Se", "Le" lowered, anything else plain.
SolfegeAlteration solfege_alteration_from_stem(std::string_view stem);

// Decodes every folder of the set below `audio_root` (16-bit storage for the
// calling thread while it runs) and installs the sets, marking the solfège
// tone Complete, unless solfège was switched off meanwhile: then the new sets
// are dropped. Does nothing when the set is installed already. Decodes without
// the store lock. "sample-loader" thread.
void load_solfege_set(SampleStoreLock& store, const std::filesystem::path& audio_root);

// Switches solfège off: removes the solfège tone's load status and frees the
// installed sets. Does nothing (and logs nothing) when solfège was neither on
// nor requested. Takes the store's write lock.
void switch_solfege_off(SampleStoreLock& store);

// The enable command: logs it; without a library nothing else; on asks for the
// set (at most once), off switches it off. Command thread.
void set_solfege_enabled(SampleLibrary* library, bool on);

}  // namespace quiravo::sample_store
