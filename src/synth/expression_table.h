// The performer's expression as the MIDI input last saw it, per expressive
// input slot and MIDI channel: held notes, pitch bend and its range, pressure,
// release velocity ("lift"), timbre and modulation wheel, with the global bend,
// wheel and pressure beside them. The MIDI input callback writes it and the
// synth voices read it on the audio thread without a lock: every value is one
// atomic word, so a reading may be one message old but is never torn.
// It lives here, below the MIDI folder, because the synth voices read it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

namespace quiravo::synth {

inline constexpr std::uint16_t kBendCentre = 8192;
inline constexpr std::size_t kExpressionSlots = 16;
inline constexpr std::size_t kExpressionChannels = 16;

struct ExpressionEntry {
  std::array<std::atomic<std::uint64_t>, 2> held{};  // 128-bit mask of held notes
  std::atomic<std::uint16_t> bend{kBendCentre};
  std::atomic<std::uint16_t> bend_range{0};  // hundredths of a semitone; 0 = never set
  std::atomic<std::uint16_t> rpn{0x3FFF};    // the null parameter until controllers 100/101 arrive
  std::atomic<std::uint8_t> pressure{0};
  std::atomic<std::uint8_t> lift{0};
  std::atomic<std::uint8_t> timbre{0};
  std::atomic<std::uint8_t> timbre_at_note_start{0};
  std::atomic<std::uint8_t> wheel{0};
};

struct ExpressionTable {
  std::array<std::array<ExpressionEntry, kExpressionChannels>, kExpressionSlots> entries;  // [slot][channel]
  std::atomic<std::uint16_t> global_bend{kBendCentre};
  std::atomic<std::uint8_t> global_wheel{0};
  std::atomic<std::uint8_t> global_pressure{0};
  std::atomic<float> mpe_bend_limit{24.0f};  // semitones

  // Keeps a positive finite limit, else 24. Any thread.
  void set_mpe_bend_limit(float semitones);
  // Every entry and global back to rest (bend centred, nothing held). Any thread
  // that owns the writing side (the MIDI input, or a test).
  void reset();
};

// The process-wide table. Any thread.
ExpressionTable& expression_table();

}  // namespace quiravo::synth
