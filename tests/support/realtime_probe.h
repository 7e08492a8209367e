// Proof that a real-time path allocates, frees and locks nothing: a counting
// replacement of the global allocator and interposed pthread lock calls that
// count only on the thread that armed a RealtimeProbe.
// Include this header in exactly one source file of a test program (it
// defines the replacement operators and the interposed C functions), and link
// the program with the dl library.
#pragma once

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quiravo::testing {

// Each count is the difference between two snapshots of the shared counters, taken by
// RealtimeProbe::counts().
struct RealtimeCounts {
  std::uint64_t allocations = 0;
  std::uint64_t frees = 0;
  std::uint64_t locks = 0;
};

namespace realtime_detail {
// Thread-local, so allocations, frees and locks on other threads never reach the counters, while
// the counters themselves are shared atomics.
inline thread_local bool armed = false;
inline std::atomic<std::uint64_t> allocations{0};
inline std::atomic<std::uint64_t> frees{0};
inline std::atomic<std::uint64_t> locks{0};

// Counts the request before trying it, so an allocation that fails and throws still shows up as
// one allocation.
inline void* allocate(std::size_t n, std::size_t align = 0) {
  if (armed) allocations.fetch_add(1, std::memory_order_relaxed);
  // Zero bytes becomes one, so each call can return a distinct, non-null pointer.
  if (n == 0) n = 1;
  // aligned_alloc is used only for over-aligned requests, and the size is rounded up to a multiple
  // of the alignment. For example, n = 10 with align = 64 gives (10 + 63) / 64 * 64 = 64 bytes.
  void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Null pointers return early, so deleting null is not counted as a free.
inline void release(void* p) {
  if (p == nullptr) return;
  if (armed) frees.fetch_add(1, std::memory_order_relaxed);
  std::free(p);
}
inline void count_lock() {
  if (armed) locks.fetch_add(1, std::memory_order_relaxed);
}
template <class Fn>
Fn real(const char* name) {
  // RTLD_NEXT finds the next definition of `name` after this one in lookup order, which is the
  // library's own lock function that this header's definitions hide.
  return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}
}  // namespace realtime_detail

// Counts what the calling thread does while the probe lives.
class RealtimeProbe {
 public:
  // start_ is taken before the thread is armed, and snapshot() only loads atomics, so setting up
  // the probe adds nothing to its own counts.
  RealtimeProbe() : start_(snapshot()) { realtime_detail::armed = true; }
  ~RealtimeProbe() { realtime_detail::armed = false; }
  RealtimeProbe(const RealtimeProbe&) = delete;
  RealtimeProbe& operator=(const RealtimeProbe&) = delete;

  // Returns what happened since construction.
  RealtimeCounts counts() const {
    const RealtimeCounts now = snapshot();
    return {now.allocations - start_.allocations, now.frees - start_.frees, now.locks - start_.locks};
  }

 private:
  static RealtimeCounts snapshot() {
    return {realtime_detail::allocations.load(), realtime_detail::frees.load(), realtime_detail::locks.load()};
  }
  RealtimeCounts start_;
};

}  // namespace quiravo::testing

// Every replacement allocates through malloc or aligned_alloc, so the plain, sized and aligned
// deletes below can all release with free and ignore their size and alignment.
void* operator new(std::size_t n) { return quiravo::testing::realtime_detail::allocate(n); }
void* operator new[](std::size_t n) { return quiravo::testing::realtime_detail::allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return quiravo::testing::realtime_detail::allocate(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return quiravo::testing::realtime_detail::allocate(n, static_cast<std::size_t>(a));
}
// Turns the bad_alloc thrown by allocate into the null result that the nothrow form promises.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return quiravo::testing::realtime_detail::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return quiravo::testing::realtime_detail::allocate(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete[](void* p) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete(void* p, std::size_t) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete[](void* p, std::size_t) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete(void* p, std::align_val_t) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { quiravo::testing::realtime_detail::release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept {
  quiravo::testing::realtime_detail::release(p);
}

// The real function is looked up once, on the first call, through a function-local static. The
// lock is counted before the real call, so a trylock that fails to get the lock still counts as
// one.
#define QUIRAVO_COUNTED_LOCK(name, type)                                                         \
  extern "C" int name(type* lock) {                                                              \
    static const auto real_fn = quiravo::testing::realtime_detail::real<int (*)(type*)>(#name);  \
    quiravo::testing::realtime_detail::count_lock();                                             \
    return real_fn(lock);                                                                        \
  }
QUIRAVO_COUNTED_LOCK(pthread_mutex_lock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_mutex_trylock, pthread_mutex_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_rdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_wrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_tryrdlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_rwlock_trywrlock, pthread_rwlock_t)
QUIRAVO_COUNTED_LOCK(pthread_spin_lock, pthread_spinlock_t)
#undef QUIRAVO_COUNTED_LOCK
