/*
 * Works out where log files live and writes to them. It formats UTC timestamps, cleans and
 * size-caps frontend entries, and appends them with one-step rotation. It also builds the system
 * description and session header lines, and links the data folder's "logs" folder to the log
 * folder. Each append opens, writes and closes the file, so nothing stays open between calls.
 */
#include "paths_log/log_locations.h"

#include "paths_log/app_paths.h"
#include "app_version.h"
#include "common/os_error.h"
#include "common/read_file.h"
#include "common/unicode.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <sstream>

namespace quiravo::paths_log::log_locations {
namespace {

// C0 controls other than tab and line feed, DEL, and the C1 controls U+0080-U+009F.
bool dropped_from_entry(char32_t c) {
  return (c < 0x20 && c != U'\t' && c != U'\n') || (c >= 0x7F && c <= 0x9F);
}

Error io_error(std::string what, const fs::path& path, int err) {
  // The OS error text becomes the nested cause under a message naming the operation and path.
  return Error(fmt::format("{} {}", what, path.string()), Error(os_error_text(err)));
}

Result<void> write_all(const fs::path& file, std::string_view data) {
  // O_APPEND puts every write at the current end of file; the 0666 mode is narrowed by the process
  // umask when the file is created.
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return io_error("could not open", file, errno);
  int first_error = 0;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      first_error = errno;
      break;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  // A close failure is reported only when no write failed first, so the earlier error wins.
  if (::close(fd) != 0 && first_error == 0) first_error = errno;
  if (first_error != 0) return io_error("could not write", file, first_error);
  return ok();
}

// One value of an os-release file: unquoted, or in single or double quotes with
// backslash escapes inside double quotes.
std::string unquote_os_release_value(std::string_view value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    const char quote = value.front();
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      // Inside double quotes a backslash makes the next character literal, so a\"b becomes a"b; a
      // lone trailing backslash is kept, and single-quoted text is copied as is.
      if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
      out.push_back(value[i]);
    }
    return out;
  }
  return std::string(value);
}

}  // namespace

std::optional<fs::path> app_log_folder_for(const std::optional<fs::path>& xdg_state_home,
                                           const std::optional<fs::path>& home) {
  // XDG_STATE_HOME wins over the home folder; with neither there is no log folder and callers
  // write nothing.
  if (xdg_state_home) return *xdg_state_home / "quiravo-free" / "logs";
  if (home) return *home / ".local" / "state" / "quiravo-free" / "logs";
  return std::nullopt;
}

std::optional<fs::path> app_log_folder() {
  return app_log_folder_for(app_paths::absolute_env_dir("XDG_STATE_HOME"), app_paths::home_dir());
}

std::string format_utc_timestamp(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  std::int64_t ns = duration_cast<nanoseconds>(time.time_since_epoch()).count();
  // Times before the epoch are clamped to 1970-01-01T00:00:00.000Z.
  if (ns < 0) ns = 0;
  const std::int64_t secs = ns / 1'000'000'000;
  const std::int64_t millis = (ns % 1'000'000'000) / 1'000'000;
  const std::int64_t days = secs / 86400;
  const std::int64_t sod = secs % 86400;

  // Civil date from days since 1970-01-01 in the proleptic Gregorian calendar, counted
  // from 0000-03-01 so leap days fall at the end of each year, in 400-year eras.
  const std::int64_t z = days + 719468;
  // Traced for the epoch: days 0 gives z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, so
  // day 1, month 1 and year 369 + 1600 + 1 = 1970.
  const std::int64_t era = z / 146097;
  const std::int64_t doe = z - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const std::int64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);

  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, sod / 3600,
                     (sod / 60) % 60, sod % 60, millis);
}

std::string clean_log_entry(std::string_view entry) {
  // Invalid UTF-8 is replaced first, so the walk below only sees whole characters.
  const std::string text = unicode::from_utf8_lossy(entry);
  std::string out;
  // This reserves up to four bytes per kept character plus three for the UTF-8 ellipsis.
  out.reserve(std::min(text.size(), kMaxEntryChars * 4) + 3);
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const auto [c, character] = unicode::next_char(text, pos);
    if (dropped_from_entry(c)) continue;
    // The cap counts characters, not bytes, and dropped controls do not count; the ellipsis is
    // added only when one more character would have been kept, so an entry of exactly
    // kMaxEntryChars characters stays unmarked.
    if (kept == kMaxEntryChars) {
      out += "\u2026";
      break;
    }
    out += character;
    ++kept;
  }
  return out;
}

Result<void> append_log_entries(const fs::path& file, std::span<const std::string> entries) {
  if (entries.empty()) return ok();
  std::string buffer;
  for (std::size_t i = 0; i < entries.size() && i < kMaxEntriesPerAppend; ++i) {
    buffer += clean_log_entry(entries[i]);
    buffer += '\n';
  }

  std::error_code ec;
  if (file.has_parent_path()) {
    fs::create_directories(file.parent_path(), ec);
    if (ec) return io_error("could not create log folder", file.parent_path(), ec.value());
  }

  // A missing file gives an error here and skips rotation. An existing non-empty file that this
  // append would push past kRotateBytes is renamed to ".1", replacing any earlier backup. A single
  // oversized append to an empty file is written whole.
  const std::uintmax_t size = fs::file_size(file, ec);
  if (!ec && size > 0 && size + buffer.size() > kRotateBytes) {
    fs::path backup = file;
    backup += ".1";
    fs::rename(file, backup, ec);
    if (ec) return io_error("could not rotate log file", file, ec.value());
  }
  return write_all(file, buffer);
}

std::string system_description_from(std::string_view os_release_text, std::string_view machine) {
  // These are the defaults when os-release is missing or lacks the keys; an empty version leaves
  // two spaces in the result.
  std::string id = "linux";
  std::string version;
  std::istringstream lines{std::string(os_release_text)};
  std::string line;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || line.starts_with('#')) continue;
    const std::string_view key = std::string_view(line).substr(0, eq);
    const std::string value = unquote_os_release_value(std::string_view(line).substr(eq + 1));
    // Later lines win; an empty ID keeps the default, but an empty VERSION_ID is taken.
    if (key == "ID" && !value.empty()) id = value;
    if (key == "VERSION_ID") version = value;
  }
  return fmt::format("{} {} {}", id, version, machine);
}

std::string system_description() {
  Result<std::string> os_release = read_file("/etc/os-release");
  // The /etc file takes precedence; /usr/lib is read only when the first cannot be read.
  if (!os_release) os_release = read_file("/usr/lib/os-release");
  utsname names{};
  const std::string machine = ::uname(&names) == 0 ? names.machine : "";
  return system_description_from(os_release.value_or(std::string()), machine);
}

std::string session_header(std::chrono::system_clock::time_point time, std::string_view version,
                           std::string_view system) {
  return fmt::format("{} === QUIRAVO v{} session start | {}", format_utc_timestamp(time), version, system);
}

std::string app_session_header() {
  return session_header(std::chrono::system_clock::now(), application_version(), system_description());
}

std::string frontend_session_header(const FrontendLogSession& session, std::string_view version) {
  return fmt::format("{} === QUIRAVO v{} session start | {}", session.ts, version, session.user_agent);
}

void write_frontend_error_log(std::span<const std::string> lines, const std::optional<FrontendLogSession>& session) {
  const std::optional<fs::path> folder = app_log_folder();
  if (!folder) return;
  std::vector<std::string> entries;
  // The session header takes one of the kMaxEntriesPerAppend slots, so with a session one fewer
  // line is copied.
  if (session) entries.push_back(frontend_session_header(*session, application_version()));
  // Only the first 200 entries are ever written; copy no more than that.
  for (std::size_t i = 0; i < lines.size() && entries.size() < kMaxEntriesPerAppend; ++i) {
    entries.push_back(lines[i]);
  }
  (void)append_log_entries(*folder / "frontend.log", entries);
}

LinkResult link_app_logs(const fs::path& data_dir, const fs::path& log_folder) {
  std::error_code ec;
  // Both folders are made first so the link never points at a missing folder when created; either
  // failure is returned as Failed with the error text.
  fs::create_directories(data_dir / "logs", ec);
  if (!ec) fs::create_directories(log_folder, ec);
  if (ec) return {LinkOutcome::Failed, ec.message()};

  const fs::path link = data_dir / "logs" / kAppLogsLinkName;
  const auto make = [&]() -> LinkResult {
    std::error_code err;
    fs::create_directory_symlink(log_folder, link, err);
    if (err) return {LinkOutcome::Failed, err.message()};
    return {LinkOutcome::Made, {}};
  };

  const auto status = fs::symlink_status(link, ec);
  // A status error or no entry at all leads straight to creating the link; an existing real file
  // or folder is never touched.
  if (ec || !fs::exists(status)) return make();
  if (!fs::is_symlink(status)) return {LinkOutcome::NotALink, {}};

  const fs::path target = fs::read_symlink(link, ec);
  // Targets are compared as text after stripping any extended-length prefix, so a link spelling
  // the same folder differently counts as stale and is replaced.
  if (!ec && app_paths::strip_verbatim_path_text(target.string()) ==
                 app_paths::strip_verbatim_path_text(log_folder.string()))
    return {LinkOutcome::Unchanged, {}};
  if (!fs::remove(link, ec) || ec) return {LinkOutcome::Failed, "stale link not removed"};
  return make();
}

}  // namespace quiravo::paths_log::log_locations
