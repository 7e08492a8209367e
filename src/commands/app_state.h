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

#include "common/log.h"
#include "common/rwlock.h"
#include "catalogue/tone_id.h"

namespace quiravo::sample_store {
class SampleLibrary;
}

namespace quiravo::commands {

// The voice manager's lock and its selected instrument (`current_tone`), as
// the instrument commands see them, until the voice engine takes them over:
// set_tone runs its load requests under the write lock, cancel_preloads reads
// the tone under the read lock. Any command thread.
class VoiceToneStandIn {
 public:
  // Stores the tone and runs `while_locked` under the write lock.
  template <class F>
  void set_current_tone(const catalogue::ToneId& tone, F&& while_locked) {
    std::unique_lock lock(lock_);
    current_tone_ = tone;
    log::debug("quiravo::voice_manager::settings", "Tone set to {}", tone);
    while_locked();
  }
  // Runs `while_locked` with the tone under the read lock.
  template <class F>
  void with_current_tone(F&& while_locked) const {
    std::shared_lock lock(lock_);
    while_locked(current_tone_);
  }

 private:
  mutable RwLock lock_;
  catalogue::ToneId current_tone_{catalogue::ToneKind::Piano, 0};
};

// Fields of subsystems that have not landed yet (MIDI handle, recording control,
// voice manager, recording slot) join with those subsystems.
struct AppState {
  VoiceToneStandIn voice_tone;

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
