// The idle core's wake-ups: the headless driver (`quiravo-dev ipc`, the core
// booted as the application boots it, on the null output) is started with a
// fresh home, left alone for a while with nothing played, and then every
// thread's voluntary context switches are read from /proc/<pid>/task/*/status
// at the start and the end of a measured stretch, with the process's CPU time
// from /proc/<pid>/stat. Each thread sleeps in a voluntary switch, so the
// difference is how often it woke. The stream thread ("audio-null-output")
// wakes once a block by design; the table gives it apart.
//
// Usage: idle_wakeups_bench [--settle S] [--seconds S] [--driver PATH]
//   --settle: the quiet wait before measuring, 5 s by default;
//   --seconds: the measured stretch, 10 s by default;
//   --driver: the quiravo-dev program, the build's own by default.
// The goal: at most 30 wake-ups a second in all beyond the stream thread's,
// whose own count is no more than its blocks (48000 / 256 a second).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scratch.h"

extern char** environ;

namespace {

// Linux keeps the first 15 bytes of a thread's name.
constexpr const char* kStreamThread = "audio-null-outp";
constexpr double kGoalPerSecond = 30.0;
constexpr double kBlocksPerSecond = 48000.0 / 256.0;

struct Options {
  double settle = 5.0;
  double seconds = 10.0;
  std::string driver = QUIRAVO_BENCH_DRIVER;
};

Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--settle") options.settle = std::atof(argv[i + 1]);
    if (name == "--seconds") options.seconds = std::atof(argv[i + 1]);
    if (name == "--driver") options.driver = argv[i + 1];
  }
  return options;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ThreadCount {
  std::string name;
  unsigned long long switches = 0;
};

// Thread id to name and voluntary switches so far.
std::map<long, ThreadCount> read_threads(pid_t pid) {
  std::map<long, ThreadCount> threads;
  std::error_code ec;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, ec)) {
    ThreadCount count;
    count.name = read_text(entry.path() / "comm");
    if (!count.name.empty() && count.name.back() == '\n') count.name.pop_back();
    std::istringstream status(read_text(entry.path() / "status"));
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) count.switches = std::strtoull(line.c_str() + 24, nullptr, 10);
    }
    threads[std::strtol(entry.path().filename().c_str(), nullptr, 10)] = count;
  }
  return threads;
}

// User plus system time of the process, in seconds.
double cpu_seconds(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return 0.0;
  std::istringstream fields(stat.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) utime = std::strtoull(field.c_str(), nullptr, 10);
    if (i == 15) stime = std::strtoull(field.c_str(), nullptr, 10);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The driver with a fresh home and its standard input a pipe held open (the
// driver ends when it closes); its output goes to files in `dir`.
pid_t start_driver(const Options& options, const std::filesystem::path& dir, int& input) {
  for (const char* folder : {"home", "runtime", "music"}) std::filesystem::create_directories(dir / folder);
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("HOME=") || text.starts_with("XDG_") || text.starts_with("QUIRAVO_")) continue;
    env.emplace_back(text);
  }
  env.push_back("HOME=" + (dir / "home").string());
  env.push_back("XDG_RUNTIME_DIR=" + (dir / "runtime").string());
  env.push_back("XDG_MUSIC_DIR=" + (dir / "music").string());
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = options.driver, command = "ipc";
  char* argv[] = {program.data(), command.data(), nullptr};
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return -1;
  const std::string out = (dir / "driver.out").string(), err = (dir / "driver.err").string();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[0]);
  input = pipe_fds[1];
  return pid;
}

// Closes the driver's input and waits for it to end; kills it by its PID when
// it takes longer than ten seconds.
void stop_driver(pid_t pid, int input) {
  ::close(input);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < end) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse(argc, argv);
  quiravo::testing::TempDir dir;
  int input = -1;
  const pid_t pid = start_driver(options, dir.path(), input);
  if (pid <= 0) {
    std::fprintf(stderr, "could not start %s\n", options.driver.c_str());
    return 1;
  }
  // Ready once the driver answers a call.
  const std::string ping = "{\"cmd\": \"get_max_voices\"}\n";
  if (::write(input, ping.data(), ping.size()) != static_cast<ssize_t>(ping.size())) {
    stop_driver(pid, input);
    return 1;
  }
  const auto boot_limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (read_text(dir.path() / "driver.out").find("\"ok\"") == std::string::npos) {
    if (std::chrono::steady_clock::now() > boot_limit || ::waitpid(pid, nullptr, WNOHANG) == pid) {
      std::fprintf(stderr, "the driver did not answer; its log:\n%s\n", read_text(dir.path() / "driver.err").c_str());
      stop_driver(pid, input);
      return 1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));

  const auto before = read_threads(pid);
  const double cpu_before = cpu_seconds(pid);
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
  const auto after = read_threads(pid);
  const double cpu_after = cpu_seconds(pid);
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  stop_driver(pid, input);

  // Per thread name (pools share one), wake-ups a second over the stretch.
  std::map<std::string, std::pair<int, double>> by_name;
  for (const auto& [tid, now] : after) {
    const auto then = before.find(tid);
    const unsigned long long from = then != before.end() ? then->second.switches : 0;
    auto& [threads, rate] = by_name[now.name];
    ++threads;
    rate += static_cast<double>(now.switches - from) / elapsed;
  }
  double others = 0.0, stream = 0.0;
  std::printf("%-18s %7s %12s\n", "thread", "count", "wake-ups/s");
  for (const auto& [name, entry] : by_name) {
    std::printf("%-18s %7d %12.1f\n", name.c_str(), entry.first, entry.second);
    (name == kStreamThread ? stream : others) += entry.second;
  }
  const double cpu_share = 100.0 * (cpu_after - cpu_before) / elapsed;
  std::printf("\nover %.1f s after %.1f s idle:\n", elapsed, options.settle);
  std::printf("  stream thread: %.1f wake-ups/s (its blocks: %.1f/s)\n", stream, kBlocksPerSecond);
  std::printf("  all other threads: %.1f wake-ups/s (goal: at most %.0f)\n", others, kGoalPerSecond);
  std::printf("  CPU: %.2f %% of one core\n", cpu_share);
  const bool met = others <= kGoalPerSecond && stream <= kBlocksPerSecond * 1.05;
  std::printf("  goal %s\n", met ? "met" : "missed");
  return met ? 0 : 3;
}
