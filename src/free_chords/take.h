// Takes and their loop: arming a take, ending it (which starts its loop at
// once), stopping the loop, and saving the take as a MIDI file. The playback
// core records the take (playback.h); these work on the recorder under the
// free-play state's lock. Command threads.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include "common/result.h"
#include "free_chords/voices.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::free_chords {

// Ends the running take clock: the recorded events become the take, the
// elapsed time its length. Nothing changes while no clock runs. Lock held.
void finish_take(TakeRecorder& recorder, std::chrono::steady_clock::time_point now);

// Closes the looper's stop channel and joins its thread, which has faded its
// voices by then. Lock held.
void stop_loop(FreeVoiceState& state);

// Arms a new take; the previous one is discarded and any loop stops.
void free_take_start(FreeVoiceState& state);

enum class TakeStop { Armed, Looping, NoLoop };

// Ends the take (Armed when no note was played since it was armed) and loops
// it on `manager`'s voices: Looping when the looper thread runs.
TakeStop free_take_stop(FreeVoiceState& state, const voice_manager::SharedVoiceManager& manager);

void free_loop_stop(FreeVoiceState& state);

// How a take file is written; tests inject failures.
struct TakeFileHooks {
  // Called with each path just before it is created.
  std::function<void(const std::filesystem::path&)> before_create;
  // Writes all of `bytes` to the open file; an error code on failure.
  std::function<std::error_code(int fd, std::span<const std::uint8_t> bytes)> write;
};

struct TakeSaveRequest {
  std::string filename;
  std::string key;                    // the key the page shows: "F♯m", "B♭", "C"
  std::optional<std::string> folder;  // an audio take's folder in the recordings folder
};

// Writes the take as a Standard MIDI File into the recordings folder (or the
// given direct subfolder of it) and answers its path; none when there is no
// take with a sounding start. The folder and the name are checked before the
// take is taken, and a failed write puts it back: only a written file
// consumes it. A taken name moves on to name_TAKE2.mid, name_TAKE3.mid, ...
Result<std::optional<std::filesystem::path>> free_take_save(FreeVoiceState& state, const TakeSaveRequest& request,
                                                            const TakeFileHooks& hooks = {});

}  // namespace quiravo::free_chords
