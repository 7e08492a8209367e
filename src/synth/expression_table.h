// The performer's expression as the MIDI input last saw it, per expressive
// input slot and MIDI channel (`ExpressionTable`, 16 x 16 `ChannelExpression`
// records): held notes, pitch bend and its range, the selected registered
// parameter, pressure, release velocity, controller 74 (timbre) and the
// modulation wheel; and `LatestExpression`, the latest bend, wheel and pressure
// over every slotted port. The MIDI input's receive handler is the only writer
// (the held masks by atomic or/and, every other field by a relaxed store of its
// width); the synth voices and the voice engine read them on the audio thread
// without a lock, so a reading may be one message old but is never torn.
// It lives here, below the MIDI folder, because the synth voices read it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quiravo::synth {

inline constexpr std::uint16_t kBendCentre = 8192;
inline constexpr std::uint16_t kNullRpn = 0x7F7F;
inline constexpr std::uint8_t kNeutralReleaseVelocity = 64;
inline constexpr std::size_t kExpressionSlots = 16;
inline constexpr std::size_t kExpressionChannels = 16;

struct ChannelExpression {
  std::atomic<std::uint64_t> held_low{0};   // notes 0..63: bit n is note n
  std::atomic<std::uint64_t> held_high{0};  // notes 64..127: bit n - 64
  std::atomic<std::uint16_t> bend{kBendCentre};
  std::atomic<std::uint16_t> bend_range_cents{0};  // 0 = never set
  std::atomic<std::uint16_t> rpn{kNullRpn};        // controller 101 in the high byte, 100 in the low
  std::atomic<std::uint8_t> pressure{0};
  std::atomic<std::uint8_t> release_velocity{kNeutralReleaseVelocity};
  std::atomic<std::uint8_t> cc74{0};
  std::atomic<std::uint8_t> note_cc74{0};  // cc74 at the channel's last note-on or note-off
  std::atomic<std::uint8_t> mod_wheel{0};

  // The mask that holds `note` (0..127), and the note's bit in it.
  std::atomic<std::uint64_t>& held_mask(std::uint8_t note) { return note < 64 ? held_low : held_high; }
  const std::atomic<std::uint64_t>& held_mask(std::uint8_t note) const { return note < 64 ? held_low : held_high; }
  static std::uint64_t held_bit(std::uint8_t note) { return std::uint64_t{1} << (note & 63); }
};

struct ExpressionTable {
  std::array<std::array<ChannelExpression, kExpressionChannels>, kExpressionSlots> entries;  // [slot][channel]
  std::atomic<float> mpe_bend_limit{24.0f};  // semitones

  // Keeps a positive finite limit, else 24. Any thread.
  void set_mpe_bend_limit(float semitones);
  // Every record back to rest (bend centred, nothing held), the latest values
  // too. Any thread that owns the writing side (the MIDI input, or a test).
  void reset();
};

struct LatestExpression {
  std::atomic<std::uint16_t> bend{kBendCentre};
  std::atomic<std::uint8_t> mod_wheel{0};
  std::atomic<std::uint8_t> pressure{0};
};

// The process-wide table and latest values. Any thread.
ExpressionTable& expression_table();
LatestExpression& latest_expression();

}  // namespace quiravo::synth
