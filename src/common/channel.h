// Channel<T>: a multi-producer queue between threads, bounded or unbounded.
// `make_channel` returns a Sender and a Receiver; senders copy freely. When every
// Sender is gone the channel is closed: receivers drain what is left and then get
// nothing. When every Receiver is gone, sends fail with Closed.
// A receiver may also have a WakeSignal posted at every send and at the close,
// so that one thread can sleep on the channel and on other sources at once.
// Not for the audio thread (it locks); use SpscRing there.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

#include "common/wake_signal.h"

namespace quiravo {

enum class SendStatus { Sent, Full, Closed };
enum class RecvStatus { Received, Empty, Timeout, Closed };

namespace detail {
template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable not_empty;
  std::condition_variable not_full;
  std::deque<T> items;
  std::size_t capacity = 0;  // 0: unbounded
  std::size_t senders = 0;
  std::size_t receivers = 0;
  std::shared_ptr<WakeSignal> wake;  // posted at every send and at the close

  bool full() const { return capacity != 0 && items.size() >= capacity; }
};
}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Sender(const Sender& o) : s_(o.s_) { attach(); }
  Sender(Sender&& o) noexcept : s_(std::move(o.s_)) {}
  Sender& operator=(Sender o) noexcept { std::swap(s_, o.s_); return *this; }
  ~Sender() { detach(); }

  bool valid() const { return s_ != nullptr; }

  // Waits for room on a bounded channel. Closed when no receiver is left.
  SendStatus send(T value) {
    if (!s_) return SendStatus::Closed;
    std::unique_lock lock(s_->mutex);
    s_->not_full.wait(lock, [&] { return !s_->full() || s_->receivers == 0; });
    if (s_->receivers == 0) return SendStatus::Closed;
    s_->items.push_back(std::move(value));
    std::shared_ptr<WakeSignal> wake = s_->wake;
    lock.unlock();
    s_->not_empty.notify_one();
    if (wake) wake->post();
    return SendStatus::Sent;
  }

  // Never waits: Full when a bounded channel has no room.
  SendStatus try_send(T value) {
    if (!s_) return SendStatus::Closed;
    std::unique_lock lock(s_->mutex);
    if (s_->receivers == 0) return SendStatus::Closed;
    if (s_->full()) return SendStatus::Full;
    s_->items.push_back(std::move(value));
    std::shared_ptr<WakeSignal> wake = s_->wake;
    lock.unlock();
    s_->not_empty.notify_one();
    if (wake) wake->post();
    return SendStatus::Sent;
  }

  void reset() { detach(); s_.reset(); }

 private:
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->senders;
  }
  void detach() {
    if (!s_) return;
    bool last;
    std::shared_ptr<WakeSignal> wake;
    {
      std::lock_guard lock(s_->mutex);
      last = --s_->senders == 0;
      wake = s_->wake;
    }
    if (!last) return;
    s_->not_empty.notify_all();
    if (wake) wake->post();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> s) : s_(std::move(s)) { attach(); }
  Receiver(const Receiver& o) : s_(o.s_) { attach(); }
  Receiver(Receiver&& o) noexcept : s_(std::move(o.s_)) {}
  Receiver& operator=(Receiver o) noexcept { std::swap(s_, o.s_); return *this; }
  ~Receiver() { detach(); }

  bool valid() const { return s_ != nullptr; }

  // Waits for a value; nullopt once the channel is closed and drained.
  std::optional<T> recv() {
    if (!s_) return std::nullopt;
    std::unique_lock lock(s_->mutex);
    s_->not_empty.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0; });
    return pop(lock);
  }

  std::optional<T> try_recv(RecvStatus* status = nullptr) {
    if (!s_) return set(status, RecvStatus::Closed), std::nullopt;
    std::unique_lock lock(s_->mutex);
    if (s_->items.empty()) {
      set(status, s_->senders == 0 ? RecvStatus::Closed : RecvStatus::Empty);
      return std::nullopt;
    }
    set(status, RecvStatus::Received);
    return pop(lock);
  }

  template <class Rep, class Period>
  std::optional<T> recv_timeout(std::chrono::duration<Rep, Period> timeout,
                                RecvStatus* status = nullptr) {
    if (!s_) return set(status, RecvStatus::Closed), std::nullopt;
    std::unique_lock lock(s_->mutex);
    bool ready = s_->not_empty.wait_for(
        lock, timeout, [&] { return !s_->items.empty() || s_->senders == 0; });
    if (!ready) return set(status, RecvStatus::Timeout), std::nullopt;
    if (s_->items.empty()) return set(status, RecvStatus::Closed), std::nullopt;
    set(status, RecvStatus::Received);
    return pop(lock);
  }

  // From now on `wake` is posted at every send and when the last sender goes;
  // posted at once when a value waits or the channel is closed already.
  void post_on_change(std::shared_ptr<WakeSignal> wake) {
    if (!s_ || !wake) return;
    std::unique_lock lock(s_->mutex);
    s_->wake = wake;
    const bool pending = !s_->items.empty() || s_->senders == 0;
    lock.unlock();
    if (pending) wake->post();
  }

  std::size_t size() const {
    if (!s_) return 0;
    std::lock_guard lock(s_->mutex);
    return s_->items.size();
  }

 private:
  static void set(RecvStatus* out, RecvStatus v) { if (out) *out = v; }
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (s_->items.empty()) return std::nullopt;
    std::optional<T> v(std::move(s_->items.front()));
    s_->items.pop_front();
    lock.unlock();
    s_->not_full.notify_one();
    return v;
  }
  void attach() {
    if (!s_) return;
    std::lock_guard lock(s_->mutex);
    ++s_->receivers;
  }
  void detach() {
    if (!s_) return;
    bool last;
    {
      std::lock_guard lock(s_->mutex);
      last = --s_->receivers == 0;
    }
    if (last) s_->not_full.notify_all();
  }
  std::shared_ptr<detail::ChannelState<T>> s_;
};

// capacity 0 makes an unbounded channel.
template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity = 0) {
  auto state = std::make_shared<detail::ChannelState<T>>();
  state->capacity = capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace quiravo
