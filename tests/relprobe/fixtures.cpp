/*
 * Test helpers for the probe: a private temporary folder removed with its contents on destruction,
 * and writers for WAV, MP3 and text files through libsndfile and file streams. There is also a
 * snapshot of every entry below a folder, a sine-tone generator, and a mutex-guarded sink that
 * captures output and error lines. The writers and open_folder throw std::runtime_error on
 * failure, so a broken fixture stops the test rather than letting it check the wrong thing.
 */
#include "fixtures.h"

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace relprobe::test {

// mkdtemp replaces the six X characters in place and creates the folder, so the edited pattern
// string becomes the folder's path.
TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "relprobe-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// Owner permissions are added back on the root first, so that a test which locked it down does not
// block removal. Errors go into ec because a destructor must not throw.
TempDir::~TempDir() {
  std::error_code ec;
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

// Maps each entry found recursively to a description: a link to "-> " plus its target, a regular
// file to its bytes, and anything else to "(folder)". Links to folders are not descended into, as
// the iterator does not follow them by default.
std::map<fs::path, std::string> entries_below(const fs::path& folder) {
  std::map<fs::path, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_symlink()) {
      entries[entry.path()] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[entry.path()] = read_text(entry.path());
    } else {
      entries[entry.path()] = "(folder)";
    }
  }
  return entries;
}

// Throws with the failure reason instead of returning it, so tests can use the handle directly.
FolderHandle open_folder(const fs::path& path) {
  auto opened = FolderHandle::open(path);
  if (!opened) throw std::runtime_error("cannot open " + path.string() + ": " + opened.error());
  return std::move(*opened);
}

// Samples before tone_start, and from tone_end on, stay zero, and tone_end past the buffer is
// clamped to frames. The phase restarts at zero at tone_start, while envelope receives the
// absolute frame index.
std::vector<float> tone(std::size_t frames, std::size_t tone_start, std::size_t tone_end,
                        const std::function<double(std::size_t)>& envelope) {
  std::vector<float> out(frames, 0.0f);
  for (std::size_t n = tone_start; n < std::min(tone_end, frames); ++n) {
    const double phase = 2.0 * std::numbers::pi * kToneHz * static_cast<double>(n - tone_start) / kRate;
    out[n] = static_cast<float>(envelope(n) * std::sin(phase));
  }
  return out;
}

// The first channel sets the frame count, so channels must be non-empty and no shorter than the
// first. Output is frame-major: {a0,a1} and {b0,b1} give a0,b0,a1,b1.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels) {
  std::vector<float> out;
  const std::size_t frames = channels.front().size();
  for (std::size_t f = 0; f < frames; ++f) {
    for (const auto& ch : channels) out.push_back(ch[f]);
  }
  return out;
}

// A subtype of 0 selects 32-bit float. The frame count is the sample count divided by channels.
void write_wav(const fs::path& path, const std::vector<float>& interleaved, int channels, std::uint32_t rate,
               int subtype) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = channels;
  info.format = SF_FORMAT_WAV | (subtype != 0 ? subtype : SF_FORMAT_FLOAT);
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  // Integer files keep full scale at 1.0 without clipping surprises.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
  sf_close(file);
}

void write_mono_wav(const fs::path& path, const std::vector<float>& frames, std::uint32_t rate) {
  write_wav(path, frames, 1, rate);
}

// Writes mono MPEG Layer III at the given rate; a failed open throws with libsndfile's last error
// text.
void write_mp3(const fs::path& path, const std::vector<float>& frames, std::uint32_t rate) {
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = 1;
  info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  if (file == nullptr) throw std::runtime_error("cannot write " + path.string() + ": " + sf_strerror(nullptr));
  sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
  sf_close(file);
}

// Binary mode keeps the bytes unchanged; the stream state is checked after writing, so a failed
// open and a failed write both throw.
void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// Returns the file's bytes; a file that cannot be opened yields an empty string rather than an
// error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Each line is stored as given while holding the mutex, so writers on other threads cannot corrupt
// the vector.
void CapturedOutput::out(std::string_view line) {
  std::lock_guard lock(mutex_);
  out_.emplace_back(line);
}

void CapturedOutput::err(std::string_view line) {
  std::lock_guard lock(mutex_);
  err_.emplace_back(line);
}

// Returns a copy taken under the lock, so callers can read while other threads keep writing.
std::vector<std::string> CapturedOutput::out_lines() const {
  std::lock_guard lock(mutex_);
  return out_;
}

std::vector<std::string> CapturedOutput::err_lines() const {
  std::lock_guard lock(mutex_);
  return err_;
}

// Lines are joined with nothing between them, so any newlines must already be part of the lines.
std::string CapturedOutput::out_text() const {
  std::string text;
  for (const auto& line : out_lines()) text += line;
  return text;
}

std::string CapturedOutput::err_text() const {
  std::string text;
  for (const auto& line : err_lines()) text += line;
  return text;
}

}  // namespace relprobe::test
