// The commit of a pass, stop and finalize, and the ends of a take that the
// page does not control.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fmt/format.h>

#include "common/atomic_file.h"
#include "common/file_sync.h"
#include "common/log.h"
#include "common/os_error.h"
#include "common/saturating.h"
#include "recording/file_moves.h"
#include "recording/recording_session.h"

namespace quiravo::recording {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSessionTarget = "quiravo::recording_session";
constexpr const char* kCommandTarget = "quiravo::commands::system";

// One file to place in a commit: a stem's WAV, whose optional label goes into its name, or the
// MIDI file when stem is empty. commit_entries, stem_file_names and place_pass_files all use these
// in the same order.
struct CommitEntry {
  std::optional<std::string> stem;  // none: the MIDI file
  std::optional<std::string> label;
};

// Only main, melody, bass and drums can carry a caller label. Any other stem, such as master, gets
// none, and so does every stem when no labels are given.
std::optional<std::string> label_for_stem(const std::optional<StemLabels>& labels, std::string_view stem) {
  if (!labels) return std::nullopt;
  if (stem == "main") return labels->main;
  if (stem == "melody") return labels->melody;
  if (stem == "bass") return labels->bass;
  if (stem == "drums") return labels->drums;
  return std::nullopt;
}

// The main stem is saved under the word chords; every other stem keeps its own name.
std::string file_stem_name(const std::string& stem) { return stem == "main" ? "chords" : stem; }

fs::path pass_file(const RecordingPass& pass, const std::string& stem) { return pass.folder / (stem + ".wav"); }

// Entries come in this order: kept stems in pass.stems order, then each failed stem whose partial
// WAV still exists, labelled FAILED, then MIDI when bytes were sent. A failed stem never appears
// in pass.stems as well, because join_stem_writers keeps only stems whose writer succeeded.
std::vector<CommitEntry> commit_entries(const RecordingPass& pass, const StopArguments& arguments) {
  std::vector<CommitEntry> entries;
  for (const std::string& stem : pass.stems) {
    std::optional<std::string> label = label_for_stem(arguments.labels, stem);
    if (label) label = shorten_take_name(sanitize_take_name(*label), 80);
    entries.push_back({stem, std::move(label)});
  }
  for (const StemFailure& failure : pass.failures) {
    if (path_taken(pass_file(pass, failure.stem))) entries.push_back({failure.stem, std::string("FAILED")});
  }
  if (arguments.midi_bytes) entries.push_back({std::nullopt, std::nullopt});
  return entries;
}

// Example: name song, suffix _(120bpm), stem main labelled Piano gives song_chords_(Piano).wav, or
// song_(120bpm)/song_chords_(Piano).wav in folder mode. The MIDI file carries the suffix in its
// own name, song_(120bpm).mid, while a WAV name carries it only through the folder.
std::vector<std::string> stem_file_names(const std::string& name, const std::string& suffix,
                                         const std::vector<CommitEntry>& entries, bool folder_mode) {
  const std::string base = name + suffix;
  std::vector<std::string> names;
  for (const CommitEntry& entry : entries) {
    std::string single;
    if (entry.stem) {
      single = name + "_" + file_stem_name(*entry.stem) + (entry.label ? "_(" + *entry.label + ")" : "") + ".wav";
    } else {
      single = base + ".mid";
    }
    names.push_back(folder_mode ? base + "/" + single : single);
  }
  return names;
}

// Example: name song in a folder with suffix _(120bpm) gives
// song_(120bpm)/song_(chord_progression).txt.
std::string chord_file_name(const std::string& name, const std::string& suffix, bool in_folder) {
  const std::string file = name + "_(chord_progression).txt";
  return in_folder ? name + suffix + "/" + file : file;
}

// Lists kept stems, then failed stems whose partial WAV exists, matching the stem entries of
// commit_entries.
std::vector<std::string> present_stems(const RecordingPass& pass) {
  std::vector<std::string> stems = pass.stems;
  for (const StemFailure& failure : pass.failures)
    if (path_taken(pass_file(pass, failure.stem))) stems.push_back(failure.stem);
  return stems;
}

// Each entry is first renamed without replacing a file. When that fails for any reason other than
// EEXIST, it is copied without replacing and the source is removed. MIDI bytes go into a new file,
// and a false result means the target already existed. The first failure returns at once and
// leaves earlier files where they are. Precondition: midi holds bytes whenever an entry has no
// stem.
Result<std::vector<std::string>> place_pass_files(const RecordingPass& pass, const fs::path& recordings,
                                                  const std::vector<CommitEntry>& entries,
                                                  const std::vector<std::string>& names,
                                                  const std::optional<std::vector<std::uint8_t>>& midi) {
  std::vector<std::string> placed;
  std::vector<fs::path> folders;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const fs::path dest = recordings / names[i];
    std::error_code ec;
    fs::create_directories(dest.parent_path(), ec);
    if (ec) return Error(os_error_text(ec.value()));
    if (entries[i].stem) {
      const fs::path source = pass_file(pass, *entries[i].stem);
      const int err = rename_no_replace(source, dest);
      if (err == EEXIST) return already_exists(dest);
      if (err != 0) {
        if (auto copied = copy_no_replace(source, dest); !copied.ok()) return std::move(copied).error();
        fs::remove(source, ec);
      }
    } else {
      const std::string_view bytes(reinterpret_cast<const char*>(midi->data()), midi->size());
      auto written = write_new_file_atomic(dest, bytes);
      if (!written.ok()) return std::move(written).error();
      if (!written.value()) return already_exists(dest);
    }
    placed.push_back(names[i]);
    folders.push_back(dest.parent_path());
  }
  // The take is reported saved next: its new names must survive a power cut.
  folders.push_back(recordings);
  sync_folders(folders);
  std::error_code ec;
  // fs::remove deletes only an empty folder, so a pass folder that still holds files stays on
  // disk; the error is ignored.
  fs::remove(pass.folder, ec);
  return placed;
}

// Fades the last frames before `new_length` to silence and cuts the file there.
Result<void> cut_stem_file(const fs::path& path, std::uint32_t new_length, std::uint32_t fade_length) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return Error(os_error_text(errno));
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  // The fade covers the last min(new_length, fade_length) kept frames, starting at frame
  // new_length - n. Example: new_length 108001 with fade_length 12000 rewrites frames 96001 to
  // 108000.
  const std::uint32_t n = std::min(new_length, fade_length);
  std::vector<std::uint8_t> bytes(std::size_t{n} * kWavFrameBytes);
  const off_t at = static_cast<off_t>(kWavHeaderBytes + (std::uint64_t{new_length} - n) * kWavFrameBytes);
  const ssize_t got = ::pread(fd, bytes.data(), bytes.size(), at);
  if (got < 0) return Error(os_error_text(errno));
  if (static_cast<std::size_t>(got) != bytes.size()) return Error("short read");
  for (std::uint32_t k = 0; k < n; ++k) {
    // The gain falls linearly and reaches zero on the last kept frame: with n = 4 the gains are
    // 0.75, 0.5, 0.25 and 0.
    const double gain = 1.0 - static_cast<double>(k + 1) / n;
    // Each frame holds two 24-bit little-endian samples of three bytes each; the top bit is
    // sign-extended before scaling.
    for (std::size_t c = 0; c < 2; ++c) {
      std::uint8_t* s = bytes.data() + std::size_t{k} * kWavFrameBytes + c * 3;
      std::uint32_t u = s[0] | (s[1] << 8) | (std::uint32_t{s[2]} << 16);
      if (u & 0x800000u) u |= 0xFF000000u;
      // Because the gain is below 1, the rounded value stays within 24 bits, and its low three
      // bytes are stored back.
      const auto faded = static_cast<std::int32_t>(std::round(static_cast<std::int32_t>(u) * gain));
      const auto out = static_cast<std::uint32_t>(faded);
      s[0] = static_cast<std::uint8_t>(out);
      s[1] = static_cast<std::uint8_t>(out >> 8);
      s[2] = static_cast<std::uint8_t>(out >> 16);
    }
  }
  if (::pwrite(fd, bytes.data(), bytes.size(), at) != static_cast<ssize_t>(bytes.size()))
    return Error(os_error_text(errno));
  // The file is cut only after the faded frames are written. The header sizes are then set and the
  // data flushed before success is returned.
  if (auto r = truncate_file(fd, kWavHeaderBytes + std::uint64_t{new_length} * kWavFrameBytes); !r.ok()) return r;
  if (auto r = write_wav_sizes(fd, new_length); !r.ok()) return r;
  if (::fdatasync(fd) != 0) return Error(os_error_text(errno));
  return ok();
}

// A stat error returns 0 with ec set. A file shorter than the header returns 0 with ec clear, so
// the caller makes no cut.
std::uint64_t data_frames_of(const fs::path& path, std::error_code& ec) {
  const std::uintmax_t size = fs::file_size(path, ec);
  if (ec || size < kWavHeaderBytes) return 0;
  return (size - kWavHeaderBytes) / kWavFrameBytes;
}

// Cuts each kept stem to the idle-stop point, but never earlier than one second past its last
// audible frame. Example at 48000 Hz: trim_ms 2500 gives 120000 frames. A stem last audible at
// frame 60000 has a tail of 108001, so it is cut to 108001 frames with a 12000-frame fade. A stem
// that was never audible keeps one second, and no stem is cut below one frame.
void idle_stop_trim(const RecordingPass& pass, double trim_ms) {
  const double rate = pass.sample_rate;
  // A negative trim counts as zero; the cast saturates on huge values.
  const auto trim_frames = saturating_cast<std::uint64_t>(std::floor(std::max(trim_ms, 0.0) / 1000.0 * rate));
  const std::uint64_t second = pass.sample_rate;
  const auto fade_length = static_cast<std::uint32_t>(pass.sample_rate / 4);
  for (const std::string& stem : pass.stems) {
    const auto found = pass.stats.find(stem);
    if (found == pass.stats.end()) continue;
    const StemStats& stats = found->second;
    if (trim_frames >= stats.frames) continue;
    const std::uint64_t tail = (stats.audible ? std::uint64_t{stats.last_audible_frame} + 1 : 0) + second;
    const auto new_length = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, std::min(trim_frames, tail)));
    const fs::path path = pass_file(pass, stem);
    std::error_code ec;
    const std::uint64_t data_frames = data_frames_of(path, ec);
    Result<void> cut = ok();
    if (ec) {
      cut = Error(os_error_text(ec.value()));
    } else if (new_length < data_frames) {
      cut = cut_stem_file(path, new_length, fade_length);
    }
    if (cut.ok()) {
      log::info(kSessionTarget, "[rec] idle-stop trim {}: {} \u2192 {} frames", stem, stats.frames, new_length);
    } else {
      log::warn(kSessionTarget, "[rec] idle-stop trim {} failed (kept untrimmed): {}", stem, cut.error().message);
    }
  }
}

// Example: master failing with writer thread panicked gives stem writer failed (master: writer
// thread panicked), followed by the note on partial audio.
std::string failures_text(const std::vector<StemFailure>& failures) {
  std::string joined;
  for (std::size_t i = 0; i < failures.size(); ++i)
    joined += (i ? "; " : "") + failures[i].stem + ": " + failures[i].error;
  return "stem writer failed (" + joined + ") \u2014 partial audio kept as *_(FAILED).wav";
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

// A listing error ends the scan and keeps the files found so far; a missing folder gives an empty
// list.
std::vector<fs::path> regular_files(const fs::path& folder) {
  std::vector<fs::path> files;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code type_ec;
    if (it->is_regular_file(type_ec)) files.push_back(it->path());
  }
  return files;
}

}  // namespace

// Trims whitespace around each chord, skips chords that end up empty and ends each kept one with a
// newline. An empty result means no chord file is written.
std::string chord_progression_text(const std::vector<std::string>& chords) {
  std::string text;
  for (const std::string& chord : chords) {
    std::string_view t = chord;
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.front()))) t.remove_prefix(1);
    while (!t.empty() && std::isspace(static_cast<unsigned char>(t.back()))) t.remove_suffix(1);
    if (t.empty()) continue;
    text += std::string(t) + "\n";
  }
  return text;
}

Result<CommittedTake> commit_pass(RecordingSession& session, const StopArguments& arguments,
                                  std::chrono::milliseconds stop_delay) {
  // The suffix is set even when there is no pass: bpm 120 gives _(120bpm), and no bpm gives an
  // empty suffix.
  session.name_suffix = arguments.bpm ? fmt::format("_({}bpm)", *arguments.bpm) : "";
  if (!session.pass) return Error("no active pass");
  // The pass leaves the session here, so it is gone even when a later step fails.
  RecordingPass pass = std::move(*session.pass);
  session.pass.reset();
  join_stem_writers(pass, stop_delay);
  if (arguments.trim_to_ms) idle_stop_trim(pass, *arguments.trim_to_ms);

  const std::vector<CommitEntry> entries = commit_entries(pass, arguments);
  // Several files, or a looping take, go into a folder named after the take. Otherwise the single
  // file lands directly in the recordings folder.
  const bool folder_mode = arguments.looping || entries.size() > 1;
  const std::string chords = chord_progression_text(arguments.chords);
  const fs::path& recordings = session.recordings_folder;
  const std::string& suffix = session.name_suffix;
  auto targets_exist = [&](const std::string& candidate) {
    if (folder_mode && path_taken(recordings / (candidate + suffix))) return true;
    for (const std::string& name : stem_file_names(candidate, suffix, entries, folder_mode))
      if (path_taken(recordings / name)) return true;
    return !chords.empty() && path_taken(recordings / chord_file_name(candidate, suffix, folder_mode));
  };
  std::string chosen = session.name;
  // Tries song, then song_TAKE2, song_TAKE3 and so on, until no folder, file or chord file of that
  // candidate exists.
  for (std::uint64_t n = 2; targets_exist(chosen); ++n) chosen = session.name + "_TAKE" + std::to_string(n);
  if (chosen != session.name) {
    log::warn(kSessionTarget, "[rec] {} already on disk \u2014 committing as {}", session.name, chosen);
  }
  session.name = chosen;

  CommittedTake take;
  // This runs before the files move, because present_stems checks for files inside the pass
  // folder.
  take.stems = present_stems(pass);
  auto placed = place_pass_files(pass, recordings, entries, stem_file_names(chosen, suffix, entries, folder_mode),
                                 arguments.midi_bytes);
  if (!placed.ok()) return std::move(placed).error();
  take.files = std::move(placed).value();
  if (!chords.empty()) {
    const std::string name = chord_file_name(chosen, suffix, folder_mode);
    std::error_code ec;
    fs::create_directories((recordings / name).parent_path(), ec);
    if (ec) return Error(os_error_text(ec.value()));
    auto written = write_new_file_atomic(recordings / name, chords);
    if (!written.ok()) return std::move(written).error();
    if (!written.value()) return already_exists(recordings / name);
    take.files.push_back(name);
  }
  take.take_id = chosen + suffix;
  // A take folder is recorded only when one exists under the take id; finalize_audio_take needs it
  // to rename or drop files.
  if (is_folder(recordings / take.take_id)) session.take_folder = recordings / take.take_id;
  // Failures are reported after placement, so partial audio stays on disk under its FAILED name
  // while the caller gets an error and no warnings.
  if (!pass.failures.empty()) return Error(failures_text(pass.failures));
  take.warnings = std::move(pass.warnings);
  return take;
}

Result<CommittedTake> stop_audio_recording(Recorder& recorder, StopArguments arguments) {
  // Capture stops before the lock is taken. A looping take keeps its session for later passes; any
  // other take ends its session whether or not the commit succeeded.
  stop_take_capture(recorder);
  std::lock_guard lock(recorder.session_mutex);
  if (!recorder.session) return Error("no active audio recording");
  auto committed = commit_pass(*recorder.session, arguments, recorder.stop_delay);
  if (!arguments.looping) recorder.session.reset();
  if (!committed.ok()) return Error("commit main pass: " + committed.error().message);
  log::info(kCommandTarget, "[rec] main pass committed: {}", committed.value().take_id);
  return committed;
}

namespace {

struct Rename {
  fs::path from, to;
};

// Undoes renames newest first; a failure is logged and the remaining renames are still undone.
void roll_back_renames(const std::vector<Rename>& done) {
  for (auto it = done.rbegin(); it != done.rend(); ++it) {
    if (const int err = rename_no_replace(it->to, it->from); err != 0) {
      log::error(kCommandTarget, "[rec] could not roll back {}: {}", it->to.string(), os_error_text(err));
    }
  }
}

// Precondition: take_folder is set. The new name is the first free one among wanted, wanted_TAKE2
// and so on. Files that begin with the current name keep the rest of their name, so
// song_chords.wav becomes tune_chords.wav. The folder is renamed last. Any failure undoes the file
// renames and leaves the session fields unchanged.
Result<void> rename_take(RecordingSession& session, const std::string& wanted) {
  const fs::path& recordings = session.recordings_folder;
  std::string next = wanted;
  for (std::uint64_t n = 2; path_taken(recordings / (next + session.name_suffix)); ++n)
    next = wanted + "_TAKE" + std::to_string(n);
  const fs::path folder = *session.take_folder;
  std::vector<Rename> done;
  for (const fs::path& file : regular_files(folder)) {
    const std::string leaf = file.filename().string();
    if (!leaf.starts_with(session.name)) continue;
    const fs::path to = folder / (next + leaf.substr(session.name.size()));
    const int err = rename_no_replace(file, to);
    if (err == EEXIST) {
      roll_back_renames(done);
      return already_exists(to);
    }
    if (err != 0) {
      roll_back_renames(done);
      return Error("rename " + leaf + ": " + os_error_text(err));
    }
    done.push_back({file, to});
  }
  const fs::path new_folder = recordings / (next + session.name_suffix);
  if (const int err = rename_no_replace(folder, new_folder); err != 0) {
    roll_back_renames(done);
    return err == EEXIST ? already_exists(new_folder) : Error(os_error_text(err));
  }
  const fs::path renamed[] = {new_folder, recordings};
  sync_folders(renamed);
  session.take_folder = new_folder;
  session.name = next;
  return ok();
}

// midi selects any .mid file. Any other entry selects files named name_ plus its file stem name,
// followed by a dot or an underscore. For name song and stem main, song_chords.wav and
// song_chords_(Piano).wav match, but song_chordsX.wav does not. Removal errors are ignored.
void drop_files(const fs::path& folder, const std::string& name, const std::vector<std::string>& drop) {
  const std::vector<fs::path> files = regular_files(folder);
  std::vector<fs::path> selected;
  for (const fs::path& file : files) {
    const std::string leaf = file.filename().string();
    const bool chosen = std::any_of(drop.begin(), drop.end(), [&](const std::string& d) {
      if (d == "midi") return leaf.ends_with(".mid");
      const std::string prefix = name + "_" + file_stem_name(d);
      return leaf.starts_with(prefix) && leaf.size() > prefix.size() &&
             (leaf[prefix.size()] == '.' || leaf[prefix.size()] == '_');
    });
    if (chosen) selected.push_back(file);
  }
  auto is_wav = [](const fs::path& f) { return f.filename().string().ends_with(".wav"); };
  const auto wav_count = std::count_if(files.begin(), files.end(), is_wav);
  const auto selected_wavs = std::count_if(selected.begin(), selected.end(), is_wav);
  // When every WAV would go, files starting with name_master are spared, so the take keeps its
  // master WAV.
  if (wav_count > 0 && selected_wavs == wav_count) {
    std::erase_if(selected, [&](const fs::path& f) {
      const std::string leaf = f.filename().string();
      if (!is_wav(f) || !leaf.starts_with(name + "_master")) return false;
      log::warn(kCommandTarget, "[rec] not dropping {}: it is the take's only WAV", leaf);
      return true;
    });
  }
  for (const fs::path& file : selected) {
    std::error_code ec;
    fs::remove(file, ec);
  }
}

}  // namespace

Result<std::optional<std::string>> finalize_audio_take(Recorder& recorder, std::string_view name,
                                                       const std::vector<std::string>& drop) {
  std::lock_guard lock(recorder.session_mutex);
  // The session is taken out first, so a missing session or take folder returns an empty value and
  // leaves no session behind.
  std::optional<RecordingSession> session = std::exchange(recorder.session, std::nullopt);
  if (!session || !session->take_folder) return std::optional<std::string>();
  std::string wanted = sanitize_take_name(name);
  // A name equal to the starting name keeps the current one, so a _TAKEn name given at commit is
  // not undone.
  if (wanted == session->starting_name) wanted = session->name;
  if (wanted != session->name) {
    if (auto renamed = rename_take(*session, wanted); !renamed.ok()) {
      // A failed rename puts the session back, so the call can be repeated.
      recorder.session = std::move(session);
      return Error("finalize take: " + renamed.error().message);
    }
  }
  if (!drop.empty()) drop_files(*session->take_folder, session->name, drop);
  return std::optional<std::string>(session->take_folder->string());
}

// ---- Interrupted and abandoned takes.

InterruptedTake interrupted_take_of(const Result<CommittedTake>& outcome) {
  if (outcome.ok()) return {outcome.value().take_id, outcome.value().files, std::nullopt};
  return {std::nullopt, {}, outcome.error().message};
}

std::optional<Result<CommittedTake>> finish_interrupted_recording(Recorder& recorder) {
  std::unique_lock lock(recorder.session_mutex, std::try_to_lock);
  // A busy lock or no running pass returns nothing and changes nothing. Otherwise the pass is
  // committed with default arguments, so there is no suffix, label, MIDI or trim, and the session
  // always ends.
  if (!lock.owns_lock() || !recorder.session || !recorder.session->pass) return std::nullopt;
  stop_take_capture(recorder);
  auto committed = commit_pass(*recorder.session, StopArguments{}, recorder.stop_delay);
  recorder.session.reset();
  log::warn(kCommandTarget, "[rec] take ended: the audio device was rebuilt mid-recording");
  if (!committed.ok()) return Result<CommittedTake>(Error("commit interrupted take: " + committed.error().message));
  return committed;
}

// Joins the writers and removes the pass folder if it is empty. It then reports the session's take
// folder, if any, with its files listed as folder/file in sorted order.
std::optional<CommittedTake> abandon_recording_session(RecordingSession session, std::chrono::milliseconds stop_delay) {
  if (session.pass) {
    join_stem_writers(*session.pass, stop_delay);
    std::error_code ec;
    fs::remove(session.pass->folder, ec);
  }
  if (!session.take_folder) return std::nullopt;
  const std::string folder_name = session.take_folder->filename().string();
  std::vector<std::string> files;
  for (const fs::path& file : regular_files(*session.take_folder))
    files.push_back(folder_name + "/" + file.filename().string());
  std::sort(files.begin(), files.end());
  log::warn(kCommandTarget, "[rec] stale take {} kept on disk ({} files)", folder_name, files.size());
  return CommittedTake{folder_name, std::move(files), {}, {}};
}

void close_recording_at_exit(Recorder& recorder) {
  std::unique_lock lock(recorder.session_mutex, std::try_to_lock);
  // Only when the lock is free and a pass is running. The pass folder is removed only if it is
  // empty, so written audio stays for a later recovery, and the session itself is kept.
  if (!lock.owns_lock() || !recorder.session || !recorder.session->pass) return;
  stop_take_capture(recorder);
  RecordingPass& pass = *recorder.session->pass;
  join_stem_writers(pass, recorder.stop_delay);
  std::error_code ec;
  fs::remove(pass.folder, ec);
  recorder.session->pass.reset();
}

}  // namespace quiravo::recording
