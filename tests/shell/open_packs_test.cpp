// Files handed to the application: local file URLs become paths, packs are told
// by their extension, each pack is announced once per batch and once while it
// waits in the queue, everything else is logged and skipped.
#include "shell/open_packs.h"

#include "commands/app_state.h"
#include "fake_shell.h"
#include "ipc/event_emitter.h"
#include "support/pack_writer.h"

#include <gtest/gtest.h>

namespace quiravo::shell::open_packs {
namespace {

TEST(OpenPacks, FileUrlsBecomeLocalPaths) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  // The host must be empty or "localhost", and the scheme is matched without regard to case.
  // Percent escapes decode, including multi-byte sequences, and a query is dropped. The extension
  // is not checked here, so .wav passes. A named or numeric host, another scheme, %00, a malformed
  // escape or a bare path all give no path.
  const Case cases[] = {
      {"file:///home/u/Song.quiravo", "/home/u/Song.quiravo"},
      {"file://localhost/home/u/a.quiravo", "/home/u/a.quiravo"},
      {"FILE:///x/b.quiravo", "/x/b.quiravo"},
      {"file:///home/u/song%20one.quiravo", "/home/u/song one.quiravo"},
      {"file:///home/u/caf%C3%A9.quiravo", "/home/u/caf\xc3\xa9.quiravo"},
      {"file:///home/u/a.quiravo?x=1", "/home/u/a.quiravo"},
      {"file:///home/u/a.wav", "/home/u/a.wav"},
      {"file://server/share/a.quiravo", std::nullopt},
      {"file://192.168.1.2/a.quiravo", std::nullopt},
      {"https://example.invalid/a.quiravo", std::nullopt},
      {"file:///home/u/a%00.quiravo", std::nullopt},
      {"file:///home/u/a%zz.quiravo", std::nullopt},
      {"/home/u/a.quiravo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(file_path_from_uri(c.uri), c.path) << c.uri;
}

TEST(OpenPacks, PacksAreToldByTheirExtension) {
  struct Case {
    const char* path;
    bool pack;
  };
  // The match ignores case and must be the final extension with a non-empty name before it.
  // ".quiravo" alone, a trailing slash or a non-ASCII byte in the extension all fail.
  const Case cases[] = {
      {"/a/Song.quiravo", true}, {"/a/Song.QUIRAVO", true},   {"/a/x.y.QuIrAvO", true},
      {"/a/.quiravo", false},    {"/a/song.quiravo.txt", false}, {"/a/quiravo", false},
      {"/a/b.quiravo/", false},  {"/a/b.zip", false},          {"/a/b.quir\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(has_pack_extension(c.path), c.pack) << c.path;
}

// Wires the emitter to a recording page, so every announcement lands in page.events.
struct OpenedFiles : ::testing::Test {
  OpenedFiles() { events.set_sink(&page); }
  void open(std::vector<std::string> uris) { handle_opened_files(uris, state, events); }
  // Checks that every event the page got is "open-quiravo-pack" and returns the payloads in order.
  std::vector<std::string> announced() const {
    std::vector<std::string> paths;
    for (const auto& [name, payload] : page.events) {
      EXPECT_EQ(name, "open-quiravo-pack");
      paths.push_back(payload);
    }
    return paths;
  }
  // Created first, so it is already recording when the handler's log lines are written.
  testing::RecordingLogger logger;
  commands::AppState state;
  ipc::EventEmitter events;
  testing::Recorder page;
};

TEST_F(OpenedFiles, PacksAreQueuedAndAnnouncedInOrderOthersWarned) {
  open({"file:///a/one.quiravo", "file:///a/notes.wav", "file:///a/t%22wo.QUIRAVO", "file://host/a/x.quiravo"});
  // The queue holds decoded paths in input order; %22 decodes to a double quote.
  EXPECT_EQ(state.take_pending_open_packs(), (std::vector<std::string>{"/a/one.quiravo", "/a/t\"wo.QUIRAVO"}));
  // Each payload is the path as a JSON string, so the quote comes back escaped.
  EXPECT_EQ(announced(), (std::vector<std::string>{"\"/a/one.quiravo\"", "\"/a/t\\\"wo.QUIRAVO\""}));
  // A file URL for a non-pack path and a URL with a named host get different warnings; the host
  // makes the second one count as not a file URL.
  EXPECT_EQ(logger.count("[open] ignoring non-.quiravo URL: /a/notes.wav"), 1u);
  EXPECT_EQ(logger.count("[open] ignoring non-file URL: file://host/a/x.quiravo"), 1u);
  EXPECT_EQ(logger.count("[open] /a/one.quiravo"), 1u);
  EXPECT_EQ(logger.count("[open] /a/t\"wo.QUIRAVO"), 1u);
}

TEST_F(OpenedFiles, APackIsAnnouncedOnceWhileItWaits) {
  // Twice in one batch, once written with a doubled separator: one announcement.
  open({"file:///a/one.quiravo", "file:///a//one.quiravo"});
  // The doubled separator collapses to the same path, so the pack is announced once.
  EXPECT_EQ(announced().size(), 1u);
  // Opened again before the page collected it: still waiting, not announced again.
  open({"file:///a/one.quiravo"});
  EXPECT_EQ(announced().size(), 1u);
  // Taking the queue drains it, so a second take right after is empty.
  EXPECT_EQ(state.take_pending_open_packs(), (std::vector<std::string>{"/a/one.quiravo"}));
  EXPECT_TRUE(state.take_pending_open_packs().empty());
  // Collected: opening it again announces it again.
  open({"file:///a/one.quiravo"});
  // Once collected, opening the pack again announces it anew.
  EXPECT_EQ(announced().size(), 2u);
  EXPECT_EQ(state.take_pending_open_packs(), (std::vector<std::string>{"/a/one.quiravo"}));
}

TEST_F(OpenedFiles, WithoutAPageThePackWaitsInTheQueue) {
  // Without a sink the announcement fails and is logged, but the pack is still queued for the page
  // to collect later.
  events.set_sink(nullptr);
  open({"file:///a/early.quiravo"});
  EXPECT_EQ(logger.count("[open] failed to emit open-quiravo-pack for /a/early.quiravo"), 1u);
  EXPECT_EQ(state.take_pending_open_packs(), (std::vector<std::string>{"/a/early.quiravo"}));
}

}  // namespace
}  // namespace quiravo::shell::open_packs
