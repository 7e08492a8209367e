// The bug report: the checks of the reference and the message, the JSON body,
// the log sections and tails, and the upload against a local HTTPS service
// whose certificates a test certificate authority (made here by openssl)
// signs: accepted, refused, silent, redirecting, untrusted or misnamed.
#include "commands/bug_report.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

#include "commands/command_fixture.h"
#include "shell/app_context.h"
#include "shell/page_assets.h"
#include "support/local_https.h"
#include "support/scratch.h"

namespace quiravo::commands::bug_report {
namespace {

using namespace std::chrono_literals;
using testing::RecordingLogger;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// ---- The local service

// Answers each POST with the status its mode names ("silent": never answers)
// and appends {path, headers, body} of every request to the record file.
constexpr std::string_view kHandlerScript = R"py(
mode, record = args
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        body = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        with open(record, 'a') as f:
            f.write(json.dumps({'path': self.path, 'headers': {k.lower(): v for k, v in self.headers.items()},
                                'body': body.decode('utf-8')}) + '\n')
        if mode == 'silent':
            time.sleep(30)
            return
        self.send_response(int(mode))
        if mode == '302':
            self.send_header('Location', '/v1/elsewhere')
        self.send_header('Content-Length', '2')
        self.end_headers()
        self.wfile.write(b'ok')
    def log_message(self, *args):
        pass
)py";

using Certificates = testing::TestCertificates;

// Runs the handler script over HTTPS with one mode and one server certificate, recording each
// request in a file in its own scratch folder.
class LocalService {
 public:
  // Members initialise in declaration order, so scratch_ exists before record_ is computed, and
  // the server receives the record path as its second argument.
  LocalService(const Certificates& certs, const std::string& mode, const std::string& server = "server")
      : record_(scratch_ / "record"),
        server_(certs, server, kHandlerScript, {mode, record_.string()}) {}
  bool running() const { return server_.running(); }
  // The base ends in "/v1"; context() appends "/bug-report" to form the endpoint.
  std::string base() const { return server_.origin() + "/v1"; }
  // Each record line is one request as JSON, so reading the file after a send shows exactly what
  // the client sent.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    for (const auto& line : testing::read_lines(record_)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  TempDir scratch_;
  fs::path record_;
  testing::LocalHttpsServer server_;
};

// The certificates are made once for the whole suite and shared by every test; TearDownTestSuite
// deletes them.
class BugReportService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    certs_ = new Certificates;
    // Two authorities so that a client trusting "other-ca" can be shown to reject a server from
    // the other authority.
    certs_->make_ca("ca");
    certs_->make_ca("other-ca");
    certs_->make_server("server", "DNS:localhost,IP:127.0.0.1");
    // This certificate names only a host that never matches the address the client connects to.
    certs_->make_server("wronghost", "DNS:not-this-host.invalid");
  }
  static void TearDownTestSuite() {
    delete certs_;
    certs_ = nullptr;
  }
  static Certificates* certs_;

  // The padded message and reply address show that the body carries them trimmed.
  static BugReport report() { return BugReport{"QV-AB23CD", "  it froze  ", std::string(" me@example.org "), false}; }
  static ReportContext context(const LocalService& service) {
    // The two trailing nullopts leave out the log folders.
    return ReportContext{"1.2.3", "debian 12 x86_64", service.base() + "/bug-report", std::nullopt, std::nullopt};
  }
};
Certificates* BugReportService::certs_ = nullptr;

TEST_F(BugReportService, AcceptedReportIsPostedAsJsonWithTheClientSettings) {
  LocalService service(*certs_, "200");
  ASSERT_TRUE(service.running());
  RecordingLogger logger;
  // A 5-second timeout, trusting the test authority.
  Result<void> sent = send_bug_report(report(), context(service), Transport{5000ms, certs_->ca()});
  ASSERT_TRUE(sent.ok()) << sent.error().message;
  EXPECT_EQ(logger.count("[bug-report] sent QV-AB23CD"), 1u);
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/bug-report");
  EXPECT_EQ(requests[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(requests[0]["headers"]["user-agent"], "quiravo-bug-report/0.9.0");
  // Compact JSON in a fixed key order: message and reply address trimmed, and the product name
  // appended last.
  EXPECT_EQ(requests[0]["body"],
            R"({"ref":"QV-AB23CD","message":"it froze","app_version":"1.2.3","os":"debian 12 x86_64",)"
            R"("reply_email":"me@example.org","product":"quiravo-free"})");
}

TEST_F(BugReportService, RefusedAndFailedSendsAnswerTheirErrorsAndLogAWarning) {
  struct Case {
    std::string mode;
    std::string server;
    bool trust_test_ca;
    std::string error_prefix;
  };
  // Each case makes the send fail a different way: a refusal status, an unfollowed redirect, a
  // timeout, an untrusted signer, and a certificate for another host.
  const std::vector<Case> cases = {
      {"404", "server", true, "http 404"},
      {"302", "server", true, "http 302"},  // redirects are not followed
      {"silent", "server", true, "network: "},
      {"200", "server", false, "network: "},     // signed by an authority the client does not trust
      {"200", "wronghost", true, "network: "},  // a certificate for another host
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode + " " + c.server + (c.trust_test_ca ? "" : " untrusted"));
    LocalService service(*certs_, c.mode, c.server);
    ASSERT_TRUE(service.running());
    RecordingLogger logger;
    // The silent mode sleeps 30 seconds, so a 700 ms timeout makes the client give up quickly.
    const Transport transport{c.mode == "silent" ? 700ms : 5000ms,
                              c.trust_test_ca ? certs_->ca() : certs_->other_ca()};
    Result<void> sent = send_bug_report(report(), context(service), transport);
    ASSERT_FALSE(sent.ok());
    EXPECT_TRUE(sent.error().message.starts_with(c.error_prefix)) << sent.error().message;
    // Network failures carry the transport's detail after the prefix, never the prefix alone.
    if (c.error_prefix == "network: ") {
      EXPECT_GT(sent.error().message.size(), c.error_prefix.size());
    }
    // The logged warning repeats the returned error word for word.
    EXPECT_EQ(logger.count("[bug-report] QV-AB23CD not sent: " + sent.error().message), 1u);
  }
}

TEST_F(BugReportService, OnlyHttpsAndAConfiguredServiceAreUsed) {
  RecordingLogger logger;
  ReportContext none{"1.2.3", "debian 12 x86_64", std::nullopt, std::nullopt, std::nullopt};
  // Without an endpoint the send fails with a fixed message and logs it; this call relies on the
  // default transport.
  Result<void> unset = send_bug_report(report(), none);
  ASSERT_FALSE(unset.ok());
  EXPECT_EQ(unset.error().message, "network: no bug-report service configured");
  EXPECT_EQ(logger.count("[bug-report] QV-AB23CD not sent: network: no bug-report service configured"), 1u);

  ReportContext plain = none;
  // A plain-http endpoint also ends in a "network: " error.
  plain.endpoint = "http://127.0.0.1:9/v1/bug-report";
  Result<void> refused = send_bug_report(report(), plain, Transport{2000ms, std::nullopt});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message.starts_with("network: ")) << refused.error().message;

  // An empty service clears the endpoint, and a set base gains "/bug-report"; it is cleared again
  // so later tests find no service.
  set_bug_report_service("");
  EXPECT_FALSE(bug_report_endpoint());
  set_bug_report_service("https://reports.example/v1");
  EXPECT_EQ(bug_report_endpoint(), "https://reports.example/v1/bug-report");
  set_bug_report_service("");
}

// The command as the page calls it: its checks and, with no service set, the
// transport's answer.
class BugReportCommand : public testing::CommandTest {};

TEST_F(BugReportCommand, AnswersTheChecksAndTheMissingService) {
  // With no service set, a report that passes every check reaches the transport and receives its
  // missing-service error.
  set_bug_report_service("");
  const auto args = [](std::string reference, std::string message) {
    // The argument names the page sends with the command.
    return nlohmann::json{{"reference", reference}, {"message", message}, {"sendLogs", true}, {"replyEmail", nullptr}};
  };
  struct Case {
    nlohmann::json args;
    std::string error;
  };
  const std::vector<Case> cases = {
      {args("QV-ABCDEF", "it broke"), "network: no bug-report service configured"},
      {args("QV-abcdef", "it broke"), "bad ref"},
      {args("QV-ABCDEF", "  "), "empty message"},
      {args("QV-ABCDEF", std::string(20001, 'm')), "message too long"},
  };
  for (const Case& c : cases) {
    // A failed command carries its error text in answer.text.
    const testing::Answer answer = call("bug_report_send", c.args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, c.error);
  }
}

// Start-up as the application runs it: the context names the service (as the
// build setting does), start-up hands it on, and the page's call reaches the
// service through the trust store SSL_CERT_FILE names.
TEST_F(BugReportCommand, TheServiceOfTheApplicationContextReceivesThePagesReport) {
  Certificates certs;
  certs.make_ca("ca");
  certs.make_server("server", "DNS:localhost,IP:127.0.0.1");
  LocalService service(certs, "200");
  ASSERT_TRUE(service.running());
  ::setenv("SSL_CERT_FILE", certs.ca().c_str(), 1);
  auto context = shell::app_context::build_app_context(shell::page_assets::embedded_page_assets());
  // Points the built context at the local service in place of whatever the build set.
  context.bug_report_base = service.base();
  shell::app_context::install_services(context);
  const testing::Answer answer = call(
      "bug_report_send",
      {{"reference", "QV-ABCDEF"}, {"message", " it broke "}, {"sendLogs", false}, {"replyEmail", nullptr}});
  ::unsetenv("SSL_CERT_FILE");
  set_bug_report_service("");
  EXPECT_TRUE(answer.ok) << answer.text;
  // A successful send answers the page with JSON null.
  EXPECT_EQ(answer.text, "null");
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], "/v1/bug-report");
  const auto body = nlohmann::json::parse(requests[0]["body"].get<std::string>());
  EXPECT_EQ(body["ref"], "QV-ABCDEF");
  EXPECT_EQ(body["message"], "it broke");
  EXPECT_EQ(body["product"], "quiravo-free");

  // A build without the setting sends nothing.
  const auto built = shell::app_context::build_app_context(shell::page_assets::embedded_page_assets());
  // A build that sets the service has no unset case to show, so the rest is skipped.
  if (!built.bug_report_base.empty()) return;
  shell::app_context::install_services(built);
  const testing::Answer unset = call(
      "bug_report_send",
      {{"reference", "QV-ABCDEF"}, {"message", "again"}, {"sendLogs", false}, {"replyEmail", nullptr}});
  EXPECT_EQ(unset.text, "network: no bug-report service configured");
  // The record still holds only the first request.
  EXPECT_EQ(service.requests().size(), 1u);
}

// ---- Checks and body, no network

TEST(BugReportChecks, ReferencesAndMessages) {
  struct Case {
    std::string reference;
    std::string message;
    std::optional<std::string> error;
  };
  const std::string longest(20000, 'x');
  std::string longest_wide;
  // "é" is two bytes in UTF-8, so this message is 40000 bytes but 20000 characters.
  for (int i = 0; i < 20000; ++i) longest_wide += "é";
  // A reference is "QV-" and six characters; these cases accept upper-case letters and digits 2 to
  // 9 but reject lower case and I, O, 0 and 1.
  const std::vector<Case> cases = {
      {"QV-ABCDEF", "hi", std::nullopt},
      {"QV-Z23456", "hi", std::nullopt},
      {"QV-789XYZ", "hi", std::nullopt},
      {"QV-abcdef", "hi", "bad ref"},
      {"QV-ABCDEI", "hi", "bad ref"},
      {"QV-ABCDEO", "hi", "bad ref"},
      {"QV-ABCDE0", "hi", "bad ref"},
      {"QV-ABCDE1", "hi", "bad ref"},
      {"QV-ABCDE", "hi", "bad ref"},
      {"QV-ABCDEFG", "hi", "bad ref"},
      {"QX-ABCDEF", "hi", "bad ref"},
      {"QV-ABCDÉ", "hi", "bad ref"},  // nine bytes, but not six letters
      {"QV-ABCDEF", "   \t\n ", "empty message"},
      {"QV-ABCDEF", "\u3000\u00a0", "empty message"},
      {"QV-ABCDEF", "  " + longest + "  ", std::nullopt},
      {"QV-ABCDEF", longest + "x", "message too long"},
      {"QV-ABCDEF", longest_wide, std::nullopt},  // counted in characters, not bytes
      {"QV-ABCDEF", longest_wide + "é", "message too long"},
      {"bad", "   ", "bad ref"},  // the reference is checked first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reference + " / " + std::to_string(c.message.size()));
    // check_report returns nullopt for a valid report and the error text otherwise.
    EXPECT_EQ(check_report(BugReport{c.reference, c.message, std::nullopt, false}), c.error);
  }
}

TEST(BugReportChecks, RefusedReportsAreNotLogged) {
  TempDir dir;
  RecordingLogger logger;
  ReportContext context{"1", "os", std::nullopt, dir.path(), dir / "missing"};
  // The empty message is rejected before anything is sent, and the test expects no "[bug-report]"
  // line in the log.
  Result<void> sent = send_bug_report(BugReport{"QV-ABCDEF", "   ", std::nullopt, true}, context);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error().message, "empty message");
  EXPECT_EQ(logger.count("[bug-report]"), 0u);
}

TEST(BugReportBody, KeysInOrderAndOptionalKeysLeftOut) {
  const ReportContext context{"0.9.0", "debian 12 x86_64", std::nullopt, std::nullopt, std::nullopt};
  struct Case {
    std::optional<std::string> reply;
    std::optional<std::string> logs;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, {"ref", "message", "app_version", "os", "product"}},
      {std::string("   "), std::nullopt, {"ref", "message", "app_version", "os", "product"}},
      {std::string(" a@b.c "), std::string("L"), {"ref", "message", "app_version", "os", "reply_email", "logs", "product"}},
      {std::nullopt, std::string(""), {"ref", "message", "app_version", "os", "logs", "product"}},
  };
  for (const Case& c : cases) {
    // The message keeps its inner quotes but loses its surrounding spaces and newline.
    const std::string text = report_body(BugReport{"QV-ABCDEF", " \"quoted\"\n ", c.reply, true}, context, c.logs);
    const auto body = nlohmann::ordered_json::parse(text);
    std::vector<std::string> keys;
    for (const auto& item : body.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, c.keys) << text;
    EXPECT_EQ(body["message"], "\"quoted\"");
    EXPECT_EQ(body["product"], "quiravo-free");
    // ordered_json keeps key order, so an equal dump proves the text is compact and in that order.
    EXPECT_EQ(body.dump(), text) << "compact JSON";
    if (body.contains("reply_email")) {
      EXPECT_EQ(body["reply_email"], "a@b.c");
    }
  }
}

// ---- Log sections and tails

TEST(BugReportLogs, SectionsAndMissingFolders) {
  std::string logs;
  // Content gets a newline unless it already ends in one, then a blank line; missing content puts
  // "(not found)" on the header line.
  append_log_section(logs, "a.log", std::string("one\n"));
  append_log_section(logs, "b.log", std::string("two"));
  append_log_section(logs, "c.log", std::string(""));
  append_log_section(logs, "d.log", std::nullopt);
  EXPECT_EQ(logs, "=== a.log ===\none\n\n=== b.log ===\ntwo\n\n=== c.log ===\n\n\n=== d.log === (not found)\n\n");

  // With neither folder, all three sections say not found, the session section in its own header
  // form.
  EXPECT_EQ(build_logs_text(std::nullopt, std::nullopt),
            "=== session log (not found) ===\n\n=== frontend.log === (not found)\n\n=== app.log === (not found)\n\n");
  TempDir empty;
  // A data folder without run logs gives the session section as not found.
  EXPECT_TRUE(build_logs_text(empty.path(), std::nullopt).starts_with("=== session log (not found) ===\n\n"));
}

TEST(BugReportLogs, NewestRunLogAndTheLogFolderFilesRegularFilesOnly) {
  TempDir data;
  TempDir logs;
  // The session section takes the latest-named lowercase ".log" regular file; a folder and a link
  // with later names are passed over.
  write_file(data / "logs/2026-01-01.log", "old run\n");
  write_file(data / "logs/2026-03-01.log", "new run\n");
  write_file(data / "logs/2026-09-01.LOG", "wrong case\n");
  write_file(data / "logs/2026-12-31.txt", "not a log\n");
  fs::create_directories(data / "logs/2027-01-01.log");              // a folder
  fs::create_symlink(data / "logs/2026-01-01.log", data / "logs/2028.log");  // a link
  write_file(logs / "frontend.log", "page line");
  write_file(logs / "secret.txt", "secret\n");
  // app.log is a link, so it is reported as not found and the file it points to is never read.
  fs::create_symlink(logs / "secret.txt", logs / "app.log");
  EXPECT_EQ(build_logs_text(data.path(), logs.path()),
            "=== 2026-03-01.log ===\nnew run\n\n=== frontend.log ===\npage line\n\n=== app.log === (not found)\n\n");
  // read_log_tail returns nothing for a link, a folder or a missing file.
  EXPECT_FALSE(read_log_tail(logs / "app.log"));
  EXPECT_FALSE(read_log_tail(data / "logs/2027-01-01.log"));
  EXPECT_FALSE(read_log_tail(logs / "nothing.log"));
}

TEST(BugReportLogs, TailsKeepTheLast256KiBFromALineStart) {
  TempDir dir;
  const std::string marker = "[… earlier lines cut …]\n";
  // Six bytes short of the limit, so "12345\n" plus this body fills the tail window exactly.
  const std::string body(kTailBytes - 6, 'b');
  struct Case {
    std::string name;
    std::string content;
    std::string expected;
  };
  // At exactly kTailBytes nothing is cut and no marker is added.
  const std::vector<Case> cases = {
      {"exact", std::string(kTailBytes, 'a'), std::string(kTailBytes, 'a')},
      // One byte more: the cut drops what comes before the first line break of the last 256 KiB.
      {"one more", "x" + std::string("12345\n") + body, marker + body},
      {"no newline", std::string(kTailBytes + 10, 'c'), marker + std::string(kTailBytes, 'c')},
      {"newline last", std::string(kTailBytes + 10, 'd') + "\n",
       marker + std::string(kTailBytes - 1, 'd') + "\n"},
      {"small", "short\nlines\n", "short\nlines\n"},
      {"invalid utf8", "ok \xff\n", "ok \xef\xbf\xbd\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Guards the "one more" case's arithmetic: its content must be exactly one byte over the
    // limit.
    ASSERT_EQ(c.name != "one more" || c.content.size() == kTailBytes + 1, true);
    write_file(dir / "tail.log", c.content);
    const auto tail = read_log_tail(dir / "tail.log");
    ASSERT_TRUE(tail);
    EXPECT_EQ(tail->size(), c.expected.size());
    // EXPECT_TRUE on == avoids printing two strings of 256 KiB when the tails differ.
    EXPECT_TRUE(*tail == c.expected);
  }
}

}  // namespace
}  // namespace quiravo::commands::bug_report
