// WakeSignal: a counting semaphore for a thread that sleeps until another one
// has something for it. Posting never waits, takes no lock and allocates
// nothing (sem_post is async-signal-safe and calls into the kernel only when
// someone sleeps), so the render thread may post; waiting is for the slow side.
//
// Threads: any number post; one waits at a time.
#pragma once

#include <semaphore.h>

#include <chrono>

namespace quiravo {

class WakeSignal {
 public:
  WakeSignal() noexcept;
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void post() noexcept;
  // Sleeps until a post, taking it.
  void wait() noexcept;
  // Sleeps until a post (taking it) or until `timeout` has passed; whether a
  // post was taken. A post made while nobody waited is taken by the next wait.
  bool wait_for(std::chrono::nanoseconds timeout) noexcept;

 private:
  sem_t sem_;
};

}  // namespace quiravo
