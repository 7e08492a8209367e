// The recording session: the open take kept in the application state, the
// capture plumbing between the commands and the audio callback (stem taps, the
// voice manager's RecorderTap, the master tap's control channel, the armed
// start that waits for the first played notes), the joining of a pass's
// writers, the commit that names and places a take's files, finalize, and the
// ends of a take that the page does not control (interrupted, abandoned).
//
// Lock order: the session mutex, then the armed-start mutex, then the voice
// manager's lock; never the reverse. Threads: the command threads, the
// "audio-supervisor" and "ui-watchdog" threads for interrupted takes, and the
// free-play command thread for the armed start; never the render thread.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "audio_output/audio_engine.h"
#include "common/result.h"
#include "recording/file_moves.h"
#include "recording/recording.h"
#include "voice_manager/stem_tap.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::recording {

// ---- Names.

// Letters, digits, space, '-', '.' and '_' stay, anything else becomes '_';
// trimmed of spaces and dots; at most 150 bytes; "take" when nothing is left.
std::string sanitize_take_name(std::string_view text);
// "take" for an empty text; a longer text is cut at a character boundary
// within `limit` bytes and trimmed again.
std::string shorten_take_name(std::string_view text, std::size_t limit);
// "master" 0, "main" 1, "melody" 2, "bass" 3, "drums" 4, anything else last.
int stem_rank(std::string_view stem);

// ---- The capture of one pass.

inline constexpr std::array<const char*, 5> kStemKinds = {"main", "melody", "bass", "drums", "master"};
using StemSlots = std::array<std::optional<voice_manager::StemTap>, 5>;

// Messages a stem channel holds at `rate`: the next power of two of
// rate × 65536 / 48000 (1 below 2 Hz).
std::size_t stem_channel_capacity(std::uint32_t rate);

struct StemWriter {
  StemWriter() = default;
  StemWriter(StemWriter&&) = default;
  StemWriter& operator=(StemWriter&&) = default;
  // A writer nobody joined finishes its file on its own.
  ~StemWriter() {
    if (thread.joinable()) thread.detach();
  }

  std::string stem;
  std::filesystem::path path;
  std::thread thread;
  // The writer's result, written by its thread; empty when the thread ended
  // by an exception.
  std::shared_ptr<std::optional<Result<StemStats>>> outcome;
  std::shared_ptr<voice_manager::StemChannelState> channel;
};

struct StemFailure {
  std::string stem;
  std::string error;
};

struct RecordingPass {
  std::filesystem::path folder;
  std::vector<StemWriter> writers;
  std::vector<std::string> stems;
  std::vector<StemFailure> failures;
  std::vector<std::string> warnings;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::map<std::string, StemStats> stats;
  std::uint32_t sample_rate = 48000;
  // Keeps other processes' recovery away while this process writes the pass;
  // shared with the stop timer of a pass nobody joins.
  std::shared_ptr<FolderLock> lock;
};

struct RecordingSession {
  std::filesystem::path recordings_folder;
  std::string name;
  std::string starting_name;
  std::string name_suffix;
  std::optional<std::filesystem::path> take_folder;
  std::optional<RecordingPass> pass;
};

// Labels the page gives the stem kinds; "master" has none.
struct StemLabels {
  std::optional<std::string> main, melody, bass, drums;
};

struct CommittedTake {
  std::string take_id;
  std::vector<std::string> files;
  std::vector<std::string> stems;
  std::vector<std::string> warnings;
};

struct StopArguments {
  std::optional<std::uint32_t> bpm;
  std::optional<StemLabels> labels;
  std::optional<std::vector<std::uint8_t>> midi_bytes;
  bool looping = false;
  std::vector<std::string> chords;
  std::optional<double> trim_to_ms;
};

// The recorder's part of the application state: the session slot and what
// the capture reaches. Built once at start-up; lives for the process.
class Recorder {
 public:
  Recorder(voice_manager::SharedVoiceManager voices, std::shared_ptr<audio_output::TapChannel> control);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // The receiving end of the control channel goes to the audio callback.
  const std::shared_ptr<audio_output::TapChannel>& control() const { return control_; }
  const voice_manager::SharedVoiceManager& voices() const { return voices_; }

  // The session slot. Commands hold the mutex for their whole work.
  std::mutex session_mutex;
  std::optional<RecordingSession> session;

  // Where takes go (the user's recordings folder unless a test says otherwise).
  std::function<std::filesystem::path()> recordings_dir;
  // The engine rate read once per take.
  std::function<std::uint32_t()> engine_rate;
  // Starts a writer thread; a failure is the error text.
  std::function<Result<std::thread>(std::function<void()>)> start_thread;
  std::uint32_t frame_cap = kWavFrameCap;
  std::chrono::milliseconds stop_delay{400};

 private:
  voice_manager::SharedVoiceManager voices_;
  std::shared_ptr<audio_output::TapChannel> control_;
};

// The canonical pass folders opened by this process. Any thread.
void add_active_take_folder(const std::filesystem::path& canonical);
bool is_active_take_folder(const std::filesystem::path& canonical);
// Held while a test proves that the render path never waits on it.
std::mutex& active_take_folders_mutex();
std::mutex& armed_take_start_mutex();

// Takes the armed record out, leaving none.
std::optional<StemSlots> take_armed_take_start();
// Hands the taps to the voice manager and the master tap to the audio callback.
void begin_take_capture(Recorder& recorder, StemSlots slots);
// Takes the armed record (if any) and begins its capture in one step.
void start_armed_take(Recorder& recorder);
// Disarms an armed take and removes every tap of the live one.
void stop_take_capture(Recorder& recorder);

// ---- Commands (command threads).

Result<void> start_audio_recording(Recorder& recorder, std::string_view take_id, bool armed);
void cancel_audio_recording(Recorder& recorder);
Result<CommittedTake> stop_audio_recording(Recorder& recorder, StopArguments arguments);
// The take folder's path, or none when no take was open.
Result<std::optional<std::string>> finalize_audio_take(Recorder& recorder, std::string_view name,
                                                       const std::vector<std::string>& drop);

// ---- Pass end.

// Ends and joins every writer (a stop timer bounds the wait) and fills the
// pass's stems, failures, warnings and stats.
void join_stem_writers(RecordingPass& pass, std::chrono::milliseconds stop_delay = std::chrono::milliseconds(400));
// Repairs the file of a failed writer (when it exists) and logs the outcome.
void repair_partial_wav(const std::filesystem::path& path);
Result<CommittedTake> commit_pass(RecordingSession& session, const StopArguments& arguments,
                                  std::chrono::milliseconds stop_delay = std::chrono::milliseconds(400));
std::string chord_progression_text(const std::vector<std::string>& chords);

// ---- Interrupted takes.

struct InterruptedTake {
  std::optional<std::string> take_id;
  std::vector<std::string> files;
  std::optional<std::string> error;
};
InterruptedTake interrupted_take_of(const Result<CommittedTake>& outcome);

// Never waits for the session mutex: none when it is busy or no pass is open.
std::optional<Result<CommittedTake>> finish_interrupted_recording(Recorder& recorder);
// A session already taken out of the slot: joins its pass (its files stay
// for the recovery) and lists a take folder it leaves behind.
std::optional<CommittedTake> abandon_recording_session(RecordingSession session,
                                                       std::chrono::milliseconds stop_delay = std::chrono::milliseconds(400));

// At exit: with a pass open, stops the capture and joins its writers so the
// files carry their sizes; the files stay for the next start's recovery.
// Gives up at once when a command holds the session.
void close_recording_at_exit(Recorder& recorder);

}  // namespace quiravo::recording
