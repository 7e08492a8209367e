/*
 * Thread helpers over pthreads and the Linux per-thread nice value. spawn_named wraps a body so it
 * first names its thread and logs any exception that escapes. run_at_lowered_priority builds on it
 * to run work on a helper thread that lowers its own priority.
 */
#include "common/named_thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>

#include <exception>
#include <system_error>

#include "common/log.h"

namespace quiravo {

namespace {
constexpr std::string_view kTarget = "quiravo::common::thread";
}

std::string system_thread_name(std::string_view name) {
  constexpr std::size_t kMax = 15;
  if (name.size() <= kMax) return std::string(name);
  std::size_t cut = kMax;
  // Back off over UTF-8 continuation bytes so no character is split.
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut));
}

void set_current_thread_name(std::string_view name) {
  std::string short_name = system_thread_name(name);
  pthread_setname_np(pthread_self(), short_name.c_str());
  log::debug(kTarget, "thread \"{}\" started (system name \"{}\")", name, short_name);
}

int current_thread_nice() {
  // getpriority can return -1 as a real nice value, so errno is cleared first to let a caller tell
  // it from an error.
  errno = 0;
  // On Linux the "process" of PRIO_PROCESS with a thread id is that one thread.
  return getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
}

bool lower_current_thread_priority(int steps) {
  const int nice = current_thread_nice();
  // Adding steps raises the nice value, which lowers the priority: nice 0 with steps 5 asks for 5.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice + steps) != 0) {
    log::debug(kTarget, "could not lower the priority of thread \"{}\"", current_thread_name());
    return false;
  }
  return true;
}

void run_at_lowered_priority(std::string name, int steps, const std::function<void()>& work) {
  std::thread helper;
  try {
    // work is captured by reference, which holds because helper is joined before this function
    // returns.
    helper = spawn_named(name, [&work, steps] {
      lower_current_thread_priority(steps);
      work();
    });
  } catch (const std::system_error& e) {
    log::warn(kTarget, "\"{}\" runs in place: no helper thread ({})", name, e.what());
    work();
    return;
  }
  helper.join();
}

std::string current_thread_name() {
  char buf[32] = {};
  if (pthread_getname_np(pthread_self(), buf, sizeof buf) != 0) return {};
  return buf;
}

std::thread spawn_named(std::string name, std::function<void()> body) {
  return std::thread([name = std::move(name), body = std::move(body)] {
    set_current_thread_name(name);
    try {
      body();
    } catch (const std::exception& e) {
      log::error(kTarget, "thread \"{}\" stopped by an exception: {}", name, e.what());
    } catch (...) {
      log::error(kTarget, "thread \"{}\" stopped by an unknown exception", name);
    }
  });
}

}  // namespace quiravo
