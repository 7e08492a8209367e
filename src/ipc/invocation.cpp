/*
 * Keeps a page call's name, its payload and its reply route together: payload text is read with
 * json::page_call_options, converted into a library JSON value and looked up by key by the
 * argument readers, while the reply leaves once through ReplyRoute, whose destructor and move
 * assignment answer with a failure when nothing was sent.
 */
#include "ipc/invocation.h"

#include <nlohmann/json.hpp>

namespace quiravo::ipc {

// The source is cleared explicitly because a moved-from std::function is not guaranteed to be
// empty, and its destructor would otherwise send a failure.
ReplyRoute::ReplyRoute(ReplyRoute&& other) noexcept : send_(std::move(other.send_)) { other.send_ = nullptr; }

ReplyRoute& ReplyRoute::operator=(ReplyRoute&& other) noexcept {
  if (this != &other) {
    // An unanswered route that is overwritten first answers its own caller with a failure.
    if (send_) send({false, "command was dropped without an answer"});
    send_ = std::move(other.send_);
    other.send_ = nullptr;
  }
  return *this;
}

ReplyRoute::~ReplyRoute() {
  if (send_) send({false, "command was dropped without an answer"});
}

void ReplyRoute::send(Reply reply) {
  if (!send_) return;
  // The callback is taken out before it runs, so answered() is already true inside it and a nested
  // send does nothing.
  Send send = std::move(send_);
  send_ = nullptr;
  send(std::move(reply));
}

Invocation::Invocation(std::string name, ReplyRoute route)
    : name_(std::move(name)), route_(std::move(route)) {}

namespace {

// Recurses as deep as the value nests: the reader bounds that for every value
// that came from a text.
nlohmann::json to_library_json(const json::Value& value) {
  switch (value.type()) {
    case json::Type::Null: return nullptr;
    case json::Type::Bool: return value.as_bool();
    case json::Type::Unsigned: return value.as_unsigned();
    case json::Type::Signed: return value.as_signed();
    case json::Type::Float: return value.as_float();
    case json::Type::String: return value.as_string();
    case json::Type::Array: {
      nlohmann::json out = nlohmann::json::array();
      for (const json::Value& item : value.items()) out.push_back(to_library_json(item));
      return out;
    }
    case json::Type::Object: {
      nlohmann::json out = nlohmann::json::object();
      // A repeated key: the last one counts, as in find().
      for (const json::Member& member : value.members()) out[member.key] = to_library_json(member.value);
      return out;
    }
  }
  return nullptr;
}

}  // namespace

Invocation::Invocation(std::string name, std::string_view payload_json, ReplyRoute route)
    : Invocation(std::move(name), std::move(route)) {
  // An empty text leaves payload_ null, so find answers nullptr for every key.
  if (payload_json.empty()) return;
  auto parsed = json::parse(payload_json, json::page_call_options());
  if (!parsed) {
    // On a read error payload_ stays null and only the reason is kept.
    payload_error_ = parsed.error().message;
    return;
  }
  payload_ = std::make_unique<nlohmann::json>(to_library_json(*parsed));
}

Invocation Invocation::with_value(std::string name, const json::Value& payload, ReplyRoute route) {
  Invocation inv(std::move(name), std::move(route));
  inv.payload_ = std::make_unique<nlohmann::json>(to_library_json(payload));
  return inv;
}

Invocation::Invocation(std::string name, const nlohmann::json& payload, ReplyRoute route)
    : Invocation(std::move(name), std::move(route)) {
  payload_ = std::make_unique<nlohmann::json>(payload);
}

Invocation Invocation::with_bytes(std::string name, std::vector<std::uint8_t> body, ReplyRoute route) {
  Invocation inv(std::move(name), std::move(route));
  inv.bytes_ = std::move(body);
  // payload_ stays null, so find answers nullptr for any key of a bytes call.
  inv.bytes_payload_ = true;
  return inv;
}

Invocation::Invocation(Invocation&&) noexcept = default;
Invocation& Invocation::operator=(Invocation&&) noexcept = default;
Invocation::~Invocation() = default;

const nlohmann::json* Invocation::find(std::string_view key) const {
  if (!payload_ || !payload_->is_object()) return nullptr;
  auto it = payload_->find(key);
  return it == payload_->end() ? nullptr : &*it;
}

void Invocation::succeed(std::string json_text) { route_.send({true, std::move(json_text)}); }
void Invocation::fail(std::string error_text) { route_.send({false, std::move(error_text)}); }

}  // namespace quiravo::ipc
