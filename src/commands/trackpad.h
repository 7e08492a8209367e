// The trackpad family's events: each engine event as the page hears it, and
// the sink that start_trackpad_mode hands the trackpad input, owned by the
// event emitter it reaches.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "trackpad/trackpad_input.h"
#include "trackpad_viz/src/driver.h"
#include "trackpad_viz/src/ui_event.h"

namespace quiravo::ipc {
class EventEmitter;
}

namespace quiravo::commands {

// The event's name and JSON payload: "trackpad-note" {down, tid, button,
// octave, cmd, velocity}, "trackpad-autospread" {down, tid, zone, velocity,
// timestamp (null when not finite)}, "trackpad-mode" the mode's name,
// "trackpad-mute" null. Any thread.
std::pair<std::string_view, std::string> trackpad_event_json(const trackpad_viz::TrackpadUiEvent& event);

// Emits each event through `events`, whose sink posts to the page without
// waiting (it runs inside the trackpad lock). A failed emission is ignored.
trackpad_viz::UiEventSink trackpad_event_sink(ipc::EventEmitter& events);

// "trackpad-unavailable" and its payload: {"reason":"no-touchpad"}, or
// {"reason":"unreadable","detail":<the system's error text>}. Any thread.
std::pair<std::string_view, std::string> trackpad_unavailable_json(const trackpad::Unavailable& why);

// The mode's start on `input` as start_trackpad_mode runs it, with `events` as
// the sink's owner (released with trackpad::release_trackpad_input(&events)):
// when no touchpad can play, the page hears why before the answer, so that it
// can leave the mode instead of waiting in it. Command thread.
bool start_trackpad(trackpad::TrackpadInput& input, trackpad::EngineMode mode, ipc::EventEmitter& events);

}  // namespace quiravo::commands
