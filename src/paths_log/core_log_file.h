// The application's logger: console output through a level filter, and every warning
// and error, with a UTC timestamp, handed to the "app-log-writer" thread for
// "app.log".
//
// Lifecycle: `install_logger` first thing in main (main thread); the setup hook calls
// `open_log_file` once the log folder is known; `shutdown_logger` on an orderly exit
// writes what is still queued, waiting a bounded time. The logger object itself is
// never destroyed, so a late log call from any thread stays safe (its line is dropped).
//
// Logging never blocks the caller: the file line is formatted on the calling thread
// and offered to the bounded channel with a non-blocking send; a full channel drops it.
#pragma once

#include "common/log.h"
#include "paths_log/log_filter.h"
#include "paths_log/log_writer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace quiravo::paths_log::core_log_file {

// Environment: the level filter (see log_filter.h) and the console colours
// ("always", "never", anything else: colours when standard error is a terminal).
inline constexpr const char* kFilterVariable = "QUIRAVO_LOG";
inline constexpr const char* kStyleVariable = "QUIRAVO_LOG_STYLE";

// Receives one finished console line, line end included.
using ConsoleSink = std::function<void(std::string_view line)>;

// "<timestamp> WARN <target>: <message>"
std::string format_file_line(std::chrono::system_clock::time_point time, log::Level level,
                             std::string_view target, std::string_view message);
// "[<timestamp> WARN  <target>] <message>\n", the level coloured when asked.
std::string format_console_line(std::chrono::system_clock::time_point time, log::Level level,
                                std::string_view target, std::string_view message, bool colored);

// Any thread may log through it at once.
class AppLogger final : public log::Logger {
 public:
  AppLogger(log_filter::LogFilter filter, bool colored, ConsoleSink console,
            std::shared_ptr<log_writer::LogChannel> writer);

  // Warnings and errors always; other levels as the filter says.
  bool enabled(log::Level level, std::string_view target) const override;
  void log(log::Level level, std::string_view target, std::string_view message) override;

  // The facade's maximum: the filter's most verbose level, never below warn.
  log::Level facade_max_level() const;
  // File lines dropped because the writer's inbox was full or closed.
  std::uint64_t dropped_lines() const { return dropped_.load(std::memory_order_relaxed); }

 private:
  log_filter::LogFilter filter_;
  bool colored_;
  ConsoleSink console_;
  std::shared_ptr<log_writer::LogChannel> writer_;
  std::atomic<std::uint64_t> dropped_{0};
};

// Builds the logger from the environment, starts "app-log-writer" and installs the
// logger process-wide. Main thread, first thing; later calls do nothing.
void install_logger();

// Tells the writer which file to use and the session's header line (blocking send).
// The first call fixes the file; later ones are ignored by the writer. False when no
// logger is installed or the writer has ended.
bool open_log_file(const std::filesystem::path& path, std::string header);

// The setup hook's log step: creates the log folder, links it from the data folder
// ("app logs") and opens "app.log" with this session's header. Nothing when there is
// no log folder. Main thread, once.
void open_session_log();

// Orderly exit: the writer writes every line queued before this call and ends,
// waiting at most `timeout`. Lines held while no file was ever opened stay unwritten;
// lines logged afterwards are dropped. True when the writer ended in time (or none ran).
bool shutdown_logger(std::chrono::milliseconds timeout);

// File lines dropped so far by the installed logger (0 without one).
std::uint64_t dropped_log_lines();

}  // namespace quiravo::paths_log::core_log_file
