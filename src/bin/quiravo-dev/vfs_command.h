// `quiravo-dev vfs ls|cat|stat PATH`: lists and reads instrument folders
// through the virtual file system, so pack members show up as files.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace quiravo::dev {

// args: the words after "vfs". Returns the process exit status.
int run_vfs_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace quiravo::dev
