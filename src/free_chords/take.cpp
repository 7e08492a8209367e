/*
 * Arms, ends, loops and saves free-play takes. Arming and ending edit the recorder under the
 * state's lock. Ending moves the recorded events into the finished take and, when the schedule
 * built from it has notes, starts a looper thread that plays it from an origin 50 ms ahead on the
 * loop clock. Saving stops the loop, checks the folder and the name, takes the take out under the
 * lock, then builds and writes the file with the lock released. A failed write hands the take back
 * unless a newer one exists.
 */
#include "free_chords/take.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <utility>

#include "common/file_sync.h"
#include "common/os_error.h"
#include "free_chords/take_midi.h"
#include "paths_log/app_paths.h"

namespace quiravo::free_chords {

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The first pass starts a little after the command, so its first notes are
// not already late.
constexpr auto kLoopLeadIn = 50ms;
// Past this many taken names the folder is treated as unwritable.
constexpr unsigned kMaxTakeNumber = 100000;

bool start_take_loop(FreeVoiceState& state, LoopSchedule schedule, const voice_manager::SharedVoiceManager& manager) {
  // notes_due is shared with the counted loop voices and kept in the handle, so the notes the loop
  // has due can be read while it runs.
  auto notes_due = std::make_shared<LoopNotesDue>();
  std::shared_ptr<LoopVoices> voices = counted_loop_voices(state.loop_voices(manager), notes_due);
  std::shared_ptr<LoopClock> clock = state.loop_clock;
  const LoopInstant origin = clock->now() + kLoopLeadIn;
  // The sender stays in the handle; dropping it is how stop_loop tells the thread to end.
  auto [sender, receiver] = make_channel<LoopStop>();
  auto thread = state.start_loop(
      [schedule = std::move(schedule), origin, receiver = std::move(receiver), clock, voices]() mutable {
        run_take_loop(schedule, origin, std::move(receiver), *clock, *voices);
      });
  // When the thread cannot start, no handle is stored and the caller answers NoLoop.
  if (!thread) return false;
  state.loop_handle = LoopHandle{std::move(sender), std::move(*thread), std::move(notes_due)};
  return true;
}

std::error_code write_all(int fd, std::span<const std::uint8_t> bytes) {
  // write may accept fewer bytes than asked; the loop moves past what was written and retries,
  // also after EINTR.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return {errno, std::generic_category()};
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Error write_error(int error_number) { return Error("Failed to write MIDI file: " + os_error_text(error_number)); }

// The folder the file goes into: the recordings folder, or an existing
// direct subfolder of it.
Result<fs::path> take_target_folder(const std::optional<std::string>& folder) {
  const fs::path recordings = paths_log::app_paths::user_recordings_dir();
  // Without a given folder the recordings folder is used as it is; create_directories makes it
  // later if needed.
  if (!folder) return recordings;
  std::error_code ec;
  // Both paths are canonicalised, so links and ".." resolve before the parent comparison; a folder
  // that does not exist fails here.
  const fs::path root = fs::canonical(recordings, ec);
  if (ec) return Error("recordings folder: " + os_error_text(ec.value()));
  const fs::path given = fs::canonical(fs::path(*folder), ec);
  if (ec) return Error("take folder: " + os_error_text(ec.value()));
  // Only a direct child directory passes: recordings/x is accepted, while recordings itself and
  // recordings/x/y are not. An is_directory error counts as not a directory.
  if (!fs::is_directory(given, ec) || given == root || given.parent_path() != root) {
    return Error("the take folder is not in the recordings folder");
  }
  return given;
}

// A bare file name: not empty, no separator, not "." or "..", and no control
// character (a NUL would cut the opened path short of the checked name).
bool valid_midi_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Both separators are refused on every platform, and so are bytes below 0x20 and DEL.
    if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

// `name`, or stem_TAKE<n>.ext for the n-th try.
std::string numbered_name(const std::string& name, unsigned n) {
  if (n < 2) return name;
  // rfind splits at the last dot: "song.v2.mid" with n 3 gives "song.v2_TAKE3.mid"; a name without
  // a dot gets the suffix at its end.
  const auto dot = name.rfind('.');
  const std::string stem = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot);
  return stem + "_TAKE" + std::to_string(n) + extension;
}

// Creates the file exclusively, so a name that appears meanwhile is never
// overwritten, and removes it again when writing fails.
Result<fs::path> write_take_file(const fs::path& folder, const std::string& name, std::span<const std::uint8_t> bytes,
                                 const TakeFileHooks& hooks) {
  // n 1 tries the plain name and n 2 onward the numbered ones; once every number up to the limit
  // is taken, EEXIST is reported as a write error.
  for (unsigned n = 1; n <= kMaxTakeNumber; ++n) {
    const fs::path path = folder / numbered_name(name, n);
    if (hooks.before_create) hooks.before_create(path);
    // O_EXCL makes the create fail with EEXIST when the name exists, which moves on to the next
    // number; any other open error ends the save.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return write_error(errno);
    }
    std::error_code failed = hooks.write ? hooks.write(fd, bytes) : write_all(fd, bytes);
    // The take is reported saved next: its bytes and its name go to the disk first.
    if (!failed && ::fdatasync(fd) != 0) failed = {errno, std::generic_category()};
    // A close error is kept only when nothing failed before it, so the first error is the one
    // reported.
    if (::close(fd) != 0 && !failed) failed = {errno, std::generic_category()};
    if (failed) {
      ::unlink(path.c_str());
      return write_error(failed.value());
    }
    // The folder is synced so that the new directory entry reaches the disk as well.
    sync_folder(folder);
    return path;
  }
  return write_error(EEXIST);
}

// Returns a take whose file could not be written, unless a newer take was
// finished, armed or started meanwhile.
void put_back_take(FreeVoiceState& state, std::vector<TakeEvent> take, double length_ms) {
  std::lock_guard lock(state.mutex);
  TakeRecorder& r = state.recorder;
  // Any of these means the recorder moved on after the take was taken out; the newer state wins
  // and the old take is dropped.
  if (r.take || r.armed || r.clock_start) return;
  r.take = std::move(take);
  r.take_length_ms = length_ms;
}

}  // namespace

void finish_take(TakeRecorder& recorder, std::chrono::steady_clock::time_point now) {
  if (!recorder.clock_start) return;
  // The length runs up to the `now` passed in, which free_take_stop reads from the loop clock.
  const double length = elapsed_ms(*recorder.clock_start, now);
  recorder.clock_start.reset();
  // exchange leaves recorded empty for the next take.
  recorder.take = std::exchange(recorder.recorded, {});
  recorder.take_length_ms = length;
}

void stop_loop(FreeVoiceState& state) {
  if (!state.loop_handle) return;
  // The handle is moved out and the optional cleared before the join, so the state shows no loop
  // even while the join waits.
  LoopHandle handle = std::move(*state.loop_handle);
  state.loop_handle.reset();
  // Resetting the sender closes the channel, which signals the loop thread to stop; the join then
  // waits for it.
  handle.stop_sender.reset();
  if (handle.loop_thread.joinable()) handle.loop_thread.join();
}

void free_take_start(FreeVoiceState& state) {
  std::lock_guard lock(state.mutex);
  stop_loop(state);
  TakeRecorder& r = state.recorder;
  // With the clock cleared and armed set, the next recorded start takes the arming branch of
  // record_starts.
  r.clock_start.reset();
  r.armed = true;
  r.recorded.clear();
  r.take.reset();
}

TakeStop free_take_stop(FreeVoiceState& state, const voice_manager::SharedVoiceManager& manager) {
  std::lock_guard lock(state.mutex);
  TakeRecorder& r = state.recorder;
  const auto now = state.loop_clock->now();
  // Still armed means no start was recorded since arming, because record_starts clears the flag at
  // the first start; there is nothing to loop.
  if (r.armed) {
    r.armed = false;
    finish_take(r, now);
    return TakeStop::Armed;
  }
  // The loop of an earlier take is stopped before this take replaces it.
  stop_loop(state);
  finish_take(r, now);
  LoopSchedule schedule = build_loop_schedule(r.take, r.take_length_ms);
  // An empty schedule starts no thread.
  if (schedule.notes.empty()) return TakeStop::NoLoop;
  return start_take_loop(state, std::move(schedule), manager) ? TakeStop::Looping : TakeStop::NoLoop;
}

void free_loop_stop(FreeVoiceState& state) {
  std::lock_guard lock(state.mutex);
  stop_loop(state);
}

Result<std::optional<fs::path>> free_take_save(FreeVoiceState& state, const TakeSaveRequest& request,
                                               const TakeFileHooks& hooks) {
  {
    std::lock_guard lock(state.mutex);
    // The lock is dropped after the loop stops, so the folder checks and the file write run
    // without it.
    stop_loop(state);
  }
  // The folder and the name are checked before the take is taken out, so a bad request leaves the
  // take where it is.
  auto folder = take_target_folder(request.folder);
  if (!folder) return std::move(folder).error();
  if (!valid_midi_file_name(request.filename)) return Error("bad MIDI file name");

  std::optional<std::vector<TakeEvent>> take;
  double length_ms = 0.0;
  {
    std::lock_guard lock(state.mutex);
    // The take leaves the recorder here; from now on only put_back_take returns it.
    take = std::exchange(state.recorder.take, std::nullopt);
    length_ms = state.recorder.take_length_ms;
  }
  // No take, or one with no start above velocity 0, answers no path and no error; a take taken out
  // here is not put back.
  if (!take || !take_has_sounding_start(*take)) return std::optional<fs::path>();

  const std::vector<std::uint8_t> bytes = take_midi_file(*take, length_ms, request.key);
  std::error_code ec;
  // create_directories also succeeds when the folder already exists.
  fs::create_directories(*folder, ec);
  if (ec) {
    put_back_take(state, std::move(*take), length_ms);
    return Error("Failed to create MIDI recordings directory: " + os_error_text(ec.value()));
  }
  auto written = write_take_file(*folder, request.filename, bytes, hooks);
  if (!written) {
    put_back_take(state, std::move(*take), length_ms);
    return std::move(written).error();
  }
  return std::optional<fs::path>(*written);
}

}  // namespace quiravo::free_chords
