// The PulseAudio audio layer over libpulse's asynchronous API (see
// audio_pulse.cpp for how it buffers), and the device layer the application
// uses: PulseAudio through this layer when a server answers, else RtAudio
// (ALSA). Links libpulse; nothing else includes it.
#pragma once

#include <memory>

#include "platform/audio_backend.h"

namespace quiravo::platform {

// PulseAudio's sinks as output devices, each named by its description as
// listings show it (its sink name opens it too); the default is the server's
// default sink. Every call connects anew, so a server that starts or
// restarts later is found.
std::unique_ptr<AudioBackend> make_pulse_backend();

// The PulseAudio layer while a server answers, else RtAudio's ALSA devices;
// asked again at every call.
std::unique_ptr<AudioBackend> make_device_backend();

}  // namespace quiravo::platform
