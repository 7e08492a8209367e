// The free-play state every free-play command and the release timer work on,
// and the command bodies: presses, their ends and finishes, kill all. One
// mutex guards the whole state; each command holds it from after its
// argument decoding to the end of running its voice actions, so presses,
// ends and the release timer are strictly serialised. Lock order: this
// state, then the free-play MIDI output, then the voice manager.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>
#include <vector>

#include "free_chords/free_midi_out.h"
#include "free_chords/ledger.h"
#include "free_chords/looper.h"
#include "free_chords/playback.h"
#include "free_chords/take_recorder.h"
#include "ipc/arg_types.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::free_chords {

// The voice engine as free play drives it. Called with the free-play state's
// lock held, except stop_all.
class FreePlayback {
 public:
  virtual ~FreePlayback() = default;
  // Runs the actions on the voices and records them into the take.
  virtual void play(TakeRecorder& recorder, std::vector<FreeVoiceAction> actions,
                    std::optional<CommonToneContext> context) = 0;
  // Whether a common tone of a chord change keeps sounding on the MIDI output.
  virtual bool keep_common_tone(std::uint8_t note, const CommonToneContext& context) = 0;
  // All notes off: flushes the MIDI output and fades every voice.
  virtual void stop_all() = 0;
};

// The playback core on the application's voice manager.
std::shared_ptr<FreePlayback> voice_manager_playback(voice_manager::SharedVoiceManager manager);

// The common-tone test on the selected instrument (the voice manager's lock
// held by the caller): kept when the instrument sustains common tones, or
// when the note's sample swells in and the instrument is orchestral or the
// change is legato.
bool keep_common_tone(const voice_manager::VoiceManager& vm, std::uint8_t note, const CommonToneContext& context);

// Whether the instrument's default sample for `note` swells in slowly.
bool note_swells(const voice_manager::VoiceManager& vm, const catalogue::ToneId& tone, std::uint8_t note);

// Milliseconds since a process-wide origin taken on first use.
std::uint64_t free_clock_ms();

// Starts the release timer's thread; none when the system refuses one.
using ThreadStarter = std::function<std::optional<std::thread>(std::function<void()>)>;
std::optional<std::thread> start_thread(std::function<void()> body);

// Starts the "free-take-loop" thread; none when the system refuses one.
std::optional<std::thread> start_loop_thread(std::function<void()> body);

struct FreeVoiceOptions {
  std::function<std::uint64_t()> clock = free_clock_ms;
  ThreadStarter start_timer = start_thread;
  LockedFreeMidiOut* midi_out = &free_midi_out();
  // The take looper's clock, thread and voices (tests replace them).
  std::shared_ptr<LoopClock> loop_clock = steady_loop_clock();
  ThreadStarter start_loop = start_loop_thread;
  std::function<std::shared_ptr<LoopVoices>(voice_manager::SharedVoiceManager)> loop_voices =
      voice_manager_loop_voices;
  // False when the owner steps time itself (an offline render on rendered
  // time): no timer thread starts, and the owner calls `run_due_releases`
  // whenever its clock moves.
  bool timer_thread = true;
};

using MinHold = std::array<std::uint32_t, 2>;  // low and high note, milliseconds

struct FreeVoiceState {
 public:
  explicit FreeVoiceState(std::shared_ptr<FreePlayback> playback, FreeVoiceOptions options = {});
  ~FreeVoiceState();
  FreeVoiceState(const FreeVoiceState&) = delete;
  FreeVoiceState& operator=(const FreeVoiceState&) = delete;

  std::mutex mutex;

  // ---- Guarded by `mutex`
  std::optional<std::uint64_t> release_timer_due;  // the deadline the timer waits for
  PressLedger ledger;
  TakeRecorder recorder;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> pending_releases;  // parked stops, one per note
  std::map<std::uint8_t, std::uint64_t> hold_until;                     // earliest stop of each started note
  std::optional<std::vector<std::uint8_t>> last_chord_change_notes;
  std::optional<LoopHandle> loop_handle;  // present while a looper runs or awaits its join

  // ---- Fixed at construction
  const std::shared_ptr<FreePlayback> playback;
  LockedFreeMidiOut& midi_out;
  const std::function<std::uint64_t()> clock;
  const std::shared_ptr<LoopClock> loop_clock;
  const ThreadStarter start_loop;
  const std::function<std::shared_ptr<LoopVoices>(voice_manager::SharedVoiceManager)> loop_voices;

  // Whether the release timer's thread is running (false before the first
  // parked stop and when it could not start). Lock held.
  bool timer_running() const { return timer_.has_value(); }
  // Whether the system refused the timer's thread. Lock held.
  bool timer_failed() const { return timer_failed_; }

 private:
  friend void arm_release_timer(FreeVoiceState& state);  // min_hold.h
  void timer_loop();

  ThreadStarter start_timer_;
  bool timer_thread_;
  std::optional<std::thread> timer_;
  bool timer_failed_ = false;
  bool stopping_ = false;
  std::condition_variable timer_wake_;
};

// Runs the parked stops that are due by the state's clock. For owners that
// step time themselves (`FreeVoiceOptions::timer_thread` false). Takes the lock.
void run_due_releases(FreeVoiceState& state);

// ---- Commands (each takes the lock)

struct PressRequest {
  std::uint32_t id = 0;
  bool melody = false;
  ipc::PressSource source;
  std::vector<std::uint8_t> velocities;
  bool chord_change = false;
  bool mono = false;
  bool synth = false;
  std::optional<MinHold> min_hold;
};

// The notes of a press and one velocity each (0 raised to 1, above 127 cut
// to 127, 80 where the list ends). Any thread, no lock.
struct ResolvedPress {
  std::vector<std::uint8_t> notes;
  std::vector<std::uint8_t> velocities;
};
ResolvedPress resolve_press(const ipc::PressSource& source, std::span<const std::uint8_t> velocities);

// An octave up, never past 108: a high-register voicing keeps a note that
// would pass it, any other stops at 108.
void octave_up(std::vector<std::uint8_t>& notes, bool high);

void free_press(FreeVoiceState& state, const PressRequest& request);
void free_press_end(FreeVoiceState& state, std::uint32_t id, bool finish, bool synth);
void free_press_finish(FreeVoiceState& state, std::span<const std::uint32_t> ids, bool synth, bool immediate);
void free_press_finish_all(FreeVoiceState& state, bool synth);
// Stops the take loop, empties the ledger and the parked stops and flushes the
// MIDI output (lock held by the caller).
void kill_all_free_voices(FreeVoiceState& state);
// kill_all_free_voices under the lock, then all notes off after releasing it.
void free_kill_all(FreeVoiceState& state);

// The (note, voice group) pairs free play still means to sound: the notes of
// the presses still held (group kFreePlayGroup) and the looper's notes whose
// stop is still due (group kLoopGroup). Takes the state's lock and no voice
// manager lock.
inline constexpr std::uint8_t kFreePlayGroup = 0;
std::vector<std::pair<std::uint8_t, std::uint8_t>> notes_still_held(FreeVoiceState& state);

}  // namespace quiravo::free_chords
