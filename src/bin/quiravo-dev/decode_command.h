// `quiravo-dev decode`: prints what decode_and_attach made of one sample file and
// can write the decoded frames to a 32-bit float WAV file, so that any decoder
// path can be compared sample by sample with another tool's output.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace quiravo::dev {

// args: FILE [--note N] [--rate HZ] [--i16] [--out OUT.wav]. Returns the exit
// status: 0 decoded, 1 the decode or the write failed, 2 bad arguments.
int run_decode_command(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

extern const char* const kDecodeUsage;

}  // namespace quiravo::dev
