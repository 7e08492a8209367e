// The application's managed states that the shell module owns: AppState, which
// every subsystem's commands receive, and the page's answer to the stuck-note
// question. Registered once at start-up (see app_boot.h) and never replaced;
// every field that changes afterwards carries its own lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio_output/audio_engine.h"
#include "catalogue/tone_id.h"
#include "commands/instrument_saves.h"
#include "common/stoppable_thread.h"
#include "midi/midi_command.h"
#include "recording/recording_session.h"
#include "voice_manager/voice_engine.h"

namespace quiravo::sample_store {
class SampleLibrary;
}

namespace quiravo::commands {

struct AppState {
  // The voice engine, built with the state (before the sample library) and
  // stopped with it. Any thread; the manager carries its own lock.
  voice_manager::VoiceEngine voice_engine;
  const voice_manager::SharedVoiceManager& voice_manager() const { return voice_engine.manager(); }

  // The recording session slot and the sending end of the master tap's
  // control channel, whose receiving end the audio callback drains. Any
  // thread; see recording_session.h for the lock order.
  recording::Recorder recorder{voice_engine.manager(), audio_output::new_tap_channel()};

  // Short jobs on threads of their own that reach into this state (a fret
  // warm-up, the noise clip at a new rate): the core waits for them before it
  // goes (stop_core_threads), and none starts after that. Any thread.
  TaskThreads tasks;

  // The instrument editor's saves into instrument.json files, in order per
  // file and off the main thread. Any thread.
  InstrumentSaves instrument_saves;

  // Pack files the system handed to the application, in arrival order, until
  // the page collects them with take_pending_open_packs.
  std::mutex pending_open_packs_mutex;
  std::vector<std::string> pending_open_packs;

  // Any thread.
  void push_pending_open_pack(std::string path) {
    std::lock_guard lock(pending_open_packs_mutex);
    pending_open_packs.push_back(std::move(path));
  }
  // Any thread. Empties the list.
  std::vector<std::string> take_pending_open_packs() {
    std::lock_guard lock(pending_open_packs_mutex);
    return std::exchange(pending_open_packs, {});
  }

  // The MIDI worker's handle (a copy) and the output names it saw last; a
  // handle without a worker until start-up installs one, so every send to it
  // fails as closed. Any thread.
  midi::MidiHandle midi_handle() const {
    std::lock_guard lock(midi_mutex_);
    return midi_handle_;
  }
  // Start-up, once (tests: any time).
  void install_midi_handle(midi::MidiHandle handle) {
    std::lock_guard lock(midi_mutex_);
    midi_handle_ = std::move(handle);
  }

  // The sample library, absent until start-up has built it; commands that need
  // it do nothing without it. Any thread.
  std::shared_ptr<sample_store::SampleLibrary> sample_library() const {
    std::lock_guard lock(sample_library_mutex_);
    return sample_library_;
  }
  // Start-up, once.
  void install_sample_library(std::shared_ptr<sample_store::SampleLibrary> library) {
    std::lock_guard lock(sample_library_mutex_);
    sample_library_ = std::move(library);
  }

 private:
  mutable std::mutex midi_mutex_;
  midi::MidiHandle midi_handle_;
  mutable std::mutex sample_library_mutex_;
  std::shared_ptr<sample_store::SampleLibrary> sample_library_;
};

// The page's last answer to a "stuck-note-query": the query id and the
// (note, group) pairs it still holds. Written by stuck_note_vouch, read by the
// stuck-note watchdog.
struct StuckNoteVouch {
  std::uint64_t query_id = 0;
  std::vector<std::pair<std::uint8_t, std::uint8_t>> held;
};

struct StuckNoteVouchState {
  void store(StuckNoteVouch vouch) {
    std::lock_guard lock(mutex_);
    last_ = std::move(vouch);
  }
  std::optional<StuckNoteVouch> last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  // Takes the stored answer out, leaving none.
  std::optional<StuckNoteVouch> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(last_, std::nullopt);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<StuckNoteVouch> last_;
};

}  // namespace quiravo::commands
