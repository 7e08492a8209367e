// What the samples of the store occupy: the solfège voice set's bytes, and the
// unloading of one instrument with the bytes it held. Each sample object counts
// once however many maps hold it. The caller holds the store's lock.
#pragma once

#include <cstdint>

#include "sample_store/sample_store.h"

namespace quiravo::sample_store {

// Bytes of the installed solfège syllable and AH sets. Read lock held.
std::uint64_t solfege_sample_bytes(const SampleStore& store);

// Bytes of every sample the tone holds in the store's sample maps.
std::uint64_t tone_sample_bytes(const SampleStore& store, const catalogue::ToneId& tone);

// A tone taken out of the store, and the bytes its samples held.
struct TakenToneSamples {
  std::uint64_t bytes = 0;
  RemovedTone entries;
};

// Takes the tone out of every per-tone map as unload_tone_samples removes it,
// leaving the freeing to whoever lets the answer go (after releasing the
// lock). Write lock held.
TakenToneSamples take_tone_samples(SampleStore& store, const catalogue::ToneId& tone);

// Removes the tone from every per-tone map (its load status, fret chord
// context, memory plan and gap plan included; the estimate cache, the approval
// sets and the solfège set stay) and answers the bytes its samples held. The
// samples themselves live on while a voice still plays them. Write lock held.
std::uint64_t unload_tone_samples(SampleStore& store, const catalogue::ToneId& tone);

}  // namespace quiravo::sample_store
