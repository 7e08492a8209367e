// The solfège voice set: every syllable of each of the three recorded keys (C,
// E and G sharp), and the plain "ah", in a high and a low register, spoken by
// espeak-ng on one flat pitch and tuned to each note with Rubber Band.
// Build-time tool; render_solfege shifts on threads of its own.
#pragma once

#include <filesystem>
#include <string>

#include "common/result.h"

namespace quiravo::make_resources {

// Writes audio_root/solfege/{C,E,Gs,AH}/{hi,lo}/NNN_<syllable>.flac, each
// folder's samples.json with the measured tune_cents, and the set's
// _credit.txt; `espeak` names the espeak-ng program, `scratch` a folder for
// its output, `threads` how many files are shifted at once.
Result<void> render_solfege(const std::string& espeak, const std::filesystem::path& audio_root,
                            const std::filesystem::path& scratch, unsigned threads);

}  // namespace quiravo::make_resources
