// The effects host: the effects record of both chains plus what the per-block
// host keeps beside it (stream gains, trims, ramps and routes, the idle state,
// the stream rate), behind one small lock. FxShared is the handle every party
// holds: the managed state the fx commands receive, the audio supervisor and the
// render callback of the open stream.
//
// Threads: every field of FxHost is read and written only with the lock held.
// The render thread holds it for the effects part of every block; command
// threads hold it briefly. The render thread never holds it together with the
// voice manager's lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "quiravo-fx/src/chain.h"
#include "quiravo-fx/src/smoothed_param.h"

namespace quiravo::audio_output {

// A mutex of one byte: 0 free, 1 held, 2 held with waiters. An uncontended
// acquire is one compare-and-swap from 0 to 1 and a release one from 1 to 0;
// a contended acquire parks the thread on the byte, and a contended release
// wakes one waiter. No pthread call on either uncontended path.
class ByteLock {
 public:
  void lock() noexcept {
    std::uint8_t expected = 0;
    if (state_.compare_exchange_strong(expected, 1, std::memory_order_acquire)) return;
    lock_contended();
  }
  bool try_lock() noexcept {
    std::uint8_t expected = 0;
    return state_.compare_exchange_strong(expected, 1, std::memory_order_acquire);
  }
  void unlock() noexcept {
    std::uint8_t expected = 1;
    if (state_.compare_exchange_strong(expected, 0, std::memory_order_release)) return;
    state_.store(0, std::memory_order_release);
    state_.notify_one();
  }

 private:
  void lock_contended() noexcept;
  std::atomic<std::uint8_t> state_{0};
};

enum StreamRoute : std::uint8_t {
  kRouteAfterMaster = 0,  // added after the master section, no effects
  kRouteChain = 1,        // summed into the instrument chain's input
  kRouteMaster = 2,       // added to the master bus before the master section
};

inline constexpr std::size_t kStreamCount = 4;

struct FxHost {
  FxHost();

  // Large (every unit of both chains): kept on the heap by FxShared.
  fx::chain::FxEffects effects;

  float sample_rate = 48000.0f;
  std::uint64_t quiet_frames = 0;
  bool idle = false;
  std::array<fx::smoothed_param::SmoothedParam, kStreamCount> stream_ramps;
  std::array<float, kStreamCount> stream_gain_db{0.0f, 0.0f, 0.0f, 0.0f};
  std::array<float, kStreamCount> stream_trim_db{-6.0f, -4.0f, -6.0f, 0.0f};
  std::array<std::uint8_t, kStreamCount> routes{kRouteChain, kRouteMaster, kRouteMaster, kRouteMaster};

  // Every command that changes the host wakes the chains at once.
  void wake() noexcept {
    quiet_frames = 0;
    idle = false;
  }
};

class FxShared {
 public:
  // A host with every default, built for 48000 Hz. Start-up, once.
  static FxShared create();

  class Guard {
   public:
    explicit Guard(ByteLock& lock, FxHost& host) noexcept : lock_(&lock), host_(&host) {}
    Guard(Guard&& other) noexcept : lock_(std::exchange(other.lock_, nullptr)), host_(other.host_) {}
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      if (lock_ != nullptr) lock_->unlock();
    }
    FxHost& operator*() const noexcept { return *host_; }
    FxHost* operator->() const noexcept { return host_; }

   private:
    ByteLock* lock_;
    FxHost* host_;
  };

  // Waits for the lock. Any thread.
  Guard lock() const noexcept {
    block_->lock.lock();
    return Guard(block_->lock, block_->host);
  }
  // For the commands the page polls: no wait, nothing when the lock is held.
  std::optional<Guard> try_lock() const noexcept {
    if (!block_->lock.try_lock()) return std::nullopt;
    return Guard(block_->lock, block_->host);
  }

 private:
  struct Block {
    ByteLock lock;
    FxHost host;
  };
  explicit FxShared(std::shared_ptr<Block> block) : block_(std::move(block)) {}
  std::shared_ptr<Block> block_;
};

// The bypass flags the application starts with: every stage out except the
// three-band compressor (9) and the limiter (11). The page's output FX panel
// starts from the same flags and shows them before it has read the core, so
// what sounds before its first opening is what it shows, and the assets that
// opening loads land in stages that are out.
inline constexpr std::array<bool, fx::kStageCount> kStartBypass{true, true, true, true,  true,  true,
                                                                true, true, true, false, true, false};

// Sets kStartBypass on a host that has not run yet. Start-up, once.
void set_start_bypass(FxShared& fx);

// Re-times the host for a stream rate (the open of an output stream, with the
// stream stopped): every unit and stage record, the rate, then wakes the chains.
// What the re-time replaced comes back for the caller to drop after unlocking.
Result<fx::chain::FxRetired> retime_fx_host(FxHost& host, float sample_rate);

// Target gain of stream i: 10^((gain + trim) / 20).
float stream_target_gain(const FxHost& host, std::size_t stream) noexcept;

}  // namespace quiravo::audio_output
