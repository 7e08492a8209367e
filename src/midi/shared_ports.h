// Process-wide values that the MIDI input and output sides share:
// `MidiLoopGuardPort`, the selected virtual input (played notes never go to an
// output of that name, so a virtual bus that feeds us is not fed back), behind
// a spin lock held only to copy or compare the name; and the BLOCKS topology
// indexes of the LUMI and the Lightpad, 0xFF until the input side learns them.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quiravo::midi {

inline constexpr std::uint8_t kUnknownBlockIndex = 0xFF;

class LoopGuardPort {
 public:
  // Any thread.
  std::optional<std::string> get() const;
  // True when `name` is the guarded port, compared byte for byte. Any thread.
  bool matches(std::string_view name) const;
  // Stores `name` and answers whether it differs from the stored one. Any thread.
  bool set(std::optional<std::string> name);

 private:
  void lock() const;
  void unlock() const { busy_.clear(std::memory_order_release); }
  mutable std::atomic_flag busy_;
  std::optional<std::string> name_;
};

LoopGuardPort& midi_loop_guard_port();

// Written by the MIDI input side, read by the worker; single bytes, no lock.
std::atomic<std::uint8_t>& lumi_block_index();
std::atomic<std::uint8_t>& lightpad_block_index();

}  // namespace quiravo::midi
