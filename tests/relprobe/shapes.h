// Sample shapes at 48 kHz with known release behaviour. Every shape is a 480 Hz
// sine (whole periods per 50 ms window) under an amplitude envelope; the
// constants give the frames where the envelope changes, so tests derive the
// expected release points and trims from them.
#pragma once

#include <cstddef>
#include <vector>

namespace relprobe::test::shapes {

inline constexpr double kLevel = 0.5;          // held amplitude, the folder peak
inline constexpr std::size_t kLead = 4800;     // silence before the tone
inline constexpr std::size_t kStartTrim = kLead + 1;  // sin(0) = 0; the next frame is audible
inline constexpr std::size_t kTrailing = 24000;       // silence after the tone

// Held, then at kDropAt down 20 dB and decaying (time constant 0.15 s) until the
// cut at kDropCut, where the level is still above 0.5 % but below 5 % of the peak.
inline constexpr std::size_t kDropAt = 96000;   // 40 windows
inline constexpr std::size_t kDropCut = 110426;  // one frame after a crest
std::vector<float> drop_and_decay();

// Held from kLead, cut at full level at kAbruptCut, then silence.
inline constexpr std::size_t kAbruptCut = 72026;
std::vector<float> abrupt_stop();

// Held from kLead to the last frame.
inline constexpr std::size_t kHeldFrames = 96026;
std::vector<float> held_to_end();

// Held, then 16.5 dB quieter from kQuietAt, loud again for the last two windows
// from kLoudAgainAt, cut at full level at kLoudCut.
inline constexpr std::size_t kQuietAt = 48000;
inline constexpr std::size_t kLoudAgainAt = 96000;
inline constexpr std::size_t kLoudCut = 100826;
std::vector<float> loud_tail();

// 0.08 s of tone from frame 0, cut at full level, then 2000 frames of silence.
inline constexpr std::size_t kShortCut = 3826;
std::vector<float> very_short();

// A slow exponential decay (time constant 0.5 s) from kLead, cut at kSlowCut while
// still above 0.5 % of its peak: no window of the last second is loud.
inline constexpr std::size_t kSlowCut = 124826;
std::vector<float> slow_decay();

// Held to kFadeAt, then a decay with time constant kFadeTau seconds (never more
// than 4.4 dB over two windows), cut at kFadeCut at about -13 dB.
inline constexpr std::size_t kFadeAt = 72000;
inline constexpr double kFadeTau = 0.2;
inline constexpr std::size_t kFadeCut = 86426;
std::vector<float> hold_then_fade();

// Held for 0.5 s from frame 0, then the drop of drop_and_decay, cut at kShortDropCut
// (0.8 s): a short sound.
inline constexpr std::size_t kShortDropAt = 24000;
inline constexpr std::size_t kShortDropCut = 38426;
std::vector<float> short_drop();

}  // namespace relprobe::test::shapes
