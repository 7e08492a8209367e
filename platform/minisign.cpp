/*
 * Reads a minisign signature file and checks it with libsodium. parse_signature decodes the Base64
 * file, splits its four lines and fills a Signature. verify_trusted_comment checks the global
 * signature over the signature and the trusted comment. verify_file runs that check first, then
 * streams the package, either hashing it with BLAKE2b-512 (prehashed kind) or buffering it whole
 * (legacy kind), before checking the package signature. trusted_field reads single fields out of
 * the comment.
 */
#include "platform/minisign.h"

#include <sodium.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace quiravo::platform::minisign {

namespace {

Error refused(std::string_view why) { return Error("signature verification failed: " + std::string(why)); }

bool sodium_ready() {
  // sodium_init runs once per process through the function-local static; a failure is remembered,
  // and every later verification is refused.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The lines of a signature file: untrusted comment, signature, trusted
// comment, global signature; a final line break is optional.
std::optional<std::array<std::string_view, 4>> signature_lines(std::string_view text) {
  std::array<std::string_view, 4> lines;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines[i] = line;
    if (end == std::string_view::npos) {
      // Only the fourth line may lack its line break; text with fewer than four lines is rejected.
      if (i + 1 != lines.size()) return std::nullopt;
      text = {};
    } else {
      text.remove_prefix(end + 1);
    }
  }
  // Anything after the fourth line other than line breaks rejects the file, so trailing blank
  // lines pass but a fifth line of text does not.
  for (char c : text) {
    if (c != '\n' && c != '\r') return std::nullopt;
  }
  return lines;
}

bool verify_detached(const std::array<std::uint8_t, kSignatureBytes>& signature, const unsigned char* message,
                     std::size_t length, const PublicKey& key) {
  return crypto_sign_verify_detached(signature.data(), message, length, key.key.data()) == 0;
}

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

}  // namespace

Result<Signature> parse_signature(std::string_view base64_file) {
  std::string file;
  if (!decode_base64(base64_file, file)) return Error("the update's signature is not Base64 text");
  const auto lines = signature_lines(file);
  constexpr std::string_view kUntrusted = "untrusted comment: ";
  constexpr std::string_view kTrusted = "trusted comment: ";
  if (!lines || !(*lines)[0].starts_with(kUntrusted) || !(*lines)[2].starts_with(kTrusted))
    return Error("the update's signature is not a minisign signature file");
  std::string raw;
  // Two algorithm bytes, the 8-byte key id and the 64-byte signature: 74 decoded bytes exactly.
  if (!decode_base64((*lines)[1], raw) || raw.size() != 2 + kKeyIdBytes + kSignatureBytes)
    return Error("the update's signature line is malformed");
  Signature signature;
  if (raw.starts_with("ED")) signature.prehashed = true;
  else if (raw.starts_with("Ed")) signature.prehashed = false;
  else return Error("the update's signature uses an unknown algorithm");
  for (std::size_t i = 0; i < kKeyIdBytes; ++i) signature.key_id[i] = static_cast<std::uint8_t>(raw[2 + i]);
  for (std::size_t i = 0; i < kSignatureBytes; ++i)
    signature.signature[i] = static_cast<std::uint8_t>(raw[2 + kKeyIdBytes + i]);
  signature.trusted_comment = std::string((*lines)[2].substr(kTrusted.size()));
  std::string global;
  if (!decode_base64((*lines)[3], global) || global.size() != kSignatureBytes)
    return Error("the update's global signature is malformed");
  for (std::size_t i = 0; i < kSignatureBytes; ++i) signature.global_signature[i] = static_cast<std::uint8_t>(global[i]);
  return signature;
}

Result<void> verify_trusted_comment(const PublicKey& key, const Signature& signature) {
  if (!sodium_ready()) return refused("the cryptography library could not start");
  if (signature.key_id != key.key_id) return refused("the package was signed with another key");
  // The signed text is the 64 signature bytes followed by the trusted comment, so altering either
  // one fails the global check.
  std::vector<unsigned char> signed_text(signature.signature.begin(), signature.signature.end());
  signed_text.insert(signed_text.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!verify_detached(signature.global_signature, signed_text.data(), signed_text.size(), key))
    return refused("the trusted comment does not match its signature");
  return ok();
}

Result<void> verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file,
                         std::uint64_t max_bytes) {
  // A wrong key id or a forged comment fails here, before the package file is even opened.
  if (auto comment = verify_trusted_comment(key, signature); !comment) return comment;
  std::unique_ptr<std::FILE, FileCloser> in(std::fopen(file.c_str(), "rb"));
  if (!in) return refused("the downloaded package cannot be read");
  std::vector<unsigned char> chunk(1 << 16);
  crypto_generichash_state digest;
  crypto_generichash_init(&digest, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<unsigned char> whole;  // the legacy kind signs the bytes themselves
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t got = std::fread(chunk.data(), 1, chunk.size(), in.get());
    if (got == 0) break;
    total += got;
    // Tested before the chunk is stored, so the legacy buffer never holds more than max_bytes.
    if (total > max_bytes) return refused("the package is larger than an update may be");
    if (signature.prehashed) crypto_generichash_update(&digest, chunk.data(), got);
    else whole.insert(whole.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // A read of 0 bytes ends the loop both at end of file and on a read error; ferror tells the two
  // apart.
  if (std::ferror(in.get())) return refused("the downloaded package cannot be read");
  bool good = false;
  if (signature.prehashed) {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
    crypto_generichash_final(&digest, hash.data(), hash.size());
    good = verify_detached(signature.signature, hash.data(), hash.size(), key);
  } else {
    good = verify_detached(signature.signature, whole.data(), whole.size(), key);
  }
  if (!good) return refused("the package does not match its signature");
  return ok();
}

std::optional<std::string_view> trusted_field(std::string_view comment, std::string_view name) {
  std::optional<std::string_view> found;
  std::size_t at = 0;
  while (at < comment.size()) {
    const std::size_t end = comment.find_first_of(" \t", at);
    const std::string_view field = comment.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    // A field matches only as name, colon and value: for the name version, "version:1.2.3" gives
    // "1.2.3" and "version:" gives an empty value. "versions:1", a bare "version", and the empty
    // fields left by doubled blanks never match.
    if (field.size() > name.size() && field.starts_with(name) && field[name.size()] == ':') {
      // A second match answers none rather than either value, so one name cannot carry two values.
      if (found) return std::nullopt;
      found = field.substr(name.size() + 1);
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return found;
}

}  // namespace quiravo::platform::minisign
