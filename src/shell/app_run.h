// run_application: brings the core up, hands it to the desktop shell and runs
// the shell's event loop until the application quits. Main thread only.
#pragma once

namespace quiravo::shell {

// Answers the process's exit code. The logger is already running.
int run_application(int argc, char** argv);

}  // namespace quiravo::shell
