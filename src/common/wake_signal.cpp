#include "common/wake_signal.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace quiravo {

WakeSignal::WakeSignal() noexcept { sem_init(&sem_, 0, 0); }

WakeSignal::~WakeSignal() { sem_destroy(&sem_); }

void WakeSignal::post() noexcept { sem_post(&sem_); }

void WakeSignal::wait() noexcept {
  while (sem_wait(&sem_) != 0 && errno == EINTR) {
  }
}

bool WakeSignal::wait_for(std::chrono::nanoseconds timeout) noexcept {
  // An absolute deadline on the monotonic clock: a signal that interrupts
  // the wait resumes it without stretching it, and clock changes do not move it.
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto total = std::chrono::nanoseconds(deadline.tv_nsec) + std::max(timeout, std::chrono::nanoseconds(0));
  deadline.tv_sec += static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(total).count());
  deadline.tv_nsec = static_cast<long>((total % std::chrono::seconds(1)).count());
  for (;;) {
    if (sem_clockwait(&sem_, CLOCK_MONOTONIC, &deadline) == 0) return true;
    if (errno != EINTR) return false;
  }
}

}  // namespace quiravo
