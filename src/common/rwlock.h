// RwLock: a reader-writer lock that prefers writers. Once a writer waits, new
// readers wait behind it, so a stream of readers cannot starve a writer (glibc's
// default prefers readers). Meets the SharedMutex requirements, so it works with
// std::shared_lock and std::unique_lock.
// Not recursive: a thread that holds a read lock must not take it again while a
// writer may be waiting (the second read waits for the writer, which waits for
// the first read).
//
// RwLocked<T>: a value that is only reached through the lock: read() gives a
// const view under the read lock, write() a mutable view under the write lock;
// the lock is held as long as the view lives.
#pragma once

#include <pthread.h>

#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <system_error>
#include <utility>

namespace quiravo {

class RwLock {
 public:
  RwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    int rc = pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
    if (rc != 0) throw std::system_error(rc, std::generic_category(), "pthread_rwlock_init");
  }
  ~RwLock() { pthread_rwlock_destroy(&lock_); }
  RwLock(const RwLock&) = delete;
  RwLock& operator=(const RwLock&) = delete;

  void lock() { check(pthread_rwlock_wrlock(&lock_), "pthread_rwlock_wrlock"); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }

  void lock_shared() {
    int rc;
    // EAGAIN: the reader count is at its maximum; wait for one to leave.
    while ((rc = pthread_rwlock_rdlock(&lock_)) == EAGAIN) sched_yield();
    check(rc, "pthread_rwlock_rdlock");
  }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  static void check(int rc, const char* what) {
    // EDEADLK: the calling thread already holds the lock, a programming error.
    if (rc != 0) throw std::system_error(rc, std::generic_category(), what);
  }
  pthread_rwlock_t lock_;
};

template <class T>
class RwLocked {
 public:
  template <class Guard, class Ref>
  class View {
   public:
    View(RwLock& lock, Ref value) : guard_(lock), value_(value) {}
    Ref operator*() const { return value_; }
    auto* operator->() const { return &value_; }

   private:
    Guard guard_;
    Ref value_;
  };
  using ReadView = View<std::shared_lock<RwLock>, const T&>;
  using WriteView = View<std::unique_lock<RwLock>, T&>;

  RwLocked() = default;
  template <class... Args>
  explicit RwLocked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}
  explicit RwLocked(T value) : value_(std::move(value)) {}

  ReadView read() const { return ReadView(lock_, value_); }
  WriteView write() { return WriteView(lock_, value_); }

  // The raw lock, for the rare caller that must hold it across several steps.
  RwLock& lock() const { return lock_; }

 private:
  mutable RwLock lock_;
  T value_;
};

}  // namespace quiravo
