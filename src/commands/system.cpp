// System and page-health commands.
#include "command_table.h"

#include "commands/bug_report.h"
#include "common/thread_pool.h"
#include "paths_log/log_locations.h"

namespace quiravo::commands {

// Task: the append is blocking file I/O, handed to the runtime's blocking pool;
// a failure there is dropped, as a lost batch is not worth an error to the page.
Result<void> handle_frontend_error_log(ipc::CommandContext&, std::vector<std::string> lines,
                                       std::optional<ipc::FrontendLogSession> session) {
  std::optional<paths_log::log_locations::FrontendLogSession> header;
  if (session) header = paths_log::log_locations::FrontendLogSession{std::move(session->ts), std::move(session->user_agent)};
  auto written = runtime().blocking().spawn([&lines, &header] { paths_log::log_locations::write_frontend_error_log(lines, header); });
  (void)written.get();
  return {};
}

// Task: the logs are read and the report is sent on the blocking pool; the
// gathering (version, system text, folders, address) happens here first.
Result<void> handle_bug_report_send(ipc::CommandContext&, std::string reference, std::string message, bool send_logs,
                                    std::optional<std::string> reply_email) {
  bug_report::BugReport report{std::move(reference), std::move(message), std::move(reply_email), send_logs};
  bug_report::ReportContext context = bug_report::current_report_context();
  const bug_report::Transport transport = bug_report::current_transport();
  auto sent = runtime().blocking().spawn(
      [&report, &context, &transport]() -> Result<void> { return bug_report::send_bug_report(report, context, transport); });
  return sent.get();
}

}  // namespace quiravo::commands
