// A private PulseAudio server for the output tests: Debian's pulseaudio with
// its own runtime, state and home folders under a temporary folder, the null
// sinks a test names and one native socket, ended by its PID. The test points
// its own process at it through PULSE_SERVER; pactl is run with "-s" and the
// socket, so nothing here talks to any other server. Waiting on the socket
// goes through the audio layer's own probe, so test programs that use this
// link quiravo::audio_backend.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/child_process.h"
#include "platform/unix_socket.h"
#include "support/eventually.h"
#include "support/scratch.h"

extern char** environ;

namespace quiravo::testing {

// A program on PATH, or none.
inline std::optional<std::filesystem::path> find_on_path(const std::string& program) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(folder) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

struct PulseSink {
  std::string name;         // the sink's name, as pactl lists it
  std::string description;  // one word: the name the audio layer shows
  std::uint32_t rate = 0;   // Hz; 0 leaves the server's default
};

// The module arguments of a null sink.
inline std::string null_sink_arguments(const PulseSink& sink) {
  std::string arguments = "sink_name=" + sink.name + " sink_properties=device.description=" + sink.description;
  if (sink.rate != 0) arguments += " rate=" + std::to_string(sink.rate);
  return arguments;
}

// One playing stream as pactl reports it.
struct PulseSinkInput {
  std::string index;  // as pactl names it in its commands
  std::string sink;   // the sink's name
  std::string application;
  double buffer_ms = 0;
  double sink_ms = 0;
  double total_ms() const { return buffer_ms + sink_ms; }
};

class PulseServer {
 public:
  // The socket lives at `socket` when given (a test may point at it before the
  // server starts), else in the server's own folder. With `realtime` the
  // server takes real-time scheduling and a raised priority where the system
  // allows it, as a desktop's server does; tests leave it off.
  explicit PulseServer(std::vector<PulseSink> sinks, std::optional<std::filesystem::path> socket = std::nullopt,
                       bool realtime = false)
      : socket_(socket ? *socket : dir_ / "native") {
    const auto pulseaudio = find_on_path("pulseaudio");
    pactl_ = find_on_path("pactl");
    if (!pulseaudio || !pactl_) {
      why_ = "pulseaudio or pactl is not installed (scripts/install-deps.sh installs both)";
      return;
    }
    for (const char* folder : {"runtime", "state", "home"}) std::filesystem::create_directories(dir_ / folder);
    std::vector<std::string> args = {pulseaudio->string(), "-n", "--daemonize=no", "--system=no",
                                     "--exit-idle-time=-1", "--use-pid-file=no",
                                     realtime ? "--realtime=yes" : "--realtime=no",
                                     realtime ? "--high-priority=yes" : "--high-priority=no", "--log-target=stderr"};
    for (const PulseSink& sink : sinks) {
      args.push_back("--load=module-null-sink " + null_sink_arguments(sink));
    }
    args.push_back("--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_.string());
    spawn(args);
    if (pid_ < 0) {
      why_ = "pulseaudio could not be started";
      return;
    }
    if (!eventually([this] { return platform::unix_socket_answers(socket_) || exited(); }, std::chrono::seconds(20)) ||
        !platform::unix_socket_answers(socket_)) {
      why_ = "pulseaudio did not come up: " + log_tail();
      stop();
    }
  }

  ~PulseServer() { stop(); }
  PulseServer(const PulseServer&) = delete;
  PulseServer& operator=(const PulseServer&) = delete;

  bool running() const { return pid_ > 0; }
  // The server's process, for a program that must end it from a signal handler.
  pid_t pid() const { return pid_; }
  const std::string& why() const { return why_; }
  std::string address() const { return "unix:" + socket_.string(); }
  std::string log_tail() const {
    const std::string text = read_file(dir_ / "pulse.log");
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
  }

  // pactl against this server only: its standard output, empty on failure.
  std::string pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), {"-s", address()});
    auto run = run_child_process(*pactl_, args);
    return run && run->success() ? run->out : std::string();
  }

  std::vector<PulseSinkInput> sink_inputs() const {
    // Sink indexes to names ("0\talpha\tmodule-null-sink.c\t...").
    std::vector<std::pair<std::string, std::string>> sink_names;
    std::istringstream sinks(pactl({"list", "short", "sinks"}));
    for (std::string line; std::getline(sinks, line);) {
      std::istringstream fields(line);
      std::string index, name;
      if (std::getline(fields, index, '\t') && std::getline(fields, name, '\t')) sink_names.emplace_back(index, name);
    }
    std::vector<PulseSinkInput> inputs;
    std::istringstream listing(pactl({"list", "sink-inputs"}));
    for (std::string line; std::getline(listing, line);) {
      const auto start = line.find_first_not_of(" \t");
      if (start == std::string::npos) continue;
      const std::string text = line.substr(start);
      if (text.starts_with("Sink Input #")) {
        inputs.emplace_back();
        inputs.back().index = text.substr(12);
      } else if (inputs.empty()) {
        continue;
      } else if (text.starts_with("Sink: ")) {
        const std::string index = text.substr(6);
        const auto found = std::find_if(sink_names.begin(), sink_names.end(),
                                        [&](const auto& entry) { return entry.first == index; });
        inputs.back().sink = found != sink_names.end() ? found->second : index;
      } else if (text.starts_with("Buffer Latency: ")) {
        inputs.back().buffer_ms = std::strtod(text.c_str() + 16, nullptr) / 1000.0;
      } else if (text.starts_with("Sink Latency: ")) {
        inputs.back().sink_ms = std::strtod(text.c_str() + 14, nullptr) / 1000.0;
      } else if (text.starts_with("application.name = \"")) {
        inputs.back().application = text.substr(20, text.size() - 21);
      }
    }
    return inputs;
  }

  // Unloads the null sink `sink` as a removed device goes; whether it went.
  bool remove_sink(const std::string& sink) const {
    std::istringstream modules(pactl({"list", "short", "modules"}));
    for (std::string line; std::getline(modules, line);) {
      if (line.find("sink_name=" + sink + " ") == std::string::npos) continue;
      pactl({"unload-module", line.substr(0, line.find('\t'))});
      return pactl({"list", "short", "sinks"}).find(sink) == std::string::npos;
    }
    return false;
  }

  // Adds a null sink as a plugged-in device appears; whether it is there.
  bool add_sink(const PulseSink& sink) const {
    pactl({"load-module", "module-null-sink", null_sink_arguments(sink)});
    return pactl({"list", "short", "sinks"}).find(sink.name) != std::string::npos;
  }

  // Moves the stream of `application` onto the sink `sink` as a user's mixer
  // does; whether it plays there now.
  bool move_input(const std::string& application, const std::string& sink) const {
    const std::optional<PulseSinkInput> input = input_of(application);
    if (!input) return false;
    pactl({"move-sink-input", input->index, sink});
    const std::optional<PulseSinkInput> moved = input_of(application);
    return moved && moved->sink == sink;
  }

  // What reaches `sink` over about `seconds`, read from its monitor as mono
  // samples at `rate`; empty when nothing could be recorded. Under a
  // `stopper` the recording ends sooner when the stopper is stopped.
  std::vector<float> record_monitor(const std::string& sink, double seconds, std::uint32_t rate = 44100,
                                    ChildStopper* stopper = nullptr) const {
    const auto timeout = find_on_path("timeout");
    const auto parec = find_on_path("parec");
    if (!timeout || !parec) return {};
    // parec records until the time is up; its output so far is what counts.
    auto run = run_child_process(*timeout, {std::to_string(seconds), parec->string(), "-s", address(), "-d",
                                            sink + ".monitor", "--raw", "--format=float32le", "--channels=1",
                                            "--rate=" + std::to_string(rate), "--latency-msec=20"},
                                 stopper);
    if (!run) return {};
    std::vector<float> samples(run->out.size() / sizeof(float));
    std::memcpy(samples.data(), run->out.data(), samples.size() * sizeof(float));
    return samples;
  }

  // The largest magnitude among the samples that reach `sink` over about
  // `seconds`, read from its monitor; none when nothing could be recorded.
  std::optional<float> monitor_peak(const std::string& sink, double seconds) const {
    const std::vector<float> samples = record_monitor(sink, seconds);
    if (samples.empty()) return std::nullopt;
    float peak = 0.0f;
    for (float sample : samples) peak = std::max(peak, std::abs(sample));
    return peak;
  }

  // The stream of `application`, when one plays.
  std::optional<PulseSinkInput> input_of(const std::string& application) const {
    for (const PulseSinkInput& input : sink_inputs()) {
      if (input.application == application) return input;
    }
    return std::nullopt;
  }

 private:
  void spawn(const std::vector<std::string>& args) {
    // The server's environment: ours without any other server's places.
    // Without a session bus address, D-Bus would find one through the X
    // display (autolaunch): on a desktop that is the user's own bus, where
    // the desktop's server already holds PulseAudio's names, and a server
    // that cannot take them quits as a second instance, ending every
    // connection. So the display goes too, and the server has no session bus.
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string_view text(*entry);
      if (text.starts_with("PULSE_") || text.starts_with("XDG_RUNTIME_DIR=") || text.starts_with("HOME=") ||
          text.starts_with("DBUS_SESSION_BUS_ADDRESS=") || text.starts_with("DISPLAY=") ||
          text.starts_with("XAUTHORITY=")) {
        continue;
      }
      env.emplace_back(text);
    }
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    env.push_back("PULSE_RUNTIME_PATH=" + (dir_ / "runtime").string());
    env.push_back("PULSE_STATE_PATH=" + (dir_ / "state").string());
    std::vector<char*> argv, envp;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);
    const std::string log = (dir_ / "pulse.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }

  bool exited() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!eventually([this] { return exited(); }, std::chrono::seconds(10))) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }

  TempDir dir_;
  std::filesystem::path socket_;
  std::optional<std::filesystem::path> pactl_;
  pid_t pid_ = -1;
  std::string why_;
};

}  // namespace quiravo::testing
