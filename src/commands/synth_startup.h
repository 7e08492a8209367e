// The synth patch the application starts with: the chords preset "pluck 1"
// with its noise clip at the output rate, applied once the audio engine has
// reported its first open (so the clip is decoded at the rate the stream runs
// at). A preset that cannot be loaded is logged ("Could not load {} preset:
// {}") and the voice engine keeps its initial patches.
// Main thread at start-up; the clip is decoded with no lock held.
#pragma once

#include "voice_manager/voice_manager.h"

namespace quiravo::commands {

void load_startup_synth_preset(voice_manager::LockedVoiceManager& manager);

}  // namespace quiravo::commands
