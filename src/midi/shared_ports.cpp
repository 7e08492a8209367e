/*
 * Implements the loop-guard name behind an atomic_flag spin lock, and hands out function-local
 * statics for the guard and both block indexes, so each is built on first use and shared by every
 * caller.
 */
#include "midi/shared_ports.h"

#include <thread>
#include <utility>

namespace quiravo::midi {

// Spins, yielding the time slice, until this thread sets the flag; the acquire pairs with unlock's
// release, so name_ as last written is seen.
void LoopGuardPort::lock() const {
  while (busy_.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
}

std::optional<std::string> LoopGuardPort::get() const {
  lock();
  std::optional<std::string> copy = name_;
  unlock();
  return copy;
}

bool LoopGuardPort::matches(std::string_view name) const {
  lock();
  const bool same = name_ && *name_ == name;
  unlock();
  return same;
}

bool LoopGuardPort::set(std::optional<std::string> name) {
  lock();
  const bool changed = name_ != name;
  std::swap(name_, name);
  unlock();
  return changed;
}

LoopGuardPort& midi_loop_guard_port() {
  static LoopGuardPort guard;
  return guard;
}

std::atomic<std::uint8_t>& lumi_block_index() {
  static std::atomic<std::uint8_t> index{kUnknownBlockIndex};
  return index;
}

std::atomic<std::uint8_t>& lightpad_block_index() {
  static std::atomic<std::uint8_t> index{kUnknownBlockIndex};
  return index;
}

}  // namespace quiravo::midi
