// The voice settings the page changes, as whole operations: each takes the
// voice manager's lock itself (write, or read for the query), logs as the
// command's log line says, and leaves the command layer only the reading of
// arguments. Command threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <utility>

#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// The gain for a volume in dB: 0 at or below -60 dB, else 10^(dB/20) of the
// volume clamped to -60..0 dB.
float volume_gain_for_db(double volume_db);

void set_volume(LockedVoiceManager& manager, double volume_db);
void set_accent_enabled(LockedVoiceManager& manager, bool enabled);
void set_tuning_variation_enabled(LockedVoiceManager& manager, bool enabled);
void set_max_voices(LockedVoiceManager& manager, std::uint64_t max_voices);
std::uint64_t get_max_voices(const LockedVoiceManager& manager);
// Takes no lock: one process-wide value.
void set_mpe_bend_limit(double semis);
void set_solfege_ah_mode(LockedVoiceManager& manager, bool enabled);

// Tuning threshold max(cents, 0) (not a number: 0), system 1..13 or else 0,
// anchor modulo 12.
void set_tuning(LockedVoiceManager& manager, float threshold_cents, std::uint8_t system, std::uint8_t anchor_pc);
// Limited to +-1200 cents (not a number: 0): the page sends no more, and an
// unbounded offset makes a voice's rate infinite.
void set_master_tune_cents(LockedVoiceManager& manager, float cents);
// Also stores the mode into `loader_copy` (the sample loader's copy) when
// there is one, still under the lock.
void set_sustain_mode(LockedVoiceManager& manager, std::uint8_t mode, std::atomic<std::uint8_t>* loader_copy);
void set_solfege_key(LockedVoiceManager& manager, std::uint8_t key);
// Replaces the alteration map: each pitch class maps to the sign of its last
// alteration. The map is built and logged before the lock is taken.
void set_solfege_alterations(LockedVoiceManager& manager,
                             std::span<const std::pair<std::uint8_t, std::int8_t>> entries);
void set_gain_variation_enabled(LockedVoiceManager& manager, bool enabled);

// After an engine restart: the noise clip of the chords patch's noise colour,
// loaded for `rate` without holding the lock (read lock to copy the patch,
// write lock to swap the clip in; no clip name or a failed load removes it).
// Body of a short thread of the run-event handler.
void reload_noise_clip(LockedVoiceManager& manager, float rate);

// Gives the voice manager the noise clip `params` asks for: none drops the
// held clip; a clip of another name than the held one is loaded at the
// process-wide output rate with no lock held, then swapped in under the write
// lock (none when the load failed); the same name changes nothing, whatever
// the rate. The read lock is taken only to copy the held clip's name.
// Command threads.
void sync_noise_clip(LockedVoiceManager& manager, const synth::SynthParams& params);

}  // namespace quiravo::voice_manager
