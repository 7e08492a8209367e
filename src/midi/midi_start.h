// Start-up of the MIDI side: the worker thread with its channel, the status
// thread that reports the port count, and the free-play MIDI sink that turns
// free play's packed short messages into worker messages.
#pragma once

#include <cstdint>
#include <memory>

#include "midi/midi_command.h"
#include "platform/midi_platform.h"

namespace quiravo::midi {

// Installs `platform` for the listings, creates the channel and starts the
// worker on a detached thread; the worker connects its outputs by itself.
// A thread that cannot start stops the process ("failed to spawn thread").
// Main thread, once.
MidiHandle spawn_midi_worker(std::shared_ptr<platform::MidiPlatform> platform);

// Starts the detached status thread: with Info logging on, it asks the port
// count (waiting as long as the worker needs) and logs "MIDI handle initialized
// with {} ports". Main thread.
void spawn_midi_status_report(MidiHandle handle);

// The free-play sink: status = low byte, note = second, velocity = third; a
// note-on status (0x9n, velocity 0 too) becomes NoteOn, any other NoteOff, on
// the status's channel. Dropped silently when the channel has no room. Any thread.
void send_free_midi_message(MidiHandle& handle, std::uint32_t packed);

// Ends the free-play notes held through the old sink and installs the sink
// above bound to `handle`. Any thread; takes the free-play MIDI-out lock.
void install_free_midi_sink(MidiHandle handle);

// The whole MIDI start-up in one call: the worker, the status thread and the
// free-play sink, in that order. Answers the handle for the application state.
// Main thread, once.
MidiHandle start_midi_output(std::shared_ptr<platform::MidiPlatform> platform);

}  // namespace quiravo::midi
