// SpscRing<T>: a lock-free queue between exactly one producer thread and exactly
// one consumer thread, for handing values to and from the audio thread. The
// capacity is a power of two fixed at construction (asked-for sizes are rounded
// up); all memory is allocated then, and pushing and popping never allocate,
// lock or wait: a full ring refuses the push, an empty one gives nothing.
// Values are constructed in place on push and destroyed on pop (on the consumer's
// thread), so a value whose destructor frees memory must not be popped on the
// audio thread.
// Threads: try_push/try_emplace from the one producer, try_pop/front from the one
// consumer; size() and capacity() from either.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>
#include <utility>

namespace quiravo {

template <class T>
class SpscRing {
 public:
  explicit SpscRing(std::size_t min_capacity)
      : capacity_(round_up_pow2(min_capacity)), mask_(capacity_ - 1), slots_(new Slot[capacity_]) {}

  ~SpscRing() {
    if constexpr (!std::is_trivially_destructible_v<T>) {
      std::size_t head = head_.load(std::memory_order_relaxed);
      std::size_t tail = tail_.load(std::memory_order_relaxed);
      for (; head != tail; ++head) slot(head)->~T();
    }
  }

  SpscRing(const SpscRing&) = delete;
  SpscRing& operator=(const SpscRing&) = delete;

  // Producer only. False (and the value untouched) when the ring is full.
  bool try_push(const T& value) noexcept(std::is_nothrow_copy_constructible_v<T>) { return try_emplace(value); }
  bool try_push(T&& value) noexcept(std::is_nothrow_move_constructible_v<T>) { return try_emplace(std::move(value)); }

  template <class... Args>
  bool try_emplace(Args&&... args) noexcept(std::is_nothrow_constructible_v<T, Args...>) {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_cache_ == capacity_) {
      head_cache_ = head_.load(std::memory_order_acquire);
      if (tail - head_cache_ == capacity_) return false;
    }
    ::new (static_cast<void*>(slot(tail))) T(std::forward<Args>(args)...);
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer only. Moves the oldest value into `out`; false when empty.
  bool try_pop(T& out) noexcept(std::is_nothrow_move_assignable_v<T>) {
    T* p = front();
    if (p == nullptr) return false;
    out = std::move(*p);
    pop();
    return true;
  }

  // Consumer only.
  std::optional<T> try_pop() noexcept(std::is_nothrow_move_constructible_v<T>) {
    T* p = front();
    if (p == nullptr) return std::nullopt;
    std::optional<T> out(std::move(*p));
    pop();
    return out;
  }

  // Consumer only: the oldest value, left in the ring, or nullptr when empty.
  T* front() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_cache_) {
      tail_cache_ = tail_.load(std::memory_order_acquire);
      if (head == tail_cache_) return nullptr;
    }
    return slot(head);
  }

  // Consumer only: drops the value front() returned.
  void pop() noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    slot(head)->~T();
    head_.store(head + 1, std::memory_order_release);
  }

  // A snapshot; exact only when neither side is busy.
  std::size_t size() const noexcept {
    return tail_.load(std::memory_order_acquire) - head_.load(std::memory_order_acquire);
  }
  bool empty() const noexcept { return size() == 0; }
  std::size_t capacity() const noexcept { return capacity_; }

 private:
  struct Slot {
    alignas(T) unsigned char bytes[sizeof(T)];
  };

  static std::size_t round_up_pow2(std::size_t n) {
    std::size_t c = 1;
    while (c < n) c <<= 1;
    return c;
  }

  T* slot(std::size_t index) noexcept {
    return std::launder(reinterpret_cast<T*>(slots_[index & mask_].bytes));
  }

  static constexpr std::size_t kLine = 64;

  const std::size_t capacity_;
  const std::size_t mask_;
  std::unique_ptr<Slot[]> slots_;
  // Each side owns its index and keeps a cached copy of the other's, so the two
  // threads touch each other's cache line only when the cache runs out.
  alignas(kLine) std::atomic<std::size_t> head_{0};  // written by the consumer
  std::size_t tail_cache_ = 0;                       // consumer's view of tail_
  alignas(kLine) std::atomic<std::size_t> tail_{0};  // written by the producer
  std::size_t head_cache_ = 0;                       // producer's view of head_
};

}  // namespace quiravo
