// SampleSource: every sample question the voice engine asks, as one interface
// of 31 operations. The voice manager holds one (the SampleLibrary) as a shared
// handle and calls it while holding its own lock.
//
// Contract of every lookup: it takes the store's read lock for its own
// duration, answers a new reference (nullptr for none) and keeps nothing of the
// store afterwards; it never fails, never loads and never waits for a load (a
// tone that is not loaded is requested from the loader and the lookup answers
// with what the store holds now). Only ensure_fret_layers blocks: it loads, and
// runs on a "fret-warm" thread.
//
// Lock order: the caller's voice manager lock, then the store lock, then at
// most one of the library's small mutexes. No operation calls back into the
// voice manager.
//
// The declaration order is the order of the operations' slots and is part of
// the interface.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "file_access/loaded_sample.h"
#include "catalogue/tone_id.h"

namespace quiravo::sample_store {

class SampleSource {
 public:
  virtual ~SampleSource() = default;

  // 0: sample_for_note_full at velocity 80, both flags off.
  virtual file_access::SharedSample sample_for_note_default(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  // 1: sample_for_note_full with both flags off.
  virtual file_access::SharedSample sample_for_note_vel(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  // 2: the note's sample: fret position and its round-robin pool for fretted
  // instruments, else the layered lookup; may post a gap-fill request.
  virtual file_access::SharedSample sample_for_note_full(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                            bool other_voice_sounding, bool melody_group) = 0;
  // 3: the fret position's nearest-layer sample without round robin, else slot 2.
  virtual file_access::SharedSample fret_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                            bool other_voice_sounding, bool melody_group) = 0;
  // 4: a sample without round robin, melody memory or gap-fill request.
  virtual file_access::SharedSample fret_layers_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  // 5: forgets the fret layers chosen for every tone's last melody notes.
  virtual void clear_fret_chord_cache() = 0;
  // 6: the stab sample of the nearest note.
  virtual file_access::SharedSample nearest_sample(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  // 7-10: palm mutes, harmonics (at note + 12), ghost notes, staccato notes, in turn.
  virtual file_access::SharedSample round_robin_sample_set2(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  virtual file_access::SharedSample round_robin_sample_set3(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  virtual file_access::SharedSample round_robin_sample_set4(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  virtual file_access::SharedSample round_robin_sample_set5(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  // 11: the nearest-layer lookup of the dynamic layers, started on layer 0.
  virtual file_access::SharedSample layer_set_lookup(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  // 12: works out and stores the chord's fret positions.
  virtual void update_fret_chord_context(const catalogue::ToneId& tone, std::uint8_t bass_note,
                                         std::span<const std::uint8_t> notes, std::uint8_t capo) = 0;
  // 13: writes one selected-instrument slot (0 main, 1 bass, 2 melody).
  virtual void set_active_tone(std::uint8_t slot, const catalogue::ToneId& tone) = 0;
  // 14: loads the tone's fret layers unless settled; blocks for the whole load.
  virtual void ensure_fret_layers(const catalogue::ToneId& tone) = 0;
  // 15: a muted string's sample, in turn.
  virtual file_access::SharedSample round_robin_sample_set1(const catalogue::ToneId& tone, std::uint8_t string_number) = 0;
  // 16: the string numbers that have muted-string samples (empty when none).
  virtual std::vector<std::uint8_t> muted_strings_for_tone(const catalogue::ToneId& tone) = 0;
  // 17: whether the instrument folder holds palm-mute files (reads the folder).
  virtual bool has_palm_mute_samples(const catalogue::ToneId& tone) = 0;
  // 18: the slap mute of the velocity's layer, in turn.
  virtual file_access::SharedSample round_robin_sample_set0(const catalogue::ToneId& tone, std::uint8_t velocity) = 0;
  // 19: a "_rel" sample by dynamic layer.
  virtual file_access::SharedSample release_sample_for_velocity(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  // 20: the numbered release sample of the nearest note.
  virtual file_access::SharedSample release_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  // 21: the pedal-down sample at index modulo their count.
  virtual file_access::SharedSample pedal_down_sample(const catalogue::ToneId& tone, std::uint64_t index) = 0;
  // 22: whether the tone has pedal-down samples.
  virtual bool has_pedal_down_samples(const catalogue::ToneId& tone) = 0;
  // 23: variant_count_for_note on the velocity's layer, without the other middle layer.
  virtual std::optional<std::vector<file_access::SharedSample>> variant_count_for_note_default(const catalogue::ToneId& tone,
                                                                                  std::uint8_t note,
                                                                                  std::uint8_t velocity) = 0;
  // 24: the variant pool of a note in a layer.
  virtual std::optional<std::vector<file_access::SharedSample>> variant_count_for_note(const catalogue::ToneId& tone, std::uint8_t note,
                                                                          std::uint64_t layer,
                                                                          bool include_other_middle_layer) = 0;
  // 25: whether the variant lists hold the layer at the note or a neighbour.
  virtual bool has_layer_sample(const catalogue::ToneId& tone, std::uint8_t note, std::uint64_t layer) = 0;
  // 26: a solfège syllable (key set 0-2, register 0-1, alteration as played).
  virtual file_access::SharedSample solfege_sample(std::uint8_t key_set, std::uint8_t register_index, std::uint8_t note,
                                      std::uint8_t velocity, std::int8_t alteration) = 0;
  // 27: a solfège "AH" sample.
  virtual file_access::SharedSample solfege_ah_sample(std::uint8_t register_index, std::uint8_t note, std::uint8_t velocity) = 0;
  // 28: the velocity's place (0..1) in the range of the layers sharing the note's sample.
  virtual float layer_gain_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) = 0;
  // 29: whether all four layers' nearest samples are one and the same object.
  virtual bool all_layers_share_sample(const catalogue::ToneId& tone, std::uint8_t note) = 0;
  // 30: per dynamic layer, whether the tone's variant lists hold it anywhere.
  virtual std::array<bool, 4> variant_layers_present(const catalogue::ToneId& tone) = 0;
};

// The dynamic layer of a velocity: 0 for 96..127, 1 for 71..95, 2 for 50..70, 3 below.
constexpr std::uint8_t velocity_layer(std::uint8_t velocity) {
  if (velocity >= 96) return 0;
  if (velocity >= 71) return 1;
  if (velocity >= 50) return 2;
  return 3;
}

}  // namespace quiravo::sample_store
