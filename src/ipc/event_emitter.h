// Named events between the core and the page. Core-to-page events are emitted
// from any thread and handed to the sink (the window shell, or the headless
// driver), which delivers them on its own thread. Page-to-core events arrive on
// the main thread and reach the listeners registered for their name.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::ipc {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Any thread. payload_json is a complete JSON text ("null" for none).
  virtual void deliver(std::string_view event, std::string payload_json) = 0;
};

class EventEmitter {
 public:
  using ListenerId = std::uint64_t;
  using Listener = std::function<void(std::string_view payload_json)>;

  // Main thread, at start-up (and nullptr at shutdown). Events emitted while no
  // sink is set are lost, like events nobody listens to.
  void set_sink(EventSink* sink);
  // Any thread: whether a sink is set (the page can be reached).
  bool has_sink();

  // Any thread. Answers false when the event could not be handed on.
  bool emit(std::string_view event, std::string payload_json);

  // Listeners for events from the page. Any thread; they run on the thread
  // that delivers the page's event (the main thread).
  ListenerId listen(std::string event, Listener listener);
  ListenerId once(std::string event, Listener listener);
  void unlisten(ListenerId id);

  // The page emitted an event: runs its listeners (one-shot ones are removed
  // before they run, so a listener that emits again is not re-entered).
  void deliver_from_page(std::string_view event, std::string_view payload_json);

 private:
  struct Entry {
    ListenerId id;
    std::string event;
    Listener listener;
    bool once;
  };

  std::mutex sink_mutex_;
  EventSink* sink_ = nullptr;
  std::mutex listeners_mutex_;
  std::vector<Entry> listeners_;
  ListenerId next_id_ = 1;
};

}  // namespace quiravo::ipc
