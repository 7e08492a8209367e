// Bounding the store's memory after a load: which tones to let go of, and the
// unloading of every preloaded tone but the ones the page keeps. The solfège
// set is never unloaded here. Loader thread (the IPC side only sends).
#pragma once

#include <span>
#include <vector>

#include "sample_store/sample_store.h"

namespace quiravo::sample_store {

// Every distinct tone holding samples in the store's sample maps (dynamic
// layers, stabs, releases by layer and by number, pedal-down, variants, fret
// layers, the six articulation sets, in that order, each tone at its first
// sight), except the solfège tone and the tones of `keep`. A tone that has
// only a load status or muted-string numbers is not found. Lock held.
std::vector<catalogue::ToneId> collect_tones_to_unload(const SampleStore& store, std::span<const catalogue::ToneId> keep);

// The keep list of a load (and the tones its memory estimate counts): the
// tone, then its layer-split partner when its instrument record names another
// instrument.
std::vector<catalogue::ToneId> tone_with_partner(const catalogue::ToneId& tone);

// Unloads every tone collect_tones_to_unload finds for the protected tones
// plus `keep`, taking them out under one hold of the write lock, then freeing
// and logging each with the bytes it freed under `line` ("[loader] Memory
// cleanup: unloaded" or "[loader] Unloaded preloaded") after releasing it.
// The tones unloaded, in order.
std::vector<catalogue::ToneId> unload_tones_except(SampleStoreLock& store, const RwLocked<std::vector<catalogue::ToneId>>& protected_tones,
                                        std::span<const catalogue::ToneId> keep, std::string_view line);

// The CancelPreloads action: everything but `kept`, its partner, the protected
// tones and the solfège set goes.
std::vector<catalogue::ToneId> unload_preloads_except(SampleStoreLock& store,
                                           const RwLocked<std::vector<catalogue::ToneId>>& protected_tones, const catalogue::ToneId& kept);

}  // namespace quiravo::sample_store
