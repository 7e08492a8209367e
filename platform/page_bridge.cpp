/*
 * Holds the two page scripts and the checks for the calls they carry. The main-world script keeps
 * each call's promise in a pending map by id and hands the call's JSON to the isolated world
 * through a document attribute and event. The isolated-world script posts that text to the shell's
 * message handler. read_page_message turns the posted text into a PageMessage.
 * is_granted_shell_command and opener_may_open decide whether a command or a URL may pass.
 */
#include "platform/page_bridge.h"

#include "common/call_limits.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace quiravo::platform::page_bridge {

// The page calls window.__QUIRAVO__.invoke(cmd, args) and gets a promise that
// settles exactly once; the shell answers through _settle. Events from the core
// arrive through _event. Requests reach the isolated world through an attribute
// and a DOM event, which only this document's scripts can set and dispatch.
const char* const kMainWorldScript = R"JS((() => {
  if (window.__QUIRAVO__) return;
  const pending = new Map();
  const listeners = new Map();
  const channels = new Map();
  let nextId = 1;
  let nextListener = 1;
  let nextChannel = 1;
  const send = (cmd, args) => new Promise((resolve, reject) => {
    const id = nextId++;
    pending.set(id, { resolve, reject });
    const root = document.documentElement;
    root.setAttribute('data-quiravo-ipc', JSON.stringify({ id, cmd, args: args === undefined ? {} : args }));
    document.dispatchEvent(new Event('quiravo-ipc'));
  });
  const install = (rid, onEvent) => {
    const channel = nextChannel++;
    if (typeof onEvent === 'function') channels.set(channel, onEvent);
    const args = rid === undefined ? { channel } : { rid, channel };
    const settled = () => { channels.delete(channel); };
    return send('plugin:updater|download_and_install', args).then(
      (value) => { settled(); return value; },
      (error) => { settled(); throw error; });
  };
  const api = {
    invoke: (cmd, args) => send(String(cmd), args),
    event: {
      listen(name, handler) {
        const id = nextListener++;
        if (!listeners.has(name)) listeners.set(name, new Map());
        listeners.get(name).set(id, handler);
        return Promise.resolve(() => { const l = listeners.get(name); if (l) l.delete(id); });
      },
      emit: (name, payload) => send('plugin:event|emit', { event: String(name), payload: payload === undefined ? null : payload }),
    },
    window: {
      startDragging: () => send('plugin:window|start_dragging', {}),
      close: () => send('plugin:window|close', {}),
    },
    app: { version: () => send('plugin:app|version', {}) },
    updater: {
      // null, or the update's handle: {rid, version, currentVersion, date, body, downloadAndInstall(onEvent)}.
      check: () => send('plugin:updater|check', {}).then((found) => {
        if (found === null || typeof found !== 'object') return null;
        return Object.freeze({ ...found, downloadAndInstall: (onEvent) => install(found.rid, onEvent) });
      }),
      // The handle the last check answered; onEvent gets {event: 'Started', data: {contentLength}},
      // {event: 'Progress', data: {chunkLength}}... and {event: 'Finished'} before the promise settles.
      downloadAndInstall: (onEvent) => install(undefined, onEvent),
    },
    process: { restart: () => send('plugin:process|restart', {}) },
    opener: { open: (url) => send('plugin:opener|open', { url: String(url) }) },
    _settle(id, ok, text) {
      const p = pending.get(id);
      if (!p) return;
      pending.delete(id);
      let value = text;
      if (ok) { try { value = JSON.parse(text); } catch (e) { p.reject(String(e)); return; } }
      ok ? p.resolve(value) : p.reject(value);
    },
    _channel(id, text) {
      const handler = channels.get(id);
      if (!handler) return;
      let message = null;
      try { message = JSON.parse(text); } catch (e) { return; }
      try { handler(message); } catch (e) { console.error(e); }
    },
    _event(name, text) {
      const l = listeners.get(name);
      if (!l) return;
      let payload = null;
      try { payload = JSON.parse(text); } catch (e) { return; }
      for (const handler of [...l.values()]) {
        try { handler({ event: name, payload }); } catch (e) { console.error(e); }
      }
    },
  };
  Object.defineProperty(window, '__QUIRAVO__', { value: Object.freeze(api), writable: false, configurable: false });
})();)JS";

// Reads and removes the attribute that the main-world send set, so each dispatched event posts at
// most one message. An event with no attribute posts nothing, because getAttribute then returns
// null.
const char* const kIsolatedWorldScript = R"JS((() => {
  const channel = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quiravo;
  if (!channel) return;
  document.addEventListener('quiravo-ipc', () => {
    const root = document.documentElement;
    const message = root.getAttribute('data-quiravo-ipc');
    root.removeAttribute('data-quiravo-ipc');
    if (typeof message === 'string') channel.postMessage(message);
  });
})();)JS";

// An exact, case-sensitive match against the ten listed names.
bool is_granted_shell_command(std::string_view command) {
  return std::find(std::begin(kGrantedShellCommands), std::end(kGrantedShellCommands), command) !=
         std::end(kGrantedShellCommands);
}

namespace {

// The id of a message too large to read: the bridge writes it first, so it is
// read from the text up to the first comma, which also ends the number (a
// number cut short by the comma's absence could name another call).
std::optional<std::int64_t> leading_id(std::string_view text) {
  constexpr std::size_t kIdReach = 64;  // {"id": and a 64-bit number, with room for blanks
  // Only the first 64 bytes are searched; a comma further on yields no id, even when an id is
  // written there.
  const std::size_t comma = text.substr(0, kIdReach).find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  // Only the prefix through the comma is parsed, for example {"id":42, and the id is read from
  // that partial object.
  const json::PartialParse head = json::parse_partial(text.substr(0, comma + 1), json::page_call_options());
  const json::Value* id = head.value.find("id");
  return id != nullptr ? id->get_i64() : std::nullopt;
}

}  // namespace

PageMessage read_page_message(std::string_view text) {
  // Measured before any parsing, so the only work an oversized message costs is the short scan for
  // its leading id.
  if (text.size() > call_limits::kMaxCallBytes) {
    PageMessage message;
    message.id = leading_id(text);
    message.error = "malformed call: " + call_limits::too_large_text(text.size());
    return message;
  }
  json::PartialParse parsed = json::parse_partial(text, json::page_call_options());
  PageMessage message;
  const json::Value& value = parsed.value;
  // The id is taken before the parse error is looked at, so a message that breaks after its id can
  // still be answered with that error.
  if (const json::Value* id = value.find("id")) message.id = id->get_i64();
  if (parsed.error) {
    message.error = "malformed call: " + parsed.error->message;
    return message;
  }
  // A top-level array, string or number fails here with the reader's type message for a map.
  if (!value.is_object()) {
    message.error = "malformed call: " + json::invalid_type(value, "a map").message;
    return message;
  }
  // Reaching here without an id means the field is either absent or not an i64; the error names
  // which.
  if (!message.id) {
    const json::Value* id = value.find("id");
    message.error = "malformed call: " + (id ? json::invalid_type(*id, "i64").message : std::string("missing field `id`"));
    return message;
  }
  const json::Value* cmd = value.find("cmd");
  if (cmd == nullptr || !cmd->is_string()) {
    message.error =
        "malformed call: " + (cmd ? json::invalid_type(*cmd, "a string").message : std::string("missing field `cmd`"));
    return message;
  }
  message.command = cmd->as_string();
  const json::Value* args = value.find("args");
  // A missing args becomes an empty object, which is also what the main-world script sends for
  // undefined args.
  message.args = args != nullptr ? *args : json::Value::object();
  return message;
}

bool opener_may_open(std::string_view url) {
  std::string lower;
  for (char c : url.substr(0, 8)) lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool scheme_ok = lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
  // A control character or DEL anywhere in the URL rejects it, including tabs and line breaks.
  const bool clean = std::none_of(url.begin(), url.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
  });
  return scheme_ok && clean && url.size() < 4096;
}

}  // namespace quiravo::platform::page_bridge
