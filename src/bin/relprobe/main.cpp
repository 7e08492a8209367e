// relprobe: finds release points and trims of the samples in instrument folders
// and writes them into each folder's samples.json, with the folder's peak gain in
// its instrument.json. See README.md beside this file.
#include <exception>
#include <string>
#include <vector>

#include "command_line.h"
#include "output.h"

int main(int argc, char** argv) {
  relprobe::StandardStreams output;
  try {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return relprobe::run_program(args, output);
  } catch (const std::exception& e) {
    output.err(std::string("ERROR: ") + e.what() + "\n");
  } catch (...) {
    output.err("ERROR: unexpected failure\n");
  }
  return relprobe::kExitWorkerFailed;
}
