// The page's asset table: request path normalisation, the lookup fallback chain,
// content types from leading bytes and extensions, damaged data, packed bundles
// loaded from disk, and the page built into the program.
#include "shell/page_assets.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include <filesystem>
#include <fstream>

namespace quiravo::shell::page_assets {
namespace {

// Builds a compressed bundle in memory, in the shape PageAssetTable reads.
struct Packed {
  std::vector<std::string> paths;
  std::vector<AssetEntry> entries;
  std::vector<std::uint8_t> blob;
};

Packed pack(const std::vector<std::pair<std::string, std::string>>& files) {
  Packed p;
  // All paths are stored before any entry is built, so p.paths no longer grows once entries take
  // their path from it.
  for (const auto& [path, content] : files) p.paths.push_back(path);
  // Each file is compressed and appended to one blob. Its entry records the blob size before the
  // append as its offset, the compressed length and the original length. With two files, the
  // second's offset equals the first's compressed length.
  for (std::size_t i = 0; i < files.size(); ++i) {
    const auto& content = files[i].second;
    // compressBound gives room for the worst case; compress then shrinks len to the bytes actually
    // written.
    uLongf len = compressBound(content.size());
    std::vector<std::uint8_t> out(len);
    compress(out.data(), &len, reinterpret_cast<const Bytef*>(content.data()), content.size());
    p.entries.push_back({p.paths[i], static_cast<std::uint32_t>(p.blob.size()), static_cast<std::uint32_t>(len),
                         static_cast<std::uint32_t>(content.size())});
    p.blob.insert(p.blob.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  }
  return p;
}

std::string text(const std::optional<Asset>& asset) {
  return asset ? std::string(asset->bytes.begin(), asset->bytes.end()) : std::string("<none>");
}

TEST(PageAssets, NormalisesRequestPaths) {
  // An empty path, "/" or "//" gives /index.html, and one trailing slash is dropped. Escapes
  // decode and a leading slash is added. An incomplete or invalid escape, or %00, leaves the
  // request exactly as given.
  EXPECT_EQ(normalise_request_path(""), "/index.html");
  EXPECT_EQ(normalise_request_path("/"), "/index.html");
  EXPECT_EQ(normalise_request_path("//"), "/index.html");
  EXPECT_EQ(normalise_request_path("/docs/"), "/docs");
  EXPECT_EQ(normalise_request_path("/gfx/quiravo%20logo.png"), "/gfx/quiravo logo.png");
  EXPECT_EQ(normalise_request_path("assets/a.js"), "/assets/a.js");
  EXPECT_EQ(normalise_request_path("/a%2"), "/a%2");
  EXPECT_EQ(normalise_request_path("/a%zz"), "/a%zz");
  // A path with any escape that does not decode is taken whole, as it stands.
  EXPECT_EQ(normalise_request_path("/a%20b%zz"), "/a%20b%zz");
  EXPECT_EQ(normalise_request_path("/a%00b"), "/a%00b");
}

TEST(PageAssets, LookupFollowsTheFallbackChain) {
  const auto p = pack({{"/index.html", "INDEX"}, {"/about.html", "ABOUT"}, {"/docs/index.html", "DOCS"},
                       {"/gfx/quiravo logo.png", "\x89PNG\r\n\x1a\nxx"}, {"/Case.js", "CASE"}, {"/empty.txt", ""}});
  const PageAssetTable table(p.entries, p.blob, "default-src 'none'");
  struct Case {
    const char* request;
    const char* answer;
    const char* path;
  };
  // /about is served by /about.html, and /docs or /docs/ by /docs/index.html. Any other unknown
  // path falls back to /index.html. Matching is case-sensitive, so /case.js gets the index.
  const Case cases[] = {
      {"/", "INDEX", "/index.html"},          {"", "INDEX", "/index.html"},
      {"/about", "ABOUT", "/about.html"},     {"/about.html", "ABOUT", "/about.html"},
      {"/docs/", "DOCS", "/docs/index.html"}, {"/docs", "DOCS", "/docs/index.html"},
      {"/gfx/bg.jpg", "INDEX", "/index.html"}, {"/case.js", "INDEX", "/index.html"},  // case-sensitive
      {"/Case.js", "CASE", "/Case.js"},       {"/empty.txt", "", "/empty.txt"},
  };
  for (const auto& c : cases) {
    const auto asset = table.lookup(c.request);
    EXPECT_EQ(text(asset), c.answer) << c.request;
    if (asset) {
      EXPECT_EQ(asset->path, c.path);
    }
  }
  // The request is decoded before lookup, and the content type comes from the stored bytes.
  const auto logo = table.lookup("/gfx/quiravo%20logo.png");
  ASSERT_TRUE(logo);
  EXPECT_EQ(logo->content_type, "image/png");
  EXPECT_EQ(table.content_security_policy(), "default-src 'none'");
}

// With no /index.html in the table there is nothing to fall back on, so an unknown path gets no
// asset.
TEST(PageAssets, NoIndexMeansNothingForUnknownPaths) {
  const auto p = pack({{"/a.css", "x"}});
  const PageAssetTable table(p.entries, p.blob, "");
  EXPECT_FALSE(table.lookup("/missing"));
  EXPECT_TRUE(table.lookup("/a.css"));
}

TEST(PageAssets, DamagedDataAnswersNothing) {
  auto p = pack({{"/index.html", "INDEX DOCUMENT"}});
  // Flipping a byte mid-blob makes decompression fail, and the lookup returns nothing instead of
  // damaged bytes.
  p.blob[p.blob.size() / 2] ^= 0xFF;
  EXPECT_FALSE(PageAssetTable(p.entries, p.blob, "").lookup("/"));
  auto q = pack({{"/index.html", "INDEX"}});
  // A stored size reaching past the blob's end is refused too.
  q.entries[0].stored_size += 100;  // past the blob's end
  EXPECT_FALSE(PageAssetTable(q.entries, q.blob, "").lookup("/"));
}

TEST(PageAssets, ContentTypesFromBytesThenExtension) {
  auto bytes = [](std::string_view s) {
    return std::vector<std::uint8_t>(s.begin(), s.end());
  };
  struct Case {
    const char* path;
    std::string data;
    const char* type;
  };
  // Leading bytes outrank the extension: /x.js with JPEG bytes is image/jpeg, and /x.bin with PNG
  // bytes is image/png. Text formats fall to their extension, and an unknown one gives
  // application/octet-stream.
  const Case cases[] = {
      {"/x.bin", "\x89PNG\r\n\x1a\n....", "image/png"},
      {"/x.js", "\xff\xd8\xff\xe0", "image/jpeg"},
      {"/x", std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {"/favicon.ico", std::string("\0\0\1\0\1\0", 6), "image/x-icon"},
      {"/f.woff", "wOFF....", "font/woff"},
      {"/f.woff2", "wOF2....", "font/woff2"},
      {"/f.ttf", std::string("\0\1\0\0\0\x10", 6), "font/ttf"},
      {"/index.html", "<!doctype html>", "text/html"},
      {"/a.css", "body{}", "text/css"},
      {"/a.js", "export {}", "text/javascript"},
      {"/a.mjs", "export {}", "text/javascript"},
      {"/data.json", "{}", "application/json"},
      {"/pic.svg", "<svg/>", "image/svg+xml"},
      {"/unknown.xyz", "??", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.path, bytes(c.data)), c.type) << c.path;
}

TEST(PageAssets, LoadsAPackedBundleFromDisk) {
  // The process id in the name keeps concurrent runs from sharing a directory.
  const auto dir = std::filesystem::temp_directory_path() / ("quiravo-bundle-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto p = pack({{"/index.html", "HELLO"}, {"/assets/a.js", "console.log(1)"}});
  {
    // The blob goes beside its index under the same stem: page.json with page.bin, and later
    // bad.json with bad.bin.
    std::ofstream(dir / "page.bin", std::ios::binary).write(reinterpret_cast<const char*>(p.blob.data()),
                                                             static_cast<std::streamsize>(p.blob.size()));
    nlohmann::json index = {{"csp", "default-src 'none'; script-src quiravo:"}, {"entries", nlohmann::json::array()}};
    for (const auto& e : p.entries)
      index["entries"].push_back({{"path", std::string(e.path)}, {"offset", e.offset},
                                  {"storedSize", e.stored_size}, {"size", e.size}});
    std::ofstream(dir / "page.json") << index.dump();
  }
  auto loaded = LoadedPageAssets::load(dir / "page.json");
  ASSERT_TRUE(loaded.ok()) << loaded.error().message;
  EXPECT_EQ(text((*loaded)->table().lookup("/")), "HELLO");
  EXPECT_EQ((*loaded)->table().lookup("/assets/a.js")->content_type, "text/javascript");
  EXPECT_EQ((*loaded)->table().content_security_policy(), "default-src 'none'; script-src quiravo:");

  // "entries" must be an array; a number makes the load fail.
  std::ofstream(dir / "bad.json") << "{\"entries\": 3}";
  EXPECT_FALSE(LoadedPageAssets::load(dir / "bad.json").ok());
  // A malformed entry is refused as a value, never thrown.
  for (const char* entry : {R"({"path": 3, "offset": 0, "storedSize": 1, "size": 1})",
                            R"({"path": "/i", "offset": "0", "storedSize": 1, "size": 1})",
                            R"({"path": "/i", "offset": -1, "storedSize": 1, "size": 1})",
                            R"({"path": "/i", "offset": 0, "size": 1})", R"("/i")"}) {
    // bad.bin exists, so each failure below comes from the entry itself and not from a missing
    // blob.
    std::ofstream(dir / "bad.bin") << "x";
    std::ofstream(dir / "bad.json") << R"({"csp": "", "entries": [)" << entry << "]}";
    EXPECT_FALSE(LoadedPageAssets::load(dir / "bad.json").ok()) << entry;
  }
  // A missing index file fails as a value too.
  EXPECT_FALSE(LoadedPageAssets::load(dir / "missing.json").ok());
  std::filesystem::remove_all(dir);
}

TEST(PageAssets, TheBuiltInPageServesItsDocumentUnderAPolicy) {
  // The built-in page's policy starts from default-src 'none' and admits scripts and styles only
  // from quiravo: plus hashes. Neither unsafe-inline nor unsafe-eval may appear.
  const auto& table = embedded_page_assets();
  const auto index = table.lookup("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->content_type, "text/html");
  const std::string html(index->bytes.begin(), index->bytes.end());
  EXPECT_NE(html.find("id=\"splash\""), std::string::npos);
  const auto& csp = table.content_security_policy();
  EXPECT_EQ(csp.rfind("default-src 'none'", 0), 0u) << csp;
  EXPECT_NE(csp.find("script-src quiravo: 'sha256-"), std::string::npos) << csp;
  EXPECT_NE(csp.find("style-src quiravo: 'sha256-"), std::string::npos) << csp;
  EXPECT_EQ(csp.find("unsafe-inline"), std::string::npos);
  EXPECT_EQ(csp.find("unsafe-eval"), std::string::npos);
}

}  // namespace
}  // namespace quiravo::shell::page_assets
