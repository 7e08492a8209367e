// A local HTTPS service for the network clients' tests: a test certificate
// authority and server certificates made by openssl, and a Python script
// serving on 127.0.0.1 with them. A test program that uses it defines
// QUIRAVO_DEBIAN_PYTHON3 and QUIRAVO_OPENSSL (the programs' paths).
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "support/scratch.h"
#include "support/eventually.h"

extern char** environ;

namespace quiravo::testing {

inline void openssl(const std::vector<std::string>& args) {
  auto run = run_child_process(QUIRAVO_OPENSSL, args);
  ASSERT_TRUE(run.ok()) << run.error().message;
  ASSERT_TRUE(run->success()) << run->err;
}

// Certificate authorities and server certificates signed by the one named "ca".
struct TestCertificates {
  TempDir dir;
  std::filesystem::path ca() const { return dir / "ca.pem"; }
  std::filesystem::path other_ca() const { return dir / "other-ca.pem"; }
  std::filesystem::path cert(const std::string& server) const { return dir / (server + ".pem"); }
  std::filesystem::path key(const std::string& server) const { return dir / (server + ".key"); }

  void make_ca(const std::string& name) {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             (dir / (name + ".key")).string(), "-out", (dir / (name + ".pem")).string(), "-days", "2", "-subj",
             "/CN=Quiravo test " + name});
  }
  // A server certificate for the alternative names ("DNS:localhost,IP:127.0.0.1").
  void make_server(const std::string& name, const std::string& alt_names) {
    write_file(dir / (name + ".ext"), "subjectAltName=" + alt_names + "\n");
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             key(name).string(), "-out", (dir / (name + ".csr")).string(), "-subj", "/CN=" + name});
    openssl({"x509", "-req", "-in", (dir / (name + ".csr")).string(), "-CA", ca().string(), "-CAkey",
             (dir / "ca.key").string(), "-CAcreateserial", "-out", cert(name).string(), "-days", "2", "-extfile",
             (dir / (name + ".ext")).string()});
  }
};

// Serves on 127.0.0.1 with the named server certificate of `certs`. The
// handler script defines `Handler` (an http.server.BaseHTTPRequestHandler) and
// finds its arguments in `args` (json, os, ssl, sys and time are imported);
// the server writes its port to a file once it serves. Killed when the object goes.
class LocalHttpsServer {
 public:
  LocalHttpsServer(const TestCertificates& certs, const std::string& server, std::string_view handler,
                   const std::vector<std::string>& args) {
    using namespace std::chrono_literals;
    std::string script = "import http.server, json, os, ssl, sys, time\nport_file, cert, key = sys.argv[1:4]\nargs = sys.argv[4:]\n";
    script += handler;
    script += R"py(
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + '.part', 'w') as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + '.part', port_file)
server.serve_forever()
)py";
    write_file(dir_ / "server.py", script);
    std::vector<std::string> all = {QUIRAVO_DEBIAN_PYTHON3, (dir_ / "server.py").string(), (dir_ / "port").string(),
                                    certs.cert(server).string(), certs.key(server).string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (const auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    quiravo::testing::eventually([&] { return pid_ <= 0 || std::filesystem::exists(dir_ / "port"); });
    port_ = read_file(dir_ / "port");
  }
  ~LocalHttpsServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LocalHttpsServer(const LocalHttpsServer&) = delete;
  LocalHttpsServer& operator=(const LocalHttpsServer&) = delete;

  bool running() const { return !port_.empty(); }
  const std::string& port() const { return port_; }
  // "https://localhost:<port>"
  std::string origin() const { return "https://localhost:" + port_; }
  // A scratch folder of the server's own, for its record files.
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace quiravo::testing
