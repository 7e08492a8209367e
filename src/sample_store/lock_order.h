// The sample library's lock order, checked as it is taken: the caller's voice
// manager lock, then the sample store's reader-writer lock, then at most one of
// the library's small mutexes. A thread that takes the store lock while it
// holds a small mutex or the store lock itself (a second read behind a waiting
// writer never returns), or a second small mutex, breaks the order.
//
// Every thread keeps its own count of what it holds, so the check costs a few
// thread-local reads. A broken order is logged as an error and counted; debug
// builds stop at once.
#pragma once

#include <cstdint>
#include <mutex>

namespace quiravo::sample_store {

namespace lock_order {

// Orders broken so far in this process.
std::uint64_t violations();

// Marks the store lock held by the calling thread for as long as it lives;
// constructed just before the lock is taken.
class StoreLockMark {
 public:
  StoreLockMark();
  ~StoreLockMark();
  StoreLockMark(const StoreLockMark&) = delete;
  StoreLockMark& operator=(const StoreLockMark&) = delete;
};

void before_library_mutex();
void after_library_mutex();

// What the calling thread holds now.
bool holds_store_lock();
bool holds_library_mutex();

}  // namespace lock_order

// One of the sample library's small mutexes (round-robin counters, fret chord
// cache, selected-instrument slots): held for a few map operations only, never
// while the store lock is taken.
class LibraryMutex {
 public:
  void lock() {
    lock_order::before_library_mutex();
    mutex_.lock();
  }
  void unlock() {
    mutex_.unlock();
    lock_order::after_library_mutex();
  }

 private:
  std::mutex mutex_;
};

}  // namespace quiravo::sample_store
