/*
 * Writes and reads the resource step's sound and text files and holds its shared signal helpers.
 * write_sound interleaves per-channel vectors and hands them to libsndfile, with write_mono
 * wrapping one buffer as a single channel. pack_bytes lays members out behind a self-sized JSON
 * index, and read_bytes lets a written sound be re-read as raw bytes for such a pack. Noise,
 * OnePole, peak_of, end_of_sound, fade_out and note_hz are stateless or per-object tools the
 * recipes combine.
 */
#include "sound_files.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <numbers>

#include <fmt/format.h>

namespace quiravo::make_resources {

namespace fs = std::filesystem;

Result<void> write_sound(const fs::path& path, const std::vector<std::vector<float>>& channels, FileKind kind,
                         std::uint32_t rate) {
  if (channels.empty()) return Error("no channels for " + path.string());
  std::error_code ec;
  // A directory that cannot be made is not reported here; it shows up as sf_open failing just
  // below.
  fs::create_directories(path.parent_path(), ec);
  SF_INFO info{};
  info.samplerate = static_cast<int>(rate);
  info.channels = static_cast<int>(channels.size());
  switch (kind) {
    case FileKind::Flac16: info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16; break;
    case FileKind::Wav16: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16; break;
    case FileKind::Wav24: info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24; break;
  }
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  // With a null handle, sf_strerror reports the error of the failed open.
  if (file == nullptr) return Error(fmt::format("open {} for writing: {}", path.string(), sf_strerror(nullptr)));
  // Clipping instead of wrapping if a recipe ever overshoots.
  sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // The frame count is taken from the first channel alone, so every channel must hold at least
  // that many samples.
  const std::size_t frames = channels[0].size();
  std::vector<float> interleaved(frames * channels.size());
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < channels.size(); ++c) interleaved[i * channels.size() + c] = channels[c][i];
  const sf_count_t written = sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
  const int closed = sf_close(file);
  // A short write or a failing close both count as failure, since libsndfile may only flush on
  // close.
  if (written != static_cast<sf_count_t>(frames) || closed != 0) return Error("write " + path.string());
  return ok();
}

Result<ReadSound> read_first_channel(const fs::path& path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) return Error(fmt::format("open {}: {}", path.string(), sf_strerror(nullptr)));
  // Clamping to one channel keeps the buffer size and the stride below from being zero for a
  // header that reports no channels.
  const auto channels = static_cast<std::size_t>(std::max(1, info.channels));
  std::vector<float> interleaved(static_cast<std::size_t>(std::max<sf_count_t>(0, info.frames)) * channels);
  const sf_count_t read = sf_readf_float(file, interleaved.data(), info.frames);
  sf_close(file);
  // A partial read is rejected rather than returning a truncated sound.
  if (read != info.frames) return Error("read " + path.string());
  ReadSound sound;
  sound.rate = static_cast<std::uint32_t>(info.samplerate);
  sound.samples.resize(static_cast<std::size_t>(read));
  // Every channels-th value of the interleaved buffer is the first channel's sample for that
  // frame.
  for (std::size_t i = 0; i < sound.samples.size(); ++i) sound.samples[i] = interleaved[i * channels];
  return sound;
}

Result<void> write_mono(const fs::path& path, std::span<const float> samples, FileKind kind, std::uint32_t rate) {
  return write_sound(path, {std::vector<float>(samples.begin(), samples.end())}, kind, rate);
}

std::string pack_bytes(const std::vector<std::pair<std::string, std::string>>& members) {
  // The index's length depends on the offsets it holds: settle it by iterating.
  std::size_t index_length = 0;
  for (;;) {
    std::string index = R"({"files":[)";
    // The header is 16 bytes: the 8-byte magic and the 8-byte little-endian index length written
    // below.
    std::uint64_t offset = 16 + index_length;
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (i) index += ",";
      index += fmt::format(R"({{"l":{},"o":{},"p":"{}"}})", members[i].second.size(), offset, members[i].first);
      offset += members[i].second.size();
    }
    index += R"(],"v":1})";
    // The loop ends once a pass reproduces the length it assumed. For example, if the guess of 0
    // yields an index of 95 bytes, offsets are rebuilt from 111. If a 2-digit offset becomes 3
    // digits the length grows and another pass runs.
    if (index.size() == index_length) {
      std::string out = "QUIRAVO1";
      for (int b = 0; b < 8; ++b) out.push_back(static_cast<char>((index.size() >> (8 * b)) & 0xFF));
      out += index;
      for (const auto& member : members) out += member.second;
      return out;
    }
    index_length = index.size();
  }
}

Result<void> write_text(const fs::path& path, std::string_view text) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.close();
  // The stream state is checked after close so that a failed final flush is caught too.
  if (!out) return Error("write " + path.string());
  return ok();
}

Result<std::string> read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("read " + path.string());
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

float Noise::next() {
  state_ ^= state_ >> 12;
  state_ ^= state_ << 25;
  state_ ^= state_ >> 27;
  const std::uint64_t bits = state_ * 2685821657736338717ull;
  // The scrambled state's top bits are scaled and shifted onto the range [-1, 1).
  return static_cast<float>(static_cast<double>(bits >> 11) / 4503599627370496.0 - 1.0);
}

OnePole::OnePole(double cutoff, double rate)
    : a_(static_cast<float>(1.0 - std::exp(-2.0 * std::numbers::pi * cutoff / rate))) {}

float peak_of(std::span<const float> x) {
  float peak = 0.0f;
  for (float v : x) peak = std::max(peak, std::fabs(v));
  return peak;
}

std::size_t end_of_sound(std::span<const float> x, float threshold, std::size_t minimum) {
  std::size_t end = x.size();
  while (end > minimum && std::fabs(x[end - 1]) < threshold) --end;
  return std::min(x.size(), std::max(end, minimum));
}

void fade_out(std::vector<float>& x, std::size_t frames) {
  frames = std::min(frames, x.size());
  for (std::size_t i = 0; i < frames; ++i) {
    // This is a raised-cosine gain. Using i + 1 makes the final sample exactly zero; with frames =
    // 4 the gains are about 0.85, 0.5, 0.15 and 0.
    const double g = 0.5 + 0.5 * std::cos(std::numbers::pi * static_cast<double>(i + 1) / static_cast<double>(frames));
    x[x.size() - frames + i] *= static_cast<float>(g);
  }
}

// MIDI note 69 maps to 440 Hz, with 12 notes per octave, so note 60 gives about 261.63 Hz.
double note_hz(int midi_note) { return 440.0 * std::pow(2.0, (midi_note - 69) / 12.0); }

}  // namespace quiravo::make_resources
