// Pacing of BLOCKS packets for a block reached through another block's port:
// the blocks' own link is slow, so packets wait in a queue and leave on a byte
// budget that refills at 6667 bytes a second up to 200 bytes, with a pause of
// 300 ms before a small packet that follows a program chunk (64 bytes or more).
// The worker's receive wait ends when the next packet is due, so no timer
// thread is needed. Worker thread only; time comes from the worker's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "midi/output_ports.h"

namespace quiravo::midi {

using MidiClock = std::chrono::steady_clock;

inline constexpr std::uint32_t kDnaRefillBytesPerSecond = 6667;
inline constexpr std::uint32_t kDnaBudgetCap = 200;
inline constexpr std::size_t kDnaChunkBytes = 64;
inline constexpr std::chrono::milliseconds kDnaPauseAfterChunk{300};

struct DnaPacer {
  std::deque<std::vector<std::uint8_t>> queue;
  std::optional<MidiClock::time_point> last_send;
  std::uint32_t credit = 0;
  bool last_big = false;
  bool in_burst = false;
  std::uint32_t burst_packets = 0;
  std::uint32_t burst_chunks = 0;

  // Drops the waiting packets and ends the burst without its log line; the
  // budget stays.
  void drop_queue();
};

// When the last "BLOCKS send FAILED" line was written.
struct BlocksFailureLog {
  std::optional<MidiClock::time_point> last;
};

// When the front packet may leave; none for an empty queue.
std::optional<MidiClock::time_point> dna_next_due(const DnaPacer& pacer, MidiClock::time_point now);

// Sends every packet that is due on `blocks` (dropping the queue when it is
// not open), reading the time from `clock` before each packet.
template <class Clock>
void dna_pump(DnaPacer& pacer, const std::optional<OutputConnection>& blocks, BlocksFailureLog& failures, Clock&& clock);

// One packet at once; a failure logs at most one line a second.
void send_blocks_packet(const OutputConnection& connection, std::span<const std::uint8_t> bytes,
                        BlocksFailureLog& failures, MidiClock::time_point now);

namespace detail {
// Takes the front packet off the queue and accounts for it at `now`; false
// when the queue was dropped because `blocks` is not open.
bool dna_send_front(DnaPacer& pacer, const std::optional<OutputConnection>& blocks, BlocksFailureLog& failures,
                    MidiClock::time_point now);
void dna_end_burst(DnaPacer& pacer, bool sent, bool was_in_burst);
}  // namespace detail

template <class Clock>
void dna_pump(DnaPacer& pacer, const std::optional<OutputConnection>& blocks, BlocksFailureLog& failures, Clock&& clock) {
  const bool was_in_burst = pacer.in_burst;
  bool sent = false;
  MidiClock::time_point now = clock();
  while (!pacer.queue.empty()) {
    const auto due = dna_next_due(pacer, now);
    if (!due || *due > now) break;
    if (!detail::dna_send_front(pacer, blocks, failures, now)) return;
    sent = true;
    now = clock();
  }
  if (pacer.queue.empty()) detail::dna_end_burst(pacer, sent, was_in_burst);
}

}  // namespace quiravo::midi
