/*
 * Parses and orders semantic versions, fills the target into endpoint addresses and reads the
 * update service's release document. parse_semver strips the build part, then the pre-release
 * part, then demands exactly three numeric fields; compare orders the results and hands
 * pre-release identifiers to compare_identifier. read_release_document checks its version with
 * parse_semver and takes url and signature from the target's platforms entry or the top level. No
 * function keeps state.
 */
#include "platform/update_release.h"

#include "common/json_read.h"

#include <algorithm>
#include <cctype>

namespace quiravo::platform::update_release {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// At most 19 digits and no leading zero (a lone "0" passes). Nineteen nines is below 2^64, so the
// accumulation below cannot wrap.
std::optional<std::uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0') || s.size() > 19) return std::nullopt;
  std::uint64_t n = 0;
  for (char c : s) n = n * 10 + static_cast<std::uint64_t>(c - '0');
  return n;
}

// Always answers at least one part, and empty parts are kept: "" gives [""] and "1..2" gives ["1",
// "", "2"]. Callers refuse the empty ones through identifier_chars.
std::vector<std::string_view> split(std::string_view s, char by) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(by);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// Numeric identifiers get here only after number() refused leading zeros. Comparing lengths and
// then text therefore orders them by value: "9" is shorter than "10", so it is less.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    if (a.size() != b.size()) return a.size() <=> b.size();  // no leading zeros: longer is larger
    return a.compare(b) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

// A missing key and a JSON null both give an empty text; any other value that is not a string is
// an error.
Result<std::string> optional_text(const json::Value& document, std::string_view key) {
  const json::Value* value = document.find(key);
  if (value == nullptr || value->is_null()) return std::string();
  if (!value->is_string()) return Error("the release document's `" + std::string(key) + "` is not a text");
  return value->as_string();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // The build part is cut first because it may hold "-" ("1.2.3+build-5"), which would otherwise
  // be read as the pre-release dash. Its identifiers are checked and then dropped.
  if (const std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (std::string_view part : split(text.substr(plus + 1), '.')) {
      if (!identifier_chars(part)) return std::nullopt;
    }
    text = text.substr(0, plus);
  }
  SemVer version;
  // The first "-" starts the pre-release, and later dashes belong to identifiers: "1.2.3-rc-1.2"
  // gives ["rc-1", "2"]. A numeric identifier must pass number(), so "1.2.3-01" is refused.
  if (const std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    for (std::string_view part : split(text.substr(dash + 1), '.')) {
      if (!identifier_chars(part) || (all_digits(part) && !number(part))) return std::nullopt;
      version.pre_release.emplace_back(part);
    }
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  const auto major = number(core[0]), minor = number(core[1]), patch = number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // When only one side is a release, that side is greater, so 1.0.0-rc.1 < 1.0.0.
  if (a.pre_release.empty() != b.pre_release.empty())
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  }
  // If every shared identifier is equal, the longer list wins, so 1.0.0-alpha < 1.0.0-alpha.1.
  return a.pre_release.size() <=> b.pre_release.size();
}

// Chosen at compile time from the processor macros. Any other processor yields "linux-unknown",
// which still fills endpoints and keys platforms.
std::string_view platform_target() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#elif defined(__i386__)
  return "linux-i686";
#elif defined(__arm__)
  return "linux-armv7";
#elif defined(__riscv) && __riscv_xlen == 64
  return "linux-riscv64";
#else
  return "linux-unknown";
#endif
}

std::string endpoint_address(std::string_view endpoint, std::string_view target) {
  constexpr std::string_view kPlaceholder = "{{target}}";
  std::string out;
  // Each round copies the text before the next placeholder, then the target, and skips past the
  // placeholder. The target goes only into out and is never searched again. "a/{{target}}/b" with
  // "linux-x86_64" gives "a/linux-x86_64/b".
  for (;;) {
    const std::size_t at = endpoint.find(kPlaceholder);
    out += endpoint.substr(0, at);
    if (at == std::string_view::npos) return out;
    out += target;
    endpoint.remove_prefix(at + kPlaceholder.size());
  }
}

Result<Release> read_release_document(std::string_view text, std::string_view target) {
  auto parsed = json::parse(text);
  if (!parsed) return Error("the release document is not JSON", parsed.error());
  const json::Value& document = *parsed;
  if (!document.is_object()) return Error("the release document is not an object");
  Release release;
  const json::Value* version = document.find("version");
  if (version == nullptr || !version->is_string()) return Error("the release document has no `version` text");
  release.version = version->as_string();
  if (!parse_semver(release.version)) return Error("the release's version " + release.version + " is not a semantic version");
  auto notes = optional_text(document, "notes");
  if (!notes) return notes.error();
  release.notes = *notes;
  auto date = optional_text(document, "pub_date");
  if (!date) return date.error();
  release.pub_date = *date;

  // The top level is the default. It stays the source when platforms is missing or null, or has no
  // entry for this target.
  const json::Value* source = &document;
  if (const json::Value* platforms = document.find("platforms"); platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object()) return Error("the release document's `platforms` is not an object");
    if (const json::Value* entry = platforms->find(target)) {
      if (!entry->is_object()) return Error("the release's entry for " + std::string(target) + " is not an object");
      source = entry;
    }
  }
  const json::Value* url = source->find("url");
  const json::Value* signature = source->find("signature");
  if (url == nullptr || !url->is_string() || url->as_string().empty())
    return Error("the release has no package `url` for " + std::string(target));
  if (signature == nullptr || !signature->is_string() || signature->as_string().empty())
    return Error("the release has no package `signature` for " + std::string(target));
  release.url = url->as_string();
  release.signature = signature->as_string();
  return release;
}

bool is_https_address(std::string_view url) {
  constexpr std::string_view kScheme = "https://";
  if (url.size() <= kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != kScheme[i]) return false;
  }
  const char host_start = url[kScheme.size()];
  return host_start != '/' && host_start != '?' && host_start != '#';
}

}  // namespace quiravo::platform::update_release
