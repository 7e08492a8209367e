/*
 * Serves the page's files from one blob of zlib streams, where each entry gives a path, its offset
 * and stored size in the blob, and its inflated size. A lookup normalises the request path and
 * walks a fixed fallback chain. It inflates the first match into a fresh buffer and types it by
 * its leading bytes, or else by its extension. LoadedPageAssets reads an index JSON and the .bin
 * beside it into vectors it owns, and its table only views them.
 */
#include "shell/page_assets.h"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

namespace quiravo::shell::page_assets {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic, std::size_t at = 0) {
  return bytes.size() >= at + magic.size() && std::memcmp(bytes.data() + at, magic.data(), magic.size()) == 0;
}

std::optional<std::vector<std::uint8_t>> inflate(std::span<const std::uint8_t> stored, std::size_t size) {
  std::vector<std::uint8_t> out(size);
  uLongf out_len = static_cast<uLongf>(size);
  // A zero-byte file still has a stream; a one-byte scratch keeps the pointer valid.
  std::uint8_t scratch = 0;
  const int rc = uncompress(size ? out.data() : &scratch, &out_len, stored.data(), static_cast<uLong>(stored.size()));
  // Z_OK alone would accept a stream that inflates to fewer bytes than the index promises, so the
  // length is compared as well.
  if (rc != Z_OK || out_len != size) return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // An escape needs two characters after the '%'. In "a%2" (size 3, i = 1), 1 + 2 reaches the
    // end, so decoding fails.
    if (i + 2 >= text.size()) return std::nullopt;
    const int hi = hex_value(text[i + 1]), lo = hex_value(text[i + 2]);
    // "%00" is refused along with non-hex digits, so a decoded path never holds an embedded NUL.
    if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return std::nullopt;
    // For example, "%2F" gives 2 * 16 + 15 = 47, a '/'. Bytes above 127 pass through the cast, so
    // multi-byte UTF-8 is rebuilt byte by byte.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

std::string normalise_request_path(std::string_view request_path) {
  std::string decoded = percent_decode(request_path).value_or(std::string(request_path));
  while (!decoded.empty() && decoded.back() == '/') decoded.pop_back();
  // Every trailing slash is dropped above, so "///" ends up empty here. A path without its leading
  // '/' gets one, so "a.css" becomes "/a.css".
  if (decoded.empty()) return "/index.html";
  if (decoded.front() != '/') decoded.insert(decoded.begin(), '/');
  return decoded;
}

std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes) {
  // Signatures are checked before extensions, so an image or font is typed by its content even
  // under a wrong or missing extension.
  if (starts_with(bytes, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(bytes, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(bytes, "GIF87a") || starts_with(bytes, "GIF89a")) return "image/gif";
  if (starts_with(bytes, "RIFF") && starts_with(bytes, "WEBP", 8)) return "image/webp";
  if (starts_with(bytes, std::string_view("\x00\x00\x01\x00", 4))) return "image/x-icon";
  if (starts_with(bytes, "wOFF")) return "font/woff";
  if (starts_with(bytes, "wOF2")) return "font/woff2";
  if (starts_with(bytes, "OTTO")) return "font/otf";
  if (starts_with(bytes, std::string_view("\x00\x01\x00\x00", 4)) || starts_with(bytes, "true")) return "font/ttf";
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"}, {".htm", "text/html"}, {".css", "text/css"},
      {".js", "text/javascript"}, {".mjs", "text/javascript"}, {".json", "application/json"},
      {".svg", "image/svg+xml"}, {".txt", "text/plain"}, {".wasm", "application/wasm"},
      {".png", "image/png"}, {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"}, {".webp", "image/webp"},
      {".ico", "image/x-icon"}, {".woff", "font/woff"}, {".woff2", "font/woff2"}, {".ttf", "font/ttf"},
  };
  // Extensions match case-sensitively, in table order, against the whole tail: "x.woff2" does not
  // match ".woff", nor does "x.json" match ".js".
  for (const auto& t : kTypes) {
    if (path.ends_with(t.ext)) return std::string(t.type);
  }
  return "application/octet-stream";
}

std::optional<Asset> PageAssetTable::lookup(std::string_view request_path) const {
  const std::string path = normalise_request_path(request_path);
  // "/docs" tries "/docs", "/docs.html", "/docs/index.html", then "/index.html", so any unknown
  // path falls back to the document when it exists.
  const std::string candidates[] = {path, path + ".html", path + "/index.html", "/index.html"};
  for (const auto& candidate : candidates) {
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const AssetEntry& e) { return e.path == candidate; });
    if (it == entries_.end()) continue;
    // The sum is taken in std::size_t so the two 32-bit fields cannot wrap. An entry reaching past
    // the blob, like a stream that fails to inflate, ends the lookup with nothing rather than
    // trying the next candidate.
    if (std::size_t{it->offset} + it->stored_size > blob_.size()) return std::nullopt;
    auto bytes = inflate(blob_.subspan(it->offset, it->stored_size), it->size);
    if (!bytes) return std::nullopt;
    std::string type = content_type_for(candidate, *bytes);
    return Asset{candidate, std::move(*bytes), std::move(type)};
  }
  return std::nullopt;
}

Result<std::unique_ptr<LoadedPageAssets>> LoadedPageAssets::load(const std::filesystem::path& index_json) {
  std::ifstream index_in(index_json, std::ios::binary);
  if (!index_in) return Error("cannot open the page bundle index " + index_json.string());
  // With exceptions off, unparsable text yields a discarded value, which fails is_object below and
  // gives the malformed error.
  auto index = nlohmann::json::parse(index_in, nullptr, /*allow_exceptions=*/false);
  if (!index.is_object() || !index.contains("entries") || !index["entries"].is_array() || !index.contains("csp") ||
      !index["csp"].is_string())
    return Error("the page bundle index " + index_json.string() + " is malformed");

  auto blob_path = index_json;
  blob_path.replace_extension(".bin");
  std::ifstream blob_in(blob_path, std::ios::binary);
  if (!blob_in) return Error("cannot open the page bundle data " + blob_path.string());

  auto loaded = std::unique_ptr<LoadedPageAssets>(new LoadedPageAssets());
  loaded->blob_.assign(std::istreambuf_iterator<char>(blob_in), {});
  const auto& entries = index["entries"];
  // The table's entries view their paths: no reallocation once the first is taken.
  loaded->paths_.reserve(entries.size());
  for (const auto& e : entries) {
    const auto u32 = [&e](const char* key) -> std::optional<std::uint32_t> {
      const auto it = e.find(key);
      // Negative, fractional and non-numeric values fail is_number_unsigned. Anything above
      // UINT32_MAX is refused before the narrowing get.
      if (it == e.end() || !it->is_number_unsigned() || it->get<std::uint64_t>() > UINT32_MAX) return std::nullopt;
      return it->get<std::uint32_t>();
    };
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string())
      return Error("the page bundle index " + index_json.string() + " has a malformed entry");
    const auto offset = u32("offset"), stored_size = u32("storedSize"), size = u32("size");
    // One malformed entry fails the whole load; no partial table is returned.
    if (!offset || !stored_size || !size)
      return Error("the page bundle index " + index_json.string() + " has a malformed entry");
    loaded->paths_.push_back(e["path"].get<std::string>());
    loaded->entries_.push_back(AssetEntry{loaded->paths_.back(), *offset, *stored_size, *size});
  }
  // The table is built last, over the owned vectors. These live inside a heap object, so returning
  // the unique_ptr moves no data and the spans and views stay valid.
  loaded->table_ = std::make_unique<PageAssetTable>(loaded->entries_, loaded->blob_, index["csp"].get<std::string>());
  return loaded;
}

}  // namespace quiravo::shell::page_assets
