/*
 * Interposes fsync, fdatasync, open, the rename calls, link and the removals for the whole test
 * executable. Each wrapper finds the C library's own definition once, then notes, refuses or acts
 * before forwarding to it. All wrappers share the file-scope state below under one mutex, and
 * g_recording, true only while a JournalFileCalls lives, gates every note, refusal and open
 * action. Paths are kept whole with links resolved, so a test compares them against weakly
 * canonical paths of its own.
 */
#include "support/file_call_journal.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <functional>
#include <mutex>

namespace {

// Atomic so wrappers on any thread can test it without the mutex; the constructor clears the lists
// before setting it, and the destructor unsets it before clearing.
std::atomic<bool> g_recording{false};
std::mutex g_mutex;
std::vector<test_support::FileCall> g_calls;
std::vector<std::string> g_refused;
// The path and action set by after_next_read_open; an empty function means no action waits.
std::string g_open_watched;
std::function<void()> g_after_open;

template <class Fn>
Fn next_definition(const char* name) {
  // RTLD_NEXT yields the next definition after this object in load order, so a wrapper reaches the
  // library's function instead of calling itself.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

std::string path_of_fd(int fd) {
  std::error_code ec;
  const auto target = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  // Empty when the descriptor's link cannot be read, such as for a closed descriptor.
  return ec ? std::string() : target.string();
}

// Whole and with links resolved, as the descriptor paths are.
std::string absolute(int dir_fd, const char* path) {
  std::filesystem::path whole = path;
  // A relative path against AT_FDCWD stays relative here; weakly_canonical then resolves it
  // against the working folder.
  if (!whole.is_absolute() && dir_fd != AT_FDCWD) whole = std::filesystem::path(path_of_fd(dir_fd)) / whole;
  std::error_code ec;
  // Resolves the part that exists and keeps the rest lexically, so a rename's target that does not
  // exist yet still gets a whole path; on error the result is empty.
  return std::filesystem::weakly_canonical(whole, ec).string();
}

void note(std::string call, std::string path, std::string to = {}) {
  if (!g_recording) return;
  std::lock_guard lock(g_mutex);
  g_calls.push_back({std::move(call), std::move(path), std::move(to)});
}

// True (and errno set) when the test asked for this rename to fail.
bool refused(const std::string& from) {
  if (!g_recording) return false;
  std::lock_guard lock(g_mutex);
  for (const std::string& part : g_refused) {
    if (from.find(part) != std::string::npos) {
      // EXDEV is the error of a rename across file systems, which sends the caller down its copy
      // path.
      errno = EXDEV;
      return true;
    }
  }
  return false;
}

// The action waiting for this open, taken so that it runs once.
void after_open(const char* path, int flags) {
  // Only opens whose access mode is read-only are checked; write and read-write opens never
  // trigger the action.
  if (!g_recording || (flags & O_ACCMODE) != O_RDONLY) return;
  std::function<void()> action;
  {
    std::lock_guard lock(g_mutex);
    if (!g_after_open || absolute(AT_FDCWD, path) != g_open_watched) return;
    // Taking and clearing the action under the lock makes it run once even when two threads open
    // the path together.
    action = std::move(g_after_open);
    g_after_open = nullptr;
  }
  // Run after the lock is released, so the action may itself call wrapped functions that take the
  // mutex.
  action();
}

}  // namespace

namespace test_support {

JournalFileCalls::JournalFileCalls() {
  std::lock_guard lock(g_mutex);
  g_calls.clear();
  g_refused.clear();
  g_recording = true;
}

JournalFileCalls::~JournalFileCalls() {
  g_recording = false;
  std::lock_guard lock(g_mutex);
  g_refused.clear();
  g_after_open = nullptr;
}

std::vector<FileCall> JournalFileCalls::calls() const {
  std::lock_guard lock(g_mutex);
  return g_calls;
}

void JournalFileCalls::refuse_renames_from(std::string part) {
  std::lock_guard lock(g_mutex);
  g_refused.push_back(std::move(part));
}

void JournalFileCalls::after_next_read_open(std::string path, std::function<void()> action) {
  std::lock_guard lock(g_mutex);
  g_open_watched = std::move(path);
  g_after_open = std::move(action);
}

std::size_t find_call(const std::vector<FileCall>& calls, const std::string& call, const std::string& path,
                      std::size_t from) {
  for (std::size_t i = from; i < calls.size(); ++i) {
    // Matching the new name as well lets a test find a rename by where the file went.
    if (calls[i].call == call && (calls[i].path == path || calls[i].to == path)) return i;
  }
  return calls.size();
}

}  // namespace test_support

// Each call is noted, then goes on to the C library's own function.
extern "C" int fsync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fsync");
  note("fsync", path_of_fd(fd));
  return real(fd);
}

extern "C" int fdatasync(int fd) {
  static const auto real = next_definition<int (*)(int)>("fdatasync");
  note("fdatasync", path_of_fd(fd));
  return real(fd);
}

// The project's code opens files through open (not open64: it sets no large
// file offsets, which 64-bit systems need none of).
extern "C" int open(const char* path, int flags, ...) {
  static const auto real = next_definition<int (*)(const char*, int, ...)>("open");
  // The permission bits of a new file follow the flags only when these ask for them.
  mode_t mode = 0;
  // O_TMPFILE includes the O_DIRECTORY bit, so both must be set for the mode argument to be
  // present.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list args;
    va_start(args, flags);
    // A mode_t passed through the variadic list arrives promoted, so it is read as unsigned.
    mode = static_cast<mode_t>(va_arg(args, unsigned));
    va_end(args);
  }
  const int fd = real(path, flags, mode);
  // The action runs only after a successful open, so the descriptor already holds the file as it
  // was.
  if (fd >= 0) after_open(path, flags);
  return fd;
}

extern "C" int rename(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("rename");
  const std::string a = absolute(AT_FDCWD, from);
  // A refused rename is checked before noting, so it never appears in the journal.
  if (refused(a)) return -1;
  note("rename", a, absolute(AT_FDCWD, to));
  return real(from, to);
}

extern "C" int renameat(int from_dir, const char* from, int to_dir, const char* to) noexcept {
  static const auto real = next_definition<int (*)(int, const char*, int, const char*)>("renameat");
  const std::string a = absolute(from_dir, from);
  if (refused(a)) return -1;
  note("rename", a, absolute(to_dir, to));
  return real(from_dir, from, to_dir, to);
}

extern "C" int renameat2(int from_dir, const char* from, int to_dir, const char* to, unsigned flags) noexcept {
  static const auto real = next_definition<int (*)(int, const char*, int, const char*, unsigned)>("renameat2");
  const std::string a = absolute(from_dir, from);
  if (refused(a)) return -1;
  note("rename", a, absolute(to_dir, to));
  return real(from_dir, from, to_dir, to, flags);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto real = next_definition<int (*)(const char*, const char*)>("link");
  const std::string a = absolute(AT_FDCWD, from);
  if (refused(a)) return -1;
  // A link from a refused name fails too, but links are never noted.
  return real(from, to);
}

extern "C" int remove(const char* path) noexcept {
  static const auto real = next_definition<int (*)(const char*)>("remove");
  note("remove", absolute(AT_FDCWD, path));
  return real(path);
}

extern "C" int unlink(const char* path) noexcept {
  static const auto real = next_definition<int (*)(const char*)>("unlink");
  note("unlink", absolute(AT_FDCWD, path));
  return real(path);
}

extern "C" int rmdir(const char* path) noexcept {
  static const auto real = next_definition<int (*)(const char*)>("rmdir");
  note("rmdir", absolute(AT_FDCWD, path));
  return real(path);
}
