// What the updater reads before it downloads anything: semantic versions and
// their order, the platform name that picks the package, and the release
// document that the update service answers. Any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace quiravo::platform::update_release {

// A semantic version (major.minor.patch, an optional pre-release part after
// "-" and an optional build part after "+", which takes no part in the order).
struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // the dot-separated identifiers; empty: a release
};

// None for anything that is not a semantic version ("1.2", "v1.2.3", "01.2.3").
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence: numbers first; a pre-release sorts before its release;
// identifiers compare numerically when both are numbers, else as text, and a
// number sorts before text; a longer list wins when the shorter one is its prefix.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

// The updater's name for the platform it was built for: "linux-" and the
// processor ("linux-x86_64", "linux-aarch64"). It replaces "{{target}}" in the
// endpoints and keys the release document's `platforms`.
std::string_view platform_target();

// The endpoint with every "{{target}}" replaced by the target.
std::string endpoint_address(std::string_view endpoint, std::string_view target);

// A release as the document offers it for one platform.
struct Release {
  std::string version;
  std::string notes;     // empty when the document has none
  std::string pub_date;  // as written; empty when the document has none
  std::string url;
  std::string signature;  // Base64 text of the minisign signature file
};

// Reads the release document: `version` (a semantic version), `notes` and
// `pub_date` (optional texts), and the package's `url` and `signature` from
// `platforms`[target] or, without such an entry, from the document itself.
// Errors name what is missing or malformed.
Result<Release> read_release_document(std::string_view text, std::string_view target);

// Only HTTPS addresses ("https://" in any letter case, a host after it).
bool is_https_address(std::string_view url);

}  // namespace quiravo::platform::update_release
