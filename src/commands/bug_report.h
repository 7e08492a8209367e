// The bug report: the page's reference code, the user's message and, when asked,
// the tails of the log files, checked and POSTed as one JSON document to the
// maker's bug-report service over HTTPS (libcurl, peer and host verified, no
// redirects). The service's base address is a deployment setting with no
// built-in value: until start-up sets one, every report answers
// "network: no bug-report service configured".
#pragma once

#include "common/result.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::commands::bug_report {

namespace fs = std::filesystem;

inline constexpr std::string_view kRefAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kMaxMessageChars = 20000;
inline constexpr std::size_t kTailBytes = 262144;
inline constexpr std::string_view kUserAgent = "quiravo-bug-report/0.9.0";
inline constexpr std::string_view kNoService = "network: no bug-report service configured";

struct BugReport {
  std::string reference;
  std::string message;  // as typed; trimmed here
  std::optional<std::string> reply_email;
  bool send_logs = false;
};

// What the command gathers before the blocking part starts.
struct ReportContext {
  std::string app_version;
  std::string os;                       // the session header's system text
  std::optional<std::string> endpoint;  // base address + "/bug-report"; none: no service
  std::optional<fs::path> data_dir;     // its "logs" folder holds the run logs
  std::optional<fs::path> log_folder;   // "frontend.log" and "app.log"
};

// How the request goes out. Tests shorten the time limit and name their own
// certificate authority; the application keeps the defaults (the system's
// trust store, 30 s for the whole request).
struct Transport {
  std::chrono::milliseconds timeout{30000};
  std::optional<fs::path> ca_file;
};

// Start-up, once: the service's base address (scheme, host and "/v1"); an
// empty text leaves the service unset. Any thread.
void set_bug_report_service(std::string base_address);
// The base address + "/bug-report", or none while no service is set. Any thread.
std::optional<std::string> bug_report_endpoint();

// The checks of a report; empty when it may be sent, else "bad ref",
// "empty message" or "message too long".
std::optional<std::string> check_report(const BugReport& report);

// The compact JSON body, keys in the service's order; `logs` present exactly
// when given, `reply_email` only when not blank.
std::string report_body(const BugReport& report, const ReportContext& context, const std::optional<std::string>& logs);

// One section of the logs text: "=== T ===", the content, a closing blank line.
void append_log_section(std::string& logs, std::string_view title, const std::optional<std::string>& content);

// The last 256 KiB of a regular file (a link is not followed), cut after the
// first line break when longer, lossily converted from UTF-8; none when the
// file cannot be read.
std::optional<std::string> read_log_tail(const fs::path& path);

// The newest run log of data_dir/logs, then "frontend.log" and "app.log" of
// the log folder.
std::string build_logs_text(const std::optional<fs::path>& data_dir, const std::optional<fs::path>& log_folder);

// Blocking: builds the logs text when asked, checks, sends and logs the outcome.
// Runs on the blocking pool, never on the main thread.
Result<void> send_bug_report(const BugReport& report, const ReportContext& context, const Transport& transport = {});

// The context of this process: version, system text, endpoint, folders. Any thread.
ReportContext current_report_context();

// The transport of this process: the defaults, with the trust store that
// SSL_CERT_FILE names (as OpenSSL's own tools take it) when that is set. Any thread.
Transport current_transport();

}  // namespace quiravo::commands::bug_report
