// `quiravo-dev render` run as a program over a script of calls, in a folder
// that gives it its own home and state folders, and the WAV file it writes
// read back. Needs QUIRAVO_DEV_PROGRAM (the program's path) and libsndfile.
#pragma once

#include <sys/wait.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/own_home.h"
#include "support/scratch.h"

namespace quiravo::testing {

struct Wav {
  int format = 0;
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
};

inline Wav read_wav(const std::filesystem::path& path) {
  Wav wav;
  SF_INFO info{};
  SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
  EXPECT_NE(f, nullptr) << path;
  if (f == nullptr) return wav;
  wav.format = info.format;
  wav.channels = info.channels;
  wav.rate = info.samplerate;
  wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
  sf_readf_float(f, wav.samples.data(), info.frames);
  sf_close(f);
  return wav;
}

// The exit status of a run, and its answer lines.
struct Rendered {
  int status = -1;
  std::vector<nlohmann::json> answers;
};

// Runs the program in `dir` (its own home and state folders) over `script`,
// with `args` after `render`; its standard error goes to dir/log.txt.
inline Rendered render(const std::filesystem::path& dir, const std::string& script, const std::string& args) {
  write_file(dir / "script.jsonl", script);
  const std::string command = in_own_home(dir) + "'" QUIRAVO_DEV_PROGRAM "' render " + args +
                              " < script.jsonl > answers.txt 2> log.txt";
  std::filesystem::create_directories(dir / "home");
  Rendered run;
  const int raw = std::system(command.c_str());
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  std::istringstream lines(read_file(dir / "answers.txt"));
  for (std::string line; std::getline(lines, line);) run.answers.push_back(nlohmann::json::parse(line));
  return run;
}

// The mean of both channels from frame `from` to `to`.
inline std::vector<float> mono(const Wav& wav, std::size_t from, std::size_t to) {
  std::vector<float> out;
  for (std::size_t i = from; i < to && 2 * i + 1 < wav.samples.size(); ++i)
    out.push_back(0.5f * (wav.samples[2 * i] + wav.samples[2 * i + 1]));
  return out;
}

}  // namespace quiravo::testing
