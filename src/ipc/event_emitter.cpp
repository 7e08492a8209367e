/*
 * Routes events both ways under two independent locks: the sink pointer is read and called under
 * sink_mutex_, so set_sink(nullptr) waits for any delivery in progress, while the listener list
 * has listeners_mutex_, which is released before listeners run so that they may listen, unlisten
 * or emit without deadlock.
 */
#include "ipc/event_emitter.h"

namespace quiravo::ipc {

void EventEmitter::set_sink(EventSink* sink) {
  std::lock_guard lock(sink_mutex_);
  sink_ = sink;
}

bool EventEmitter::has_sink() {
  std::lock_guard lock(sink_mutex_);
  return sink_ != nullptr;
}

bool EventEmitter::emit(std::string_view event, std::string payload_json) {
  std::lock_guard lock(sink_mutex_);
  if (sink_ == nullptr) return false;
  // An empty payload is sent as the JSON text "null".
  sink_->deliver(event, payload_json.empty() ? std::string("null") : std::move(payload_json));
  return true;
}

EventEmitter::ListenerId EventEmitter::listen(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(listener), false});
  return id;
}

EventEmitter::ListenerId EventEmitter::once(std::string event, Listener listener) {
  std::lock_guard lock(listeners_mutex_);
  const ListenerId id = next_id_++;
  listeners_.push_back({id, std::move(event), std::move(listener), true});
  return id;
}

void EventEmitter::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mutex_);
  std::erase_if(listeners_, [id](const Entry& e) { return e.id == id; });
}

void EventEmitter::deliver_from_page(std::string_view event, std::string_view payload_json) {
  std::vector<Listener> to_run;
  {
    std::lock_guard lock(listeners_mutex_);
    for (auto it = listeners_.begin(); it != listeners_.end();) {
      if (it->event != event) {
        ++it;
        continue;
      }
      to_run.push_back(it->listener);
      // One-shot entries are erased while the lock is still held, so a concurrent second delivery
      // cannot pick them up.
      it = it->once ? listeners_.erase(it) : it + 1;
    }
  }
  for (auto& listener : to_run) listener(payload_json);
}

}  // namespace quiravo::ipc
