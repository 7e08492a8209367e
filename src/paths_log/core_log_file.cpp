/*
 * Builds the process-wide AppLogger once and keeps it, its writer thread and their shared channel
 * in a heap record that is never freed, published through an atomic pointer. Each record may be
 * written to standard error as one console line after the filter. Warnings and errors are also
 * formatted as file lines and offered, without blocking, to the channel that the writer thread
 * drains into the file open_log_file names. The other public functions read the published record
 * and do nothing before install_logger has run.
 */
#include "paths_log/core_log_file.h"

#include "paths_log/app_paths.h"
#include "paths_log/log_locations.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <mutex>

namespace quiravo::paths_log::core_log_file {
namespace {

constexpr std::string_view kCoreLogFileTarget = "quiravo::core_log_file";

// Holds everything install_logger creates; the channel is kept here because the logger's copy is
// private and open_log_file needs one to send the file request.
struct Installed {
  std::unique_ptr<AppLogger> logger;
  std::unique_ptr<log_writer::LogWriterThread> writer;
  std::shared_ptr<log_writer::LogChannel> channel;  // kept for open_log_file
};

std::once_flag g_install_once;
// Published with release only after the record is complete, so readers outside call_once, which
// acquire it, see either a fully built logger or null.
std::atomic<Installed*> g_installed{nullptr};

// Gives the escape sequence that starts each level's colour in console lines; Off gets none.
std::string_view level_color(log::Level level) {
  switch (level) {
    case log::Level::Error: return "\x1b[31m";
    case log::Level::Warn: return "\x1b[33m";
    case log::Level::Info: return "\x1b[32m";
    case log::Level::Debug: return "\x1b[34m";
    case log::Level::Trace: return "\x1b[36m";
    case log::Level::Off: break;
  }
  return "";
}

// One write per line so lines from several threads never interleave mid-line.
void write_to_stderr(std::string_view line) {
  while (!line.empty()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    // An interrupted write is retried; any other error or a zero-byte write drops the rest of the
    // line silently.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool console_colored() {
  const char* style = std::getenv(kStyleVariable);
  // Unset counts as "auto", so colours follow whether standard error is a terminal.
  const std::string_view value = style ? style : "auto";
  if (value == "always") return true;
  if (value == "never") return false;
  return ::isatty(STDERR_FILENO) == 1;
}

// Only warnings and errors reach the file, whatever the filter says.
bool file_level(log::Level level) { return level == log::Level::Error || level == log::Level::Warn; }

}  // namespace

std::string format_file_line(std::chrono::system_clock::time_point time, log::Level level,
                             std::string_view target, std::string_view message) {
  return fmt::format("{} {} {}: {}", log_locations::format_utc_timestamp(time), log::level_name(level), target,
                     message);
}

std::string format_console_line(std::chrono::system_clock::time_point time, log::Level level,
                                std::string_view target, std::string_view message, bool colored) {
  const std::string_view name = log::level_name(level);
  if (colored) {
    // The {:<5} pads the level name to five columns so messages line up; the reset sequence ends
    // the colour right after the name.
    return fmt::format("[{} {}{:<5}\x1b[0m {}] {}\n", log_locations::format_utc_timestamp(time), level_color(level),
                       name, target, message);
  }
  return fmt::format("[{} {:<5} {}] {}\n", log_locations::format_utc_timestamp(time), name, target, message);
}

AppLogger::AppLogger(log_filter::LogFilter filter, bool colored, ConsoleSink console,
                     std::shared_ptr<log_writer::LogChannel> writer)
    : filter_(std::move(filter)), colored_(colored), console_(std::move(console)), writer_(std::move(writer)) {}

bool AppLogger::enabled(log::Level level, std::string_view target) const {
  return file_level(level) || filter_.enabled(level, target);
}

void AppLogger::log(log::Level level, std::string_view target, std::string_view message) {
  // One timestamp serves both outputs, so the console and file lines of a record agree.
  const auto now = std::chrono::system_clock::now();
  if (console_ && filter_.enabled(level, target)) {
    console_(format_console_line(now, level, target, message, colored_));
  }
  if (!file_level(level)) return;
  // try_send never waits: a full or closed channel loses the line and only bumps the dropped
  // counter.
  const SendStatus status = writer_->try_send(log_writer::Line{format_file_line(now, level, target, message)});
  if (status != SendStatus::Sent) dropped_.fetch_add(1, std::memory_order_relaxed);
}

log::Level AppLogger::facade_max_level() const {
  const log::Level most = filter_.max_level();
  // Example: with the filter "error" the filter's maximum is Error, but Warn is returned so
  // warnings still reach log() and the file.
  return static_cast<int>(most) > static_cast<int>(log::Level::Warn) ? most : log::Level::Warn;
}

void install_logger() {
  std::call_once(g_install_once, [] {
    const char* directives = std::getenv(kFilterVariable);
    auto filter = log_filter::LogFilter::parse(directives ? directives : log_filter::kDefaultDirectives);
    // Copied before the filter is moved into the logger, and reported only after set_logger so the
    // warnings go through the new logger.
    const std::vector<std::string> rejected = filter.rejected();

    auto channel = std::make_shared<log_writer::LogChannel>(log_writer::kChannelCapacity);
    auto* installed = new Installed;  // lives for the whole process, on purpose
    installed->writer = std::make_unique<log_writer::LogWriterThread>(channel);
    installed->logger = std::make_unique<AppLogger>(std::move(filter), console_colored(), write_to_stderr, channel);
    installed->channel = std::move(channel);

    log::set_max_level(installed->logger->facade_max_level());
    log::set_logger(installed->logger.get());
    g_installed.store(installed, std::memory_order_release);

    for (const std::string& directive : rejected) {
      log::warn(kCoreLogFileTarget, "[log] ignoring {} directive \"{}\": unknown level", kFilterVariable, directive);
    }
  });
}

bool open_log_file(const std::filesystem::path& path, std::string header) {
  Installed* installed = g_installed.load(std::memory_order_acquire);
  if (installed == nullptr) return false;
  return installed->channel->send(log_writer::OpenFile{path, std::move(header)}) == SendStatus::Sent;
}

void open_session_log() {
  const auto folder = log_locations::app_log_folder();
  if (!folder) return;
  std::error_code ec;
  std::filesystem::create_directories(*folder, ec);  // errors show up when the file is written

  // The link is attempted only when a data folder exists; the Made and Unchanged outcomes are not
  // logged.
  if (const auto data = app_paths::data_dir()) {
    using log_locations::LinkOutcome;
    const auto link = log_locations::link_app_logs(*data, *folder);
    constexpr std::string_view target = "quiravo::log_locations";
    if (link.outcome == LinkOutcome::NotALink)
      log::info(target, "[logs] '{}' exists and is not a link: left alone", log_locations::kAppLogsLinkName);
    else if (link.outcome == LinkOutcome::Failed)
      log::info(target, "[logs] '{}' link not made: {}", log_locations::kAppLogsLinkName, link.error);
  }
  open_log_file(*folder / "app.log", log_locations::app_session_header());
}

bool shutdown_logger(std::chrono::milliseconds timeout) {
  Installed* installed = g_installed.load(std::memory_order_acquire);
  // Nothing installed means nothing to flush, which counts as success.
  if (installed == nullptr) return true;
  return installed->writer->stop(timeout);
}

std::uint64_t dropped_log_lines() {
  Installed* installed = g_installed.load(std::memory_order_acquire);
  return installed ? installed->logger->dropped_lines() : 0;
}

}  // namespace quiravo::paths_log::core_log_file
