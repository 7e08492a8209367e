// MpscRing<T>: a bounded lock-free queue for many producers and one consumer.
//
// try_push never waits and takes no lock: a producer claims a slot with one
// compare-and-swap and publishes it with a release store, so a producer that is
// preempted mid-push delays only the consumer's view of that one slot, never another
// producer. When the ring is full try_push fails at once. Each slot carries a sequence
// number (the bounded queue of D. Vyukov): a slot is free for position p when its
// sequence is p, and filled when it is p + 1.
//
// Any number of threads may call try_push at once; try_pop belongs to one consumer
// thread. Pushing allocates nothing beyond what moving a T does; the slots are
// allocated once, by the constructor.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace quiravo {

template <class T>
class MpscRing {
 public:
  explicit MpscRing(std::size_t capacity)
      : capacity_(capacity == 0 ? 1 : capacity), slots_(std::make_unique<Slot[]>(capacity_)) {
    for (std::size_t i = 0; i < capacity_; ++i) slots_[i].sequence.store(i, std::memory_order_relaxed);
  }
  MpscRing(const MpscRing&) = delete;
  MpscRing& operator=(const MpscRing&) = delete;

  std::size_t capacity() const { return capacity_; }

  // False when the ring is full; `value` is then left as it was.
  bool try_push(T& value) {
    std::size_t pos = tail_.load(std::memory_order_relaxed);
    for (;;) {
      Slot& slot = slots_[pos % capacity_];
      const std::size_t sequence = slot.sequence.load(std::memory_order_acquire);
      const auto lag = static_cast<std::ptrdiff_t>(sequence - pos);
      if (lag == 0) {
        if (tail_.compare_exchange_weak(pos, pos + 1, std::memory_order_relaxed)) {
          slot.value.emplace(std::move(value));
          slot.sequence.store(pos + 1, std::memory_order_release);
          return true;
        }
      } else if (lag < 0) {
        return false;  // the slot still holds a value from one lap ago: full
      } else {
        pos = tail_.load(std::memory_order_relaxed);
      }
    }
  }
  bool try_push(T&& value) { return try_push(value); }

  // Consumer thread only. Empty when nothing is published at the head, including a
  // slot a producer has claimed but not yet filled.
  std::optional<T> try_pop() {
    Slot& slot = slots_[head_ % capacity_];
    if (slot.sequence.load(std::memory_order_acquire) != head_ + 1) return std::nullopt;
    std::optional<T> value(std::move(*slot.value));
    slot.value.reset();
    slot.sequence.store(head_ + capacity_, std::memory_order_release);
    ++head_;
    return value;
  }

 private:
  struct Slot {
    std::atomic<std::size_t> sequence{0};
    std::optional<T> value;
  };

  const std::size_t capacity_;
  std::unique_ptr<Slot[]> slots_;
  alignas(64) std::atomic<std::size_t> tail_{0};  // next position producers claim
  alignas(64) std::size_t head_ = 0;              // next position the consumer reads
};

}  // namespace quiravo
