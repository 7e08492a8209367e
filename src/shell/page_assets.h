// The page's files as the application serves them: a table of paths over one
// blob of zlib streams, built from the page folder at build time (or loaded from
// a bundle file for development), with the content security policy that admits
// exactly the document's inline scripts and styles and the app scheme's files.
// Read-only after construction; lookups may run on any thread.
#pragma once

#include "common/result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::shell::page_assets {

struct AssetEntry {
  std::string_view path;  // "/index.html", always with a leading "/"
  std::uint32_t offset;
  std::uint32_t stored_size;
  std::uint32_t size;
};

struct Asset {
  std::string path;  // the path that answered, after the fallback chain
  std::vector<std::uint8_t> bytes;
  std::string content_type;
};

class PageAssetTable {
 public:
  PageAssetTable(std::span<const AssetEntry> entries, std::span<const std::uint8_t> blob, std::string csp)
      : entries_(entries), blob_(blob), csp_(std::move(csp)) {}

  // Normalises the request path (trailing "/" dropped, percent-escapes decoded,
  // empty meaning "index.html") and answers the first of: the path, path +
  // ".html", path + "/index.html", "/index.html". Nothing when none exists or the
  // stored data is damaged. Decompresses into a new buffer on every call.
  std::optional<Asset> lookup(std::string_view request_path) const;

  const std::string& content_security_policy() const { return csp_; }
  std::span<const AssetEntry> entries() const { return entries_; }

 private:
  std::span<const AssetEntry> entries_;
  std::span<const std::uint8_t> blob_;
  std::string csp_;
};

// The page built into this program.
const PageAssetTable& embedded_page_assets();

// A page packed by embed_page_assets.mjs (OUT.json beside OUT.bin), for
// developers and window tests; owns its data.
class LoadedPageAssets {
 public:
  static Result<std::unique_ptr<LoadedPageAssets>> load(const std::filesystem::path& index_json);
  const PageAssetTable& table() const { return *table_; }

 private:
  std::vector<std::uint8_t> blob_;
  std::vector<std::string> paths_;
  std::vector<AssetEntry> entries_;
  std::unique_ptr<PageAssetTable> table_;
};

// "%XX" escapes decoded; nothing when an escape is malformed or decodes to NUL.
// Also reads the paths of file URLs handed to the application.
std::optional<std::string> percent_decode(std::string_view text);

// "/a%20b/" -> "/a b"; "" or "/" -> "/index.html". A path whose escapes do not
// decode is taken as it stands.
std::string normalise_request_path(std::string_view request_path);

// From the leading bytes for images and fonts, else from the extension.
std::string content_type_for(std::string_view path, std::span<const std::uint8_t> bytes);

}  // namespace quiravo::shell::page_assets
