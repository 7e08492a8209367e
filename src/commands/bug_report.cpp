/*
 * Assembles a bug report (reference, trimmed message, optional reply address and log tails),
 * checks it and POSTs it as JSON to a service address held process-wide. The base address is
 * stored under a mutex by set_bug_report_service; current_report_context copies the derived
 * endpoint, versions and folders into a ReportContext before the blocking send. send_bug_report
 * then builds the logs text, runs check_report, renders the body with report_body and sends it
 * with post_json through the dynamically obtained libcurl, logging the outcome.
 */
#include "commands/bug_report.h"

#include "platform/curl_library.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "app_version.h"
#include "common/log.h"
#include "common/unicode.h"
#include "ipc/json_text.h"
#include "paths_log/app_paths.h"
#include "paths_log/log_locations.h"

namespace quiravo::commands::bug_report {

namespace {

constexpr std::string_view kTarget = "quiravo::commands::system";
// Prefixed only when read_log_tail has dropped the start of a file.
constexpr std::string_view kCutMarker = "[… earlier lines cut …]\n";

// Guards service_base; an empty base means no service is set.
std::mutex service_mutex;
std::string service_base;

// A file descriptor that closes itself.
struct Fd {
  // Lets every early return in read_log_tail close the file without explicit cleanup.
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads from the descriptor's position to the end of the file; none on error.
std::optional<std::string> read_to_end(int fd) {
  std::string out;
  char buffer[65536];
  for (;;) {
    // Interrupted reads are retried; a read of 0 bytes marks the end of the file.
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// Counts the steps unicode::next_char takes, so kMaxMessageChars limits characters as next_char
// delimits them, not bytes.
std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size();) {
    unicode::next_char(text, i);
    ++count;
  }
  return count;
}

bool is_regular_no_follow(const fs::path& path) {
  std::error_code ec;
  // symlink_status does not follow links, so a link is never taken for a regular file; an error
  // leaves a non-regular type.
  return fs::symlink_status(path, ec).type() == fs::file_type::regular;
}

// The run log whose name sorts last among data_dir/logs/*.log (regular files only).
std::optional<fs::path> newest_run_log(const std::optional<fs::path>& data_dir) {
  if (!data_dir) return std::nullopt;
  std::error_code ec;
  fs::directory_iterator it(*data_dir / "logs", ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const fs::path& path = it->path();
    if (path.extension() != ".log" || !is_regular_no_follow(path)) continue;
    // Names are compared byte-wise, so "run-b.log" beats "run-a.log"; an iteration error stops the
    // scan but keeps the best so far.
    if (!best || path.filename().native() > best->filename().native()) best = path;
  }
  return best;
}

// Claims every byte, because libcurl aborts the transfer when a write callback returns less.
size_t discard_body(char*, size_t size, size_t count, void*) { return size * count; }

// POSTs the body; the error is the text the report answers.
Result<void> post_json(const std::optional<std::string>& endpoint, const std::string& body, const Transport& transport) {
  if (!endpoint) return Error(std::string(kNoService));
  const platform::curl_library::Curl* c = platform::curl_library::curl();
  if (c == nullptr) return Error("the HTTP client could not be created");
  CURL* curl = c->easy_init();
  if (curl == nullptr) return Error("the HTTP client could not be created");
  char error_text[CURL_ERROR_SIZE] = {};
  curl_slist* headers = c->slist_append(nullptr, "Content-Type: application/json");
  c->easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
  c->easy_setopt(curl, CURLOPT_URL, endpoint->c_str());
  // Only HTTPS: the report may carry the user's logs and address.
  c->easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  // With redirects off, the report cannot be forwarded to another host.
  c->easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  c->easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  c->easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (transport.ca_file) c->easy_setopt(curl, CURLOPT_CAINFO, transport.ca_file->c_str());
  c->easy_setopt(curl, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
  c->easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(transport.timeout.count()));
  // Worker threads: no signals for name look-up time-outs.
  c->easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  c->easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  c->easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl does not copy POSTFIELDS; body is the caller's string and outlives easy_perform.
  c->easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  // An explicit size keeps libcurl from measuring the body with strlen.
  c->easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  c->easy_setopt(curl, CURLOPT_WRITEFUNCTION, discard_body);
  const CURLcode code = c->easy_perform(curl);
  long status = 0;
  if (code == CURLE_OK) c->easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // Headers are freed only after the handle that uses them is cleaned up.
  c->easy_cleanup(curl);
  c->slist_free_all(headers);
  if (code != CURLE_OK) {
    const std::string text = error_text[0] != '\0' ? std::string(error_text) : std::string(c->easy_strerror(code));
    return Error("network: " + text);
  }
  // Any status outside 2xx fails, for example "http 413"; a 3xx stays a failure because redirects
  // are not followed.
  if (status < 200 || status > 299) return Error("http " + std::to_string(status));
  return {};
}

}  // namespace

void set_bug_report_service(std::string base_address) {
  std::lock_guard lock(service_mutex);
  service_base = std::move(base_address);
}

std::optional<std::string> bug_report_endpoint() {
  std::lock_guard lock(service_mutex);
  if (service_base.empty()) return std::nullopt;
  return service_base + "/bug-report";
}

std::optional<std::string> check_report(const BugReport& report) {
  const std::string_view ref = report.reference;
  // Requires "QV-" plus exactly six characters from kRefAlphabet: "QV-AB23CD" passes, while
  // "QV-AB0CDE" fails on the 0.
  if (ref.size() != 9 || !ref.starts_with("QV-") ||
      !std::all_of(ref.begin() + 3, ref.end(), [](char c) { return kRefAlphabet.find(c) != std::string_view::npos; })) {
    return "bad ref";
  }
  // Trimmed first, so a message of only spaces is refused as empty.
  const std::string_view message = unicode::trim(report.message);
  if (message.empty()) return "empty message";
  if (count_chars(message) > kMaxMessageChars) return "message too long";
  return std::nullopt;
}

std::string report_body(const BugReport& report, const ReportContext& context, const std::optional<std::string>& logs) {
  ipc::JsonObject body;
  body.add("ref", report.reference)
      .add("message", unicode::trim(report.message))
      .add("app_version", context.app_version)
      .add("os", context.os);
  if (report.reply_email) {
    const std::string_view reply = unicode::trim(*report.reply_email);
    // A reply address of only spaces is left out.
    if (!reply.empty()) body.add("reply_email", reply);
  }
  if (logs) body.add("logs", *logs);
  body.add("product", "quiravo-free");
  return body.done().text;
}

void append_log_section(std::string& logs, std::string_view title, const std::optional<std::string>& content) {
  logs += "=== ";
  logs += title;
  if (!content) {
    logs += " === (not found)\n\n";
    return;
  }
  logs += " ===\n";
  logs += *content;
  // Adds the missing line break so the blank line that follows always separates sections.
  if (content->empty() || content->back() != '\n') logs += '\n';
  logs += '\n';
}

std::optional<std::string> read_log_tail(const fs::path& path) {
  // O_NOFOLLOW refuses a link as the last component; O_NONBLOCK keeps the open from waiting on a
  // FIFO, which fstat then rejects.
  Fd file{::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
  if (file.fd < 0) return std::nullopt;
  struct stat info {};
  if (::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(info.st_size);
  // One byte more than the limit shows whether anything was cut: a 300000-byte file starts at
  // 37855 and reads 262145 bytes, while a 1000-byte file starts at 0 and is returned whole without
  // the marker.
  const std::uint64_t start = size - std::min<std::uint64_t>(size, kTailBytes + 1);
  if (::lseek(file.fd, static_cast<off_t>(start), SEEK_SET) < 0) return std::nullopt;
  std::optional<std::string> bytes = read_to_end(file.fd);
  if (!bytes) return std::nullopt;
  if (bytes->size() <= kTailBytes) return unicode::from_utf8_lossy(*bytes);
  std::string_view tail(*bytes);
  tail.remove_prefix(tail.size() - kTailBytes);
  const std::size_t newline = tail.find('\n');
  // Drops the partial first line; a line break that is the last byte is left in place so the tail
  // is not emptied.
  if (newline != std::string_view::npos && newline + 1 < tail.size()) tail.remove_prefix(newline + 1);
  return std::string(kCutMarker) + unicode::from_utf8_lossy(tail);
}

std::string build_logs_text(const std::optional<fs::path>& data_dir, const std::optional<fs::path>& log_folder) {
  std::string logs;
  if (const auto run_log = newest_run_log(data_dir)) {
    append_log_section(logs, unicode::from_utf8_lossy(run_log->filename().native()), read_log_tail(*run_log));
  } else {
    logs += "=== session log (not found) ===\n\n";
  }
  // Without a log folder both sections read "(not found)".
  for (const char* name : {"frontend.log", "app.log"}) {
    append_log_section(logs, name, log_folder ? read_log_tail(*log_folder / name) : std::nullopt);
  }
  return logs;
}

Result<void> send_bug_report(const BugReport& report, const ReportContext& context, const Transport& transport) {
  // Built before the checks, as the service's clients always have.
  std::optional<std::string> logs;
  // Logs are read before the checks, so a report that is then refused has still read them.
  if (report.send_logs) logs = build_logs_text(context.data_dir, context.log_folder);
  if (auto refused = check_report(report)) return Error(std::move(*refused));
  const std::string body = report_body(report, context, logs);
  Result<void> sent = post_json(context.endpoint, body, transport);
  if (sent) {
    // The log line carries only the reference, never the message or logs.
    log::info(kTarget, "[bug-report] sent {}", report.reference);
  } else {
    log::warn(kTarget, "[bug-report] {} not sent: {}", report.reference, sent.error().message);
  }
  return sent;
}

Transport current_transport() {
  Transport transport;
  // An empty SSL_CERT_FILE is ignored, keeping the default trust store.
  if (const char* file = std::getenv("SSL_CERT_FILE"); file != nullptr && *file != '\0') transport.ca_file = fs::path(file);
  return transport;
}

ReportContext current_report_context() {
  ReportContext context;
  context.app_version = std::string(application_version());
  context.os = paths_log::log_locations::system_description();
  // The endpoint is taken now, so a later set_bug_report_service does not change a report already
  // prepared.
  context.endpoint = bug_report_endpoint();
  context.data_dir = paths_log::app_paths::data_dir();
  context.log_folder = paths_log::log_locations::app_log_folder();
  return context;
}

}  // namespace quiravo::commands::bug_report
