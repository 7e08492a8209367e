/*
 * Starts, captures, cancels and joins recording takes, and holds the process-wide records they
 * share. start_audio_recording retires any stale session and opens a pass folder that is
 * registered as active before it exists. It then starts one writer thread per stem, each with its
 * own channel. The taps are either installed in the voice manager and output control at once, or
 * parked as an armed start for start_armed_take. join_stem_writers later stops and joins the
 * writers, turns their outcomes into stats, warnings and failures, and deletes silent stems.
 */
#include "recording/recording_session.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/saturating.h"
#include "paths_log/app_paths.h"
#include "recording/file_moves.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::recording {

namespace fs = std::filesystem;

namespace {

constexpr const char* kRecordingSessionTarget = "quiravo::recording_session";
constexpr const char* kSessionCommandTarget = "quiravo::commands::system";
// A stem whose peak stays below this counts as silent, and join_stem_writers deletes its WAV.
constexpr float kSilentPeak = 3.0e-5f;

// ---- Process-wide records.

std::mutex active_mutex;
// Canonical paths of pass folders opened in this process, guarded by active_mutex; the recovery
// skips these.
std::vector<fs::path>& active_folders() {
  static std::vector<fs::path> folders;
  return folders;
}

std::mutex armed_mutex;
// Slots of an armed start, guarded by armed_mutex. They are cleared when taken, started or
// stopped.
std::optional<StemSlots>& armed_record() {
  static std::optional<StemSlots> record;
  return record;
}

// Channel blocks whose writer is gone but whose taps may still be held by the
// render thread: kept here so the render thread never drops the last
// reference (and never frees). Released from a recorder thread once nothing
// else holds them.
std::mutex retired_mutex;
std::vector<std::shared_ptr<voice_manager::StemChannelState>>& retired_channels() {
  static std::vector<std::shared_ptr<voice_manager::StemChannelState>> channels;
  return channels;
}

// Adds the channel, then moves out every retired channel whose use count is 1. The released vector
// is destroyed at function end, after the mutex is unlocked, so the frees happen on this thread
// and outside the lock.
void retire_channel(std::shared_ptr<voice_manager::StemChannelState> channel) {
  if (!channel) return;
  std::vector<std::shared_ptr<voice_manager::StemChannelState>> released;
  {
    std::lock_guard lock(retired_mutex);
    auto& list = retired_channels();
    list.push_back(std::move(channel));
    // use_count 1: only this list holds it, and nothing can take a new copy.
    auto idle = std::stable_partition(list.begin(), list.end(), [](const auto& c) { return c.use_count() > 1; });
    released.assign(std::make_move_iterator(idle), std::make_move_iterator(list.end()));
    list.erase(idle, list.end());
  }
}

// Allowed bytes are ASCII letters, digits, space, dash, dot and underscore.
bool is_name_char(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
         c == '.' || c == '_';
}

bool is_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Strips whitespace, then dots, then whitespace again: '  ..a b.. ' becomes 'a b'.
std::string trim_name(std::string_view text) {
  auto trim_if = [](std::string_view t, auto pred) {
    while (!t.empty() && pred(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && pred(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    return t;
  };
  text = trim_if(text, is_space);
  text = trim_if(text, [](unsigned char c) { return c == '.'; });
  return std::string(trim_if(text, is_space));
}

// ---- Writer threads.

Result<std::thread> start_std_thread(std::function<void()> body) {
  // Turns a failed thread creation into an Error instead of an exception.
  try {
    return std::thread(std::move(body));
  } catch (const std::system_error& e) {
    return Error(os_error_text(e.code().value()));
  }
}

void start_stop_timer(const std::shared_ptr<std::atomic<bool>>& stop, std::chrono::milliseconds delay,
                      std::shared_ptr<FolderLock> lock = nullptr) {
  try {
    // The folder stays locked until the writers have been told to end.
    std::thread([stop, delay, lock = std::move(lock)] {
      std::this_thread::sleep_for(delay);
      stop->store(true, std::memory_order_release);
    }).detach();
  } catch (const std::system_error&) {
    // Without a timer the writers are told at once: they still write what is queued.
    stop->store(true, std::memory_order_release);
  }
}

// Lets the writers of a pass that nobody joins finish on their own.
void release_pass(RecordingPass& pass, std::chrono::milliseconds stop_delay) {
  // Detached writers keep their own moved inputs. Their channels go to the retired list, and the
  // lock goes to the stop timer.
  start_stop_timer(pass.stop, stop_delay, std::move(pass.lock));
  for (StemWriter& writer : pass.writers) {
    if (writer.thread.joinable()) writer.thread.detach();
    retire_channel(std::move(writer.channel));
  }
  pass.writers.clear();
}

std::string stem_list_text(const std::vector<std::string>& stems) {
  // Example: master alone gives ["master"].
  std::string out = "[";
  for (std::size_t i = 0; i < stems.size(); ++i) out += (i ? ", \"" : "\"") + stems[i] + "\"";
  return out + "]";
}

Error start_error(std::string text) { return Error("start recording: " + std::move(text)); }

// Picks and creates the pass folder. Its canonical path is registered before
// the folder exists, so the recovery can never see it unregistered, and the
// folder is made exclusively, so two starts never share one.
Result<fs::path> open_pass_folder(const fs::path& recordings, const std::string& name) {
  std::error_code ec;
  fs::create_directories(recordings, ec);
  if (ec) return start_error(os_error_text(ec.value()));
  // Tries .rec_<name>_0 first, then .rec_<name>_0_2, .rec_<name>_0_3 and so on.
  const std::string first = ".rec_" + name + "_0";
  fs::path base = fs::canonical(recordings, ec);
  if (ec) base = recordings;
  for (std::uint64_t n = 1;; ++n) {
    const std::string leaf = n == 1 ? first : first + "_" + std::to_string(n);
    const fs::path candidate = recordings / leaf;
    if (path_taken(candidate)) continue;
    // The path is the canonical recordings folder joined with the leaf, which matches what the
    // recovery's canonical lookup gives for the new folder.
    add_active_take_folder(base / leaf);
    // mkdir fails with EEXIST when another start made the same folder first; the loop then tries
    // the next name.
    if (::mkdir(candidate.c_str(), 0777) == 0) return candidate;
    if (errno != EEXIST) return start_error(os_error_text(errno));
  }
}

}  // namespace

// ---- Names.

std::string shorten_take_name(std::string_view text, std::size_t limit) {
  // Empty text becomes take. Longer text is cut at limit bytes, stepping back while the first
  // dropped byte is a UTF-8 continuation byte so no character is split. The result is then
  // trimmed, and an empty result again becomes take.
  if (text.empty()) return "take";
  if (text.size() <= limit) return std::string(text);
  std::size_t cut = limit;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  std::string out = trim_name(text.substr(0, cut));
  return out.empty() ? "take" : out;
}

std::string sanitize_take_name(std::string_view text) {
  // Each disallowed ASCII byte, and each non-ASCII character, becomes one underscore. Example:
  // Café! becomes Caf__. The result is trimmed and cut to 150 bytes.
  std::string mapped;
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 0x80) {
      mapped += is_name_char(c) ? ch : '_';
    } else if ((c & 0xC0) != 0x80) {
      mapped += '_';  // one per character: continuation bytes add nothing
    }
  }
  return shorten_take_name(trim_name(mapped), 150);
}

int stem_rank(std::string_view stem) {
  // Any stem not listed ranks after all listed ones; stable_sort keeps such stems in their given
  // order.
  static constexpr std::array<std::string_view, 5> order = {"master", "main", "melody", "bass", "drums"};
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == stem) return static_cast<int>(i);
  return static_cast<int>(order.size());
}

std::size_t stem_channel_capacity(std::uint32_t rate) {
  // Gives the smallest power of two at or above rate * 65536 / 48000. Examples: 48000 Hz gives
  // 65536, 44100 Hz (60211) also gives 65536, and 96000 Hz gives 131072. Rates below 2 give 1.
  if (rate < 2) return 1;
  const std::uint64_t wanted = std::uint64_t{rate} * 65536 / 48000;
  std::size_t capacity = 1;
  while (capacity < wanted) capacity <<= 1;
  return capacity;
}

// ---- Recorder.

Recorder::Recorder(voice_manager::SharedVoiceManager voices, std::shared_ptr<audio_output::TapChannel> control)
    : recordings_dir([] { return paths_log::app_paths::user_recordings_dir(); }),
      engine_rate([] { return voice_manager::engine_sample_rate.load(std::memory_order_relaxed); }),
      start_thread(start_std_thread),
      voices_(std::move(voices)),
      control_(std::move(control)) {}

void add_active_take_folder(const fs::path& canonical) {
  std::lock_guard lock(active_mutex);
  auto& folders = active_folders();
  // Each path is added only once.
  if (std::find(folders.begin(), folders.end(), canonical) == folders.end()) folders.push_back(canonical);
}

bool is_active_take_folder(const fs::path& canonical) {
  std::lock_guard lock(active_mutex);
  const auto& folders = active_folders();
  // Exact comparison, so callers must pass canonical paths.
  return std::find(folders.begin(), folders.end(), canonical) != folders.end();
}

std::mutex& active_take_folders_mutex() { return active_mutex; }
std::mutex& armed_take_start_mutex() { return armed_mutex; }

// ---- Capture.

namespace {

// The armed-start mutex is held by the caller.
void begin_capture_locked(Recorder& recorder, StemSlots slots) {
  // The old tap is held in this outer scope, so it is destroyed only after the voice-manager write
  // access ends. Slots 0 to 2 go into the voice manager's tap; slot 4, when set, goes to the
  // output control channel as the master tap.
  voice_manager::RecorderTap replaced;
  {
    auto vm = recorder.voices()->write();
    replaced = std::move(vm->recorder_tap);
    vm->recorder_tap.emplace();
    for (std::size_t k = 0; k < 3; ++k) (*vm->recorder_tap)[k] = std::move(slots[k]);
  }
  std::optional<voice_manager::StemTap> master;
  if (slots[4]) master.emplace(*slots[4]);
  slots[4].reset();
  recorder.control()->try_push(master);
}

void stop_capture_locked(Recorder& recorder) {
  // Clears the armed slots, removes the voice-manager tap and pushes an empty master tap. The
  // removed values are destroyed after the write access ends.
  std::optional<StemSlots> disarmed = std::exchange(armed_record(), std::nullopt);
  voice_manager::RecorderTap removed;
  {
    auto vm = recorder.voices()->write();
    removed = std::exchange(vm->recorder_tap, std::nullopt);
  }
  recorder.control()->try_push(std::optional<voice_manager::StemTap>());
}

}  // namespace

std::optional<StemSlots> take_armed_take_start() {
  std::lock_guard lock(armed_mutex);
  return std::exchange(armed_record(), std::nullopt);
}

void begin_take_capture(Recorder& recorder, StemSlots slots) {
  std::lock_guard lock(armed_mutex);
  begin_capture_locked(recorder, std::move(slots));
}

void start_armed_take(Recorder& recorder) {
  std::lock_guard lock(armed_mutex);
  // Does nothing unless slots are armed, so only the first call after arming starts capture.
  if (auto slots = std::exchange(armed_record(), std::nullopt)) begin_capture_locked(recorder, std::move(*slots));
}

void stop_take_capture(Recorder& recorder) {
  std::lock_guard lock(armed_mutex);
  stop_capture_locked(recorder);
}

// ---- Start and cancel.

Result<void> start_audio_recording(Recorder& recorder, std::string_view take_id, bool armed) {
  std::optional<RecordingSession> stale;
  {
    std::lock_guard lock(recorder.session_mutex);
    stale = std::exchange(recorder.session, std::nullopt);
  }
  if (stale) {
    log::warn(kSessionCommandTarget, "[rec] retiring stale recording session before new take");
    stop_take_capture(recorder);
    (void)abandon_recording_session(std::move(*stale), recorder.stop_delay);
  }

  const fs::path recordings = recorder.recordings_dir();
  const std::uint32_t rate = recorder.engine_rate();
  const std::vector<std::string> stems = {"master"};
  const std::string name = sanitize_take_name(take_id);
  auto folder = open_pass_folder(recordings, name);
  if (!folder.ok()) return std::move(folder).error();

  RecordingPass pass;
  pass.folder = folder.value();
  // When the lock cannot be taken, the pass runs without one.
  if (auto lock = FolderLock::try_take(pass.folder)) pass.lock = std::make_shared<FolderLock>(std::move(*lock));
  pass.stems = stems;
  pass.sample_rate = rate;
  StemSlots slots;
  for (const std::string& stem : stems) {
    const auto kind = std::find_if(kStemKinds.begin(), kStemKinds.end(), [&](const char* k) { return stem == k; });
    // A stem that is not in kStemKinds has no slot and gets no writer.
    if (kind == kStemKinds.end()) continue;
    StemWriter writer;
    writer.stem = stem;
    writer.path = pass.folder / (stem + ".wav");
    writer.channel = std::make_shared<voice_manager::StemChannelState>(stem_channel_capacity(rate));
    writer.outcome = std::make_shared<std::optional<Result<StemStats>>>();
    // The tap exists before the writer runs: a writer that found no sender
    // would take its channel for closed and end at once.
    auto& slot = slots[static_cast<std::size_t>(kind - kStemKinds.begin())];
    slot.emplace(writer.channel);
    StemWriterInputs inputs{writer.channel, writer.path, pass.stop, rate, recorder.frame_cap};
    // The writer stores its result in the shared outcome. An exception clears it, which
    // join_stem_writers reports as a panicked writer.
    auto thread = recorder.start_thread([inputs = std::move(inputs), outcome = writer.outcome]() mutable {
      try {
        *outcome = stem_wav_writer(std::move(inputs));
      } catch (...) {
        outcome->reset();  // reported as a panicked writer
      }
    });
    if (!thread.ok()) {
      // On a failed start the taps are dropped and stop is set. Writers already running are then
      // joined, and their files and the pass folder are removed.
      slots = {};
      pass.stop->store(true);
      for (StemWriter& started : pass.writers) {
        started.thread.join();
        std::error_code ec;
        fs::remove(started.path, ec);
        retire_channel(std::move(started.channel));
      }
      std::error_code ec;
      fs::remove(pass.folder, ec);
      return start_error(thread.error().message);
    }
    writer.thread = std::move(thread).value();
    pass.writers.push_back(std::move(writer));
  }

  std::lock_guard lock(recorder.session_mutex);
  // An armed start parks the slots for start_armed_take; otherwise capture begins now.
  if (armed) {
    std::lock_guard armed_lock(armed_mutex);
    armed_record() = std::move(slots);
  } else {
    begin_take_capture(recorder, std::move(slots));
  }
  recorder.session = RecordingSession{recordings, name, name, "", std::nullopt, std::move(pass)};
  log::info(kSessionCommandTarget, "[rec] started take {} stems {} @ {} Hz{}", name, stem_list_text(stems), rate,
            armed ? " (armed)" : "");
  return ok();
}

void cancel_audio_recording(Recorder& recorder) {
  // Capture stops first so no new audio reaches the channels. A take folder from an earlier pass
  // is removed only if it is empty.
  stop_take_capture(recorder);
  std::optional<RecordingSession> session;
  {
    std::lock_guard lock(recorder.session_mutex);
    session = std::exchange(recorder.session, std::nullopt);
  }
  if (!session) return;
  std::error_code ec;
  if (session->take_folder) fs::remove(*session->take_folder, ec);
  if (session->pass) {
    // A folder with writers is left alone even while it looks empty: a writer
    // that has not yet made its file would find the folder gone. The writers
    // finish their files on their own; the audio stays for the recovery.
    if (session->pass->writers.empty()) fs::remove(session->pass->folder, ec);
    release_pass(*session->pass, recorder.stop_delay);
  }
  log::info(kSessionCommandTarget, "[rec] cancelled take");
}

// ---- Joining.

void join_stem_writers(RecordingPass& pass, std::chrono::milliseconds stop_delay) {
  // Writers are told to stop after stop_delay and are then joined, so each can drain what is
  // queued. A rate of 0 counts as 1 in the divisions below.
  start_stop_timer(pass.stop, stop_delay);
  const std::uint64_t rate = pass.sample_rate <= 1 ? 1 : pass.sample_rate;
  std::vector<std::string> kept;
  for (StemWriter& writer : pass.writers) {
    const std::uint64_t total = writer.channel ? writer.channel->total_dropped.load() : 0;
    if (total != 0) {
      // Example: 4800 dropped frames at 48000 Hz give 100 ms.
      const std::uint64_t ms = total * 1000 / rate;
      log::warn(kRecordingSessionTarget, "[rec] stem {} dropped {} frames ({} ms)", writer.stem, total, ms);
      pass.warnings.push_back(fmt::format("{}: {} ms dropped (disk too slow), padded with silence", writer.stem, ms));
    }
    if (writer.thread.joinable()) writer.thread.join();
    retire_channel(std::move(writer.channel));
    // No outcome means the writer threw. Its partial WAV header is repaired, and the stem is
    // recorded as failed and left out of the kept stems.
    if (!writer.outcome || !writer.outcome->has_value()) {
      log::error(kRecordingSessionTarget, "[rec] stem {} writer panicked", writer.stem);
      repair_partial_wav(writer.path);
      pass.failures.push_back({writer.stem, "writer thread panicked"});
      continue;
    }
    const Result<StemStats>& result = **writer.outcome;
    if (!result.ok()) {
      log::error(kRecordingSessionTarget, "[rec] stem {} writer error: {}", writer.stem, result.error().message);
      repair_partial_wav(writer.path);
      pass.failures.push_back({writer.stem, result.error().message});
      continue;
    }
    const StemStats& stats = result.value();
    if (stats.limit_reached) {
      // The time is shown as hours and minutes: 3725 seconds gives 1:02.
      const std::uint64_t secs = stats.frames / rate;
      pass.warnings.push_back(fmt::format("{} reached the 4 GB WAV limit at {}:{:02}; later audio not saved",
                                          writer.stem, secs / 3600, (secs / 60) % 60));
    }
    // Stats are stored for silent stems too, even though their files are deleted.
    pass.stats[writer.stem] = stats;
    if (stats.peak >= kSilentPeak) {
      kept.push_back(writer.stem);
    } else {
      std::error_code ec;
      fs::remove(writer.path, ec);
    }
  }
  pass.writers.clear();
  // Kept stems sort as master, main, melody, bass, drums, then any others.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return stem_rank(a) < stem_rank(b); });
  pass.stems = std::move(kept);
}

void repair_partial_wav(const fs::path& path) {
  // A missing file is skipped; the repair's success or failure is only logged.
  if (!path_taken(path)) return;
  const auto frames = repair_wav_header(path);
  if (frames.ok()) {
    log::warn(kRecordingSessionTarget, "[rec] repaired partial {}: {} frames", path.string(), frames.value());
  } else {
    log::warn(kRecordingSessionTarget, "[rec] could not repair partial {}: {}", path.string(), frames.error().message);
  }
}

}  // namespace quiravo::recording
