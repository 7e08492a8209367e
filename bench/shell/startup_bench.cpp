// Start-up benchmark: exec to window mapped for the application and for a bare
// WebKitGTK window program (the peer), started alternately, each run in turn
// watched by the same X client (MapNotify of a top-level window on the root).
// For the application it also reads from its log whether the page's
// "splash-ready" or the safety timer showed the window, and times the start
// instrument's first sound: the key 3 goes down the moment the window maps and
// is held until the application logs the first note it starts (a key held
// while the instrument still loads plays once its samples arrive).
//
//   startup_bench [RUNS] [PROGRAM]
//
// PROGRAM: another build of the application to time in its place (by default
// the one built beside this benchmark).
// Without an X display it runs itself again under xvfb-run and a private
// session bus; where neither is available it says so and skips.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr auto kMapTimeout = std::chrono::seconds(60);
constexpr auto kLogTimeout = std::chrono::seconds(10);
constexpr auto kSoundTimeout = std::chrono::seconds(30);
// After the first sound, time for the page to store what it chose, so the
// next start begins as a player's second start does.
constexpr auto kLinger = std::chrono::milliseconds(1500);

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  for (std::string dir; std::getline(dirs, dir, ':');)
    if (!dir.empty() && access((fs::path(dir) / program).c_str(), X_OK) == 0) return true;
  return false;
}

// Runs this program again under its own X server and session bus.
int rerun_under_xvfb(int argc, char** argv) {
  if (std::getenv("QUIRAVO_STARTUP_BENCH_XVFB") != nullptr || !on_path("xvfb-run") || !on_path("dbus-run-session")) {
    std::printf("startup_bench: no X display and no xvfb-run with dbus-run-session: skipped\n");
    return 0;
  }
  setenv("QUIRAVO_STARTUP_BENCH_XVFB", "1", 1);
  std::vector<const char*> args{"dbus-run-session", "--", "xvfb-run", "-a", "-s", "-screen 0 1280x800x24"};
  const std::string self = fs::canonical("/proc/self/exe").string();
  args.push_back(self.c_str());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  execvp(args[0], const_cast<char* const*>(args.data()));
  std::perror("startup_bench: dbus-run-session");
  return 1;
}

struct Run {
  double seconds = 0;
  std::string shown_by;                // the application's reason, from its log
  std::optional<double> first_sound;  // seconds from the map to the first note started
};

struct Mapped {
  Clock::time_point at;
  std::chrono::system_clock::time_point wall;  // the same instant, for log times
  Window window;
};

class MapWatch {
 public:
  MapWatch() : display_(XOpenDisplay(nullptr)) {
    if (display_ != nullptr) XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
  }
  ~MapWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool ok() const { return display_ != nullptr; }

  void drain() {
    XSync(display_, False);
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
    }
  }

  // The instant the first top-level window (not override-redirect) is mapped.
  std::optional<Mapped> wait_for_map(Clock::time_point deadline) {
    while (Clock::now() < deadline) {
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect)
          return Mapped{Clock::now(), std::chrono::system_clock::now(), event.xmap.window};
      }
      pollfd fd{ConnectionNumber(display_), POLLIN, 0};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      poll(&fd, 1, static_cast<int>(std::clamp<long long>(left, 0, 1000)));
    }
    return std::nullopt;
  }

  // The key 3 down (or up) in `window`, through the X test extension, as a
  // player's keyboard would send it.
  void key_three(Window window, bool down) {
    if (down) XSetInputFocus(display_, window, RevertToParent, CurrentTime);
    const KeyCode code = XKeysymToKeycode(display_, XK_3);
    XTestFakeKeyEvent(display_, code, down ? True : False, CurrentTime);
    XFlush(display_);
  }

 private:
  Display* display_;
};

pid_t start(const std::string& program, const fs::path& log) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::FILE* out = std::fopen(log.c_str(), "w");
    if (out != nullptr) {
      dup2(fileno(out), 1);
      dup2(fileno(out), 2);
    }
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The reason of the application's "window shown via" line, once it is logged.
std::string shown_by(const fs::path& log) {
  const std::string marker = "[boot] window shown via ";
  const auto deadline = Clock::now() + kLogTimeout;
  while (Clock::now() < deadline) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      const auto at = line.find(marker);
      if (at == std::string::npos) continue;
      const std::string rest = line.substr(at + marker.size());
      return rest.substr(0, rest.find(" ("));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "no log line";
}

// The wall-clock instant of a log line's "[2026-12-15T07:02:56.808Z" stamp.
std::optional<std::chrono::system_clock::time_point> log_time(const std::string& line) {
  tm parts{};
  int millis = 0;
  if (std::sscanf(line.c_str(), "[%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &parts.tm_year, &parts.tm_mon, &parts.tm_mday,
                  &parts.tm_hour, &parts.tm_min, &parts.tm_sec, &millis) != 7)
    return std::nullopt;
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  return std::chrono::system_clock::from_time_t(timegm(&parts)) + std::chrono::milliseconds(millis);
}

// Seconds from `mapped` to the first note the application logs as started.
std::optional<double> first_sound(const fs::path& log, std::chrono::system_clock::time_point mapped) {
  const auto deadline = Clock::now() + kSoundTimeout;
  while (Clock::now() < deadline) {
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      if (line.find("[NOTE START]") == std::string::npos) continue;
      const auto at = log_time(line);
      if (!at) return std::nullopt;
      return std::chrono::duration<double>(*at - mapped).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return std::nullopt;
}

std::optional<Run> time_one(MapWatch& watch, const std::string& program, const fs::path& log, bool app) {
  watch.drain();
  const auto begin = Clock::now();
  const pid_t pid = start(program, log);
  if (pid < 0) return std::nullopt;
  const auto mapped = watch.wait_for_map(begin + kMapTimeout);
  Run run;
  if (mapped) run.seconds = std::chrono::duration<double>(mapped->at - begin).count();
  if (mapped && app) {
    watch.key_three(mapped->window, true);
    run.shown_by = shown_by(log);
    run.first_sound = first_sound(log, mapped->wall);
    watch.key_three(mapped->window, false);
    std::this_thread::sleep_for(kLinger);
  }
  stop(pid);
  if (!mapped) return std::nullopt;
  return run;
}

struct Stats {
  double median, min, max;
};

Stats stats(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  const double median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void isolate_home(const fs::path& work) {
  for (const char* name : {"home", "state", "data", "config"}) fs::create_directories(work / name);
  setenv("HOME", (work / "home").c_str(), 1);
  setenv("XDG_STATE_HOME", (work / "state").c_str(), 1);
  setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (work / "config").c_str(), 1);
  // Under Xvfb the accessibility bus's activation alone can take longer than the page.
  setenv("NO_AT_BRIDGE", "1", 1);
  // the started notes are logged at debug
  setenv("QUIRAVO_LOG", "info,quiravo::voice_manager=debug", 1);
}

}  // namespace

int main(int argc, char** argv) {
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') return rerun_under_xvfb(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
  const std::string app = argc > 2 ? fs::absolute(argv[2]).string() : QUIRAVO_BENCH_APP;
  const std::string peer = QUIRAVO_BENCH_PEER;

  MapWatch watch;
  if (!watch.ok()) {
    std::printf("startup_bench: cannot open display %s: skipped\n", display);
    return 0;
  }
  char pattern[] = "/tmp/quiravo-startup-bench-XXXXXX";
  if (mkdtemp(pattern) == nullptr) {
    std::perror("startup_bench: mkdtemp");
    return 1;
  }
  const fs::path work = pattern;
  isolate_home(work);

  // A first start of each, not counted: the application's first start seeds its library.
  for (const auto& [program, is_app] : {std::pair{app, true}, std::pair{peer, false}}) {
    if (!time_one(watch, program, work / "warmup.log", is_app)) {
      std::printf("startup_bench: %s showed no window within %lld s\n", program.c_str(),
                  static_cast<long long>(kMapTimeout.count()));
      return 1;
    }
  }

  std::vector<double> app_s, peer_s, ratios, sounds;
  int by_splash = 0;
  for (int i = 0; i < runs; ++i) {
    // Alternate which goes first, so a slow spell of the machine falls on both.
    const bool app_first = i % 2 == 0;
    std::optional<Run> a, p;
    for (int k = 0; k < 2; ++k) {
      if ((k == 0) == app_first)
        a = time_one(watch, app, work / ("app-" + std::to_string(i) + ".log"), true);
      else
        p = time_one(watch, peer, work / ("peer-" + std::to_string(i) + ".log"), false);
    }
    if (!a || !p) {
      std::printf("startup_bench: run %d: a window did not show\n", i + 1);
      return 1;
    }
    std::printf("run %d: quiravo %.3f s (shown by %s), bare WebKitGTK window %.3f s, ratio %.2f", i + 1, a->seconds,
                a->shown_by.c_str(), p->seconds, a->seconds / p->seconds);
    if (a->first_sound) {
      std::printf("; first sound %+.0f ms after the window\n", *a->first_sound * 1000);
      sounds.push_back(*a->first_sound * 1000);
    } else {
      std::printf("; no note started within %lld s\n", static_cast<long long>(kSoundTimeout.count()));
    }
    std::fflush(stdout);
    app_s.push_back(a->seconds);
    peer_s.push_back(p->seconds);
    ratios.push_back(a->seconds / p->seconds);
    if (a->shown_by == "splash-ready") ++by_splash;
  }
  const Stats sa = stats(app_s), sp = stats(peer_s), sr = stats(ratios);
  std::printf("exec to window mapped, median (min..max) of %d runs each:\n", runs);
  std::printf("  quiravo                %.3f s (%.3f..%.3f); shown by \"splash-ready\" in %d of %d, by the safety timer in %d\n",
              sa.median, sa.min, sa.max, by_splash, runs, runs - by_splash);
  std::printf("  bare WebKitGTK window  %.3f s (%.3f..%.3f)\n", sp.median, sp.min, sp.max);
  std::printf("  ratio quiravo / bare   %.2f (%.2f..%.2f); goal <= 1.20\n", sr.median, sr.min, sr.max);
  if (!sounds.empty()) {
    const Stats ss = stats(sounds);
    std::printf("start instrument, a key held from the window's appearance: first sound %+.0f ms (%+.0f..%+.0f) after the window, in %zu of %d runs\n",
                ss.median, ss.min, ss.max, sounds.size(), runs);
  }
  std::error_code ignored;
  fs::remove_all(work, ignored);
  return 0;
}
