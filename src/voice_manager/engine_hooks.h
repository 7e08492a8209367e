// Process-wide values the voice engine shares with other subsystems without a
// lock: the note counters, the output rate, and the audio diagnostics sink
// that the audio output installs. (The MIDI controller values the block render
// reads are synth::latest_expression(); the per-note bend limit is the
// expression table's.) Any thread.
#pragma once

#include <atomic>
#include <cstdint>

namespace quiravo::voice_manager {

// Every note start and every note release so far (the audio diagnostics read the pair).
inline std::atomic<std::uint64_t> note_starts_total{0};
inline std::atomic<std::uint64_t> note_stops_total{0};

// The output rate in Hz, set whenever the output stream (re)opens.
inline std::atomic<std::uint32_t> engine_sample_rate{48000};

// A sample voice that ended on an audible value.
struct SampleEndEvent {
  std::uint8_t midi = 0;
  std::uint8_t group = 0;
  float discarded_l = 0.0f;
  float discarded_r = 0.0f;
  bool fade_done = false;
};

// Enqueues without blocking; installed by the audio diagnostics when enabled.
using AudioDiagSink = void (*)(const SampleEndEvent&);
void install_audio_diag_sink(AudioDiagSink sink);
bool audio_diagnostics_enabled();
// Does nothing while no sink is installed. Audio thread.
void push_audio_diag_event(const SampleEndEvent& event);

}  // namespace quiravo::voice_manager
