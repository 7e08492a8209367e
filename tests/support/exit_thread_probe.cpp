// A library preloaded into a program under test (LD_PRELOAD): when the program
// exits, after main has returned and the program's own statics are gone, it
// writes the name of every other thread of the process that still runs, one a
// line, into the file QUIRAVO_TEST_EXIT_THREADS names. Such a thread outlived
// the program: nothing joined it. Built without the sanitizers, so that it can
// be preloaded into any build of the program.
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string thread_name(const char* tid) {
  const std::string path = std::string("/proc/self/task/") + tid + "/comm";
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buffer[64];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  ::close(fd);
  if (n <= 0) return {};
  std::string name(buffer, static_cast<std::size_t>(n));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

__attribute__((destructor)) void list_threads_left_at_exit() {
  const char* out_path = std::getenv("QUIRAVO_TEST_EXIT_THREADS");
  if (out_path == nullptr || *out_path == '\0') return;
  const std::string self = std::to_string(::syscall(SYS_gettid));
  std::string lines;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) {
      if (entry->d_name[0] == '.' || self == entry->d_name) continue;
      const std::string name = thread_name(entry->d_name);
      // A thread that ended between the listing and the read is gone: not left.
      if (!name.empty()) lines += name + "\n";
    }
    ::closedir(tasks);
  }
  const int fd = ::open(out_path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const ssize_t written = ::write(fd, lines.data(), lines.size());
  (void)written;
  ::close(fd);
}

}  // namespace
