/*
 * Decodes one tone's classified sample files on a pool of named worker threads and inserts them
 * into the shared sample store. All jobs are queued and the job channel closed before any worker
 * starts. Workers pull until it runs dry and send results on a channel sized by
 * kDecodeResultSlots. The calling thread gathers results into batches of up to kInsertBatch, each
 * inserted under one hold of the write lock, while the report counts inserts, batches, workers and
 * the longest hold. When no worker can be started, the calling thread decodes and inserts each
 * sample itself.
 */
#include "sample_store/decode_pool.h"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <string>
#include <system_error>
#include <thread>

#include "common/channel.h"
#include "common/log.h"
#include "common/named_thread.h"
#include "sample_store/decode.h"
#include "catalogue/instrument_registry.h"

namespace quiravo::sample_store {
namespace {

constexpr const char* kDecodeTarget = "quiravo::sample_loader::decode";
constexpr const char* kWorkerName = "sample-decode";

// Per-thread settings read by load_sample_job; each thread starts with default settings until
// set_thread_decode_settings changes them.
thread_local file_access::DecodeSettings t_decode_settings;

using Clock = std::chrono::steady_clock;
using Sink = std::function<void(DecodeResult)>;

// Takes entries until the queue is closed and drained; decodes each unless the
// load was cancelled, and hands every decoded sample to `sink`.
void decode_jobs(Receiver<catalogue::ClassifiedSample>& jobs, const LoadCancelFlag& cancel, const file_access::DecodeSettings& settings,
                 const DecodeFunction& decode, const Sink& sink) {
  while (auto entry = jobs.recv()) {
    // A cancelled load keeps draining the queue instead of breaking, so workers still end when it
    // is empty.
    if (cancel && cancel->load(std::memory_order_acquire)) continue;
    auto decoded = decode(*entry, settings);
    // A failed file is logged and dropped; it does not count in the report.
    if (!decoded) {
      log::warn(kDecodeTarget, "[loader] Failed to decode {}: {}", entry->path.string(), decoded.error().full_text());
      continue;
    }
    auto sample = std::make_shared<const file_access::LoadedSample>(std::move(decoded).value());
    sink(DecodeResult{std::move(*entry), std::move(sample)});
  }
}

// Inserts one batch under a single hold of the write lock.
void insert_batch(SampleStoreLock& store, const catalogue::ToneId& tone, std::vector<DecodeResult>& batch,
                  DecodePoolReport& report) {
  // Read before the write lock so the hold covers map inserts only.
  const bool layer_flag = catalogue::tone_record_layer_flag(tone);
  {
    auto maps = store.write();
    const auto start = Clock::now();
    // The layer flag is read before the lock is taken, so the hold covers only the inserts.
    for (auto& result : batch) insert_decoded_sample(*maps, tone, result.entry, std::move(result.sample), layer_flag);
    // Timed from after the lock is acquired, so waiting for it is not counted.
    report.longest_write_hold = std::max(report.longest_write_hold,
                                         std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start));
  }
  report.inserted += batch.size();
  ++report.batches;
  // Cleared so the same vector is reused for the next batch.
  batch.clear();
}

// Waits for one result, then takes what is ready without waiting, up to a batch.
void collect(Receiver<DecodeResult>& results, SampleStoreLock& store, const catalogue::ToneId& tone, DecodePoolReport& report) {
  std::vector<DecodeResult> batch;
  batch.reserve(kInsertBatch);
  // Blocks for the first result; the loop ends once every sender is gone and the queue is empty.
  while (auto first = results.recv()) {
    batch.push_back(std::move(*first));
    // Only results already waiting are added, so a batch never waits to fill.
    while (batch.size() < kInsertBatch) {
      auto more = results.try_recv();
      if (!more) break;
      batch.push_back(std::move(*more));
    }
    insert_batch(store, tone, batch, report);
  }
}

std::vector<std::thread> start_workers(std::size_t count, const Receiver<catalogue::ClassifiedSample>& jobs,
                                       const Sender<DecodeResult>& results, const LoadCancelFlag& cancel,
                                       const file_access::DecodeSettings& settings, const DecodeFunction& decode) {
  std::vector<std::thread> workers;
  workers.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    try {
      // Each worker holds its own copies of the channel ends, the cancel flag, the settings and
      // the decode function.
      workers.push_back(spawn_named(kWorkerName, [jobs = Receiver<catalogue::ClassifiedSample>(jobs), results = Sender<DecodeResult>(results),
                                                cancel, settings, decode]() mutable {
        decode_jobs(jobs, cancel, settings, decode, [&results](DecodeResult r) { results.send(std::move(r)); });
        // Dropping this worker's sender closes the result queue once no other sender remains.
        results.reset();  // the last worker to finish closes the result queue
      }));
    } catch (const std::exception& e) {
      log::warn(kDecodeTarget, "[loader] could not start a decode worker: {}", e.what());
      // After one failed start no more are tried; the workers already started keep running.
      break;
    }
  }
  return workers;
}

}  // namespace

unsigned online_processors() {
  // A failed or non-positive sysconf answer is reported as 0 processors.
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::size_t decode_worker_count(std::size_t files, unsigned processors) {
  // With 0 processors the fixed fallback count is used; otherwise the count is capped at
  // kMaxDecodeWorkers. The result never exceeds the file count, so 3 files on 16 processors use at
  // most 3 workers.
  const std::size_t usable =
      processors == 0 ? kDecodeWorkersUnknownProcessors : std::min<std::size_t>(processors, kMaxDecodeWorkers);
  return std::min(files, usable);
}

DecodePoolReport run_decode_pool(SampleStoreLock& store, const LoadCancelFlag& cancel, const catalogue::ToneId& tone,
                                 std::vector<catalogue::ClassifiedSample> entries, const file_access::DecodeSettings& settings,
                                 const DecodePoolOptions& options) {
  DecodePoolReport report;
  // No files: an empty report and no threads.
  if (entries.empty()) return report;
  // Without an injected decoder, each entry goes through load_queued_sample.
  const DecodeFunction decode = options.decode ? options.decode : DecodeFunction(load_queued_sample);
  const std::size_t count =
      decode_worker_count(entries.size(), options.processors ? *options.processors : online_processors());

  auto [job_tx, job_rx] = make_channel<catalogue::ClassifiedSample>();
  for (auto& entry : entries) job_tx.send(std::move(entry));
  entries.clear();
  // Closing the sender now lets workers' recv end once the queue is empty.
  job_tx.reset();  // the workers see the end once the queue runs dry

  auto [result_tx, result_rx] = make_channel<DecodeResult>(kDecodeResultSlots);
  auto workers = start_workers(count, job_rx, result_tx, cancel, settings, decode);
  // The caller's sender is dropped so that only workers keep the result queue open.
  result_tx.reset();  // the result queue closes when the last worker ends
  report.workers = workers.size();

  if (workers.empty()) {
    // No thread could be started: decode here, inserting each sample as it comes.
    std::vector<DecodeResult> batch;
    // The fallback inserts each sample as a batch of one under its own lock hold.
    decode_jobs(job_rx, cancel, settings, decode, [&](DecodeResult r) {
      batch.push_back(std::move(r));
      insert_batch(store, tone, batch, report);
    });
    return report;
  }
  collect(result_rx, store, tone, report);
  // Joined after collect, which returns only once every worker has released its sender.
  for (auto& worker : workers) worker.join();
  return report;
}

std::size_t spawn_decode_pool(SampleStoreLock& store, const LoadCancelFlag& cancel, const catalogue::ToneId& tone,
                              std::vector<catalogue::ClassifiedSample> entries, const file_access::DecodeSettings& settings) {
  // Default options: the default decoder and the online processor count.
  return run_decode_pool(store, cancel, tone, std::move(entries), settings, {}).inserted;
}

Result<file_access::LoadedSample> load_queued_sample(const catalogue::ClassifiedSample& entry, const file_access::DecodeSettings& settings) {
  return decode_and_attach(entry.path, entry.note, catalogue::sample_location(entry), settings);
}

Result<file_access::LoadedSample> load_sample_job(const std::filesystem::path& path, const std::optional<file_access::SampleLocation>& location,
                                     std::uint8_t note) {
  // Uses this thread's decode settings, not settings passed by the caller.
  return decode_and_attach(path, note, location, t_decode_settings);
}

file_access::DecodeSettings thread_decode_settings() { return t_decode_settings; }

file_access::DecodeSettings set_thread_decode_settings(file_access::DecodeSettings settings) {
  // The previous settings are returned so the caller can restore them.
  file_access::DecodeSettings previous = std::move(t_decode_settings);
  t_decode_settings = std::move(settings);
  return previous;
}

}  // namespace quiravo::sample_store
