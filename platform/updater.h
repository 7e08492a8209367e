// The application's updater: asks the update service whether a newer release
// exists, downloads its package, checks the package's minisign signature with
// the public key built into the program, and installs it beside the running
// version (update_install.h). The shell answers the page's updater calls with it.
//
// A release is accepted only when its signature's trusted comment names the
// offered version and this platform ("version:<v>" and "target:<t>" fields),
// and only when that version is higher than the running one: the release
// document itself is not signed, so it alone could offer an older signed
// package.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/https_fetch.h"
#include "platform/update_install.h"

namespace quiravo::platform {

struct UpdaterConfig {
  // Addresses of the release document, tried in order; "{{target}}" is
  // replaced by update_release::platform_target(). No endpoint or no key: this
  // build has no update source and every check answers "no update".
  std::vector<std::string> endpoints;
  std::string public_key;  // Base64 text of a minisign public-key file
  std::string current_version;
  std::string target;  // empty: update_release::platform_target()
  // The running program; none: /proc/self/exe. Outside an updatable
  // installation (a build tree, say) every check answers "no update".
  std::optional<std::filesystem::path> program;
  https_fetch::FetchOptions document_fetch{};
  https_fetch::FetchOptions package_fetch{std::chrono::minutes(30), std::chrono::seconds(15), std::chrono::seconds(60),
                                          2ull << 30, std::nullopt, "quiravo-updater"};
  update_install::UnpackLimits unpack{};
};

// A newer release on offer.
struct UpdateOffer {
  std::string version;
  std::string current_version;
  std::string notes;
  std::string pub_date;
  std::string url;
  std::string signature;  // Base64 text of the minisign signature file
};

struct UpdateEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started: the announced length
  std::uint64_t chunk_length = 0;               // Progress: bytes received
};

class Updater {
 public:
  virtual ~Updater() = default;
  // Blocking. An offer for a release newer than the running version; none when
  // there is none (or no update source, or no updatable installation); an
  // error when the service or its document fails.
  virtual Result<std::optional<UpdateOffer>> check() = 0;
  // Blocking. Downloads, verifies and installs the offer, reporting Started,
  // any number of Progress and Finished (once the download is complete) on the
  // calling thread. Signature failures say "signature verification failed";
  // nothing is installed unless the package verified.
  virtual Result<void> download_and_install(const UpdateOffer& offer,
                                            const std::function<void(const UpdateEvent&)>& on_event) = 0;
};

std::shared_ptr<Updater> make_updater(UpdaterConfig config);

}  // namespace quiravo::platform
