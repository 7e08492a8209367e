// Interleaved 32-bit float samples as a WAV file (format 3, IEEE float), the
// form the developer commands write so that files compare sample for sample.
#pragma once

#include <cstdint>
#include <cstring>
#include <span>
#include <string>

namespace quiravo::dev {

inline void put_le(std::string& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

inline std::string float_wav(std::span<const float> interleaved, std::uint16_t channels, std::uint32_t rate) {
  const std::uint64_t data_bytes = std::uint64_t{interleaved.size()} * 4;
  std::string b;
  b.reserve(44 + data_bytes);
  b += "RIFF";
  put_le(b, 36 + data_bytes, 4);
  b += "WAVEfmt ";
  put_le(b, 16, 4);
  put_le(b, 3, 2);  // IEEE float
  put_le(b, channels, 2);
  put_le(b, rate, 4);
  put_le(b, std::uint64_t{rate} * channels * 4, 4);
  put_le(b, channels * 4u, 2);
  put_le(b, 32, 2);
  b += "data";
  put_le(b, data_bytes, 4);
  for (const float v : interleaved) {
    std::uint32_t bits;
    std::memcpy(&bits, &v, 4);
    put_le(b, bits, 4);
  }
  return b;
}

}  // namespace quiravo::dev
