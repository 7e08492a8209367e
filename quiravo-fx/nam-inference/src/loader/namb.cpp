/*
 * Reads the binary model form into the same NamModelData the JSON reader yields. Header checks
 * come first; then every 4-byte little-endian float from the weights offset to the end of the file
 * becomes a weight, and a few header fields fill the metadata and sample rate. The architecture
 * and configuration are not read from the file: namb_config supplies the same two-layer setup for
 * every file.
 */
#include "quiravo-fx/nam-inference/src/loader/namb.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>
#include <zlib.h>

#include "common/unicode.h"

namespace quiravo::fx::nam_inference {

namespace {

// Little-endian; the caller keeps at + 4 within b. Every header offset read here ends below 80,
// which the size check in read_namb guarantees.
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// Little-endian f32 at any alignment.
float f32_at(std::span<const std::uint8_t> b, std::size_t at) {
  const std::uint32_t bits = u32_at(b, at);
  float v;
  // memcpy reinterprets the bits without an aligned or type-punned load.
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::uint32_t crc_of(std::span<const std::uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes lengths as uInt: feed large spans in pieces.
  constexpr std::size_t kPiece = std::size_t{1} << 30;
  // Chaining crc32 over pieces gives the same value as one pass over the whole span; a piece of
  // 2^30 bytes fits in uInt.
  for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace

NamConfig namb_config() {
  NamConfig config;
  // The two layers match except that only the second has a head bias; dilations double from 1 to
  // 512, ten per layer.
  for (int k = 0; k < 2; ++k) {
    NamLayerConfig layer;
    layer.input_size = 1;
    layer.condition_size = 1;
    layer.head_size = 8;
    layer.channels = 16;
    layer.kernel_size = 3;
    layer.dilations = std::vector<std::uint64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 512};
    layer.activation = "Tanh";
    layer.gated = false;
    layer.head_bias = k == 1;
    config.layers.push_back(std::move(layer));
  }
  config.head_scale = 0.02f;
  return config;
}

Result<NamModelData> read_namb(std::span<const std::uint8_t> b) {
  if (b.size() < kNambHeaderSize) return Error("O arquivo fornecido é muito pequeno para conter o cabeçalho .namb");
  const bool magic = std::memcmp(b.data(), "NAMB", 4) == 0 || std::memcmp(b.data(), "BMAN", 4) == 0;
  if (!magic) return Error("Assinatura mágica inválida. O arquivo não parece ser um modelo .namb");
  // Bytes 4 and 5, little-endian; only version 1 is read.
  const unsigned version = unsigned{b[4]} | unsigned{b[5]} << 8;
  if (version != 1) return Error(fmt::format("Versão de arquivo não suportada: {}", version));
  const std::uint64_t offset = u32_at(b, 0x0C);
  // An offset equal to the size is allowed: it gives an empty checksum range and no weights.
  if (offset > b.size()) return Error("Offset de pesos aponta além dos limites do arquivo.");
  const std::uint32_t stored = u32_at(b, 0x18);
  // The checksum covers only the bytes from the offset to the end; the header is outside it.
  const std::uint32_t computed = crc_of(b.subspan(offset));
  if (stored != computed) {
    return Error(fmt::format(
        "Falha na verificação de integridade CRC32: esperado 0x{:08X}, calculado 0x{:08X}. Arquivo possivelmente "
        "corrompido.",
        stored, computed));
  }
  NamModelData data;
  data.architecture = "WaveNet";
  data.config = namb_config();
  // A tail of 1 to 3 bytes after the last whole float is inside the checksum but gives no weight.
  const std::size_t count = (b.size() - offset) / 4;
  data.weights.resize(count);
  for (std::size_t i = 0; i < count; ++i) data.weights[i] = f32_at(b, offset + 4 * i);
  // The name is up to 32 bytes from 0x20, cut at the first zero byte, or all 32 when there is
  // none; bad UTF-8 is decoded lossily rather than refused.
  const auto name_bytes = b.subspan(0x20, 32);
  const auto nul = std::find(name_bytes.begin(), name_bytes.end(), std::uint8_t{0});
  NamMetadata meta;
  meta.name = unicode::from_utf8_lossy(
      std::string_view(reinterpret_cast<const char*>(name_bytes.data()), static_cast<std::size_t>(nul - name_bytes.begin())));
  meta.input_level_dbu = f32_at(b, 0x44);
  meta.output_level_dbu = f32_at(b, 0x48);
  data.sample_rate = f32_at(b, 0x40);
  data.metadata = std::move(meta);
  return data;
}

}  // namespace quiravo::fx::nam_inference
