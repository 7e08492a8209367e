// minisign keys and signatures, as the updater meets them: the public key and
// each package's signature arrive as the Base64 text of a minisign file (the
// key from the build settings, the signature from the release document).
//
// A signature file holds two Ed25519 signatures: one over the package (over
// its BLAKE2b-512 digest for the "ED" kind, over the raw bytes for the legacy
// "Ed" kind) and a global one over that signature and the trusted comment, so
// the trusted comment is as authentic as the package.
//
// The key check is constexpr so that a malformed key in the build settings
// fails the build. Any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace quiravo::platform::minisign {

// Standard Base64 with padding, as minisign writes it; false on anything else
// (no white space, no missing padding, no bits left over). Out: push_back(char).
template <class Out>
constexpr bool decode_base64(std::string_view text, Out& out) {
  if (text.size() % 4 != 0) return false;
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const int pad = (text[i + 3] == '=' ? 1 : 0) + (text[i + 2] == '=' ? 1 : 0);
    if (pad > 0 && !last) return false;
    if (pad == 1 && text[i + 2] == '=') return false;
    int digits[4] = {};
    for (int k = 0; k < 4 - pad; ++k) {
      digits[k] = value(text[i + k]);
      if (digits[k] < 0) return false;
    }
    const std::uint32_t bits = (static_cast<std::uint32_t>(digits[0]) << 18) |
                               (static_cast<std::uint32_t>(digits[1]) << 12) |
                               (static_cast<std::uint32_t>(digits[2]) << 6) | static_cast<std::uint32_t>(digits[3]);
    // Unused low bits of a padded group must be zero, so one key has one text.
    if ((pad == 1 && (bits & 0xFF) != 0) || (pad == 2 && (bits & 0xFFFF) != 0)) return false;
    out.push_back(static_cast<char>((bits >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((bits >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(bits & 0xFF));
  }
  return true;
}

// A fixed-size byte buffer for decoding in constant expressions.
template <std::size_t N>
struct Bytes {
  std::array<char, N> data{};
  std::size_t size = 0;
  bool overflow = false;
  constexpr void push_back(char c) {
    if (size == N) overflow = true;
    else data[size++] = c;
  }
  constexpr std::string_view view() const { return std::string_view(data.data(), size); }
};

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kPublicKeyBytes = 32;
inline constexpr std::size_t kSignatureBytes = 64;

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kPublicKeyBytes> key{};
};

// The line after the "untrusted comment:" line of a minisign file's text,
// which may end with a line break; none when the text has another shape.
constexpr std::optional<std::string_view> payload_line(std::string_view file_text) {
  constexpr std::string_view kComment = "untrusted comment: ";
  if (file_text.substr(0, kComment.size()) != kComment) return std::nullopt;
  const std::size_t first_end = file_text.find('\n');
  if (first_end == std::string_view::npos) return std::nullopt;
  std::string_view rest = file_text.substr(first_end + 1);
  std::size_t end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  if (end != std::string_view::npos) {
    for (char c : rest.substr(end + 1)) {
      if (c != '\n' && c != '\r') return std::nullopt;
    }
  }
  return line;
}

// The public key in the Base64 text of a minisign public-key file; none when
// the text is anything else.
constexpr std::optional<PublicKey> parse_public_key(std::string_view base64_file) {
  Bytes<512> file;
  if (!decode_base64(base64_file, file) || file.overflow) return std::nullopt;
  const std::optional<std::string_view> line = payload_line(file.view());
  if (!line) return std::nullopt;
  Bytes<64> raw;
  if (!decode_base64(*line, raw) || raw.overflow) return std::nullopt;
  if (raw.size != 2 + kKeyIdBytes + kPublicKeyBytes || raw.data[0] != 'E' || raw.data[1] != 'd') return std::nullopt;
  PublicKey key;
  for (std::size_t i = 0; i < kKeyIdBytes; ++i) key.key_id[i] = static_cast<std::uint8_t>(raw.data[2 + i]);
  for (std::size_t i = 0; i < kPublicKeyBytes; ++i)
    key.key[i] = static_cast<std::uint8_t>(raw.data[2 + kKeyIdBytes + i]);
  return key;
}

constexpr bool is_public_key(std::string_view base64_file) { return parse_public_key(base64_file).has_value(); }

struct Signature {
  bool prehashed = true;  // "ED": signed over the BLAKE2b-512 digest
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, kSignatureBytes> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, kSignatureBytes> global_signature{};
};

// The signature in the Base64 text of a minisign signature file. Errors say
// "signature".
Result<Signature> parse_signature(std::string_view base64_file);

// Checks the global signature (signature and trusted comment) against the key.
// Errors say "signature verification failed".
Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature);

// Checks the file's signature against the key, reading the file once (the
// legacy kind reads it whole into memory, up to max_bytes). Errors say
// "signature verification failed".
Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file,
                         std::uint64_t max_bytes);

// The value of `name` in a trusted comment of "name:value" fields separated by
// blanks or tabs ("timestamp:1700000000\tversion:1.2.3\ttarget:linux-x86_64");
// none when the comment has no such field or has it twice.
std::optional<std::string_view> trusted_field(std::string_view comment, std::string_view name);

}  // namespace quiravo::platform::minisign
