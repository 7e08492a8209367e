#include "ipc_driver.h"

#include "shell/app_boot.h"
#include "command_table.h"
#include "ipc/json_text.h"

#include <nlohmann/json.hpp>

#include <deque>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

namespace quiravo::dev {

namespace {

// Prints answers in call order (task answers may arrive out of order) and events
// as they come. Any thread.
class Printer final : public ipc::EventSink {
 public:
  explicit Printer(std::ostream& out) : out_(out) {}

  std::size_t reserve() {
    std::lock_guard lock(mutex_);
    slots_.emplace_back();
    return first_ + slots_.size() - 1;
  }

  void answer(std::size_t slot, bool ok, const std::string& text) {
    std::lock_guard lock(mutex_);
    slots_[slot - first_] = ok ? "{\"ok\":" + text + "}" : "{\"err\":" + ipc::json_string(text) + "}";
    while (!slots_.empty() && slots_.front()) {
      out_ << *slots_.front() << '\n';
      slots_.pop_front();
      ++first_;
    }
    out_.flush();
  }

  void deliver(std::string_view event, std::string payload_json) override {
    std::lock_guard lock(mutex_);
    out_ << "{\"event\":" << ipc::json_string(event) << ",\"payload\":" << payload_json << "}\n";
    out_.flush();
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
  std::deque<std::optional<std::string>> slots_;
  std::size_t first_ = 0;
};

void run_line(const std::string& line, shell::CoreApp& core, Printer& printer) {
  auto request = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (request.is_object() && request.contains("emit") && request["emit"].is_string()) {
    const auto payload = request.contains("payload") ? request["payload"].dump() : std::string("null");
    core.events.deliver_from_page(request["emit"].get<std::string>(), payload);
    return;
  }
  const std::size_t slot = printer.reserve();
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    printer.answer(slot, false, "malformed request: expected {\"cmd\": \"...\", \"args\": {...}}");
    return;
  }
  std::string name = request["cmd"].get<std::string>();
  ipc::ReplyRoute route([&printer, slot](ipc::Reply reply) { printer.answer(slot, reply.ok, reply.text); });
  std::optional<ipc::Invocation> invocation;
  if (request.contains("bytes")) {
    std::vector<std::uint8_t> body;
    if (request["bytes"].is_array()) {
      for (const auto& b : request["bytes"]) body.push_back(b.is_number_unsigned() ? b.get<std::uint8_t>() : 0);
    }
    invocation.emplace(ipc::Invocation::with_bytes(name, std::move(body), std::move(route)));
  } else {
    const nlohmann::json args = request.contains("args") ? request["args"] : nlohmann::json::object();
    invocation.emplace(name, args, std::move(route));
  }
  if (!commands::dispatch_command(std::move(*invocation), core.context)) {
    invocation->fail("Command " + name + " not found");
  }
}

}  // namespace

int run_ipc_driver(std::istream& in, std::ostream& out) {
  auto core = shell::boot_core();
  Printer printer(out);
  core->events.set_sink(&printer);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    run_line(line, *core, printer);
  }
  core->tasks.wait_idle();
  core->events.set_sink(nullptr);
  return 0;
}

}  // namespace quiravo::dev
