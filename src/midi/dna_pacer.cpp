/*
 * Paces queued DNA packets to the BLOCKS output with a byte budget. Each send spends the packet's
 * length, and the budget refills over time at kDnaRefillBytesPerSecond up to kDnaBudgetCap.
 * dna_next_due tells the caller when the front packet may go. detail::dna_send_front sends it and
 * updates the credit and burst counts. dna_end_burst closes the burst and logs it.
 */
#include "midi/dna_pacer.h"

#include <algorithm>

#include "common/log.h"

namespace quiravo::midi {

namespace {

constexpr std::string_view kTarget = "quiravo::midi";

// The credit stored at the last send plus the refill since then. For example, 250 ms after a send,
// a quarter of the per-second rate is added, and the total is capped at kDnaBudgetCap.
std::uint32_t budget_at(const DnaPacer& pacer, MidiClock::time_point now) {
  if (!pacer.last_send) return kDnaBudgetCap;
  // A clock reading earlier than the last send counts as no time passed, never as negative refill.
  const auto elapsed = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::microseconds>(now - *pacer.last_send).count());
  const std::uint64_t refill = static_cast<std::uint64_t>(elapsed) * kDnaRefillBytesPerSecond / 1'000'000;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(pacer.credit + refill, kDnaBudgetCap));
}

}  // namespace

void DnaPacer::drop_queue() {
  queue.clear();
  in_burst = false;
}

std::optional<MidiClock::time_point> dna_next_due(const DnaPacer& pacer, MidiClock::time_point now) {
  if (pacer.queue.empty()) return std::nullopt;
  // Before any send, the time returned is a second in the past, so the first packet is due at
  // once.
  if (!pacer.last_send) return now - std::chrono::seconds(1);
  const std::size_t length = pacer.queue.front().size();
  // The need is capped at the budget cap; otherwise a packet longer than the cap could never be
  // afforded.
  const auto need = static_cast<std::uint32_t>(std::min<std::size_t>(length, kDnaBudgetCap));
  // A small packet after a full chunk waits the fixed pause, whatever the credit.
  if (length < kDnaChunkBytes && pacer.last_big) return *pacer.last_send + kDnaPauseAfterChunk;
  if (pacer.credit < need) {
    const std::uint64_t missing = need - pacer.credit;
    // Rounds up so the refill has caught up by the returned time. For example, 1 missing byte at 3
    // bytes per second gives (1,000,000 + 2) / 3 = 333,334 µs.
    const std::uint64_t wait_us = (missing * 1'000'000 + kDnaRefillBytesPerSecond - 1) / kDnaRefillBytesPerSecond;
    return *pacer.last_send + std::chrono::microseconds(wait_us);
  }
  return *pacer.last_send;
}

void send_blocks_packet(const OutputConnection& connection, std::span<const std::uint8_t> bytes,
                        BlocksFailureLog& failures, MidiClock::time_point now) {
  const auto sent = connection.send(bytes);
  if (sent) return;
  // At most one line a second; a clock that reads earlier than the last line
  // counts as within the second.
  if (failures.last && (now < *failures.last || now - *failures.last < std::chrono::seconds(1))) return;
  failures.last = now;
  log::warn(kTarget, "[MIDI-OUT] BLOCKS send FAILED ({} bytes): {}", bytes.size(), sent.error().message);
}

namespace detail {

bool dna_send_front(DnaPacer& pacer, const std::optional<OutputConnection>& blocks, BlocksFailureLog& failures,
                    MidiClock::time_point now) {
  std::vector<std::uint8_t> packet = std::move(pacer.queue.front());
  pacer.queue.pop_front();
  const auto length = static_cast<std::uint32_t>(packet.size());
  const std::uint32_t budget = budget_at(pacer, now);
  // A packet larger than the budget still goes; the credit only drops to zero.
  pacer.credit = budget >= length ? budget - length : 0;
  pacer.last_send = now;
  pacer.last_big = packet.size() >= kDnaChunkBytes;
  // The first packet of a burst restarts both counts; each later one adds to them.
  pacer.burst_packets = pacer.in_burst ? pacer.burst_packets + 1 : 1;
  if (!pacer.in_burst) pacer.burst_chunks = 0;
  if (pacer.last_big) ++pacer.burst_chunks;
  pacer.in_burst = true;
  // With no BLOCKS connection, the rest of the queue is dropped after the bookkeeping, and false
  // tells the caller nothing was sent.
  if (!blocks) {
    pacer.drop_queue();
    return false;
  }
  send_blocks_packet(*blocks, packet, failures, now);
  return true;
}

void dna_end_burst(DnaPacer& pacer, bool sent, bool was_in_burst) {
  // Nothing happens when nothing was sent and no burst was open.
  if (!sent && !was_in_burst) return;
  pacer.in_burst = false;
  // A lone small packet is not logged; only bursts of two or more packets, or any burst with a
  // chunk, are.
  if (pacer.burst_packets >= 2 || pacer.burst_chunks >= 1)
    log::info(kTarget, "[MIDI-OUT] DNA-paced burst written: {} packets ({} program chunks)", pacer.burst_packets,
              pacer.burst_chunks);
}

}  // namespace detail

}  // namespace quiravo::midi
