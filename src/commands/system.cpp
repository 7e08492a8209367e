// System and page-health commands.
#include "command_table.h"

#include "log_locations.h"

namespace quiravo::commands {

// Task: the append is blocking file I/O and runs on the task runner's thread.
Result<void> handle_frontend_error_log(ipc::CommandContext&, std::vector<std::string> lines,
                                       std::optional<ipc::FrontendLogSession> session) {
  std::optional<log_locations::FrontendLogSession> header;
  if (session) header = log_locations::FrontendLogSession{std::move(session->ts), std::move(session->user_agent)};
  log_locations::write_frontend_error_log(lines, header);
  return {};
}

}  // namespace quiravo::commands
