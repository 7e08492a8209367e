// The RtAudio audio layer (see audio_rtaudio.cpp for what RtAudio 5 lacks and
// how the layer makes up for it). Links RtAudio; nothing else includes it.
#pragma once

#include <memory>

#include "platform/audio_backend.h"

namespace quiravo::platform {

// PulseAudio when a server answers on its socket, else ALSA.
std::unique_ptr<AudioBackend> make_rtaudio_backend();

}  // namespace quiravo::platform
