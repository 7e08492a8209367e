// Test fixtures for decoding: WAV and AIFF files written byte by byte (so odd
// formats can be made exactly), files written through libsndfile (FLAC, Ogg,
// ADPCM, A-law, µ-law, MP3), and helpers to put bytes on disk.
#pragma once

#include <sndfile.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

namespace quiravo::test {

using Bytes = std::vector<std::uint8_t>;

inline void put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_tag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

// A canonical WAV file: "fmt " (format tag 1 = PCM, 3 = IEEE float) and "data".
inline Bytes wav_bytes(std::uint16_t format_tag, std::uint16_t channels, std::uint32_t rate,
                       std::uint16_t bits, const Bytes& data) {
  Bytes b;
  put_tag(b, "RIFF");
  put_le(b, 36 + data.size() + (data.size() & 1), 4);
  put_tag(b, "WAVE");
  put_tag(b, "fmt ");
  put_le(b, 16, 4);
  put_le(b, format_tag, 2);
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, std::uint64_t{rate} * channels * bits / 8, 4);
  put_le(b, channels * bits / 8, 2);
  put_le(b, bits, 2);
  put_tag(b, "data");
  put_le(b, data.size(), 4);
  b.insert(b.end(), data.begin(), data.end());
  if (data.size() & 1) b.push_back(0);
  return b;
}

// Interleaved signed integers of `bits` bits, little-endian.
inline Bytes pcm_le(const std::vector<std::int64_t>& samples, int bits) {
  Bytes b;
  for (const auto s : samples) put_le(b, static_cast<std::uint64_t>(s), bits / 8);
  return b;
}

inline Bytes floats_le(const std::vector<float>& samples) {
  Bytes b;
  for (const float f : samples) {
    std::uint32_t u;
    std::memcpy(&u, &f, 4);
    put_le(b, u, 4);
  }
  return b;
}

inline Bytes doubles_le(const std::vector<double>& samples) {
  Bytes b;
  for (const double d : samples) {
    std::uint64_t u;
    std::memcpy(&u, &d, 8);
    put_le(b, u, 8);
  }
  return b;
}

inline Bytes wav_pcm16(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& s) {
  return wav_bytes(1, channels, rate, 16, pcm_le(std::vector<std::int64_t>(s.begin(), s.end()), 16));
}
inline Bytes wav_float(std::uint16_t channels, std::uint32_t rate, const std::vector<float>& s) {
  return wav_bytes(3, channels, rate, 32, floats_le(s));
}

// The 80-bit extended float of an AIFF "COMM" chunk for an integer rate.
inline void put_extended(Bytes& b, std::uint32_t rate) {
  int exponent = 16383 + 63;
  std::uint64_t mantissa = rate;
  while (mantissa && !(mantissa & (std::uint64_t{1} << 63))) {
    mantissa <<= 1;
    --exponent;
  }
  put_be(b, rate ? static_cast<std::uint64_t>(exponent) : 0, 2);
  put_be(b, mantissa, 8);
}

// A plain AIFF file of big-endian signed PCM.
inline Bytes aiff_pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                      const std::vector<std::int64_t>& samples) {
  Bytes data;
  for (const auto s : samples) put_be(data, static_cast<std::uint64_t>(s), bits / 8);
  const std::uint32_t frames = static_cast<std::uint32_t>(samples.size() / channels);
  Bytes b;
  put_tag(b, "FORM");
  put_be(b, 4 + 26 + 16 + data.size(), 4);
  put_tag(b, "AIFF");
  put_tag(b, "COMM");
  put_be(b, 18, 4);
  put_be(b, channels, 2);
  put_be(b, frames, 4);
  put_be(b, bits, 2);
  put_extended(b, rate);
  put_tag(b, "SSND");
  put_be(b, 8 + data.size(), 4);
  put_be(b, 0, 4);
  put_be(b, 0, 4);
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

inline void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

inline Bytes read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes interleaved float frames through libsndfile in `format` (e.g.
// SF_FORMAT_FLAC | SF_FORMAT_PCM_16). Returns false when libsndfile refuses.
inline bool write_with_sndfile(const std::filesystem::path& path, int format, int channels, int rate,
                               const std::vector<float>& interleaved) {
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = channels;
  info.format = format;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  if (f == nullptr) return false;
  const sf_count_t frames = static_cast<sf_count_t>(interleaved.size() / static_cast<std::size_t>(channels));
  const sf_count_t written = sf_writef_float(f, interleaved.data(), frames);
  sf_close(f);
  return written == frames;
}

inline std::vector<float> sine(std::size_t frames, double freq, double rate, double amplitude = 0.5) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return out;
}

// A fresh empty folder under the system's temporary folder.
inline std::filesystem::path temp_folder(const std::string& name) {
  auto dir = std::filesystem::temp_directory_path() /
             ("quiravo-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace quiravo::test
