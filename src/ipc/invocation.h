// One call from the page: the command name, its payload (a JSON value or a raw
// byte body) and the single-use route its answer travels back on.
// An Invocation is moved from the thread that received it to the thread that
// answers it; it is never shared between threads.
#pragma once

#include "common/json_read.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quiravo::ipc {

// Success carries a JSON text, failure the error text handed to the page.
struct Reply {
  bool ok = false;
  std::string text;
};

// Delivers at most one Reply. A route destroyed unanswered sends a failure, so a
// page promise can never hang because a command forgot to answer.
class ReplyRoute {
 public:
  using Send = std::function<void(Reply)>;

  ReplyRoute() = default;
  explicit ReplyRoute(Send send) : send_(std::move(send)) {}
  ReplyRoute(ReplyRoute&& other) noexcept;
  ReplyRoute& operator=(ReplyRoute&& other) noexcept;
  ReplyRoute(const ReplyRoute&) = delete;
  ReplyRoute& operator=(const ReplyRoute&) = delete;
  ~ReplyRoute();

  // The first call sends; later calls do nothing.
  void send(Reply reply);
  bool answered() const { return !send_; }

 private:
  Send send_;
};

class Invocation {
 public:
  // payload_json: the argument object as text; an empty text means no payload.
  // A text that cannot be read (json::page_call_options) counts as a payload
  // without keys, and each argument read fails with the reader's reason.
  Invocation(std::string name, std::string_view payload_json, ReplyRoute route);
  // For payloads built in code (tests).
  Invocation(std::string name, const nlohmann::json& payload, ReplyRoute route);
  // A payload already read (json::page_call_options bounds its depth).
  static Invocation with_value(std::string name, const json::Value& payload, ReplyRoute route);
  static Invocation with_bytes(std::string name, std::vector<std::uint8_t> body, ReplyRoute route);

  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  const std::string& name() const { return name_; }
  bool has_bytes_payload() const { return bytes_payload_; }
  const std::vector<std::uint8_t>& bytes() const { return bytes_; }

  // The value under key, or nullptr when the key is missing or the payload is
  // not an object. Never null for a bytes payload: callers test that first.
  const nlohmann::json* find(std::string_view key) const;
  // Why the payload text could not be read; empty when it could.
  const std::string& payload_error() const { return payload_error_; }

  void succeed(std::string json_text);
  void fail(std::string error_text);
  bool answered() const { return route_.answered(); }

 private:
  Invocation(std::string name, ReplyRoute route);

  std::string name_;
  std::unique_ptr<nlohmann::json> payload_;
  std::vector<std::uint8_t> bytes_;
  bool bytes_payload_ = false;
  std::string payload_error_;
  ReplyRoute route_;
};

}  // namespace quiravo::ipc
