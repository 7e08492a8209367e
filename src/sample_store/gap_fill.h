// The gap-fill worker: renders the notes an instrument lacks, one request at a
// time, by pitch-shifting the nearest real sample (plans in
// sample_store/gap_planning.h), stores each render as 16-bit frames and files
// it in the tone's layer maps, so that later presses of the note play it.
//
// One worker thread owns the receiving end of the job channel and a shared
// reference to the store. It holds the store's read lock only to look a job up
// and the write lock only to insert; the render runs without a lock. A render
// whose source sample is no longer the one the store holds (the instrument was
// unloaded or reloaded meanwhile) is discarded.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "sample_store/pitch_shift.h"
#include "sample_store/gap_plan.h"
#include "file_access/loaded_sample.h"
#include "sample_store/sample_store.h"

namespace quiravo::sample_store::gap_fill {

using sample_store::GapFillJob;
using sample_store::GapPlanEntry;
using file_access::LoadedSample;
using sample_store::SampleStoreLock;
using file_access::SharedSample;
using sample_store::SharedSampleStore;

// Output length / input length of a render shifted by `semitones`: 1 for a
// sustaining sound (at least half of its 50 ms envelope within 10 dB of the
// peak), else 2^(-semitones/48) within 0.5..2, so a decaying sound shifted up
// an octave lasts about 0.84 of its length.
double render_time_factor(std::span<const float> envelope, int semitones);

// Plain linear interpolation by 2^(semitones/12), the render when no shifter
// can be built; the length changes with the pitch.
std::vector<float> linear_shift(std::span<const float> frames, int semitones);

// The zero crossing of the first channel nearest to 200 ms, searched outward
// (the earlier side first); 0 for fewer than 2 frames.
std::uint32_t render_hammer_start(std::span<const float> frames, std::uint32_t sample_rate);

// "C4" shifted by 3 is "C4_gen+3", by -1 "C4_gen-1".
std::string render_name(std::string_view source_name, int semitones);

// Renders `source` as the note `target`: pitch-shifted and stretched by the
// shifter the factory builds (linear interpolation when it builds none, or
// when the rate is 0), cut or padded to max(round(factor × frames), 1),
// stored as 16-bit frames. Any thread; allocates.
file_access::SharedSample render_gap_note(const file_access::LoadedSample& source, std::uint8_t target,
                             const pitch_shift::PitchShifterFactory& factory);

// A job as the store answered it: the planned entry, the source sample (kept
// alive through the render) and the other layers that shift the very same
// sample to the same note and so share the render.
struct PreparedJob {
  GapPlanEntry entry;
  file_access::SharedSample source;
  std::vector<std::uint64_t> shared_layers;
};

// Looks a job up under the read lock; none when it no longer fits the plan or
// the store (no plan, no such entry, no layers, the note already held, no
// source sample).
std::optional<PreparedJob> prepare_gap_fill_job(SampleStoreLock& store, const GapFillJob& job);

enum class InsertOutcome { Inserted, Discarded };

// Files the render in the job's layer and the shared layers (never replacing a
// sample) and marks the shared layers requested, under the write lock; a
// render whose source is no longer the sample the layer holds is discarded.
InsertOutcome insert_gap_render(SampleStoreLock& store, const GapFillJob& job, const PreparedJob& prepared,
                                file_access::SharedSample render);

// Serves one job from lookup to insertion; none when the job was skipped.
std::optional<InsertOutcome> serve_gap_fill_job(SampleStoreLock& store, const GapFillJob& job,
                                                const pitch_shift::PitchShifterFactory& factory);

// The worker's body: serves jobs in arrival order until every sender is gone.
void gap_fill_worker(Receiver<GapFillJob> jobs, SharedSampleStore store,
                     pitch_shift::PitchShifterFactory factory = pitch_shift::make_rubberband_shifter);

// Starts the worker on its own thread, which lives until the channel closes.
// Error "Failed to spawn gap-fill thread" when no thread can be started.
Result<void> start_gap_fill_worker(Receiver<GapFillJob> jobs, SharedSampleStore store);

}  // namespace quiravo::sample_store::gap_fill
