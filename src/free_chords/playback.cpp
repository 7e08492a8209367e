/*
 * Turns free-play voice actions into voice-manager calls and logs each one into the take recorder
 * before it sounds. A start is logged first, and may open an armed take, then its batch starts
 * under one write lock. Both kinds of stop are logged with velocity 0 before their voices stop.
 * Logging depends only on the recorder's armed flag and clock, so actions played while no take
 * runs leave the recorder untouched.
 */
#include "free_chords/playback.h"

#include <mutex>

#include "free_chords/armed_take.h"
#include "free_chords/free_midi_out.h"
#include "voice_manager/note_release.h"

namespace quiravo::free_chords {

namespace {

void record_stops(TakeRecorder& recorder, const std::vector<std::uint8_t>& notes) {
  // Stops are logged only while a take clock runs, so an armed take that is still waiting for its
  // first note ignores them.
  if (!recorder.clock_start) return;
  const double at = elapsed_ms(*recorder.clock_start, recorder.now());
  for (const std::uint8_t note : notes) recorder.recorded.push_back(TakeEvent{at, note, 0, false});
}

// Records the starts; answers whether this action began an armed take.
bool record_starts(TakeRecorder& recorder, const StartNotes& start) {
  if (start.notes.empty()) return false;
  bool began = false;
  double at = 0.0;
  // An armed take starts its clock here, so the notes that open it sit at 0 ms.
  if (recorder.armed) {
    recorder.armed = false;
    recorder.clock_start = recorder.now();
    began = true;
  } else if (recorder.clock_start) {
    at = elapsed_ms(*recorder.clock_start, recorder.now());
  } else {
    return false;
  }
  for (std::size_t i = 0; i < start.notes.size(); ++i) {
    // A missing velocity falls back to 80.
    const std::uint8_t velocity = i < start.velocities.size() ? start.velocities[i] : 80;
    recorder.recorded.push_back(TakeEvent{at, start.notes[i], velocity, true});
  }
  return began;
}

}  // namespace

void play_notes(voice_manager::LockedVoiceManager& manager, TakeRecorder& recorder,
                std::vector<FreeVoiceAction> actions, std::optional<CommonToneContext> context) {
  const CommonToneContext sustained = context.value_or(CommonToneContext{});
  for (const FreeVoiceAction& action : actions) {
    if (const auto* start = std::get_if<StartNotes>(&action)) {
      // The armed take is started before these notes reach the voices.
      if (record_starts(recorder, *start)) start_armed_take();
      auto vm = manager.write();
      voice_manager::start_batch(*vm, start->notes, start->velocities, sustained);
    } else if (const auto* stop = std::get_if<StopNotes>(&action)) {
      record_stops(recorder, stop->notes);
      voice_manager::stop_notes(manager, stop->notes, false);
    } else if (const auto* change = std::get_if<ChordChangeStop>(&action)) {
      record_stops(recorder, change->notes);
      // The true flag is what sets a chord-change stop apart from a plain stop.
      voice_manager::stop_notes(manager, change->notes, true);
    } else {
      voice_manager::apply_synth_chord_change(manager);
    }
  }
}

void stop_all_notes(voice_manager::LockedVoiceManager& manager) {
  {
    LockedFreeMidiOut& out = free_midi_out();
    std::lock_guard lock(out.mutex);
    flush_midi_out_notes(out.state);
  }
  manager.write()->fade_all_voices(true);
}

}  // namespace quiravo::free_chords
