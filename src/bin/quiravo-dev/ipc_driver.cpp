#include "ipc_driver.h"

#include <nlohmann/json.hpp>

#include "commands/app_state.h"
#include "shell/app_boot.h"
#include "sample_store/sample_library.h"
#include "paths_log/app_paths.h"
#include "platform/audio_backend.h"
#include "platform/midi_platform.h"
#include "midi/port_watcher.h"
#include "shell/boot_sequence.h"
#include "command_table.h"
#include "common/call_limits.h"
#include "common/json_read.h"
#include "common/log.h"
#include "common/json_write.h"
#include "ipc/json_text.h"

#include <chrono>
#include <deque>
#include <istream>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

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

// A script line {"wait": "instrument-loaded"}: the selected instrument has
// finished loading (or 10 s have passed; no library: at once). The loader
// works on its own thread, so a script that plays notes waits for it first.
bool is_wait(const json::Value& request) {
  const json::Value* wait = request.find("wait");
  return wait != nullptr && wait->is_string() && wait->as_string() == "instrument-loaded";
}

void wait_for_selected_instrument(shell::CoreApp& core) {
  auto& app = core.states.get<commands::AppState>();
  const auto library = app.sample_library();
  if (!library) return;
  const catalogue::ToneId tone = app.voice_manager()->read()->current_tone;
  for (int i = 0; i < 1000; ++i) {
    {
      auto store = library->store().read();
      const auto it = store->preload_status.find(tone);
      if (it != store->preload_status.end() && it->second.is_complete()) return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool is_page_event(const json::Value& request) {
  const json::Value* emit = request.find("emit");
  return emit != nullptr && emit->is_string();
}

// Why a line that is no page event is no command either; none for a command.
std::optional<std::string> request_fault(const Result<json::Value>& request) {
  if (!request) return request.error().message;
  if (!request->is_object()) return "expected {\"cmd\": \"...\", \"args\": {...}}, found " + json::describe(*request);
  if (const json::Value* emit = request->find("emit"))
    return "`emit`: " + json::invalid_type(*emit, "a string").message;
  const json::Value* cmd = request->find("cmd");
  if (cmd == nullptr) return std::string("missing field `cmd`");
  if (!cmd->is_string()) return "`cmd`: " + json::invalid_type(*cmd, "a string").message;
  return std::nullopt;
}

// The byte body of a line: each element that is not a byte counts as 0.
std::vector<std::uint8_t> byte_body(const json::Value& bytes) {
  std::vector<std::uint8_t> body;
  if (!bytes.is_array()) return body;
  for (const json::Value& b : bytes.items()) {
    const auto n = b.get_u64();
    body.push_back(n && *n <= 255 ? static_cast<std::uint8_t>(*n) : 0);
  }
  return body;
}

void dispatch_line(const std::string& line, shell::CoreApp& core, Printer& printer) {
  // Read as the shell reads a page call: depth-limited, lone surrogates
  // repaired; a raw NUL byte fails the line instead of ending it early.
  const Result<json::Value> request = json::parse(line, json::page_call_options());
  if (request && is_wait(*request)) {
    wait_for_selected_instrument(core);
    return;
  }
  if (request && is_page_event(*request)) {
    const json::Value* payload = request->find("payload");
    core.events.deliver_from_page(request->find("emit")->as_string(),
                                  payload != nullptr ? json::to_compact(*payload) : std::string("null"));
    return;
  }
  const std::size_t slot = printer.reserve();
  if (const std::optional<std::string> fault = request_fault(request)) {
    printer.answer(slot, false, "malformed request: " + *fault);
    return;
  }
  const std::string& name = request->find("cmd")->as_string();
  ipc::ReplyRoute route([&printer, slot](ipc::Reply reply) { printer.answer(slot, reply.ok, reply.text); });
  std::optional<ipc::Invocation> invocation;
  if (const json::Value* bytes = request->find("bytes")) {
    invocation.emplace(ipc::Invocation::with_bytes(name, byte_body(*bytes), std::move(route)));
  } else {
    const json::Value* args = request->find("args");
    invocation.emplace(
        ipc::Invocation::with_value(name, args != nullptr ? *args : json::Value::object(), std::move(route)));
  }
  if (!commands::dispatch_command(std::move(*invocation), core.context)) {
    invocation->fail(call_limits::not_found_text(name));
  }
}

}  // namespace

struct DriverSession::Parts {
  explicit Parts(std::ostream& out) : printer(out) {}
  // Declared first, so the booted core and engine go before it.
  Printer printer;
  std::optional<shell::boot_sequence::BootedApp> booted;
  // The library every command used before this session gave its own.
  std::optional<std::optional<std::filesystem::path>> replaced_library;
};

DriverSession::DriverSession(std::ostream& out, DriverBoot boot) : out_(out), parts_(std::make_unique<Parts>(out)) {
  shell::boot_sequence::BootOptions options;
  options.mark = [](std::string_view label) { log::info("quiravo", "[boot] {}", label); };
  options.free_voices = std::move(boot.free_voices);
  options.data_dir = paths_log::app_paths::data_dir();
  options.library = boot.library_root ? shell::boot_sequence::LibrarySource::Given
                    : boot.find_library ? shell::boot_sequence::LibrarySource::Find
                                        : shell::boot_sequence::LibrarySource::None;
  if (boot.library_root) {
    options.library_root = *boot.library_root;
    // Listings, saves and pack installs find their library through the path
    // roots: the given root is theirs too, not the home's own library. The
    // shipped library is not made anyone's own: over it the calls find their
    // library as the application does (saves refused, a pack install makes the
    // user's own library and moves to it).
    if (!paths_log::app_paths::lies_in_shipped_audio_dir(*boot.library_root)) {
      parts_->replaced_library.emplace(paths_log::app_paths::given_audio_root());
      paths_log::app_paths::set_given_audio_root(*boot.library_root);
    }
  }
  options.audio = boot.audio ? shell::boot_sequence::AudioStart::Given : shell::boot_sequence::AudioStart::None;
  options.audio_backend = std::move(boot.audio);
  options.midi = std::move(boot.midi);
  const bool midi = options.midi != nullptr;
  options.sink = &parts_->printer;
  auto booted = shell::boot_sequence::boot_application(std::move(options));
  if (booted) {
    parts_->booted.emplace(std::move(*booted));
    shell::CoreApp& core = *parts_->booted->core;
    if (midi) {
      core.midi_watcher = midi::start_midi_port_watcher(core.events, core.states.get<commands::AppState>().midi_handle());
    }
  } else {
    out_ << nlohmann::json({{"err", booted.error().message}}).dump() << '\n';
  }
}

DriverSession::~DriverSession() {
  if (parts_->booted) {
    parts_->booted->core->midi_watcher.stop();  // its inputs emit through the core's events
    parts_->booted->audio.reset();  // the supervisor's notifier emits through the core's events
    // The loader and the analysis pool reach the registry and the file layer,
    // which go with the process: they end here, their queued work abandoned.
    shell::stop_core_threads(*parts_->booted->core);
    parts_->booted->core->events.set_sink(nullptr);
  }
  // Once nothing of this session looks for its library any more.
  if (parts_->replaced_library) paths_log::app_paths::set_given_audio_root(*parts_->replaced_library);
}

bool DriverSession::started() const { return parts_->booted.has_value(); }

shell::CoreApp& DriverSession::core() { return *parts_->booted->core; }

void DriverSession::run_line(const std::string& line) {
  if (line.find_first_not_of(" \t\r") == std::string::npos) return;
  dispatch_line(line, core(), parts_->printer);
}

void DriverSession::refuse_line(const std::string& why) {
  parts_->printer.answer(parts_->printer.reserve(), false, "malformed request: " + why);
}

void DriverSession::wait_idle() { core().tasks.wait_idle(); }

int run_ipc_driver(const LineReader::ReadBlock& read, std::ostream& out,
                   const std::optional<std::filesystem::path>& library_root) {
  DriverSession session(
      out, DriverBoot{library_root, platform::make_null_audio_backend(), {}, platform::make_alsa_midi_platform()});
  if (!session.started()) return 1;
  LineReader lines(read, call_limits::kMaxCallBytes);
  while (const std::optional<LineReader::Line> line = lines.next()) {
    if (line->too_long) {
      session.refuse_line(call_limits::too_large_text(line->length));
    } else {
      session.run_line(line->text);
    }
  }
  session.wait_idle();
  return 0;
}

int run_ipc_driver(std::istream& in, std::ostream& out, const std::optional<std::filesystem::path>& library_root) {
  return run_ipc_driver(LineReader::from_stream(in), out, library_root);
}

}  // namespace quiravo::dev
