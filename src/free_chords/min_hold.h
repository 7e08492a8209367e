// The minimum hold of free play: every note it starts holds for a time that
// depends on its pitch; a stop that comes earlier is parked and the release
// timer runs it when the hold has passed. One timer thread per free-play
// state waits for the earliest parked stop; when it cannot start, the next
// free-play command runs what is due. All of it with the state's lock held.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "free_chords/voices.h"

namespace quiravo::free_chords {

// The hold of `note`: low at note 24 and below, high at 96 and above, a
// straight line between them rounded to the nearest millisecond.
std::uint64_t min_hold_ms(std::uint8_t note, std::uint32_t low, std::uint32_t high);

// Filters the actions through the minimum hold (a stop inside a note's hold
// is parked; starts set the holds and cancel parked stops) and mirrors the
// result to the MIDI output with `kept_notes`.
std::vector<FreeVoiceAction> apply_min_hold(FreeVoiceState& state, std::vector<FreeVoiceAction> actions,
                                            std::uint64_t now, std::optional<MinHold> min_hold, bool bypass,
                                            std::span<const std::uint8_t> kept_notes);

void cancel_pending_releases(FreeVoiceState& state, std::span<const std::uint8_t> notes);

// Makes sure the timer wakes by the earliest parked stop.
void arm_release_timer(FreeVoiceState& state);

// The timer's work at one wake-up: runs every parked stop due by `now` as one
// stop, earliest due first, then re-arms for the rest.
void release_due_stops(FreeVoiceState& state, std::uint64_t now);

// Without a timer thread (the system refused one) the commands run the
// parked stops that are due before their own work.
void catch_up_without_timer(FreeVoiceState& state, std::uint64_t now);

}  // namespace quiravo::free_chords
