// Fixtures for the analysis pool's tests: float WAV files of known level,
// instrument folders, and fake relprobe/loopprobe programs (shell scripts the
// test writes) that record every call and fail where a folder asks them to.
#pragma once

#include <sys/stat.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack_writer.h"

namespace quiravo::testing {

// Mono 32-bit float WAV.
inline std::string float_wav(const std::vector<float>& samples, std::uint32_t rate = 48000) {
  std::string b;
  auto le = [&b](std::uint64_t v, int n) {
    for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint64_t bytes = samples.size() * 4;
  b += "RIFF";
  le(36 + bytes, 4);
  b += "WAVEfmt ";
  le(16, 4);
  le(3, 2);  // IEEE float
  le(1, 2);
  le(rate, 4);
  le(std::uint64_t{rate} * 4, 4);
  le(4, 2);
  le(32, 2);
  b += "data";
  le(bytes, 4);
  for (const float s : samples) {
    std::uint32_t bits = 0;
    static_assert(sizeof bits == sizeof s);
    std::memcpy(&bits, &s, 4);
    le(bits, 4);
  }
  return b;
}

// A square wave of the given RMS (every sample +-rms), one second long.
inline std::vector<float> square_of_rms(float rms, std::size_t frames = 48000) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i) out[i] = (i % 2 == 0) ? rms : -rms;
  return out;
}

// A decaying sine: what a plucked note looks like to the tools.
inline std::vector<float> plucked_note(double frequency, double seconds, std::uint32_t rate = 48000) {
  std::vector<float> out(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double t = static_cast<double>(i) / rate;
    const double envelope = std::min(1.0, t / 0.005) * std::exp(-t * 2.5);
    out[i] = static_cast<float>(0.5 * envelope * std::sin(2.0 * 3.141592653589793 * frequency * t));
  }
  return out;
}

inline void make_executable(const std::filesystem::path& path) {
  ::chmod(path.c_str(), 0755);
}

// A fake tool: appends one line per call to `calls` ("name [arg] [arg] ..."),
// reads standard input to its end (so a tool handed our input would hang the
// test), and exits 1 when the folder after --user-folder holds a file named
// "fail-<name>". `extra` runs before the exit (shell text of the test's own).
inline void write_fake_tool(const std::filesystem::path& path, const std::string& name,
                            const std::filesystem::path& calls, const std::string& extra = {}) {
  write_file(path,
             "#!/bin/sh\n"
             "line='" + name + "'\n"
             "for a in \"$@\"; do line=\"$line [$a]\"; done\n"
             "printf '%s\\n' \"$line\" >> '" + calls.string() + "'\n"
             "cat > /dev/null\n" +
                 extra +
                 "if [ -e \"$2/fail-" + name + "\" ]; then echo \"" + name + " refused $2\" >&2; exit 1; fi\n"
                 "exit 0\n");
  make_executable(path);
}

}  // namespace quiravo::testing
