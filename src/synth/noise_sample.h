// Noise clips: short audio files in the "_samples" folder of the synth preset
// root that the synth's noise source can play instead of generated noise. This
// module decides which clip a patch asks for, finds its file, decodes it to
// one channel at the output rate and keeps the last four decoded clips.
//
// Failures never reach the page: a clip that is not there, or whose name could
// point anywhere but a plain file of that folder, gives none silently; a file
// that is too large, decodes to more than 3,932,160 frames (15 MiB of 16-bit
// stereo PCM) or fails to decode gives none with a warning under the target
// quiravo::noise_sample.
//
// Any thread but the audio thread: decoding runs on the caller's thread, and the
// cache lock is held only to search or change the cache, never while decoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "synth/noise_clip.h"
#include "synth/synth_params.h"

namespace quiravo::synth {

inline constexpr std::uint64_t kMaxNoiseClipFileBytes = 15728640;
inline constexpr std::uint64_t kMaxNoiseClipFrames = 3932160;
inline constexpr std::size_t kNoiseClipCacheEntries = 4;

// The clip a patch asks for: its trimmed `noise_sample`, else with noise key
// tracking on the clip of its noise colour ("048_C3_white", "048_C3_pink");
// none without either.
std::optional<std::string> noise_clip_name(const SynthParams& params);

// The clip decoded for `output_rate`, from the cache or the "_samples" folder;
// none when it cannot be had.
NoiseClipPtr load_noise_clip(std::string_view name, float output_rate);

// "C4" is 60, "C-1" 0, "Bb3" 58, "f#2" 42; none outside 0..127 or for anything
// that is not a letter A to G, an optional accidental ("#", "s", "S", or "b"
// after the letter of a text of three characters or more) and a whole octave.
std::optional<std::uint8_t> parse_note_name(std::string_view text);

namespace testing {
// Empties the clip cache. Tests only.
void clear_noise_clip_cache();
}  // namespace testing

}  // namespace quiravo::synth
