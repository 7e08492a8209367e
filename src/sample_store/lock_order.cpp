/*
 * Per-thread counts of the store lock and of the library mutexes held, checked as each is taken. A
 * broken order increments a process-wide counter and logs an error; debug builds abort, while
 * release builds go on with the counts updated.
 */
#include "sample_store/lock_order.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "common/log.h"

namespace quiravo::sample_store::lock_order {
namespace {

struct Held {
  int store = 0;
  int library_mutexes = 0;
};

// One copy per thread, so it needs no synchronisation; the violation total is only a tally and
// uses relaxed ordering.
thread_local Held held;
std::atomic<std::uint64_t> violation_count{0};

void violated(std::string_view what) {
  violation_count.fetch_add(1, std::memory_order_relaxed);
  log::error("quiravo::sample_loader", "lock order broken: {}", what);
#ifndef NDEBUG
  std::abort();
#endif
}

}  // namespace

std::uint64_t violations() { return violation_count.load(std::memory_order_relaxed); }

StoreLockMark::StoreLockMark() {
  if (held.library_mutexes > 0) violated("sample store lock taken while a library mutex is held");
  if (held.store > 0) violated("sample store lock taken twice by one thread");
  // Incremented even after a violation, so the destructor's decrement keeps the count balanced.
  ++held.store;
}

StoreLockMark::~StoreLockMark() { --held.store; }

void before_library_mutex() {
  if (held.library_mutexes > 0) violated("second library mutex taken");
  ++held.library_mutexes;
}

void after_library_mutex() { --held.library_mutexes; }

bool holds_store_lock() { return held.store > 0; }
bool holds_library_mutex() { return held.library_mutexes > 0; }

}  // namespace quiravo::sample_store::lock_order
