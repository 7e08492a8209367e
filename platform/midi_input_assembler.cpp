/*
 * Turns raw input chunks into whole MIDI messages for a handler. Real-time bytes are passed on
 * alone, even in the middle of a SysEx. SysEx data is gathered across chunks in `sysex_` up to a
 * size cap, while other messages are delivered only when all of their data bytes are in the same
 * chunk. `HeldInput` keeps a bitmap of sounding notes and a sustain flag per channel, so `release`
 * can silence them. `monotonic_micros` gives a timestamp in microseconds.
 */
#include <fmt/format.h>
#include <time.h>

#include "common/log.h"
#include "platform/midi_platform.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::midi";
// Most SysEx frames (BLOCKS frames among them) fit, so the buffer rarely grows.
constexpr std::size_t kSysexReserve = 512;

}  // namespace

// E.g. 2 s and 500000 ns give 2000500.
std::uint64_t monotonic_micros() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000u + static_cast<std::uint64_t>(ts.tv_nsec) / 1000u;
}

MidiInputAssembler::MidiInputAssembler(std::string source) : source_(std::move(source)) {
  sysex_.reserve(kSysexReserve);
}

void MidiInputAssembler::drop_sysex(std::string_view why) {
  log::warn(kTarget, "[MIDI-IN] SysEx from '{}' dropped: {}", source_, why);
}

// Logs only while gathering, since an overflowed SysEx was already reported when it overflowed.
void MidiInputAssembler::abandon(std::string_view why) {
  if (state_ == Sysex::Gathering) drop_sysex(fmt::format("{} ({} bytes gathered)", why, sysex_.size()));
  state_ = Sysex::None;
}

// A note-on with velocity 0 clears the bit like a note-off; note 70 lands in word 1, bit 6. CC 64
// at 64 or above marks the channel's pedal as down.
void HeldInput::track(std::span<const std::uint8_t> message) {
  if (message.size() < 3) return;
  const unsigned kind = message[0] & 0xF0u;
  const unsigned channel = message[0] & 0x0Fu;
  const unsigned note = message[1] & 0x7Fu;
  const std::uint64_t bit = std::uint64_t{1} << (note % 64);
  std::uint64_t& word = notes_[channel][note / 64];
  if (kind == 0x90 && message[2] > 0) word |= bit;
  else if (kind == 0x80 || kind == 0x90) word &= ~bit;
  else if (kind == 0xB0 && note == 64) {
    const auto mask = static_cast<std::uint16_t>(1u << channel);
    pedals_ = message[2] >= 64 ? static_cast<std::uint16_t>(pedals_ | mask) : static_cast<std::uint16_t>(pedals_ & ~mask);
  }
}

// For each channel in turn it sends a note-off for every held note, then a pedal-up if needed, all
// stamped `micros`. Both maps are then cleared.
void HeldInput::release(std::uint64_t micros, const MidiInputHandler& deliver) {
  for (unsigned channel = 0; channel < 16; ++channel) {
    for (unsigned note = 0; note < 128; ++note) {
      if ((notes_[channel][note / 64] & (std::uint64_t{1} << (note % 64))) == 0) continue;
      const std::array<std::uint8_t, 3> off{static_cast<std::uint8_t>(0x80 | channel), static_cast<std::uint8_t>(note), 0};
      deliver(micros, off);
    }
    if ((pedals_ & (1u << channel)) != 0) {
      const std::array<std::uint8_t, 3> up{static_cast<std::uint8_t>(0xB0 | channel), 64, 0};
      deliver(micros, up);
    }
  }
  notes_ = {};
  pedals_ = 0;
}

void MidiInputAssembler::feed(std::span<const std::uint8_t> chunk, std::uint64_t micros,
                              const MidiInputHandler& deliver) {
  std::size_t i = 0;
  while (i < chunk.size()) {
    const std::uint8_t b = chunk[i];
    if (b >= 0xF8) {  // real time: never part of another message
      deliver(micros, chunk.subspan(i, 1));
      ++i;
      continue;
    }
    if (state_ != Sysex::None) {
      if (b < 0x80) {
        // A push that would bring the size to `kMaxInputSysex` overflows instead, so at most
        // `kMaxInputSysex` bytes are delivered, F7 included. Once overflowed, data bytes are
        // skipped silently until a status byte arrives.
        if (state_ == Sysex::Gathering && sysex_.size() + 1 >= kMaxInputSysex) {
          drop_sysex(fmt::format("no F7 within {} bytes", kMaxInputSysex));
          state_ = Sysex::Overflowed;
        } else if (state_ == Sysex::Gathering) {
          sysex_.push_back(b);
        }
        ++i;
        continue;
      }
      // Any status byte ends the SysEx state; an F7 ending an overflowed SysEx delivers nothing.
      const bool gathering = state_ == Sysex::Gathering;
      state_ = Sysex::None;
      if (b == 0xF7) {
        if (gathering) {
          sysex_.push_back(b);
          deliver(micros, sysex_);
        }
        ++i;
        continue;
      }
      if (gathering) drop_sysex(fmt::format("status 0x{:02X} came before its F7 ({} bytes)", b, sysex_.size()));
      // The status byte that cut it short starts the next message.
    }
    if (b < 0x80) return;  // no running status: the rest of the chunk is lost
    if (b == 0xF0) {
      state_ = Sysex::Gathering;
      // `clear` keeps the reserved capacity, so a new SysEx reuses the buffer.
      sysex_.clear();
      sysex_.push_back(b);
      ++i;
      continue;
    }
    const int data = midi_data_bytes_after(b);
    // A byte with a negative count is skipped on its own.
    if (data < 0) {
      ++i;
      continue;
    }
    // If the count is 2 and the chunk ends with `90 3C`, the scan stops at the end, finds 1 of 2
    // bytes and drops the message, so a message split across chunks is lost.
    std::size_t end = i + 1;
    while (end < chunk.size() && end < i + 1 + static_cast<std::size_t>(data) && chunk[end] < 0x80) ++end;
    if (end - i - 1 == static_cast<std::size_t>(data)) {
      deliver(micros, chunk.subspan(i, end - i));
    }
    // A message short of its data bytes is dropped; a status byte inside it
    // starts the next one.
    i = end;
  }
}

}  // namespace quiravo::platform
