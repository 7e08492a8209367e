// Loudness auto-trim: how loud a patch sounds playing a typical figure for its
// role, and the gain in dB that brings it to -12 LUFS. The patch is rendered
// offline with private voices and, except for the bass figure, a private
// effects chain, and measured as the LUFS meter measures: the largest 3-second
// short-term loudness seen at the ends of the 256-frame blocks between 3 s and
// 4.5 s after the notes start.
//
// Any thread but the audio thread (the synth trim command runs it on a task
// worker): it allocates its voices, chain and ring, and touches no shared state
// but the read-only oscillator tables and the global bend and wheel of the MIDI
// input.
#pragma once

#include <cstdint>
#include <span>

#include "synth/synth_params.h"

namespace quiravo::synth {

inline constexpr double kAutoTrimTargetLufs = -12.0;
inline constexpr double kAutoTrimLimitDb = 12.0;
// At or below this loudness a patch counts as silent and gets no trim.
inline constexpr double kAutoTrimFloorLufs = -60.0;
inline constexpr double kAutoTrimRenderSeconds = 4.5;
inline constexpr std::uint8_t kAutoTrimVelocity = 100;

// The notes the role plays: 1 melody (64), 2 bass (48), anything else chords
// (48, 60, 64).
std::span<const std::uint8_t> autotrim_figure(std::uint8_t role);

// The copy of a patch that the trim renders. Only what would break the render
// is repaired: non-finite floats become 0, the octave and semitone offsets and
// the detune of oscillator 1 are held in the ranges a repaired patch has, the
// oscillator-2 interval within two octaves. Every other value stays as sent, so
// the sound measured is the sound the patch makes.
SynthParams autotrim_render_patch(SynthParams params);

// The largest short-term loudness (LUFS) of the render, or -infinity when the
// render is shorter than the 3 s window.
double autotrim_loudness(const SynthParams& params, std::uint8_t role, float sample_rate);

// The trim for a measured loudness: 0 for a non-finite one or one at or below
// -60 LUFS, else -12 - loudness held to -12..+12.
double autotrim_db_for_loudness(double lufs);

// The trim of a patch at a rate: 0 when the rate is not positive.
double synth_autotrim_db(const SynthParams& params, std::uint8_t role, float sample_rate);

}  // namespace quiravo::synth
