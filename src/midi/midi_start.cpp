/*
 * Starts the MIDI side. It installs the platform, spawns the worker on a detached thread that owns
 * the receiver, and spawns a detached thread that logs the port count. It also routes free-chords
 * output into the worker as note messages. The returned handle and the sink's copy keep the worker
 * alive, since it ends with the last handle.
 */
#include "midi/midi_start.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "common/log.h"
#include "free_chords/free_midi_out.h"
#include "midi/midi_queries.h"
#include "midi/midi_worker.h"
#include "midi/port_lists.h"

namespace quiravo::midi {

namespace {

template <class Body>
void spawn_detached(Body body) {
  // If the thread cannot be created, the process ends with status 1.
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error&) {
    std::fprintf(stderr, "failed to spawn thread\n");
    std::exit(1);
  }
}

}  // namespace

MidiHandle spawn_midi_worker(std::shared_ptr<platform::MidiPlatform> platform) {
  install_midi_platform(platform);
  MidiChannel channel = make_midi_channel();
  spawn_detached([receiver = std::move(channel.receiver), names = channel.handle.names,
                  platform = std::move(platform)]() mutable {
    run_midi_worker(std::move(receiver), std::move(names), std::move(platform));
  });
  return std::move(channel.handle);
}

void spawn_midi_status_report(MidiHandle handle) {
  spawn_detached([handle = std::move(handle)]() mutable {
    // The blocking question is skipped entirely when Info logging is off for this target.
    if (!log::enabled(log::Level::Info, "quiravo")) return;
    // Waits with no limit; only this detached thread blocks.
    const std::uint32_t count = query_midi_port_count(std::move(handle));
    log::info("quiravo", "MIDI handle initialized with {} ports", count);
  });
}

void send_free_midi_message(MidiHandle& handle, std::uint32_t packed) {
  // Unpacks the low three bytes: 0x00403C90 gives status 0x90, note 60 and velocity 64.
  const auto status = static_cast<std::uint8_t>(packed & 0xFF);
  const auto note = static_cast<std::uint8_t>((packed >> 8) & 0xFF);
  const auto velocity = static_cast<std::uint8_t>((packed >> 16) & 0xFF);
  const auto channel = static_cast<std::uint8_t>(status & 0x0F);
  // Only status nibble 9 becomes NoteOn, velocity 0 included. Anything else is sent as NoteOff,
  // and a full channel drops the message.
  if ((status >> 4) == 0x9) (void)handle.try_send(NoteOn{channel, note, velocity});
  else (void)handle.try_send(NoteOff{channel, note});
}

void install_free_midi_sink(MidiHandle handle) {
  free_chords::install_midi_out_sink(free_chords::free_midi_out(), [handle = std::move(handle)](std::uint32_t packed) mutable {
    send_free_midi_message(handle, packed);
  });
}

MidiHandle start_midi_output(std::shared_ptr<platform::MidiPlatform> platform) {
  MidiHandle handle = spawn_midi_worker(std::move(platform));
  spawn_midi_status_report(handle);
  install_free_midi_sink(handle);
  return handle;
}

}  // namespace quiravo::midi
