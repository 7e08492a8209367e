// The parallel decode path of the sample store's loaders, and the small
// adapters through which they call decode_and_attach.
//
// spawn_decode_pool decodes one batch of an instrument's files on short-lived
// "sample-decode" threads (as many as files, at most one per processor and at
// most 8; 4 when the system does not say how many processors it has). Workers
// take files from an unbounded job queue and hand decoded samples to a queue
// of 32 slots; the calling thread inserts them into the store under its write
// lock, at most 16 at a time, so readers of the store wait for a few map
// inserts, never for a decode. The call joins its workers before it returns.
// Once the cancel flag is set the workers drop the remaining files unread.
//
// Thread-local decode settings: a thread that never set them decodes at the
// file's rate into 32-bit storage; the fret-layer loader sets them around a
// load (ScopedDecodeSettings) and load_sample_job reads them.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "common/result.h"
#include "file_access/loaded_sample.h"
#include "sample_store/sample_store.h"
#include "catalogue/scan.h"
#include "catalogue/tone_id.h"

namespace quiravo::sample_store {

inline constexpr std::size_t kMaxDecodeWorkers = 8;
inline constexpr std::size_t kDecodeWorkersUnknownProcessors = 4;
inline constexpr std::size_t kDecodeResultSlots = 32;
inline constexpr std::size_t kInsertBatch = 16;

// One decoded file on its way from a worker to the inserting thread.
struct DecodeResult {
  catalogue::ClassifiedSample entry;
  file_access::SharedSample sample;
};

using DecodeFunction = std::function<Result<file_access::LoadedSample>(const catalogue::ClassifiedSample&, const file_access::DecodeSettings&)>;

struct DecodePoolOptions {
  // The processor count as the system reports it (0: not reported); none asks the system.
  std::optional<unsigned> processors;
  // How one file is decoded; empty means load_queued_sample.
  DecodeFunction decode;
};

struct DecodePoolReport {
  std::size_t inserted = 0;
  std::size_t workers = 0;  // threads started (0 when the calling thread did the work itself)
  std::size_t batches = 0;
  std::chrono::nanoseconds longest_write_hold{0};
};

// Online processors, 0 when the system does not say.
unsigned online_processors();

// min(files, processors), with the processors capped at 8 and taken as 4 when 0.
std::size_t decode_worker_count(std::size_t files, unsigned processors);

// Decodes every entry in parallel and inserts what decodes into the store;
// the number of samples inserted. Blocks until every entry is done. Loader thread.
std::size_t spawn_decode_pool(SampleStoreLock& store, const LoadCancelFlag& cancel, const catalogue::ToneId& tone,
                              std::vector<catalogue::ClassifiedSample> entries, const file_access::DecodeSettings& settings);

// spawn_decode_pool with the processor count and the decoder given, and what happened.
DecodePoolReport run_decode_pool(SampleStoreLock& store, const LoadCancelFlag& cancel, const catalogue::ToneId& tone,
                                 std::vector<catalogue::ClassifiedSample> entries, const file_access::DecodeSettings& settings,
                                 const DecodePoolOptions& options);

// decode_and_attach of the entry's path and note, with its external reference.
Result<file_access::LoadedSample> load_queued_sample(const catalogue::ClassifiedSample& entry, const file_access::DecodeSettings& settings);

// decode_and_attach with the calling thread's decode settings (the fret loader's path).
Result<file_access::LoadedSample> load_sample_job(const std::filesystem::path& path, const std::optional<file_access::SampleLocation>& location,
                                     std::uint8_t note);

file_access::DecodeSettings thread_decode_settings();
// Sets the calling thread's settings; the previous ones.
file_access::DecodeSettings set_thread_decode_settings(file_access::DecodeSettings settings);

// Sets the calling thread's decode settings for its lifetime, then restores them.
class ScopedDecodeSettings {
 public:
  explicit ScopedDecodeSettings(file_access::DecodeSettings settings) : previous_(set_thread_decode_settings(std::move(settings))) {}
  ~ScopedDecodeSettings() { set_thread_decode_settings(std::move(previous_)); }
  ScopedDecodeSettings(const ScopedDecodeSettings&) = delete;
  ScopedDecodeSettings& operator=(const ScopedDecodeSettings&) = delete;

 private:
  file_access::DecodeSettings previous_;
};

}  // namespace quiravo::sample_store
