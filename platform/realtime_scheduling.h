// Real-time scheduling for the audio streams' render threads. A stream's
// render thread must answer the sound server (or the device) within a few
// milliseconds; at normal priority any busy process on the machine can hold it
// past that, and the pause is heard. Linux does not raise such a thread on its
// own, so the layers ask, the way Linux audio programs do:
// - SCHED_FIFO at priority 10 (lower when RLIMIT_RTPRIO allows only less),
//   where the limits or the process's privileges allow it;
// - else rtkit's MakeThreadRealtime over the system bus (RLIMIT_RTTIME set
//   first, as rtkit requires);
// - else rtkit's MakeThreadHighPriority (a nice level);
// - else the thread stays at normal priority and the stream plays on.
// Which one held is logged once (at INFO, again only when it changes).
//
// Threads: any thread, for any thread of this process; it may wait up to about
// a second on the system bus, so the render thread never asks for itself while
// it renders.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace quiravo::platform {

enum class RealtimeGrant : std::uint8_t {
  Kernel,             // a real-time policy set directly (or the thread already had one)
  RtkitRealtime,      // rtkit's MakeThreadRealtime
  RtkitHighPriority,  // rtkit's MakeThreadHighPriority: a raised nice level only
  None,               // normal priority
};

// The kernel's id of the calling thread (gettid). Never blocks; any thread.
std::int64_t current_thread_id() noexcept;

// Asks for real-time scheduling for the thread `tid` of this process, trying
// the ways above in order; what held.
RealtimeGrant raise_thread_to_realtime(std::int64_t tid);

std::string_view realtime_grant_text(RealtimeGrant grant);

// The time the thread `tid` of this process has spent on the run queue, ready
// but not running, since it started (the kernel's schedstat), in
// microseconds; none when the kernel does not say. Reads /proc: never on a
// render thread.
std::optional<std::uint64_t> thread_run_queue_us(std::int64_t tid);

}  // namespace quiravo::platform
