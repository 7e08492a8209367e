/*
 * Resolves where the application reads its shipped resources and writes user data, and finds the
 * audio library. resolve_roots fills two write-once cells from HOME, the XDG settings and the
 * executable's location. The two audio-root overrides sit behind reader-writer locks and may be
 * replaced at any time. The folder helpers join names onto these roots and fall back to paths
 * relative to the working directory when no writable root exists. find_audio_dir picks the first
 * candidate library with a visible entry and records its kind; lies_in_shipped_audio_dir tells
 * callers when a path reaches the shipped library.
 */
#include "paths_log/app_paths.h"

#include "common/debug_quote.h"
#include "common/log.h"
#include "common/read_file.h"
#include "common/rwlock.h"
#include "common/unicode.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <sstream>
#include <vector>

namespace quiravo::paths_log::app_paths {
namespace {

constexpr std::string_view kTarget = "quiravo::app_paths";
constexpr const char* kDataFolder = ".data-free";
constexpr const char* kMarker = "audio_library_seen";

// A value stored once and then read without a lock. A reader racing the one store
// finds the cell empty, which is the same as "not resolved yet".
template <class T>
class OnceCell {
 public:
  // Only the first caller wins the Empty-to-Writing swap; concurrent or later callers get false
  // and their value is dropped. The value is built before the release store of Ready, so get's
  // acquire load sees it complete.
  bool set(T value) {
    int expected = kEmpty;
    if (!state_.compare_exchange_strong(expected, kWriting, std::memory_order_acq_rel)) return false;
    value_.emplace(std::move(value));
    state_.store(kReady, std::memory_order_release);
    return true;
  }
  // Answers null while the cell is Empty or Writing, so a reader never sees a half-built value.
  const T* get() const {
    return state_.load(std::memory_order_acquire) == kReady ? &*value_ : nullptr;
  }
  // Empties the cell so that set can store again; reset_for_tests uses it.
  void reset() {
    state_.store(kEmpty, std::memory_order_relaxed);
    value_.reset();
  }

 private:
  static constexpr int kEmpty = 0, kWriting = 1, kReady = 2;
  std::atomic<int> state_{kEmpty};
  std::optional<T> value_;
};

// An empty optional stored here still counts as resolved, so a second set returns false even then.
OnceCell<OptPath> g_writable_root;
OnceCell<OptPath> g_resource_root;

// Unlike the roots, these may be replaced at any time; each accessor returns the value read
// through the lock's guard.
RwLocked<OptPath> g_second_root;
RwLocked<OptPath> g_given_audio_root;

// Kept as a single byte so readers need no lock; it stays Undetermined until find_audio_dir
// chooses a library.
std::atomic<std::uint8_t> g_audio_root_kind{static_cast<std::uint8_t>(AudioRootKind::Undetermined)};
// Lets the drum fallback warning be logged once per process, or once after each reset.
std::atomic<bool> g_drum_fallback_warned{false};

OptPath read_cell(const OnceCell<OptPath>& cell) {
  const OptPath* value = cell.get();
  return value ? *value : std::nullopt;
}

// These paths are relative to the working directory and are used only without a writable root; the
// app and drum entries end in "user", matching has_user_subfolder.
fs::path development_preset_dir(PresetKind kind) {
  switch (kind) {
    case PresetKind::AppPresets: return "../public/app_presets/user";
    case PresetKind::SongPresets: return "../public/song_presets";
    case PresetKind::DrumPresets: return "../public/drum_presets/user";
    case PresetKind::SynthPresets: return "../public/synth_presets";
    case PresetKind::FxPresets: return "../public/fx_presets";
  }
  // Reached only for a value outside the enum's named cases.
  return "../public";
}

bool has_user_subfolder(PresetKind kind) {
  return kind == PresetKind::AppPresets || kind == PresetKind::DrumPresets;
}

// A folder counts as a library only when it lists at least one entry that is not
// hidden; a folder that cannot be listed does not count.
bool has_visible_entry(const fs::path& folder) {
  // Errors are checked both when opening and at each step. For example, a folder holding only
  // ".hidden" gives false, while one holding "kick.wav" gives true.
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    if (!name.empty() && name[0] != '.') return true;
  }
  return false;
}

// Leaves a marker that the user's own library was found at least once. Errors are
// ignored: the marker is a hint, not a record.
void write_library_marker(const fs::path& data) {
  std::error_code ec;
  const fs::path marker = data / kMarker;
  // An existing marker is left alone; otherwise the data folder is created first so that open can
  // create the file. No bytes are written.
  if (fs::exists(marker, ec)) return;
  fs::create_directories(data, ec);
  const int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd >= 0) ::close(fd);
}

// Splits a path into elements for exact comparison: the empty element of a trailing separator and
// any interior "." are dropped, while a leading "." and every ".." are kept, e.g. "/a/./b/" gives
// ["/", "a", "b"].
std::vector<std::string> comparable_components(const fs::path& path) {
  std::vector<std::string> parts;
  for (const fs::path& element : path) {
    const std::string& text = element.native();
    if (text.empty()) continue;                    // trailing separator
    if (text == "." && !parts.empty()) continue;   // interior "."
    parts.push_back(text);
  }
  return parts;
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  // Counts code points by skipping UTF-8 continuation bytes (10xxxxxx); e.g. "é" is two bytes and
  // counts once.
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

}  // namespace

std::string_view preset_folder_name(PresetKind kind) {
  switch (kind) {
    case PresetKind::AppPresets: return "app_presets";
    case PresetKind::SongPresets: return "song_presets";
    case PresetKind::DrumPresets: return "drum_presets";
    case PresetKind::SynthPresets: return "synth_presets";
    case PresetKind::FxPresets: return "fx_presets";
  }
  return "";
}

// ---- Where the roots come from -------------------------------------------------

OptPath absolute_env_dir(const char* name) {
  // Only an absolute value is taken; an unset, empty or relative variable gives nothing.
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return fs::path(value);
}

OptPath default_writable_root(const OptPath& music, const OptPath& home, const OptPath& fallback) {
  // The music folder comes first, then ~/Music, then the fallback, which startup_writable_root
  // makes the XDG data home's "quiravo" folder.
  if (music) return *music / "Quiravo";
  if (home) return *home / "Music" / "Quiravo";
  return fallback;
}

OptPath home_dir() {
  // A set, non-empty HOME wins; otherwise the password entry of the real user id supplies the home
  // folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf can answer -1 when it gives no fixed size; a 16384-byte buffer is used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd record{};
  passwd* found = nullptr;
  // A lookup error, a missing entry or an empty home field all give nothing.
  if (::getpwuid_r(::getuid(), &record, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] == '\0') {
    return std::nullopt;
  }
  return fs::path(found->pw_dir);
}

// Reads shell-style lines such as XDG_MUSIC_DIR="$HOME/Music"; because result is overwritten, the
// last valid matching line wins.
OptPath parse_user_dirs_entry(std::string_view file_text, std::string_view key, const fs::path& home) {
  OptPath result;
  std::istringstream lines{std::string(file_text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest(line);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    // A longer name that merely starts with the key, such as XDG_MUSIC_DIRX=, is skipped below
    // because '=' must follow after blanks.
    if (!rest.starts_with(key)) continue;
    rest.remove_prefix(key.size());
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '=') continue;
    rest.remove_prefix(1);
    while (!rest.empty() && (rest.front() == ' ' || rest.front() == '\t')) rest.remove_prefix(1);
    if (rest.empty() || rest.front() != '"') continue;
    rest.remove_prefix(1);

    std::string value;
    bool closed = false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '"') { closed = true; break; }
      // A backslash makes the next character literal, so \" stays in the value; a lone backslash
      // at the very end is kept as is.
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value.push_back(rest[i]);
    }
    // A value with no closing quote is ignored, and any earlier result is kept.
    if (!closed) continue;
    while (value.size() > 1 && value.back() == '/') value.pop_back();

    // Trailing slashes were trimmed, but a lone "/" survives. "$HOME" alone gives home,
    // "$HOME/Music" gives home/Music, "$HOMEX" is skipped, and any other relative value is
    // ignored.
    if (value.starts_with("$HOME")) {
      std::string_view tail = std::string_view(value).substr(5);
      if (!tail.empty() && tail.front() != '/') continue;
      while (!tail.empty() && tail.front() == '/') tail.remove_prefix(1);
      result = tail.empty() ? home : home / tail;
    } else if (value.starts_with("/")) {
      result = fs::path(value);
    }
  }
  return result;
}

OptPath xdg_music_dir(const fs::path& home) {
  // An unset or relative XDG_CONFIG_HOME falls back to ~/.config. An unreadable file gives
  // nothing, and the caller then uses ~/Music.
  const fs::path config = absolute_env_dir("XDG_CONFIG_HOME").value_or(home / ".config");
  const auto text = read_file(config / "user-dirs.dirs");
  if (!text) return std::nullopt;
  return parse_user_dirs_entry(*text, "XDG_MUSIC_DIR", home);
}

OptPath xdg_data_home(const OptPath& home) {
  if (auto dir = absolute_env_dir("XDG_DATA_HOME")) return dir;
  if (home) return *home / ".local" / "share";
  return std::nullopt;
}

// With HOME=/home/u this gives /home/u/<music dir>/Quiravo (at least ~/Music). With no home at
// all, XDG_DATA_HOME=/d gives /d/quiravo, and otherwise there is no root.
OptPath startup_writable_root() {
  const OptPath home = home_dir();
  OptPath music;
  if (home) music = xdg_music_dir(*home).value_or(*home / "Music");
  OptPath fallback = xdg_data_home(home);
  if (fallback) *fallback /= "quiravo";
  return default_writable_root(music, home, fallback);
}

OptPath default_resource_root(const OptPath& executable, const OptPath& build_tree_resources) {
  if (executable && executable->has_parent_path()) {
    // lexically_normal removes the "..", e.g. /opt/q/bin/app gives /opt/q/share/quiravo; that
    // folder is used only when it exists as a directory.
    const fs::path installed = (executable->parent_path() / ".." / "share" / "quiravo").lexically_normal();
    std::error_code ec;
    if (fs::is_directory(installed, ec)) return installed;
  }
  // Otherwise the build-time folder is used, or nothing when none was compiled in.
  return build_tree_resources;
}

OptPath startup_resource_root() {
#ifdef QUIRAVO_BUILD_TREE_RESOURCES
  const OptPath build_tree = fs::path(QUIRAVO_BUILD_TREE_RESOURCES);
#else
  const OptPath build_tree;
#endif
  return default_resource_root(executable_path(), build_tree);
}

OptPath executable_path() {
  std::error_code ec;
  // /proc/self/exe names the running executable. Failure gives nothing, and callers then skip the
  // executable-relative places.
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return std::nullopt;
  return exe;
}

// ---- The roots -----------------------------------------------------------------

bool set_writable_root(OptPath root) { return g_writable_root.set(std::move(root)); }
bool set_resource_root(OptPath root) { return g_resource_root.set(std::move(root)); }
OptPath writable_root() { return read_cell(g_writable_root); }
OptPath resource_root() { return read_cell(g_resource_root); }

void resolve_roots() {
  OptPath resources = startup_resource_root();
  // Each set is ignored when its root was already set, so a root chosen earlier through
  // set_writable_root or set_resource_root survives.
  if (resources) resources = strip_verbatim_prefix(*resources);
  set_writable_root(startup_writable_root());
  set_resource_root(std::move(resources));
}

OptPath second_audio_root() { return *g_second_root.read(); }

void set_second_audio_root(OptPath root) { *g_second_root.write() = std::move(root); }

OptPath given_audio_root() { return *g_given_audio_root.read(); }

void set_given_audio_root(OptPath root) { *g_given_audio_root.write() = std::move(root); }

// ---- Folders built from the roots -----------------------------------------------
// An empty root joins to the bare name, as any path join does.

OptPath resource_path(const fs::path& relative) {
  const OptPath root = resource_root();
  if (!root) return std::nullopt;
  return *root / relative;
}

// Without a writable root, this falls back to a development folder relative to the working
// directory.
fs::path user_recordings_dir() {
  const OptPath root = writable_root();
  return root ? *root / "user_recordings_free" : fs::path("../public/user_recordings");
}

OptPath data_dir() {
  const OptPath root = writable_root();
  if (!root) return std::nullopt;
  return *root / kDataFolder;
}

// A given audio root overrides everything; next comes <root>/audio, then the development folder.
fs::path primary_audio_dir() {
  if (OptPath given = given_audio_root()) return std::move(*given);
  const OptPath root = writable_root();
  return root ? *root / "audio" : fs::path("../public/audio");
}

// For example, root /m/Quiravo with DrumPresets gives
// /m/Quiravo/.data-free/presets/drum_presets/user, while SynthPresets gets no "user" subfolder.
fs::path presets_dir(PresetKind kind) {
  const OptPath root = writable_root();
  if (root) {
    fs::path dir = *root / kDataFolder / "presets" / preset_folder_name(kind);
    if (has_user_subfolder(kind)) dir /= "user";
    return dir;
  }
  fs::path fallback = development_preset_dir(kind);
  // exchange(true) lets only the first drum fallback log the warning.
  if (kind == PresetKind::DrumPresets && !g_drum_fallback_warned.exchange(true)) {
    log::warn(kTarget,
              "[paths] no writable root resolved — drum grooves fall back to {} instead of "
              "<Music>/Quiravo/presets/drum_presets/user",
              fallback.string());
  }
  return fallback;
}

fs::path midi_maps_dir() {
  const OptPath root = writable_root();
  return root ? *root / kDataFolder / "presets" / "midi_maps" : fs::path("../public/midi_maps");
}

OptPath factory_presets_dir(PresetKind kind) {
  // Song presets never have a factory folder; the other kinds sit directly under the resource
  // root, by folder name.
  if (kind == PresetKind::SongPresets) return std::nullopt;
  const OptPath root = resource_root();
  if (!root) return std::nullopt;
  return *root / preset_folder_name(kind);
}

// ---- Audio library folders -------------------------------------------------------

bool has_category_folders(const fs::path& folder) {
  // Any one of the three category folders is enough; an error counts as absent.
  for (const char* name : {"chords", "bass", "melody"}) {
    std::error_code ec;
    if (fs::is_directory(folder / name, ec)) return true;
  }
  return false;
}

OptPath resolve_audio_location(const fs::path& folder) {
  std::error_code ec;
  // The file system would see only the part before a NUL: another folder.
  if (folder.native().find('\0') != std::string::npos || !fs::exists(folder, ec)) return std::nullopt;
  // The folder's "audio" subfolder is preferred over the folder itself, e.g. /lib containing
  // /lib/audio/bass gives /lib/audio.
  const fs::path audio = folder / "audio";
  if (fs::exists(audio, ec) && has_category_folders(audio)) return audio;
  if (has_category_folders(folder)) return folder;
  return std::nullopt;
}

bool same_components(const fs::path& a, const fs::path& b) {
  return comparable_components(a) == comparable_components(b);
}

// Both sides are canonicalized so that links and ".." resolve; a path that cannot be resolved is
// compared as written.
bool same_location(const fs::path& path, const OptPath& other) {
  if (!other) return false;
  auto canonical_or_same = [](const fs::path& p) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    return ec ? p : c;
  };
  return same_components(canonical_or_same(path), canonical_or_same(*other));
}

fs::path strip_verbatim_prefix(const fs::path& path) {
  const std::string& text = path.native();
  // Only valid UTF-8 text is rewritten. \\?\UNC\server\share becomes \\server\share and \\?\C:\x
  // becomes C:\x; a result of 260 code points or more keeps the original.
  if (!unicode::is_valid_utf8(text)) return path;
  std::optional<std::string> candidate;
  if (utf8_length(text) >= 8 && text.starts_with("\\\\?\\UNC\\")) {
    candidate = "\\\\" + text.substr(8);
  } else if (utf8_length(text) >= 7 && text.starts_with("\\\\?\\")) {
    const auto letter = static_cast<unsigned char>(text[4]);
    const bool ascii_letter = (letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z');
    if (ascii_letter && text[5] == ':' && text[6] == '\\') candidate = text.substr(4);
  }
  if (candidate && utf8_length(*candidate) < 260) return fs::path(*candidate);
  return path;
}

std::string strip_verbatim_path_text(std::string_view text) {
  while (text.starts_with("\\\\?\\")) text.remove_prefix(4);
  return std::string(text);
}

namespace {
// The executable-relative place of the shipped audio folder.
OptPath audio_beside_executable() {
  const OptPath exe = executable_path();
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  // The same place default_resource_root looks for resources, plus "audio", with its ".." left
  // unresolved.
  return exe->parent_path() / "../share/quiravo/audio";
}

// True when `folder` is the audio folder shipped with the application (the
// resources folder's "audio" or the executable-relative one), compared
// component by component, for naming the kind of library found. Touches no file.
bool is_shipped_audio_dir(const fs::path& folder) {
  const OptPath shipped = resource_path("audio");
  const OptPath beside_exe = audio_beside_executable();
  return (shipped && same_components(folder, *shipped)) || (beside_exe && same_components(folder, *beside_exe));
}

// A component-wise prefix test: /lib/audio2 is not below /lib/audio, a path equal to the folder
// counts as below it, and an empty folder contains nothing.
bool lies_below(const fs::path& path, const fs::path& folder) {
  const std::vector<std::string> parts = comparable_components(path);
  const std::vector<std::string> top = comparable_components(folder);
  return !top.empty() && parts.size() >= top.size() && std::equal(top.begin(), top.end(), parts.begin());
}

// Where a write at `path` lands: the links, "." and ".." of the part that
// exists resolved, the rest taken as written. A dangling link at the end of
// the existing part is followed too, since the atomic writer writes at a
// link's target even when that does not exist yet.
fs::path write_location(const fs::path& path) {
  constexpr int kMaxLinks = 40;  // the system's own limit on nested links
  fs::path current = path;
  // Each round follows one dangling link, for at most 41 rounds; after that, the last path is
  // returned normalized.
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    std::error_code ec;
    const fs::path resolved = fs::weakly_canonical(current, ec);
    // When weakly_canonical fails, for instance on an unreadable parent, the path is normalized
    // only lexically.
    if (ec) return current.lexically_normal();
    // The existing part is canonical now, so the first entry that is a link
    // is a dangling one; past the first missing entry nothing can be a link.
    fs::path prefix;
    auto part = resolved.begin();
    std::optional<fs::path> next;
    for (; part != resolved.end(); ++part) {
      prefix /= *part;
      const fs::file_status status = fs::symlink_status(prefix, ec);
      if (ec || !fs::exists(status)) break;
      if (!fs::is_symlink(status)) continue;
      const fs::path named = fs::read_symlink(prefix, ec);
      if (ec) break;
      // A relative target is taken from the link's folder, and the remaining components are
      // appended, e.g. /x/l pointing to t with rest a/b becomes /x/t/a/b for the next round.
      next = named.is_absolute() ? named : prefix.parent_path() / named;
      for (++part; part != resolved.end(); ++part) *next /= *part;
      break;
    }
    if (!next) return resolved.lexically_normal();
    current = std::move(*next);
  }
  return current.lexically_normal();
}
}  // namespace

// A quick lexical test against both shipped folders comes first; after that, the same test runs on
// where the path and each folder really land.
bool lies_in_shipped_audio_dir(const fs::path& path) {
  const OptPath folders[] = {resource_path("audio"), audio_beside_executable()};
  const fs::path written = path.lexically_normal();
  for (const OptPath& folder : folders) {
    if (folder && lies_below(written, folder->lexically_normal())) return true;
  }
  // A link (a second location, an instrument folder, a file) or a ".." past
  // one can reach the shipped folder from a path written elsewhere.
  const fs::path landing = write_location(path);
  for (const OptPath& folder : folders) {
    // The folder is resolved as well, so a shipped folder reached through its own link still
    // matches.
    if (folder && lies_below(landing, write_location(*folder))) return true;
  }
  return false;
}

Error shipped_library_change_error(const fs::path& path) {
  return Error(path.string() +
               " belongs to the instrument library shipped with the application, which cannot be changed: copy the "
               "instruments into your own library (" +
               primary_audio_dir().string() + ") first");
}

Result<fs::path> find_audio_dir() {
  // A library a driver was given is the library, whatever it holds; it is no
  // sign that the user has seen a library of their own (no marker).
  if (OptPath given = given_audio_root()) {
    // A given folder is Shipped when it is or lies in the shipped library, otherwise Primary,
    // never Other.
    const bool shipped = is_shipped_audio_dir(*given) || lies_in_shipped_audio_dir(*given);
    const AudioRootKind kind = shipped ? AudioRootKind::Shipped : AudioRootKind::Primary;
    g_audio_root_kind.store(static_cast<std::uint8_t>(kind), std::memory_order_release);
    log::info("quiravo::sample_loader::attach", "Using the given audio directory: {}", debug_quote(*given));
    return std::move(*given);
  }
  const fs::path primary = primary_audio_dir();
  const OptPath shipped = resource_path("audio");
  const OptPath beside_exe = audio_beside_executable();

  // The search order is the user's library, the resources' audio, the executable-relative audio,
  // then the development folder.
  std::vector<fs::path> candidates{primary};
  if (shipped) candidates.push_back(*shipped);
  if (beside_exe) candidates.push_back(*beside_exe);
  candidates.emplace_back("../public/audio");

  for (const fs::path& candidate : candidates) {
    // A missing or empty folder is skipped, so a fresh user library falls through to the shipped
    // one.
    if (!has_visible_entry(candidate)) continue;
    log::info("quiravo::sample_loader::attach", "Found audio directory: {}", debug_quote(candidate));

    // A user library that is a link to the shipped one (or lies in it) is the
    // shipped library all the same: nothing may be written there.
    AudioRootKind kind = AudioRootKind::Other;
    if (is_shipped_audio_dir(candidate) || lies_in_shipped_audio_dir(candidate)) {
      kind = AudioRootKind::Shipped;
    } else if (same_components(candidate, primary)) {
      kind = AudioRootKind::Primary;
    }
    g_audio_root_kind.store(static_cast<std::uint8_t>(kind), std::memory_order_release);

    if (kind == AudioRootKind::Primary) {
      // Only a Primary library leaves the marker, and only when a data folder can be named.
      if (const OptPath data = data_dir()) write_library_marker(*data);
    }
    return candidate;
  }

  // The error lists every candidate tried, each quoted, in search order.
  std::string tried = "Could not find audio directory. Tried: [";
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (i > 0) tried += ", ";
    tried += debug_quote(candidates[i]);
  }
  tried += "]";
  return Error(std::move(tried));
}

AudioRootKind audio_root_kind() {
  // Undetermined until find_audio_dir has chosen a library.
  return static_cast<AudioRootKind>(g_audio_root_kind.load(std::memory_order_acquire));
}

namespace testing {
// Returns every global to its start state so that tests can resolve the roots again; emptying the
// write-once cells is the only way set can succeed a second time.
void reset_for_tests() {
  g_writable_root.reset();
  g_resource_root.reset();
  set_second_audio_root(std::nullopt);
  set_given_audio_root(std::nullopt);
  g_audio_root_kind.store(static_cast<std::uint8_t>(AudioRootKind::Undetermined));
  g_drum_fallback_warned.store(false);
}
}  // namespace testing

}  // namespace quiravo::paths_log::app_paths
