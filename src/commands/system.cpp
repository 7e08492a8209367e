// System and page-health commands.
#include "command_table.h"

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

}  // namespace quiravo::commands
