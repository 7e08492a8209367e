// Files handed to the application: only local file URLs of packs are queued and
// announced.
#include "open_packs.h"

#include "app_state.h"
#include "ipc/event_emitter.h"

#include <gtest/gtest.h>

namespace quiravo::open_packs {
namespace {

// Each case pairs a URI with the path pack_path_from_uri must return, or none. The file scheme
// matches in any letter case, and an empty or localhost host is accepted while another host is
// refused. Percent escapes decode to raw bytes and a query is dropped, but an escaped NUL or a
// malformed escape is refused. The name must end in .quiravo itself, and a bare path is refused.
TEST(OpenPacks, OnlyLocalPackFileUrls) {
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///home/u/Song.quiravo", "/home/u/Song.quiravo"},
      {"file://localhost/home/u/a.quiravo", "/home/u/a.quiravo"},
      {"FILE:///x/b.quiravo", "/x/b.quiravo"},
      {"file:///home/u/song%20one.quiravo", "/home/u/song one.quiravo"},
      {"file:///home/u/caf%C3%A9.quiravo", "/home/u/caf\xc3\xa9.quiravo"},
      {"file:///home/u/a.quiravo?x=1", "/home/u/a.quiravo"},
      {"file://server/share/a.quiravo", std::nullopt},
      {"https://example.invalid/a.quiravo", std::nullopt},
      {"file:///home/u/a.zip", std::nullopt},
      {"file:///home/u/a.quiravo.txt", std::nullopt},
      {"file:///home/u/a%00.quiravo", std::nullopt},
      {"file:///home/u/a%zz.quiravo", std::nullopt},
      {"/home/u/a.quiravo", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pack_path_from_uri(c.uri), c.path) << c.uri;
}

// Stands in for the page: it records each delivered event name and payload, in order, for the
// assertions.
struct Recorder : ipc::EventSink {
  std::vector<std::pair<std::string, std::string>> events;
  void deliver(std::string_view event, std::string payload) override { events.emplace_back(event, payload); }
};

TEST(OpenPacks, PacksAreQueuedAndAnnouncedOthersIgnored) {
  AppState state;
  ipc::EventEmitter events;
  Recorder page;
  events.set_sink(&page);
  const std::vector<std::string> uris = {"file:///a/one.quiravo", "file:///a/notes.txt", "file:///a/t%22wo.quiravo"};
  // Only the two pack URIs should survive, decoded and in input order. Each is announced once as
  // an open-quiravo-pack event whose payload is the path written as a JSON string.
  handle_opened_files(uris, state, events);
  EXPECT_EQ(state.take_pending_open_packs(), (std::vector<std::string>{"/a/one.quiravo", "/a/t\"wo.quiravo"}));
  ASSERT_EQ(page.events.size(), 2u);
  EXPECT_EQ(page.events[0], (std::pair<std::string, std::string>{"open-quiravo-pack", "\"/a/one.quiravo\""}));
  // The quote decoded from %22 must appear backslash-escaped inside the JSON payload.
  EXPECT_EQ(page.events[1].second, "\"/a/t\\\"wo.quiravo\"");
}

}  // namespace
}  // namespace quiravo::open_packs
