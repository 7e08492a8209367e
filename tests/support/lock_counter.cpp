#include "support/lock_counter.h"

#include <dlfcn.h>
#include <pthread.h>

namespace {

thread_local bool g_counting = false;
thread_local std::size_t g_locks = 0;

template <class Fn>
Fn next_definition(const char* name) {
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace test_support {

CountLocks::CountLocks() {
  g_locks = 0;
  g_counting = true;
}

CountLocks::~CountLocks() { g_counting = false; }

std::size_t CountLocks::locks() const { return g_locks; }

}  // namespace test_support

// Each call counts, then goes on to the C library's own function.
#define QUIRAVO_COUNTED_LOCK(name, type)                                 \
  extern "C" int name(type* lock) {                                      \
    static const auto real = next_definition<int (*)(type*)>(#name);     \
    if (g_counting) ++g_locks;                                           \
    return real(lock);                                                   \
  }
QUIRAVO_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_tryrdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_trywrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
#undef QUIRAVO_COUNTED_LOCK
