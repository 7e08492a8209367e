/*
 * Counts pthread lock calls by defining the lock functions under their C names in the test
 * executable, so calls bind here ahead of the C library's. Each definition adds to a thread-local
 * count while that thread's flag is set, then forwards to the next definition found by
 * dlsym(RTLD_NEXT). A CountLocks scope zeroes the count and sets the flag; its destructor clears
 * the flag, and locks() reads the count.
 */
#include "support/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

// Thread-local, so locks taken by other threads never add to the scope's count.
thread_local bool g_counting = false;
thread_local std::size_t g_locks = 0;

// RTLD_NEXT skips this object and finds the next definition in search order, which is the C
// library's own function.
template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace test_support {

// The count is zeroed before counting starts, so it covers only calls from here on. A second scope
// would reset it, and its destructor would stop counting for the first one.
CountLocks::CountLocks() {
  g_locks = 0;
  g_counting = true;
}

CountLocks::~CountLocks() { g_counting = false; }

// The value remains readable after the scope closes, until a new scope resets it.
std::size_t CountLocks::locks() const { return g_locks; }

}  // namespace test_support

// Each call counts, then goes on to the C library's own function: taking,
// trying, timed and clock-bound waits, and letting go, of mutexes,
// reader-writer locks and spin locks.
#define QUIRAVO_COUNTED_LOCK(name, type)                                 \
  extern "C" int name(type* lock) noexcept {                             \
    static const auto real = next_definition<int (*)(type*)>(#name);     \
    if (g_counting) ++g_locks;                                           \
    return real(lock);                                                   \
  }
// Each wrapper looks up the real function once, on its first call. Taking and letting go count
// separately, so a lock followed by its unlock adds 2.
QUIRAVO_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_mutex_unlock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_tryrdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_trywrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_unlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
QUIRAVO_COUNTED_LOCK(pthread_spin_trylock, pthread_spinlock_t)
QUIRAVO_COUNTED_LOCK(pthread_spin_unlock, pthread_spinlock_t)
#undef QUIRAVO_COUNTED_LOCK

#define QUIRAVO_COUNTED_TIMED_LOCK(name, type)                                                  \
  extern "C" int name(type* lock, const timespec* until) noexcept {                            \
    static const auto real = next_definition<int (*)(type*, const timespec*)>(#name);         \
    if (g_counting) ++g_locks;                                                                  \
    return real(lock, until);                                                                   \
  }
QUIRAVO_COUNTED_TIMED_LOCK(pthread_mutex_timedlock, pthread_mutex_t)
QUIRAVO_COUNTED_TIMED_LOCK(pthread_rwlock_timedrdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_TIMED_LOCK(pthread_rwlock_timedwrlock, pthread_rwlock_t)
#undef QUIRAVO_COUNTED_TIMED_LOCK

#define QUIRAVO_COUNTED_CLOCK_LOCK(name, type)                                                        \
  extern "C" int name(type* lock, clockid_t clock, const timespec* until) noexcept {                 \
    static const auto real = next_definition<int (*)(type*, clockid_t, const timespec*)>(#name);    \
    if (g_counting) ++g_locks;                                                                        \
    return real(lock, clock, until);                                                                  \
  }
QUIRAVO_COUNTED_CLOCK_LOCK(pthread_mutex_clocklock, pthread_mutex_t)
QUIRAVO_COUNTED_CLOCK_LOCK(pthread_rwlock_clockrdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_CLOCK_LOCK(pthread_rwlock_clockwrlock, pthread_rwlock_t)
#undef QUIRAVO_COUNTED_CLOCK_LOCK
