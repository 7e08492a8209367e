// Another program holding an instrument folder's lock for as long as the test
// likes: a child process that takes the lock, says so, and waits to be ended.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>

namespace quiravo::testing {

// Called by the child once it holds the lock; never returns.
[[noreturn]] inline void hold_until_ended(int ready) {
  const char byte = 'x';
  if (::write(ready, &byte, 1) != 1) ::_exit(4);
  for (;;) ::pause();
}

class LockHolder {
 public:
  // `hold` takes the lock in the child and then calls hold_until_ended(ready).
  explicit LockHolder(const std::function<void(int ready)>& hold) {
    int ready[2];
    if (::pipe(ready) != 0) std::abort();
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      hold(ready[1]);
      ::_exit(3);
    }
    ::close(ready[1]);
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  ~LockHolder() { end(); }
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;

  bool held() const { return held_; }
  // Ends the child, and with it its hold on the lock.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool held_ = false;
};

}  // namespace quiravo::testing
