// The solfège voice set as the SampleStore holds it: syllable sets for three
// keys and two registers, and the plain "AH" sets for two registers, each with
// four dynamic-layer maps that share one sample object per file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <utility>

#include "file_access/loaded_sample.h"

namespace quiravo::sample_store {

// The syllable's form: 0 plain, 1 raised ("Di", "Ri", "Fi", "Si"), 2 lowered ("Ra", "Me", "Se", "Le").
enum class SolfegeAlteration : std::uint8_t { Plain = 0, Raised = 1, Lowered = 2 };

inline constexpr std::size_t kSolfegeKeySets = 3;   // folders "C", "E", "Gs"
inline constexpr std::size_t kSolfegeRegisters = 2;  // folders "hi", "lo"

using SolfegeSyllableKey = std::pair<std::uint8_t, SolfegeAlteration>;  // (note, alteration)
using SolfegeSyllableSet = std::array<std::map<SolfegeSyllableKey, file_access::SharedSample>, 4>;
using SolfegeAhSet = std::array<std::map<std::uint8_t, file_access::SharedSample>, 4>;

// [key set][register] and [register].
using SolfegeSyllableSets = std::array<std::array<SolfegeSyllableSet, kSolfegeRegisters>, kSolfegeKeySets>;
using SolfegeAhSets = std::array<SolfegeAhSet, kSolfegeRegisters>;

}  // namespace quiravo::sample_store
