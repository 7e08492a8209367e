// Test fixtures for relprobe: temporary folders, generated tones written as audio
// files, and an Output that keeps the lines.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "folder_handle.h"
#include "output.h"

namespace relprobe::test {

namespace fs = std::filesystem;

inline constexpr std::uint32_t kRate = 48000;
inline constexpr std::size_t kWindow = 2400;  // 50 ms at 48 kHz
// A 480 Hz sine has a period of 100 frames at 48 kHz; its crests lie at frames
// 25 + 100 k after its start, so a tone cut one frame after a crest ends at a
// known frame.
inline constexpr double kToneHz = 480.0;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// `frames` mono frames: amplitude envelope(n) times a 480 Hz sine that starts at
// frame `tone_start` with phase 0; zero before `tone_start` and from `tone_end` on.
std::vector<float> tone(std::size_t frames, std::size_t tone_start, std::size_t tone_end,
                        const std::function<double(std::size_t)>& envelope);

// Interleaves channels of equal length.
std::vector<float> interleave(const std::vector<std::vector<float>>& channels);

// Writes a WAV file (32-bit float unless `format` names another subtype).
void write_wav(const fs::path& path, const std::vector<float>& interleaved, int channels,
               std::uint32_t rate = kRate, int subtype = 0);
void write_mono_wav(const fs::path& path, const std::vector<float>& frames, std::uint32_t rate = kRate);

// Writes an MP3 file through libsndfile's encoder.
void write_mp3(const fs::path& path, const std::vector<float>& frames, std::uint32_t rate);

void write_text(const fs::path& path, const std::string& text);

// Every entry below `folder`, links shown as their targets, files with their
// bytes and folders as "(folder)": what a run must leave as it was.
std::map<fs::path, std::string> entries_below(const fs::path& folder);

// The folder at `path`, open; throws when it cannot be opened.
FolderHandle open_folder(const fs::path& path);
std::string read_text(const fs::path& path);

// Report lines, kept in order per stream.
class CapturedOutput final : public Output {
 public:
  void out(std::string_view line) override;
  void err(std::string_view line) override;
  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
  std::string out_text() const;
  std::string err_text() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> out_;
  std::vector<std::string> err_;
};

}  // namespace relprobe::test
