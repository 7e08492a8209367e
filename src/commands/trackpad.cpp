// The trackpad family: the mode's start and stop, the page's piano/auto-spread
// switch, the section-key probe, and the engine's events as page events.
#include "commands/trackpad.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdio>

#include "command_table.h"
#include "ipc/event_emitter.h"
#include "ipc/json_text.h"
#include "platform/keyboard_layout.h"
#include "trackpad/trackpad_input.h"

namespace quiravo::commands {

namespace {

// The JSON literals for a bool. They are spliced unquoted into the hand-built payloads below.
std::string_view json_bool(bool b) { return b ? "true" : "false"; }

// A visitor for std::visit with one overload per event kind. Each returns the event's name and a
// payload built with fmt, where doubled braces stand for literal braces.
struct EventJson {
  std::pair<std::string_view, std::string> operator()(const trackpad_viz::AutospreadUiEvent& e) const {
    // JSON has no NaN or infinity, so a timestamp that is not finite is sent as null rather than
    // as text the page cannot parse.
    const std::string timestamp = std::isfinite(e.timestamp) ? ipc::to_json_text(e.timestamp) : "null";
    return {event_name(Event::TrackpadAutospread),
            fmt::format(R"({{"down":{},"tid":{},"zone":{},"velocity":{},"timestamp":{}}})", json_bool(e.down), e.tid,
                        e.zone, e.velocity, timestamp)};
  }
  // Button and cmd go through their text and json_string, so they arrive quoted and escaped. Down
  // and octave go in as bare literals.
  std::pair<std::string_view, std::string> operator()(const trackpad_viz::NoteUiEvent& e) const {
    return {event_name(Event::TrackpadNote),
            fmt::format(R"({{"down":{},"tid":{},"button":{},"octave":{},"cmd":{},"velocity":{}}})", json_bool(e.down),
                        e.tid, ipc::json_string(trackpad_viz::button_text(e.button)), json_bool(e.octave),
                        ipc::json_string(trackpad_viz::cmd_text(e.cmd)), e.velocity)};
  }
  // The payload is a bare JSON string holding the mode's name, not an object.
  std::pair<std::string_view, std::string> operator()(const trackpad_viz::ModeUiEvent& e) const {
    return {event_name(Event::TrackpadMode), ipc::json_string(trackpad_viz::mode_text(e.mode))};
  }
  // The mute event carries no data, so its payload is the JSON null.
  std::pair<std::string_view, std::string> operator()(const trackpad_viz::MuteUiEvent&) const {
    return {event_name(Event::TrackpadMute), "null"};
  }
};

}  // namespace

std::pair<std::string_view, std::string> trackpad_event_json(const trackpad_viz::TrackpadUiEvent& event) {
  return std::visit(EventJson{}, event);
}

// The lambda holds `events` by reference, so the emitter must outlive the sink. The result of emit
// is discarded.
trackpad_viz::UiEventSink trackpad_event_sink(ipc::EventEmitter& events) {
  return [&events](const trackpad_viz::TrackpadUiEvent& event) {
    auto [name, payload] = trackpad_event_json(event);
    (void)events.emit(name, std::move(payload));
  };
}

// Only no_touchpad gets the fixed payload. Every other reason is reported as unreadable, with the
// detail quoted through json_string.
std::pair<std::string_view, std::string> trackpad_unavailable_json(const trackpad::Unavailable& why) {
  const std::string_view name = event_name(Event::TrackpadUnavailable);
  if (why.reason == trackpad::Unavailable::Reason::no_touchpad) return {name, R"({"reason":"no-touchpad"})"};
  return {name, fmt::format(R"({{"reason":"unreadable","detail":{}}})", ipc::json_string(why.detail))};
}

bool start_trackpad(trackpad::TrackpadInput& input, trackpad::EngineMode mode, ipc::EventEmitter& events) {
  // The sink reaches `events`: the core's end releases it (see stop_core_threads).
  const trackpad::StartOutcome outcome = input.start(mode, trackpad_event_sink(events), &events);
  // Emitted before returning, so the page hears why the mode cannot play before it gets the
  // command's answer.
  if (outcome.unavailable) {
    auto [name, payload] = trackpad_unavailable_json(*outcome.unavailable);
    (void)events.emit(name, std::move(payload));
  }
  // The answer is whether the input was grabbed. Any unavailability has already gone out as an
  // event.
  return outcome.grabbed;
}

Result<bool> handle_start_trackpad_mode(ipc::CommandContext& context, std::optional<std::string> mode) {
  // The optional name is passed as it stands, so engine_mode_named decides what an absent mode
  // means.
  return start_trackpad(trackpad::trackpad_input(), trackpad::engine_mode_named(mode), context.events);
}

Result<void> handle_stop_trackpad_mode(ipc::CommandContext&) {
  trackpad::trackpad_input().stop();
  return {};
}

Result<void> handle_set_trackpad_piano_submode(ipc::CommandContext&, bool autospread) {
  trackpad::trackpad_input().set_piano_submode(autospread);
  return {};
}

Result<bool> handle_keyboard_has_section_key(ipc::CommandContext&) {
  // A layout the platform cannot tell counts as having no section key. The detection line goes to
  // stderr on every call.
  const bool has = platform::iso_key_types_section_sign().value_or(false);
  std::fprintf(stderr, "[keyboard_layout] auto-detect: has §-key = %s (%s)\n", has ? "true" : "false",
               has ? "ISO — § enabled" : "ANSI — no § key");
  return has;
}

}  // namespace quiravo::commands
