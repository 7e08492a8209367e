/*
 * Writes each line to stdout or stderr under one mutex shared by both streams, and flushes before
 * unlocking, so lines are never torn.
 */
#include "output.h"

#include <cstdio>

namespace relprobe {
namespace {

void write_line(std::FILE* stream, std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

}  // namespace

void StandardStreams::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_line(stdout, line);
}

void StandardStreams::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  write_line(stderr, line);
}

}  // namespace relprobe
