// The updater: minisign keys and signatures (made here with libsodium and by
// Debian's minisign), semantic version order, the release document, unpacking
// and the versioned install, and the whole check, download and install against
// a local HTTPS service with a test certificate authority. Every refused
// update leaves the installation exactly as it was; a good one switches
// "current" by one rename, and a relaunch starts the new program.
#include "platform/updater.h"

#include "platform/minisign.h"
#include "platform/update_install.h"
#include "platform/update_release.h"
#include "platform/updater_commands.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/child_process.h"
#include "support/local_https.h"
#include "support/scratch.h"

namespace quiravo::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// The version the test installation claims to run. Releases are published above and below it:
// 1.0.0 is an update, while 0.999.20, 0.999.19, 0.999.20-rc.1 and 0.9.0 are not, because a
// prerelease sorts below its release.
constexpr std::string_view kRunning = "0.999.20";

// ---- Keys and signatures made here

std::string base64(std::string_view bytes) {
  // sodium_base64_encoded_len counts a terminating NUL, so the buffer is one byte longer than the
  // text. The original alphabet with '=' padding is used, which is why a key missing its last
  // character is refused later.
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// Keeps exactly n raw bytes, NULs included, so key ids, keys and signatures can be joined with
// text prefixes such as "Ed" before encoding.
std::string bytes(const unsigned char* data, std::size_t n) { return std::string(reinterpret_cast<const char*>(data), n); }

// A fresh signing key per instance, with a random 8-byte key id. It writes the same texts the
// minisign tool reads and writes: the key file, the signature file, and each again in Base64 as
// the updater's config and release document carry them.
struct KeyPair {
  unsigned char public_key[crypto_sign_PUBLICKEYBYTES];
  unsigned char secret_key[crypto_sign_SECRETKEYBYTES];
  unsigned char key_id[8];

  KeyPair() {
    // sodium_init returns 0 on its first call and 1 once already done, and both are fine. A
    // negative result means no key below can be made.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(public_key, secret_key);
    // The id is random, so two KeyPairs never share one unless a test copies it, as the impostor
    // case does to get past the id check.
    randombytes_buf(key_id, sizeof key_id);
  }
  // The public-key file's text.
  std::string public_file() const {
    // The key line encodes "Ed", the 8-byte id and the 32-byte key: 42 bytes, which is exactly 56
    // Base64 characters with no padding.
    return "untrusted comment: minisign public key\n" + base64("Ed" + bytes(key_id, 8) + bytes(public_key, 32)) + "\n";
  }
  // The whole two-line file is Base64-encoded once more. parse_public_key expects that shape, so
  // the bare key line or the raw file text is refused.
  std::string public_base64() const { return base64(public_file()); }

  std::string sign_raw(std::string_view message) const {
    // A detached 64-byte Ed25519 signature over whatever is passed in: the content, its hash, or a
    // signature followed by the trusted comment.
    unsigned char signature[crypto_sign_BYTES];
    crypto_sign_detached(signature, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                         secret_key);
    return bytes(signature, sizeof signature);
  }
  // The signature file's text, prehashed ("ED") or legacy ("Ed").
  std::string signature_file(std::string_view content, std::string_view trusted_comment, bool prehashed = true) const {
    // Legacy "Ed" signatures sign the content itself. Prehashed "ED" ones sign its unkeyed 64-byte
    // BLAKE2b hash instead, so the signed message has the same size whatever the file's size.
    std::string signed_part(content);
    if (prehashed) {
      unsigned char hash[crypto_generichash_BYTES_MAX];
      crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                         nullptr, 0);
      signed_part = bytes(hash, sizeof hash);
    }
    const std::string signature = sign_raw(signed_part);
    // The global signature covers the file signature followed by the trusted comment. Editing the
    // comment after signing therefore breaks it, as the comment_changed case checks.
    const std::string global = sign_raw(signature + std::string(trusted_comment));
    // Four lines: an untrusted comment, the algorithm tag with key id and signature, the trusted
    // comment, and the global signature.
    return "untrusted comment: signature from a test key\n" +
           base64(std::string(prehashed ? "ED" : "Ed") + bytes(key_id, 8) + signature) + "\ntrusted comment: " +
           std::string(trusted_comment) + "\n" + base64(global) + "\n";
  }
  // Base64 of the whole file, the form a release document's "signature" field carries.
  std::string signature_base64(std::string_view content, std::string_view trusted_comment, bool prehashed = true) const {
    return base64(signature_file(content, trusted_comment, prehashed));
  }
};

// Tab-separated name:value fields, of which the updater reads "version" and "target". The target
// defaults to this build's own platform, so a package signed with it matches the running program.
std::string comment_for(std::string_view version, std::string_view target = update_release::platform_target()) {
  return "timestamp:1700000000\tfile:quiravo.tar.gz\tversion:" + std::string(version) + "\ttarget:" + std::string(target);
}

// ---- Archives made here

struct Member {
  std::string name;
  std::string content;           // a file's bytes
  char kind = 'f';               // 'f' file, 'd' folder, 'l' link, 'h' hard link, 'p' fifo
  std::string target;            // links
  // Applied through archive_entry_set_perm. The helpers below give folders 0755 and special
  // members 0777.
  int mode = 0644;
};

// Builds a tar in memory through libarchive, gzip-compressed unless asked otherwise, and returns
// its bytes. Members are written in the order given.
std::string make_archive(const std::vector<Member>& members, bool gzip = true) {
  std::string out;
  archive* a = archive_write_new();
  // The restricted pax format writes plain ustar headers and adds pax extensions only where a
  // member needs them.
  archive_write_set_format_pax_restricted(a);
  if (gzip) archive_write_add_filter_gzip(a);
  // Turns off padding of the last block, so the archive's length is just its content, not a
  // multiple of the default block size.
  archive_write_set_bytes_in_last_block(a, 1);
  // The write callback appends every chunk to `out`, passed as client data. Returning n reports
  // each chunk as fully written.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buffer, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buffer), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Member& m : members) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
    archive_entry_set_mtime(e, 1700000000, 0);
    switch (m.kind) {
      case 'd': archive_entry_set_filetype(e, AE_IFDIR); break;
      case 'l': archive_entry_set_filetype(e, AE_IFLNK); archive_entry_set_symlink(e, m.target.c_str()); break;
      // A hard link is a regular-file entry that names its target and carries no data, so no size
      // is set for it.
      case 'h': archive_entry_set_filetype(e, AE_IFREG); archive_entry_set_hardlink(e, m.target.c_str()); break;
      case 'p': archive_entry_set_filetype(e, AE_IFIFO); break;
      default:
        archive_entry_set_filetype(e, AE_IFREG);
        // Only files carry a size. Folders, links and fifos get a header and no data, matching the
        // data write just below.
        archive_entry_set_size(e, static_cast<la_int64_t>(m.content.size()));
    }
    archive_write_header(a, e);
    if (m.kind == 'f') archive_write_data(a, m.content.data(), m.content.size());
    archive_entry_free(e);
  }
  // Closing flushes the gzip trailer into `out`. Freeing before closing would leave the archive
  // cut short.
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// A regular file, 0644 unless a mode is given (0755 for programs).
Member file(std::string name, std::string content, int mode = 0644) { return {std::move(name), std::move(content), 'f', "", mode}; }
Member folder(std::string name) { return {std::move(name), "", 'd', "", 0755}; }
// A link ('l'), a hard link ('h') or a fifo ('p').
Member special(std::string name, char kind, std::string target = "") { return {std::move(name), "", kind, std::move(target), 0777}; }

// The smallest tree an install accepts. bin/quiravo prints "new <version>", which relaunch checks
// compare against, and "latest" is a relative link that stays inside the tree.
std::vector<Member> good_tree(std::string_view version) {
  return {folder("bin"), file("bin/quiravo", "#!/bin/sh\necho new " + std::string(version) + "\n", 0755),
          file("share/quiravo/library.json", "{\"version\":\"" + std::string(version) + "\"}"),
          special("share/quiravo/latest", 'l', "library.json")};
}

// ---- The installation and what it looks like

// Every entry under `top`: its kind and its bytes or link target.
std::map<std::string, std::string> snapshot(const fs::path& top) {
  // Maps each path relative to `top` to "folder", "link <target>" or "file <bytes>". Two equal
  // snapshots mean nothing under `top` was added, removed or changed.
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path rel = fs::relative(it->path(), top);
    // symlink_status describes a link itself, so a link leading out of the tree is recorded as a
    // link, not as whatever it points to.
    const auto status = it->symlink_status();
    if (fs::is_symlink(status)) seen[rel.string()] = "link " + fs::read_symlink(it->path()).string();
    else if (fs::is_directory(status)) seen[rel.string()] = "folder";
    else seen[rel.string()] = "file " + read_file(it->path());
  }
  return seen;
}

// <top>/app: versions/0.999.20 current; <top>/outside: a neighbour that no
// package may reach.
struct Installation {
  TempDir top;
  // Declared after `top` and built from it. Moving these members above `top` would read a TempDir
  // that does not exist yet.
  fs::path root = top / "app";
  fs::path program = root / "versions" / std::string(kRunning) / "bin/quiravo";

  Installation() {
    write_file(program, "#!/bin/sh\necho old\n");
    // Executable, so run_program can start it and find_install_layout sees a real program.
    fs::permissions(program, fs::perms(0755));
    write_file(root / "versions" / std::string(kRunning) / "share/quiravo/library.json", "{}");
    // A relative link "versions/0.999.20" at app/current. current() returns this text, so tests
    // compare against "versions/..." strings.
    fs::create_symlink(fs::path("versions") / std::string(kRunning), root / "current");
    // A file beside the app folder. Snapshots are taken of `top`, so any package member escaping
    // the root shows up as a difference here.
    write_file(top / "outside/keep.txt", "keep");
  }
  std::string current() const { return fs::read_symlink(root / "current").string(); }
  // Dereferenced without a check. The constructor builds the versioned shape that
  // find_install_layout recognises.
  update_install::InstallLayout layout() const { return *update_install::find_install_layout(program); }
};

// Returns the child's standard output, or a marker text that cannot equal any expected output if
// it failed to run or exited unsuccessfully.
std::string run_program(const fs::path& program) {
  auto run = run_child_process(program, {});
  if (!run || !run->success()) return "(did not run)";
  return run->out;
}

// ---- The local update service

// Serves GETs from a routes file read on every request: {path: {"file": f}}
// answers the file (its length announced unless "unannounced"; "cut": only
// that many bytes, then the connection closes), {path: {"location": l}} a 302.
constexpr std::string_view kServiceScript = R"py(
routes_file, record = args
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(record, 'a') as f:
            f.write(self.path + '\n')
        with open(routes_file) as f:
            route = json.load(f).get(self.path)
        if route is None:
            self.send_response(404)
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        if 'location' in route:
            self.send_response(302)
            self.send_header('Location', route['location'])
            self.send_header('Content-Length', '0')
            self.end_headers()
            return
        with open(route['file'], 'rb') as f:
            body = f.read()
        self.send_response(200)
        if not route.get('unannounced'):
            self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body[:route.get('cut', len(body))])
    def log_message(self, *args):
        pass
)py";

class UpdateService {
 public:
  // The route and record paths are built from files_, which is declared before server_ and so
  // already exists when the server starts.
  explicit UpdateService(const testing::TestCertificates& certs)
      : server_(certs, "server", kServiceScript, {(files_ / "routes.json").string(), (files_ / "record").string()}) {
    // An empty routes object: every path answers 404 until something is served.
    write_file(files_ / "routes.json", "{}");
  }
  bool running() const { return server_.running(); }
  // The same address over plain HTTP.
  std::string plain_url(std::string_view path) const { return "http://localhost:" + server_.port() + std::string(path); }
  std::string url(std::string_view path) const { return server_.origin() + std::string(path); }
  // Keeps the {{target}} placeholder for the updater to fill. document_path is the filled-in form
  // the service receives.
  std::string endpoint() const { return url("/quiravo-free/beta/1/latest-{{target}}.json"); }
  std::string document_path() const {
    return "/quiravo-free/beta/1/latest-" + std::string(update_release::platform_target()) + ".json";
  }
  // Serves the bytes at the path.
  void serve(const std::string& path, std::string_view content, nlohmann::json extra = nlohmann::json::object()) {
    // Each call writes a new numbered file, so routes served earlier keep their own bytes.
    const fs::path file = files_ / ("file" + std::to_string(++files_made_));
    write_file(file, content);
    // Options such as "cut" or "unannounced" arrive in `extra` and stay beside the file path in
    // the route.
    extra["file"] = file.string();
    routes_[path] = extra;
    write_file(files_ / "routes.json", routes_.dump());
  }
  // Replaces whatever route the path had, including a served file.
  void redirect(const std::string& path, const std::string& location) {
    routes_[path] = {{"location", location}};
    write_file(files_ / "routes.json", routes_.dump());
  }
  // Every GET path in the order it arrived, including those answered with 404 or a redirect.
  std::vector<std::string> requests() const { return testing::read_lines(files_ / "record"); }

 private:
  TempDir files_;
  testing::LocalHttpsServer server_;
  nlohmann::json routes_ = nlohmann::json::object();
  int files_made_ = 0;
};

// A document with an entry for this build's target only. Its notes "fixes" are what the offer's
// notes are checked against.
nlohmann::json release_document(std::string_view version, const std::string& url, const std::string& signature) {
  return {{"version", version},
          {"notes", "fixes"},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{std::string(update_release::platform_target()), {{"url", url}, {"signature", signature}}}}}};
}

struct Recorded {
  std::vector<UpdateEvent> events;
  // Sums chunk_length over Progress events only. The flow test compares this to the package size
  // to show every byte was reported once.
  std::uint64_t progress_bytes() const {
    std::uint64_t n = 0;
    for (const auto& e : events) n += e.kind == UpdateEvent::Kind::Progress ? e.chunk_length : 0;
    return n;
  }
};

// Certificates are made once per suite: a CA, plus a server certificate for localhost and
// 127.0.0.1. Every test gets a fresh key, installation and service, so no state crosses tests.
class UpdaterFlow : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A static pointer because the certificates outlive each fixture. service_ dereferences it
    // while the fixture is being built, which works only because the suite setup runs first.
    certs_ = new testing::TestCertificates;
    certs_->make_ca("ca");
    certs_->make_server("server", "DNS:localhost,IP:127.0.0.1");
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }

  // Points the updater at the local service and at the installation's program path, so the
  // versioned layout is found. Both fetches trust only the test CA.
  UpdaterConfig config(const std::string& public_key) const {
    UpdaterConfig c;
    c.endpoints = {service_.endpoint()};
    c.public_key = public_key;
    c.current_version = std::string(kRunning);
    c.program = install_.program;
    c.document_fetch.ca_file = certs_->ca();
    c.document_fetch.timeout = 10s;
    c.package_fetch.ca_file = certs_->ca();
    c.package_fetch.timeout = 20s;
    return c;
  }
  // Publishes a release: the package at /pkg/<version>.tar.gz, signed as given.
  void publish(std::string_view version, const std::string& package, const std::string& signature,
               nlohmann::json package_route = nlohmann::json::object()) {
    // Serves the package first, then a document whose URL points at it over HTTPS. package_route
    // passes "cut" or "unannounced" options to the package's route only.
    const std::string path = "/pkg/" + std::string(version) + ".tar.gz";
    service_.serve(path, package, package_route);
    service_.serve(service_.document_path(), release_document(version, service_.url(path), signature).dump());
  }
  // Records every event in the order the updater reports it.
  Result<void> install(Updater& updater, const UpdateOffer& offer, Recorded& recorded) {
    return updater.download_and_install(offer, [&recorded](const UpdateEvent& e) { recorded.events.push_back(e); });
  }

  static testing::TestCertificates* certs_;
  KeyPair key_;
  Installation install_;
  // Initialised from certs_, which the suite setup has filled by the time any fixture is
  // constructed.
  UpdateService service_{*certs_};
};
testing::TestCertificates* UpdaterFlow::certs_ = nullptr;

// ---- Keys, signatures and their parts

static_assert(!minisign::is_public_key(""));
// These checks run at compile time, so is_public_key has to be usable in constant expressions.
static_assert(!minisign::is_public_key("not a key"));
// "untrusted comment: x\nRWQ=\n": a key line far too short.
static_assert(!minisign::is_public_key("dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldRPQo="));

TEST(Minisign, PublicKeysAreReadOnlyInTheirOwnShape) {
  const KeyPair key;
  // The doubly encoded file yields the same 32-byte key and 8-byte id the pair was made with.
  const auto parsed = minisign::parse_public_key(key.public_base64());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(std::memcmp(parsed->key.data(), key.public_key, 32), 0);
  EXPECT_EQ(std::memcmp(parsed->key_id.data(), key.key_id, 8), 0);

  const std::string line = base64("Ed" + bytes(key.key_id, 8) + bytes(key.public_key, 32));
  struct Case {
    const char* what;
    std::string text;
  };
  // Each case departs from a good key in one way only, so every refusal is down to that one
  // difference.
  const Case refused[] = {
      {"the key line alone, not the file", base64(line)},
      {"the file's text, not Base64", key.public_file()},
      {"another algorithm", base64("untrusted comment: x\n" + base64("EC" + bytes(key.key_id, 8) + bytes(key.public_key, 32)) + "\n")},
      {"a short key", base64("untrusted comment: x\n" + base64("Ed" + bytes(key.key_id, 8) + bytes(key.public_key, 31)) + "\n")},
      {"a third line", base64(key.public_file() + "more\n")},
      {"padding missing", key.public_base64().substr(0, key.public_base64().size() - 1)},
      {"white space inside", key.public_base64().insert(10, " ")},
  };
  for (const Case& c : refused) EXPECT_FALSE(minisign::is_public_key(c.text)) << c.what;
}

TEST(Minisign, TrustedFieldsAreReadByName) {
  // Fields are found by name whether separated by tabs or spaces. A repeated name gives no answer,
  // and a name must match whole, not as a suffix of "subversion".
  EXPECT_EQ(minisign::trusted_field(comment_for("1.2.3", "linux-x86_64"), "version"), "1.2.3");
  EXPECT_EQ(minisign::trusted_field(comment_for("1.2.3", "linux-x86_64"), "target"), "linux-x86_64");
  EXPECT_EQ(minisign::trusted_field("version:1.2.3 target:t", "target"), "t");
  EXPECT_FALSE(minisign::trusted_field("timestamp:1\tfile:a", "version"));
  EXPECT_FALSE(minisign::trusted_field("version:1.2.3 version:9.9.9", "version")) << "two answers are none";
  EXPECT_FALSE(minisign::trusted_field("subversion:1.2.3", "version"));
}

TEST(Minisign, FilesVerifyAgainstTheirKeyOnly) {
  TempDir dir;
  const KeyPair key, other;
  // 14 + 100000 = 100014 bytes. That fits the 1 << 20 (1048576) limit and exceeds the 1000-byte
  // one.
  const std::string content = "package bytes\n" + std::string(100000, 'x');
  write_file(dir / "package", content);
  const auto public_key = *minisign::parse_public_key(key.public_base64());
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "prehashed" : "legacy");
    auto signature = minisign::parse_signature(key.signature_base64(content, "c", prehashed));
    ASSERT_TRUE(signature) << signature.error().message;
    EXPECT_EQ(signature->prehashed, prehashed);
    EXPECT_EQ(signature->trusted_comment, "c");
    EXPECT_TRUE(minisign::verify_file(public_key, *signature, dir / "package", 1 << 20));
    EXPECT_FALSE(minisign::verify_file(public_key, *signature, dir / "package", 1000)) << "over the size limit";

    // Only the last byte differs, so the failure comes from the signature check, not from size or
    // format.
    write_file(dir / "tampered", content.substr(0, content.size() - 1) + "y");
    auto tampered = minisign::verify_file(public_key, *signature, dir / "tampered", 1 << 20);
    ASSERT_FALSE(tampered);
    EXPECT_NE(tampered.error().message.find("signature verification failed"), std::string::npos);
  }
  // Another key under the same key id, and a trusted comment changed after signing.
  KeyPair impostor;
  // With the key id copied, the signature passes the id check and can only be refused by the
  // cryptographic check itself.
  std::memcpy(impostor.key_id, key.key_id, 8);
  auto forged = minisign::parse_signature(impostor.signature_base64(content, "c"));
  ASSERT_TRUE(forged);
  EXPECT_FALSE(minisign::verify_file(public_key, *forged, dir / "package", 1 << 20));
  auto from_other = minisign::parse_signature(other.signature_base64(content, "c"));
  ASSERT_TRUE(from_other);
  // A different id is refused by name ("another key") before any signature is checked.
  EXPECT_NE(minisign::verify_file(public_key, *from_other, dir / "package", 1 << 20).error().message.find("another key"),
            std::string::npos);
  auto comment_changed = minisign::parse_signature(key.signature_base64(content, "version:1.0.0"));
  ASSERT_TRUE(comment_changed);
  // The file signature is untouched. Only the global signature, which covers the comment, can
  // catch this change.
  comment_changed->trusted_comment = "version:9.0.0";
  EXPECT_FALSE(minisign::verify_trusted_comment(public_key, *comment_changed));

  // A short Base64 text that is no signature file, a file whose signature line is too short, and
  // characters outside Base64. Each error must mention "signature".
  for (const std::string& malformed : {std::string("bm90IGEgc2lnbmF0dXJl"), base64("untrusted comment: x\nAAAA\n"),
                                       std::string("%%%")}) {
    auto parsed = minisign::parse_signature(malformed);
    ASSERT_FALSE(parsed) << malformed;
    EXPECT_NE(parsed.error().message.find("signature"), std::string::npos);
  }
}

// Debian's minisign reads what the test signer writes, and the updater reads
// what Debian's minisign writes: the two implementations agree on the format.
TEST(Minisign, AgreesWithDebiansMinisign) {
  const fs::path tool = "/usr/bin/minisign";
  if (!fs::exists(tool)) GTEST_SKIP() << "Debian's minisign is not installed";
  TempDir dir;
  const std::string content = "a package\n";
  write_file(dir / "package", content);

  const KeyPair key;
  write_file(dir / "ours.pub", key.public_file());
  // Written with the prehashed format, the default, and a full trusted comment, then checked by
  // the tool with -V.
  write_file(dir / "ours.minisig", key.signature_file(content, comment_for("1.0.0")));
  auto checked = run_child_process(tool, {"-V", "-p", (dir / "ours.pub").string(), "-x",
                                          (dir / "ours.minisig").string(), "-m", (dir / "package").string()});
  ASSERT_TRUE(checked);
  EXPECT_TRUE(checked->success()) << checked->err;

  // Makes a key pair with -W, which leaves the secret key without a password so signing needs no
  // input.
  auto made = run_child_process(tool, {"-G", "-W", "-p", (dir / "tool.pub").string(), "-s", (dir / "tool.key").string()});
  ASSERT_TRUE(made && made->success()) << (made ? made->err : made.error().message);
  // -t sets the trusted comment, so the updater can read the same version field from a signature
  // made by the tool.
  auto signed_it = run_child_process(tool, {"-S", "-s", (dir / "tool.key").string(), "-t", comment_for("1.0.0"), "-x",
                                            (dir / "tool.minisig").string(), "-m", (dir / "package").string()});
  ASSERT_TRUE(signed_it && signed_it->success()) << (signed_it ? signed_it->err : signed_it.error().message);
  const std::string public_text = read_file(dir / "tool.pub");
  const auto public_key = minisign::parse_public_key(base64(public_text));
  ASSERT_TRUE(public_key);
  // The tool names the key by its id, read as a little-endian number and
  // written in hex without leading zeros (so the file's length varies).
  std::uint64_t id = 0;
  // Reads the id from its last byte down, so byte 0 ends up lowest. Id bytes 01 02 … 08 give
  // 0x0807060504030201, printed as 807060504030201.
  for (std::size_t i = public_key->key_id.size(); i-- > 0;) id = (id << 8) | public_key->key_id[i];
  char named[64];
  // PRIX64 prints uppercase hex with no leading zeros, matching the tool's first line.
  std::snprintf(named, sizeof named, "untrusted comment: minisign public key %" PRIX64 "\n", id);
  EXPECT_EQ(public_text.substr(0, public_text.find('\n') + 1), named);
  auto signature = minisign::parse_signature(base64(read_file(dir / "tool.minisig")));
  ASSERT_TRUE(signature) << signature.error().message;
  EXPECT_EQ(minisign::trusted_field(signature->trusted_comment, "version"), "1.0.0");
  EXPECT_TRUE(minisign::verify_file(*public_key, *signature, dir / "package", 1 << 20));
}

// ---- Versions and the release document

TEST(UpdateRelease, SemanticVersionsOrderByPrecedence) {
  // Each is lower than the next.
  const char* ordered[] = {"0.9.99", "0.999.19", "0.999.20-alpha", "0.999.20-alpha.1", "0.999.20-alpha.beta",
                           "0.999.20-beta.2", "0.999.20-beta.11", "0.999.20-rc.1", "0.999.20", "0.999.21",
                           "0.1000.0", "1.0.0", "10.0.0"};
  // Compares each adjacent pair in both directions. Numeric identifiers order by value (beta.2
  // below beta.11) and below alphanumeric ones (alpha.1 below alpha.beta).
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    const auto a = update_release::parse_semver(ordered[i]), b = update_release::parse_semver(ordered[i + 1]);
    ASSERT_TRUE(a && b) << ordered[i] << " " << ordered[i + 1];
    EXPECT_TRUE(update_release::compare(*a, *b) < 0) << ordered[i] << " < " << ordered[i + 1];
    EXPECT_TRUE(update_release::compare(*b, *a) > 0) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after '+' plays no part in order.
  EXPECT_TRUE(update_release::compare(*update_release::parse_semver("1.0.0+build.7"),
                                      *update_release::parse_semver("1.0.0")) == 0);
  // Refused: missing parts, a fourth part, a 'v' prefix, leading zeros, an empty or doubled
  // prerelease part, empty metadata, letters, and surrounding spaces.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "v1.2.3", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.3-a..b", "1.2.3+",
                          "1.2.x", " 1.2.3", "1.2.3 "})
    EXPECT_FALSE(update_release::parse_semver(bad)) << bad;
}

TEST(UpdateRelease, EndpointTargetIsTheBuildPlatform) {
  const std::string_view target = update_release::platform_target();
  EXPECT_TRUE(target.starts_with("linux-"));
  // Every {{target}} is replaced, not just the first.
  EXPECT_EQ(update_release::endpoint_address("https://h/latest-{{target}}.json?t={{target}}", "linux-x86_64"),
            "https://h/latest-linux-x86_64.json?t=linux-x86_64");
  // The scheme matches regardless of case, but a host is required.
  EXPECT_TRUE(update_release::is_https_address("HTTPS://h/x"));
  for (const char* refused : {"http://h/x", "https://", "https:///x", "ftp://h/x", "file:///x", "//h/x"})
    EXPECT_FALSE(update_release::is_https_address(refused)) << refused;
}

TEST(UpdateRelease, DocumentGivesThePackageForThisPlatform) {
  struct Case {
    const char* what;
    std::string document;
    std::string url;    // expected; empty: an error
    std::string error;  // part of the expected error
  };
  // A platform entry wins over a top-level url. Notes may be null but not a number. An entry for
  // another platform alone is no package for this one.
  const Case cases[] = {
      {"platform entry", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://p/l","signature":"s"},"darwin-aarch64":{"url":"https://p/m","signature":"s"}}})", "https://p/l", ""},
      {"one package for all", R"({"version":"1.0.0","notes":null,"url":"https://p/all","signature":"s"})", "https://p/all", ""},
      {"entry wins over the top", R"({"version":"1.0.0","url":"https://p/all","signature":"s","platforms":{"linux-x86_64":{"url":"https://p/l","signature":"s"}}})", "https://p/l", ""},
      {"no entry for this platform", R"({"version":"1.0.0","platforms":{"darwin-aarch64":{"url":"https://p/m","signature":"s"}}})", "", "no package `url` for linux-x86_64"},
      {"no signature", R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"https://p/l"}}})", "", "no package `signature`"},
      {"no version", R"({"url":"https://p/all","signature":"s"})", "", "no `version`"},
      {"version not semantic", R"({"version":"1.0","url":"https://p/all","signature":"s"})", "", "not a semantic version"},
      {"notes not text", R"({"version":"1.0.0","notes":5,"url":"https://p/all","signature":"s"})", "", "`notes`"},
      {"not an object", R"([1])", "", "not an object"},
      {"cut short", R"({"version":"1.0.0","url":"https://p/al)", "", "not JSON"},
  };
  for (const Case& c : cases) {
    // The target is passed explicitly, so the expected URLs do not depend on the platform running
    // the test.
    auto release = update_release::read_release_document(c.document, "linux-x86_64");
    if (c.url.empty()) {
      ASSERT_FALSE(release) << c.what;
      EXPECT_NE(release.error().message.find(c.error), std::string::npos) << c.what << ": " << release.error().message;
    } else {
      ASSERT_TRUE(release) << c.what << ": " << release.error().message;
      EXPECT_EQ(release->url, c.url) << c.what;
      EXPECT_EQ(release->version, "1.0.0");
    }
  }
}

// ---- Unpacking and installing

TEST(UpdateInstall, UnpacksTheTreeWithLinksInsideAndNoSetIdBits) {
  TempDir dir;
  std::vector<Member> tree = good_tree("1.0.0");
  // A "./" prefix and mode 06777, carrying setuid and setgid bits, must unpack as plain 0755 with
  // the set-id bits and group and other write removed.
  tree.push_back(file("./share/tool", "#!/bin/sh\n", 06777));
  write_file(dir / "package", make_archive(tree));
  fs::create_directory(dir / "out");
  ASSERT_TRUE(update_install::unpack_package(dir / "package", dir / "out", {}));
  // Reading through the link gives the library file's bytes, so the relative link was kept and
  // still resolves inside the tree.
  EXPECT_EQ(read_file(dir / "out/share/quiravo/latest"), "{\"version\":\"1.0.0\"}");
  EXPECT_EQ(fs::read_symlink(dir / "out/share/quiravo/latest"), "library.json");
  struct stat info {};
  ASSERT_EQ(::stat((dir / "out/share/tool").c_str(), &info), 0);
  // The mask 07777 includes the set-id bits, so any that survived would show here.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(::stat((dir / "out/bin/quiravo").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0755u);

  fs::create_directory(dir / "small");
  EXPECT_FALSE(update_install::unpack_package(dir / "package", dir / "small", {10, 100})) << "size limit";
}

TEST(UpdateInstall, FindsOnlyVersionedInstallations) {
  Installation install;
  // The layout is the app folder plus the versioned prefix the program runs from. Relaunching goes
  // through "current", so it picks up whatever version the link names at that moment.
  const auto layout = update_install::find_install_layout(install.program);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->root, install.root);
  EXPECT_EQ(layout->running_prefix, install.root / "versions" / std::string(kRunning));
  EXPECT_EQ(update_install::relaunch_program(install.program), install.root / "current/bin/quiravo");

  // A build tree, a system-wide install, and a versions folder with no link.
  TempDir other;
  // No "current" link beside the versions folder, or no versions folder at all, gives no layout.
  // Relaunch then falls back to the program path unchanged.
  for (const fs::path& program : {other / "build/dev/quiravo", other / "usr/bin/quiravo", other / "x/versions/1.0.0/bin/quiravo"}) {
    write_file(program, "");
    EXPECT_FALSE(update_install::find_install_layout(program)) << program;
    EXPECT_EQ(update_install::relaunch_program(program), program);
  }
}

// Killed at any moment, an install leaves "current" naming a whole tree (the
// old one until the last rename) and the next install still succeeds.
TEST(UpdateInstall, AnInstallKilledMidwayLeavesAWholeTreeCurrent) {
  Installation install;
  std::vector<Member> tree = good_tree("1.0.0");
  // Adds 300 files of 20000 bytes, about 6 MB, left uncompressed, so the install lasts long enough
  // for kills at the delays below to land in the middle of it.
  for (int i = 0; i < 300; ++i) tree.push_back(file("share/quiravo/data/" + std::to_string(i), std::string(20000, 'a' + i % 26)));
  write_file(install.top / "package", make_archive(tree, false));
  const auto old_tree = snapshot(install.root / "versions" / std::string(kRunning));

  int kept_old = 0;
  // Kills from at once to 40 ms in, spread over the whole install.
  for (int delay_us : {0, 500, 2000, 5000, 10000, 20000, 40000}) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child installs and leaves with _exit, skipping the test framework's exit handlers, which
    // belong to the parent.
    if (child == 0) {
      auto installed = update_install::install_package(install.layout(), install.top / "package", "1.0.0", {});
      ::_exit(installed ? 0 : 1);
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us));
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    SCOPED_TRACE("killed after " + std::to_string(delay_us) + " us");
    const std::string current = install.current();
    // Either the old link remains and its tree is unchanged, or the new link names a complete
    // tree, which is checked through the last data file.
    if (current == "versions/" + std::string(kRunning)) {
      ++kept_old;
      EXPECT_EQ(snapshot(install.root / "current/"), old_tree);
    } else {
      ASSERT_EQ(current, "versions/1.0.0");
      EXPECT_EQ(read_file(install.root / "current/share/quiravo/data/299"), std::string(20000, 'a' + 299 % 26));
      // Puts the old version back with the same link-and-rename switch, so the next round starts
      // from the old installation again.
      fs::create_symlink(fs::path("versions") / std::string(kRunning), install.root / "current.back");
      fs::rename(install.root / "current.back", install.root / "current");
    }
  }
  // At least one kill must land before the switch, or the test never saw an interrupted install.
  EXPECT_GE(kept_old, 1) << "no kill came before the switch";
  // Leftovers of the killed runs must not stop a full install. Afterwards no ".partial" folder
  // remains.
  auto installed = update_install::install_package(install.layout(), install.top / "package", "1.0.0", {});
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_EQ(install.current(), "versions/1.0.0");
  EXPECT_FALSE(fs::exists(install.root / "versions/1.0.0.partial"));
  EXPECT_EQ(run_program(update_install::relaunch_program(install.program)), "new 1.0.0\n");
}

// ---- The whole flow against the local service

TEST_F(UpdaterFlow, GoodPackageInstallsAndTheRelaunchStartsTheNewProgram) {
  ASSERT_TRUE(service_.running());
  const std::string package = make_archive(good_tree("1.0.0"));
  publish("1.0.0", package, key_.signature_base64(package, comment_for("1.0.0")));
  auto updater = make_updater(config(key_.public_base64()));

  auto offer = updater->check();
  ASSERT_TRUE(offer) << offer.error().full_text();
  // The outer check is the request's success and the inner one the presence of an offer. A newer
  // version must give both.
  ASSERT_TRUE(*offer);
  EXPECT_EQ((*offer)->version, "1.0.0");
  EXPECT_EQ((*offer)->current_version, kRunning);
  EXPECT_EQ((*offer)->notes, "fixes");
  // The first request is the document path with {{target}} filled in.
  EXPECT_EQ(service_.requests().at(0), service_.document_path()) << "{{target}} is the platform's name";

  // A version folder that is neither current nor running. A successful install removes it.
  write_file(install_.root / "versions/0.9.0/bin/quiravo", "an older leftover");
  Recorded recorded;
  auto installed = install(*updater, **offer, recorded);
  ASSERT_TRUE(installed) << installed.error().full_text();
  EXPECT_FALSE(fs::exists(install_.root / "versions/0.9.0")) << "neither current nor running";
  // At least Started, one Progress and Finished. Started announces the full package length.
  ASSERT_GE(recorded.events.size(), 3u);
  EXPECT_EQ(recorded.events.front().kind, UpdateEvent::Kind::Started);
  EXPECT_EQ(recorded.events.front().content_length, package.size());
  EXPECT_EQ(recorded.events.back().kind, UpdateEvent::Kind::Finished);
  EXPECT_EQ(recorded.progress_bytes(), package.size());

  EXPECT_EQ(install_.current(), "versions/1.0.0");
  // The running program's folder stays, so the process still running from it keeps working until
  // it relaunches.
  EXPECT_TRUE(fs::exists(install_.program)) << "the running version stays until the relaunch";
  const fs::path relaunch = update_install::relaunch_program(install_.program);
  EXPECT_EQ(relaunch, install_.root / "current/bin/quiravo");
  EXPECT_EQ(run_program(relaunch), "new 1.0.0\n");
  // Any ".update-" download folder under the root must be removed once the install ends.
  for (const auto& entry : fs::directory_iterator(install_.root))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".update-")) << "the download folder is gone";
}

TEST_F(UpdaterFlow, NoUpdateForAnEqualOrLowerVersionAndOnlyAHigherOneInstalls) {
  ASSERT_TRUE(service_.running());
  // Equal, lower, a prerelease of the running version, and much lower: none is offered.
  for (const char* version : {"0.999.20", "0.999.19", "0.999.20-rc.1", "0.9.0"}) {
    const std::string package = make_archive(good_tree(version));
    publish(version, package, key_.signature_base64(package, comment_for(version)));
    auto updater = make_updater(config(key_.public_base64()));
    auto offer = updater->check();
    ASSERT_TRUE(offer) << version << ": " << offer.error().full_text();
    EXPECT_FALSE(*offer) << version << " is no update for " << kRunning;

    // Offered anyway (a handle forged by hand), it is refused before any download.
    const auto before = snapshot(install_.top.path());
    const std::size_t requests = service_.requests().size();
    Recorded recorded;
    auto installed = install(*updater,
                             UpdateOffer{version, std::string(kRunning), "", "", service_.url("/pkg/" + std::string(version) + ".tar.gz"),
                                         key_.signature_base64(package, comment_for(version))},
                             recorded);
    ASSERT_FALSE(installed) << version;
    EXPECT_NE(installed.error().message.find("not newer"), std::string::npos) << installed.error().message;
    EXPECT_EQ(service_.requests().size(), requests);
    EXPECT_EQ(snapshot(install_.top.path()), before);
  }
}

TEST_F(UpdaterFlow, RefusedUpdatesChangeNothing) {
  ASSERT_TRUE(service_.running());
  const std::string package = make_archive(good_tree("1.0.0"));
  const std::string good_signature = key_.signature_base64(package, comment_for("1.0.0"));
  const KeyPair other_key;
  std::string tampered = package;
  // Flips one bit in the middle of the compressed bytes, so the signature no longer matches.
  tampered[tampered.size() / 2] ^= 0x01;
  auto signed_archive = [this](const std::vector<Member>& members) {
    const std::string archive = make_archive(members);
    return std::make_pair(archive, key_.signature_base64(archive, comment_for("1.0.0")));
  };
  std::vector<Member> with_program = good_tree("1.0.0");
  auto with = [&with_program](Member m) {
    std::vector<Member> members = with_program;
    members.push_back(std::move(m));
    return members;
  };
  // Each of these archives is properly signed, so the refusal must come from unpacking, not from
  // the signature check.
  const auto dotdot = signed_archive(with(file("../../outside/planted", "x")));
  const auto absolute = signed_archive(with(file((install_.top / "outside/absolute").string(), "x")));
  // Four ".." steps from share/escape climb out of the version folder to top/outside.
  const auto link_out = signed_archive(with(special("share/escape", 'l', "../../../../outside")));
  const auto absolute_link = signed_archive(with(special("share/escape", 'l', "/etc")));
  const auto hard_link = signed_archive(with(special("share/hard", 'h', "/etc/passwd")));
  const auto fifo = signed_archive(with(special("share/fifo", 'p')));
  const auto no_program = signed_archive({file("share/quiravo/library.json", "{}")});

  struct Case {
    const char* what;
    std::string package;
    std::string signature;
    std::string error;  // part of the error text
    nlohmann::json route = nlohmann::json::object();
    std::string url;  // the package address in the document; empty: the served one
  };
  // The package address publish() puts in the document. A case with its own url replaces the
  // document after publishing.
  const std::string served = service_.url("/pkg/1.0.0.tar.gz");
  // With a length announced, a cut body is a network error. Without one, the short body looks
  // complete and fails only the signature check.
  const std::vector<Case> cases = {
      {"tampered package", tampered, good_signature, "signature verification failed", {}, ""},
      {"another key", package, other_key.signature_base64(package, comment_for("1.0.0")), "signature verification failed", {}, ""},
      {"signed for another version", package, key_.signature_base64(package, comment_for("1.0.1")), "signed release is version 1.0.1", {}, ""},
      {"signed for an older version", package, key_.signature_base64(package, comment_for("0.999.19")), "signature verification failed", {}, ""},
      {"signed for another platform", package, key_.signature_base64(package, comment_for("1.0.0", "linux-other")), "signature verification failed", {}, ""},
      {"signed without a version", package, key_.signature_base64(package, "timestamp:1700000000"), "signature verification failed", {}, ""},
      {"package over http", package, good_signature, "not HTTPS", {}, service_.plain_url("/pkg/1.0.0.tar.gz")},
      {"redirect to http", package, good_signature, "network:", {}, service_.url("/moved")},
      {"truncated download", package, good_signature, "network:", {{"cut", package.size() / 2}}, ""},
      {"truncated without a length", package, good_signature, "signature verification failed", {{"cut", package.size() / 2}, {"unannounced", true}}, ""},
      {"member with ..", dotdot.first, dotdot.second, "leads out", {}, ""},
      {"absolute member", absolute.first, absolute.second, "leads out", {}, ""},
      {"link leading out", link_out.first, link_out.second, "leads out", {}, ""},
      {"absolute link", absolute_link.first, absolute_link.second, "leads out", {}, ""},
      {"hard link", hard_link.first, hard_link.second, "hard link", {}, ""},
      {"fifo", fifo.first, fifo.second, "neither a file", {}, ""},
      {"no program", no_program.first, no_program.second, "no program", {}, ""},
  };
  // The HTTP target for the "redirect to http" case. It is set once because routes stay in place
  // between cases.
  service_.redirect("/moved", service_.plain_url("/pkg/1.0.0.tar.gz"));
  // Taken once before all cases, so each refusal is compared to the untouched installation, not to
  // the result of the case before it.
  const auto before = snapshot(install_.top.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    publish("1.0.0", c.package, c.signature, c.route);
    if (!c.url.empty())
      service_.serve(service_.document_path(), release_document("1.0.0", c.url, c.signature).dump());
    auto updater = make_updater(config(key_.public_base64()));
    auto offer = updater->check();
    ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error().full_text());
    Recorded recorded;
    auto installed = install(*updater, **offer, recorded);
    // Skips this case's other checks, since a successful install has already changed what they
    // would compare.
    if (installed) {
      ADD_FAILURE() << "installed";
      continue;
    }
    EXPECT_NE(installed.error().full_text().find(c.error), std::string::npos) << installed.error().full_text();
    EXPECT_EQ(snapshot(install_.top.path()), before) << "the installation and its neighbours are untouched";
    EXPECT_EQ(install_.current(), "versions/" + std::string(kRunning));
  }
}

TEST_F(UpdaterFlow, AnHttpsRedirectIsFollowedAndHttpEndpointsAreRefused) {
  ASSERT_TRUE(service_.running());
  const std::string package = make_archive(good_tree("1.0.0"));
  publish("1.0.0", package, key_.signature_base64(package, comment_for("1.0.0")));
  // An HTTPS-to-HTTPS redirect of the document is followed.
  service_.redirect("/latest-moved.json", service_.url(service_.document_path()));

  UpdaterConfig moved = config(key_.public_base64());
  moved.endpoints = {service_.url("/latest-moved.json")};
  auto offer = make_updater(moved)->check();
  ASSERT_TRUE(offer && *offer) << (offer ? "no offer" : offer.error().full_text());

  service_.redirect("/redirect-to-http", service_.plain_url(service_.document_path()));
  // A plain endpoint, and an HTTPS one that redirects to plain HTTP, both fail the check.
  for (const std::string& endpoint :
       {service_.plain_url("/quiravo-free/beta/1/latest-{{target}}.json"), service_.url("/redirect-to-http")}) {
    UpdaterConfig plain = config(key_.public_base64());
    plain.endpoints = {endpoint};
    auto refused = make_updater(plain)->check();
    EXPECT_FALSE(refused) << endpoint;
  }

  // An untrusted certificate authority.
  UpdaterConfig untrusted = config(key_.public_base64());
  // A CA file that does not exist makes the document fetch fail, so the check fails as well.
  untrusted.document_fetch.ca_file = "/nonexistent/ca.pem";
  EXPECT_FALSE(make_updater(untrusted)->check());
}

TEST_F(UpdaterFlow, NoSourceOrNoInstallationMeansNoUpdate) {
  ASSERT_TRUE(service_.running());
  const std::string package = make_archive(good_tree("1.0.0"));
  publish("1.0.0", package, key_.signature_base64(package, comment_for("1.0.0")));
  // An empty key, no endpoint, or a program outside a versioned layout each give "no update"
  // rather than an error, and no request reaches the service.
  UpdaterConfig no_key = config("");
  UpdaterConfig no_endpoint = config(key_.public_base64());
  no_endpoint.endpoints.clear();
  TempDir build_tree;
  write_file(build_tree / "quiravo", "");
  UpdaterConfig from_build_tree = config(key_.public_base64());
  from_build_tree.program = build_tree / "quiravo";
  for (const UpdaterConfig& c : {no_key, no_endpoint, from_build_tree}) {
    auto offer = make_updater(c)->check();
    ASSERT_TRUE(offer) << offer.error().full_text();
    EXPECT_FALSE(*offer);
  }
  EXPECT_TRUE(service_.requests().empty()) << "nothing asked of the service";
}

// ---- The page's calls over a scripted updater

class ScriptedUpdater final : public Updater {
 public:
  // Returns whatever result the test set, error or offer, unchanged.
  Result<std::optional<UpdateOffer>> check() override { return next_check; }
  Result<void> download_and_install(const UpdateOffer& offer,
                                    const std::function<void(const UpdateEvent&)>& on_event) override {
    installed_version = offer.version;
    // While `hold` is set, the install waits until the test releases it, which keeps an install
    // running for the second-install case.
    if (hold) hold->get_future().wait();
    for (const UpdateEvent& e : events) on_event(e);
    return outcome;
  }
  // By default a successful check with no offer.
  Result<std::optional<UpdateOffer>> next_check = std::optional<UpdateOffer>();
  std::vector<UpdateEvent> events;
  Result<void> outcome = ok();
  std::string installed_version;
  std::shared_ptr<std::promise<void>> hold;
};

// Turns a reply into a promise. get waits at most 10 s and returns "(no answer)" on timeout, so a
// missing reply fails the test instead of hanging it.
struct Answer {
  std::promise<std::pair<bool, std::string>> promise;
  UpdaterCommands::Reply reply() {
    return [this](bool ok, std::string text) { promise.set_value({ok, std::move(text)}); };
  }
  std::pair<bool, std::string> get() {
    auto future = promise.get_future();
    if (future.wait_for(10s) != std::future_status::ready) return {false, "(no answer)"};
    return future.get();
  }
};

TEST(UpdaterCommands, CheckAnswersAHandleAndInstallReportsInOrder) {
  auto scripted = std::make_shared<ScriptedUpdater>();
  scripted->next_check = std::optional<UpdateOffer>(UpdateOffer{"1.0.0", "0.999.20", "fixes", "", "https://p", "s"});
  scripted->events.push_back({UpdateEvent::Kind::Started, 300, 0});
  for (int i = 0; i < 30; ++i) scripted->events.push_back({UpdateEvent::Kind::Progress, std::nullopt, 10});
  scripted->events.push_back({UpdateEvent::Kind::Finished, std::nullopt, 0});
  UpdaterCommands commands(scripted, 1h);

  Answer checked;
  commands.check(checked.reply());
  // A successful check answers with the offer as JSON text, including the rid used below.
  const auto [ok, text] = checked.get();
  ASSERT_TRUE(ok) << text;
  const auto handle = nlohmann::json::parse(text);
  EXPECT_EQ(handle["version"], "1.0.0");
  EXPECT_EQ(handle["currentVersion"], "0.999.20");
  EXPECT_EQ(handle["body"], "fixes");
  EXPECT_TRUE(handle["date"].is_null());

  std::mutex mutex;
  std::vector<nlohmann::json> posted;
  Answer installed;
  auto args = json::Value::object();
  // The rid from the check's handle names the offer to install.
  args.set("rid", json::Value(handle["rid"].get<std::int64_t>()));
  commands.download_and_install(
      args, [&](std::string message) { std::lock_guard lock(mutex); posted.push_back(nlohmann::json::parse(message)); },
      installed.reply());
  // A successful install answers true with the text "null".
  EXPECT_EQ(installed.get(), std::make_pair(true, std::string("null")));
  std::lock_guard lock(mutex);
  // Thirty Progress events of 10 bytes arrive as one message of 300, between Started and Finished.
  ASSERT_EQ(posted.size(), 3u) << "progress gathered into one message";
  EXPECT_EQ(posted[0], nlohmann::json::parse(R"({"event":"Started","data":{"contentLength":300}})"));
  EXPECT_EQ(posted[1], nlohmann::json::parse(R"({"event":"Progress","data":{"chunkLength":300}})"));
  EXPECT_EQ(posted[2], nlohmann::json::parse(R"({"event":"Finished"})"));
  EXPECT_EQ(scripted->installed_version, "1.0.0");
}

TEST(UpdaterCommands, RefusalsAndFailuresReachThePage) {
  // No updater: no update, and nothing to install.
  UpdaterCommands none(nullptr);
  Answer checked;
  none.check(checked.reply());
  EXPECT_EQ(checked.get(), std::make_pair(true, std::string("null")));
  Answer nothing;
  // With no updater there is nothing to install, so the reply is a failure.
  none.download_and_install(json::Value::object(), nullptr, nothing.reply());
  EXPECT_FALSE(nothing.get().first);

  auto scripted = std::make_shared<ScriptedUpdater>();
  UpdaterCommands commands(scripted);
  Answer unknown;
  // No offer has been made yet, so no handle can match.
  commands.download_and_install(json::Value::object(), nullptr, unknown.reply());
  EXPECT_EQ(unknown.get().second, "no update was offered under that handle");

  // A failed check's error text reaches the page unchanged.
  scripted->next_check = Error("network: refused");
  Answer failed_check;
  commands.check(failed_check.reply());
  EXPECT_EQ(failed_check.get(), std::make_pair(false, std::string("network: refused")));

  // A second install while one runs is refused; a failure's text reaches the page.
  scripted->next_check = std::optional<UpdateOffer>(UpdateOffer{"1.0.0", "0.999.20", "", "", "https://p", "s"});
  Answer offered;
  commands.check(offered.reply());
  ASSERT_TRUE(offered.get().first);
  // Holds the first install inside the updater while the second request arrives.
  scripted->hold = std::make_shared<std::promise<void>>();
  scripted->outcome = Error("signature verification failed: the package does not match its signature");
  Answer first, second;
  commands.download_and_install(json::Value::object(), nullptr, first.reply());
  commands.download_and_install(json::Value::object(), nullptr, second.reply());
  EXPECT_EQ(second.get().second, "an update is being installed already");
  // Releases the first install, whose failure text then reaches the page unchanged.
  scripted->hold->set_value();
  EXPECT_EQ(first.get(), std::make_pair(false, std::string("signature verification failed: the package does not match its signature")));
}

}  // namespace
}  // namespace quiravo::platform
