// The voice settings the page changes, as whole operations: each takes the
// voice manager's lock itself (write, or read for the query), logs as the
// command's log line says, and leaves the command layer only the reading of
// arguments. Command threads.
#pragma once

#include <cstdint>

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

// After an engine restart: the noise clip of the chords patch's noise colour,
// loaded for `rate` without holding the lock (read lock to copy the patch,
// write lock to swap the clip in; no clip name or a failed load removes it).
// Body of a short thread of the run-event handler.
void reload_noise_clip(LockedVoiceManager& manager, float rate);

}  // namespace quiravo::voice_manager
