// `quiravo-dev library`: runs the library pipeline over a library root as
// start-up does (sidecar generation and restoration from packs, the repair
// and order-file passes, the registry build) and prints the registry it built.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quiravo::dev {

// args: ROOT [--second-location] [--quiet]. Prints the records as a JSON array
// (ordered by tone) on `out`; the log lines of the passes and the time of each
// step go to `err` (--quiet keeps only warnings and errors). Returns 0, or 2
// for bad arguments or a root that is not a folder.
int run_library_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kLibraryUsage;

}  // namespace quiravo::dev
