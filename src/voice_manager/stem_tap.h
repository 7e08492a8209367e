// StemTap: the sending side of one recording stem, as the audio host uses it.
// A stem writer (the recorder's) owns the StemReceiver; the render thread sends
// stereo frames into a lock-free ring and never waits: a full ring or a gone
// receiver is counted as a dropped frame, and the next frame that gets through
// is preceded by one drop report, so the writer can fill the gap with silence.
// After each block's frames the sender wakes the writer, which sleeps until
// then; the last sender to go wakes it too, so it sees the channel closed.
//
// Threads: exactly one thread sends at a time (the render thread of the open
// stream; streams never overlap), the writer receives. Copies of a tap are
// cheap (a reference count) and may be made and dropped on the render thread:
// the receiver keeps the shared block alive until every tap is gone, so the
// render thread never frees it.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "common/spsc_ring.h"
#include "common/wake_signal.h"

namespace quiravo::voice_manager {

struct StemFrameMessage {
  enum class Kind : std::uint8_t { Frame, Dropped };
  Kind kind = Kind::Frame;
  float left = 0.0f;
  float right = 0.0f;
  std::uint32_t dropped = 0;  // Dropped: the writer writes that many silent frames
};

struct StemChannelState {
  explicit StemChannelState(std::size_t capacity) : ring(capacity) {}
  SpscRing<StemFrameMessage> ring;
  std::atomic<std::uint32_t> pending_dropped{0};  // not yet reported to the writer
  std::atomic<std::uint64_t> total_dropped{0};    // every frame lost on the stem
  std::atomic<std::uint32_t> senders{0};
  std::atomic<bool> receiver_gone{false};
  WakeSignal wake;  // posted by senders, waited on by the writer
};

class StemTap {
 public:
  explicit StemTap(std::shared_ptr<StemChannelState> state) : state_(std::move(state)) { add_sender(); }
  StemTap(const StemTap& other) noexcept : state_(other.state_) { add_sender(); }
  StemTap(StemTap&& other) noexcept = default;
  StemTap& operator=(const StemTap& other) noexcept {
    if (this != &other) {
      drop_sender();
      state_ = other.state_;
      add_sender();
    }
    return *this;
  }
  StemTap& operator=(StemTap&& other) noexcept {
    if (this != &other) {
      drop_sender();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~StemTap() { drop_sender(); }

  // Never waits. False when the ring is full or the writer has gone.
  bool try_send(const StemFrameMessage& message) noexcept {
    if (state_->receiver_gone.load(std::memory_order_acquire)) return false;
    return state_->ring.try_push(message);
  }
  // Sends one frame by the drop-report protocol (see the file comment).
  void send_frame(float left, float right) noexcept;
  // Wakes the writer for what was sent: once a block, not once a frame.
  void wake_writer() noexcept {
    if (!state_->receiver_gone.load(std::memory_order_acquire)) state_->wake.post();
  }

  std::uint64_t total_dropped() const noexcept { return state_->total_dropped.load(std::memory_order_relaxed); }
  std::uint32_t pending_dropped() const noexcept { return state_->pending_dropped.load(std::memory_order_relaxed); }

 private:
  void add_sender() noexcept {
    if (state_) state_->senders.fetch_add(1, std::memory_order_relaxed);
  }
  // The last sender to go wakes the writer (stem_tap.cpp).
  void drop_sender() noexcept;
  void count_lost() noexcept;

  std::shared_ptr<StemChannelState> state_;
};

// The writer's end. Dropping it makes every send fail (and count).
class StemReceiver {
 public:
  explicit StemReceiver(std::shared_ptr<StemChannelState> state) : state_(std::move(state)) {}
  StemReceiver(StemReceiver&&) noexcept = default;
  StemReceiver& operator=(StemReceiver&&) noexcept = default;
  ~StemReceiver() {
    if (state_) state_->receiver_gone.store(true, std::memory_order_release);
  }

  std::optional<StemFrameMessage> try_receive() noexcept { return state_->ring.try_pop(); }
  // Sleeps until a sender wakes the writer or `timeout` has passed.
  void wait_for_senders(std::chrono::milliseconds timeout) noexcept { state_->wake.wait_for(timeout); }
  // True once no tap is left and the ring is empty: nothing more can arrive.
  bool finished() const noexcept {
    return state_->senders.load(std::memory_order_acquire) == 0 && state_->ring.empty();
  }

 private:
  std::shared_ptr<StemChannelState> state_;
};

// A stem channel of `capacity` messages: the tap for the recorder to install, the
// receiver for the stem writer.
std::pair<StemTap, StemReceiver> stem_channel(std::size_t capacity);

// The taps of streams 0, 1 and 2 (stems "main", "melody", "bass") while a take
// is captured; written only under the voice manager's write lock.
using RecorderTap = std::optional<std::array<std::optional<StemTap>, 3>>;

inline void StemTap::count_lost() noexcept {
  const std::uint32_t pending = state_->pending_dropped.load(std::memory_order_relaxed);
  if (pending != UINT32_MAX) state_->pending_dropped.store(pending + 1, std::memory_order_relaxed);
  state_->total_dropped.fetch_add(1, std::memory_order_relaxed);
}

inline void StemTap::send_frame(float left, float right) noexcept {
  const std::uint32_t pending = state_->pending_dropped.load(std::memory_order_relaxed);
  if (pending > 0) {
    if (!try_send(StemFrameMessage{StemFrameMessage::Kind::Dropped, 0.0f, 0.0f, pending})) {
      count_lost();
      return;
    }
    state_->pending_dropped.fetch_sub(pending, std::memory_order_relaxed);
  }
  if (!try_send(StemFrameMessage{StemFrameMessage::Kind::Frame, left, right, 0})) count_lost();
}

inline std::pair<StemTap, StemReceiver> stem_channel(std::size_t capacity) {
  auto state = std::make_shared<StemChannelState>(capacity);
  return {StemTap(state), StemReceiver(state)};
}

}  // namespace quiravo::voice_manager
