// Events both ways: core events reach the sink only while one is set (an empty
// payload goes as null); page events reach the listeners of their name, one-shot
// listeners once, removed listeners never.
#include "ipc/event_emitter.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quiravo::ipc {
namespace {

// Records each delivered event name and payload in arrival order, so one comparison checks both
// what arrived and the order it came in.
struct Sink final : EventSink {
  std::vector<std::pair<std::string, std::string>> seen;
  void deliver(std::string_view event, std::string payload_json) override {
    seen.emplace_back(event, std::move(payload_json));
  }
};

// emit reports whether a sink took the event. It returns false before set_sink and again after
// set_sink(nullptr), and the refused "quit" never reaches seen.
TEST(EventEmitter, CoreEventsNeedASink) {
  EventEmitter events;
  Sink sink;
  EXPECT_FALSE(events.emit("app-menu", "\"about\""));
  events.set_sink(&sink);
  EXPECT_TRUE(events.emit("app-menu", "\"about\""));
  // The empty payload must arrive at the sink as the text null, as the expected pair below shows.
  EXPECT_TRUE(events.emit("stuck-note-query", ""));
  events.set_sink(nullptr);
  EXPECT_FALSE(events.emit("app-menu", "\"quit\""));
  EXPECT_EQ(sink.seen, (std::vector<std::pair<std::string, std::string>>{{"app-menu", "\"about\""},
                                                                        {"stuck-note-query", "null"}}));
}

// Trace: payload 1 reaches the always and one-shot listeners, and payload 2 reaches only always.
// After unlisten, payload 3 reaches no one. The listener on "other" hears none of these, and the
// unknown name is dropped without a call.
TEST(EventEmitter, PageEventsReachTheirListeners) {
  EventEmitter events;
  std::vector<std::string> heard;
  const auto always = events.listen("splash-ready", [&](std::string_view p) { heard.push_back("always " + std::string(p)); });
  events.once("splash-ready", [&](std::string_view p) { heard.push_back("once " + std::string(p)); });
  events.listen("other", [&](std::string_view) { heard.push_back("other"); });

  events.deliver_from_page("splash-ready", "1");
  events.deliver_from_page("splash-ready", "2");
  // listen returns the handle that unlisten takes; the handle from once is not kept here.
  events.unlisten(always);
  events.deliver_from_page("splash-ready", "3");
  events.deliver_from_page("unknown", "4");
  EXPECT_EQ(heard, (std::vector<std::string>{"always 1", "once 1", "always 2"}));
}

// The one-shot listener calls deliver_from_page from inside itself. runs can stay at 1 only if the
// nested delivery finds the listener already spent, which also keeps the nesting from going any
// deeper.
TEST(EventEmitter, AOneShotListenerThatDeliversAgainRunsOnce) {
  EventEmitter events;
  int runs = 0;
  events.once("splash-ready", [&](std::string_view) {
    ++runs;
    events.deliver_from_page("splash-ready", "null");
  });
  events.deliver_from_page("splash-ready", "null");
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace quiravo::ipc
