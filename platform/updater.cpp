/*
 * Implements Updater for Linux installations. check needs an update source and an updatable
 * layout, fetches the release document from the first HTTPS endpoint that answers, and offer_from
 * makes an offer only for a newer version. download_and_install repeats those guards and checks
 * the signature's trusted comment against the offer. It then downloads the package into a
 * TempFolder under the installation root, verifies the whole file and only then hands it to
 * install_package. The TempFolder's destructor removes the download on every return.
 */
#include "platform/updater.h"

#include "common/log.h"
#include "common/os_error.h"
#include "platform/minisign.h"
#include "platform/update_release.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::platform::updater";

namespace fs = std::filesystem;

// A folder for the download beside the installed versions (the same file
// system, so nothing is copied across); removed with everything in it.
class TempFolder {
 public:
  // mkdtemp replaces the trailing XXXXXX in place, which is why the buffer must be writable, and
  // creates the folder under that unique name. On failure, errno names the cause.
  static Result<TempFolder> make(const fs::path& root) {
    std::string pattern = (root / ".update-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return Error("cannot make a download folder: " + os_error_text(errno));
    return TempFolder(pattern);
  }
  // The moved-from object is cleared so only one destructor removes the folder. Assignment is
  // deleted, so a folder already held is never replaced.
  TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempFolder& operator=(TempFolder&&) = delete;
  // Removal errors go into the error_code, so the destructor does not throw.
  ~TempFolder() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  explicit TempFolder(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

class LinuxUpdater final : public Updater {
 public:
  // An empty target is filled in once here. Endpoint addresses, the platforms key and the signed
  // target field then all see the same name.
  explicit LinuxUpdater(UpdaterConfig config) : config_(std::move(config)) {
    if (config_.target.empty()) config_.target = std::string(update_release::platform_target());
  }

  Result<std::optional<UpdateOffer>> check() override;
  Result<void> download_and_install(const UpdateOffer& offer,
                                    const std::function<void(const UpdateEvent&)>& on_event) override;

 private:
  // Looked up again on each call. No program path, or a path outside the versions/<v>/bin layout,
  // gives none.
  std::optional<update_install::InstallLayout> layout() const {
    const std::optional<fs::path> program = config_.program ? config_.program : update_install::running_program();
    if (!program) return std::nullopt;
    return update_install::find_install_layout(*program);
  }
  Result<std::optional<UpdateOffer>> offer_from(const std::string& document) const;
  Result<void> accept_signed(const UpdateOffer& offer, const minisign::PublicKey& key,
                             const minisign::Signature& signature) const;
  Result<void> download(const std::string& url, const fs::path& to,
                        const std::function<void(const UpdateEvent&)>& on_event) const;

  UpdaterConfig config_;
};

Result<std::optional<UpdateOffer>> LinuxUpdater::check() {
  if (config_.endpoints.empty() || config_.public_key.empty()) {
    log::info(kTarget, "[updater] no update source in this build");
    return std::optional<UpdateOffer>();
  }
  if (!layout()) {
    log::info(kTarget, "[updater] this copy does not run from an updatable installation; no update");
    return std::optional<UpdateOffer>();
  }
  std::optional<Error> last;
  // A non-HTTPS address or a failed fetch is remembered and the next endpoint is tried. The first
  // document fetched decides: if it is malformed, its error returns without trying further
  // endpoints. When every endpoint fails, the last failure is reported.
  for (const std::string& endpoint : config_.endpoints) {
    const std::string address = update_release::endpoint_address(endpoint, config_.target);
    if (!update_release::is_https_address(address)) {
      last = Error("the update address " + address + " is not HTTPS");
      continue;
    }
    auto document = https_fetch::https_get_text(address, config_.document_fetch);
    if (!document) {
      last = document.error();
      log::warn(kTarget, "[updater] {}", document.error().full_text());
      continue;
    }
    return offer_from(*document);
  }
  return last ? *last : Error("no update address");
}

Result<std::optional<UpdateOffer>> LinuxUpdater::offer_from(const std::string& document) const {
  auto release = update_release::read_release_document(document, config_.target);
  if (!release) return release.error();
  const auto offered = update_release::parse_semver(release->version);
  const auto running = update_release::parse_semver(config_.current_version);
  // read_release_document has already refused an offered version that is not semantic, so only the
  // running version can fail here.
  if (!offered || !running) return Error("the running version " + config_.current_version + " is not a semantic version");
  // Equal or older gives no offer. With 1.4.0 running, 1.4.0 and 1.4.0-rc.2 are declined and 1.5.0
  // is offered.
  if (update_release::compare(*offered, *running) <= 0) {
    log::info(kTarget, "[updater] the service offers {}; {} runs: no update", release->version, config_.current_version);
    return std::optional<UpdateOffer>();
  }
  log::info(kTarget, "[updater] {} is available ({} runs)", release->version, config_.current_version);
  return std::optional<UpdateOffer>(UpdateOffer{release->version, config_.current_version, release->notes,
                                                release->pub_date, release->url, release->signature});
}

// The trusted comment is covered by the signature; the release document is
// not. The offered version and platform must be the ones the maker signed.
Result<void> LinuxUpdater::accept_signed(const UpdateOffer& offer, const minisign::PublicKey& key,
                                         const minisign::Signature& signature) const {
  // The version and target fields are read only after verify_trusted_comment succeeds. A missing
  // field shows as "(none)" in the error.
  if (auto comment = minisign::verify_trusted_comment(key, signature); !comment) return comment;
  const auto version = minisign::trusted_field(signature.trusted_comment, "version");
  const auto target = minisign::trusted_field(signature.trusted_comment, "target");
  if (!version || *version != offer.version)
    return Error("signature verification failed: the signed release is version " +
                 std::string(version.value_or("(none)")) + ", not the offered " + offer.version);
  if (!target || *target != config_.target)
    return Error("signature verification failed: the signed release is for " + std::string(target.value_or("(none)")) +
                 ", not " + config_.target);
  return ok();
}

Result<void> LinuxUpdater::download(const std::string& url, const fs::path& to,
                                    const std::function<void(const UpdateEvent&)>& on_event) const {
  // The "x" mode opens exclusively: fopen fails if the file already exists.
  std::unique_ptr<std::FILE, FileCloser> out(std::fopen(to.c_str(), "wbx"));
  if (!out) return Error("cannot write the download: " + os_error_text(errno));
  bool write_failed = false;
  https_fetch::Body body;
  body.started = [&on_event](std::optional<std::uint64_t> length) {
    on_event(UpdateEvent{UpdateEvent::Kind::Started, length, 0});
  };
  // A short write sets the flag and answers false to the fetch. The flag is tested before the
  // fetch's own result, so the error names the write rather than the fetch's answer to the refused
  // chunk.
  body.chunk = [&](std::string_view chunk) {
    if (std::fwrite(chunk.data(), 1, chunk.size(), out.get()) != chunk.size()) {
      write_failed = true;
      return false;
    }
    on_event(UpdateEvent{UpdateEvent::Kind::Progress, std::nullopt, chunk.size()});
    return true;
  };
  auto got = https_fetch::https_get(url, config_.package_fetch, body);
  if (write_failed) return Error("cannot write the download: " + os_error_text(errno));
  if (!got) return got;
  // Buffered bytes are flushed before Finished is reported. The file closes when out leaves scope,
  // before the caller verifies it.
  if (std::fflush(out.get()) != 0) return Error("cannot write the download: " + os_error_text(errno));
  on_event(UpdateEvent{UpdateEvent::Kind::Finished, std::nullopt, 0});
  return ok();
}

Result<void> LinuxUpdater::download_and_install(const UpdateOffer& offer,
                                                const std::function<void(const UpdateEvent&)>& on_event) {
  // The offer arrives from the caller, so check()'s source, layout and newer-version tests are
  // repeated here.
  if (config_.endpoints.empty() || config_.public_key.empty()) return Error("this build has no update source");
  const auto layout_found = layout();
  if (!layout_found) return Error("this copy does not run from an updatable installation");
  const auto offered = update_release::parse_semver(offer.version);
  const auto running = update_release::parse_semver(config_.current_version);
  if (!offered || !running || update_release::compare(*offered, *running) <= 0)
    return Error("refusing to install " + offer.version + ": not newer than the running " + config_.current_version);
  if (!update_release::is_https_address(offer.url)) return Error("the package address " + offer.url + " is not HTTPS");
  const auto key = minisign::parse_public_key(config_.public_key);
  if (!key) return Error("signature verification failed: the built-in public key is malformed");
  auto signature = minisign::parse_signature(offer.signature);
  if (!signature) return Error("signature verification failed", signature.error());
  // The signed version and target are compared before anything is downloaded, so a mismatch costs
  // no transfer.
  if (auto accepted = accept_signed(offer, *key, *signature); !accepted) return accepted;

  // The folder lives until this function returns, so the downloaded package is removed whether
  // installation succeeds or fails. install_package unpacks into versions/, not here.
  auto temp = TempFolder::make(layout_found->root);
  if (!temp) return temp.error();
  const fs::path package = temp->path() / "package";
  if (auto got = download(offer.url, package, on_event); !got) return got;
  // Nothing leaves the download folder before the whole package verified.
  if (auto verified = minisign::verify_file(*key, *signature, package, config_.package_fetch.max_bytes); !verified)
    return verified;
  // Only success or the error is passed on; the new version's folder is dropped.
  auto installed = update_install::install_package(*layout_found, package, offer.version, config_.unpack);
  if (!installed) return installed.error();
  return ok();
}

}  // namespace

std::shared_ptr<Updater> make_updater(UpdaterConfig config) { return std::make_shared<LinuxUpdater>(std::move(config)); }

}  // namespace quiravo::platform
