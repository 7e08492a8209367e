// Note release: ends the voices of one note and starts what follows them (a
// release sample, the note's own sample from its release point, or a reverb
// tail), plus the free-slot search every voice creator outside note start uses.
// Command and timer threads, with the voice manager's write lock held by the
// caller; none of these takes another lock of the voice engine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "file_access/loaded_sample.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

// Releases the voices playing `note` in `group`. `trigger_release` asks for
// release sounds; `fade_ms` overrides the fade (50 ms, 10 ms before a
// release-point voice).
void note_off(VoiceManager& vm, std::uint8_t note, bool trigger_release, bool is_chord_change, std::uint8_t group,
              std::optional<float> fade_ms = std::nullopt);

// Starts the release sample(s) of a released note whose voice played `sample`
// for `elapsed_ms` at `voice_gain`.
void spawn_release_sample(VoiceManager& vm, const ToneId& tone, std::uint8_t note,
                          const file_access::SharedSample& sample, std::uint64_t elapsed_ms, std::uint8_t velocity,
                          std::uint8_t group, float voice_gain, std::uint8_t stream, bool is_chord_change,
                          bool allow_release_layer);

// Frees the retired voices and tails and answers the first idle slot, or none
// (the new sound is then dropped).
std::optional<std::size_t> find_free_voice(VoiceManager& vm);

// Fades the voices of one group the way fade_all_voices fades all of them (0.1 s),
// leaving the synth layers unducked: the looper's exit.
void fade_group_voices(VoiceManager& vm, std::uint8_t group);

}  // namespace quiravo::voice_manager
