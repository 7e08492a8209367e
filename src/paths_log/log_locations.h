// The log files on disk: the log folder, appending a batch of entries with cleaning
// and rotation, the UTC timestamp text, the session header lines, and the page's
// error log ("frontend.log").
//
// `append_log_entries` opens, appends to and closes the file on every call and keeps
// nothing buffered; two callers must not share one file (the writer thread owns
// "app.log", the page's error log owns "frontend.log").
#pragma once

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::paths_log::log_locations {

namespace fs = std::filesystem;

inline constexpr std::size_t kMaxEntriesPerAppend = 200;
inline constexpr std::size_t kMaxEntryChars = 4000;
inline constexpr std::uintmax_t kRotateBytes = 1024 * 1024;

// $XDG_STATE_HOME/quiravo-free/logs, else home/.local/state/quiravo-free/logs;
// absent without either. Any thread.
std::optional<fs::path> app_log_folder();
std::optional<fs::path> app_log_folder_for(const std::optional<fs::path>& xdg_state_home,
                                           const std::optional<fs::path>& home);

// ISO 8601 in UTC with milliseconds ("2026-03-01T09:05:07.045Z"); times before 1970
// print as the epoch.
std::string format_utc_timestamp(std::chrono::system_clock::time_point time);

// One entry as it goes into a file: control characters other than tab and line feed
// (and U+007F-U+009F) dropped, at most 4000 characters, then "…" when cut. Each
// ill-formed UTF-8 sequence becomes U+FFFD.
std::string clean_log_entry(std::string_view entry);

// Appends the first 200 entries, each cleaned and ended by "\n", to the file. Creates
// the folder; moves a non-empty file that would pass 1 MiB to path + ".1" first
// (replacing an older backup). An empty list touches nothing. Any thread, blocking I/O.
Result<void> append_log_entries(const fs::path& file, std::span<const std::string> entries);

// "macos 14.2 aarch64" in the Linux form: os-release ID and VERSION_ID, and the machine.
std::string system_description_from(std::string_view os_release_text, std::string_view machine);
std::string system_description();  // reads /etc/os-release (or /usr/lib/os-release) and uname

// "<time> === QUIRAVO v<version> session start | <system>"
std::string session_header(std::chrono::system_clock::time_point time, std::string_view version,
                           std::string_view system);
// The header for "app.log" at this moment, with this build's version and this system.
std::string app_session_header();

// The page's description of its session; both fields are required when it is given.
struct FrontendLogSession {
  std::string ts;
  std::string user_agent;
};

// "<ts> === QUIRAVO v<version> session start | <user agent>"
std::string frontend_session_header(const FrontendLogSession& session, std::string_view version);

// Appends the page's lines (after a session header when a session is given) to
// "frontend.log" in the log folder, in one append: at most 200 entries, the header
// counting as one. No log folder, or any I/O failure: nothing is reported.
// Blocking I/O: call it on a worker, never on the main thread.
void write_frontend_error_log(std::span<const std::string> lines, const std::optional<FrontendLogSession>& session);

// The "app logs" link in data + "logs", pointing at the log folder, so the logs are
// reachable from the data folder. A link to the right place is left untouched, a
// link elsewhere is replaced, anything else of that name is left alone.
enum class LinkOutcome { Made, Unchanged, NotALink, Failed };
struct LinkResult {
  LinkOutcome outcome = LinkOutcome::Failed;
  std::string error;  // with Failed: the system's text, or "stale link not removed"
};
inline constexpr std::string_view kAppLogsLinkName = "app logs";
LinkResult link_app_logs(const fs::path& data_dir, const fs::path& log_folder);

}  // namespace quiravo::paths_log::log_locations
