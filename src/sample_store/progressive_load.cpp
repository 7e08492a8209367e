// The progressive load of one tone and of its layer-split partner.
#include <chrono>
#include <system_error>

#include "common/duration_text.h"
#include "common/log.h"
#include "sample_store/gap_planning.h"
#include "catalogue/instrument_registry.h"
#include "sample_store/load_queue.h"
#include "sample_store/loading.h"
#include "sample_store/memory_cleanup.h"
#include "catalogue/piano_noises.h"
#include "sample_store/ram_estimate.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kProgressiveLoadTarget = "quiravo::sample_loader::loading";

// Takes the store itself, so the caller must already hold a view of it. An absent entry means
// nothing was ever loaded; a partial one shows its sample count and the notes playable in layer 1.
std::string status_text(const SampleStore& store, const catalogue::ToneId& tone) {
  const auto it = store.preload_status.find(tone);
  if (it == store.preload_status.end()) return "nothing preloaded";
  if (it->second.is_complete()) return "fully preloaded";
  return fmt::format("partial preload: {} samples, {} notes playable", it->second.samples,
                     layer_note_count(store, tone, 1));
}

// The folder of a tone when it exists on disk (links followed).
std::optional<fs::path> existing_folder(const fs::path& folder) {
  // The status value is thrown away: only the error code matters. Any error reported while reading
  // it, with links followed, gives nullopt instead of an exception.
  std::error_code ec;
  (void)fs::status(folder, ec);
  if (ec) return std::nullopt;
  return folder;
}

std::string elapsed_text(Clock::time_point since) {
  return duration_text(std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - since));
}

// try_emplace keeps any layer data the tone already has and adds an empty entry only when none
// exists. Called before the first insert.
void ensure_dyn_layers(SampleStoreLock& store, const catalogue::ToneId& tone) { store.write()->dyn_layers.try_emplace(tone); }

// The decoded sample is wrapped in a shared pointer to const before the write lock is taken, so
// the lock is held only for the insertion itself.
void insert_one(SampleStoreLock& store, const catalogue::ToneId& tone, const catalogue::ClassifiedSample& entry, file_access::LoadedSample decoded,
                bool layer_flag) {
  auto sample = std::make_shared<const file_access::LoadedSample>(std::move(decoded));
  auto view = store.write();
  insert_decoded_sample(*view, tone, entry, std::move(sample), layer_flag);
}

}  // namespace

// Tracks the fast start's groups for the progress lines.
class GroupProgress {
 public:
  explicit GroupProgress(const catalogue::ToneId& tone) : tone_(tone) {}

  // Before a file is decoded: ends the running group when this file starts another.
  void begin(const catalogue::ClassifiedSample& entry, std::size_t total) {
    // A change of group logs the group that just ended. total is the count before this file, so
    // for files A, A, B the line at B reads two samples and two in total.
    const FileGroup group = file_group(entry);
    if (current_ && !(*current_ == group)) {
      log::info(kProgressiveLoadTarget, "[LOAD] {} group done: {} ({} samples, {} total so far)", tone_, group_label(*current_),
                in_group_, total);
      in_group_ = 0;
    }
    current_ = group;
  }
  void inserted() { ++in_group_; }
  // Logs the last running group. It stays silent when no file ever began, as with an empty queue
  // or a cancel before the first file.
  void finish(std::size_t total) const {
    if (!current_) return;
    log::info(kProgressiveLoadTarget, "[LOAD] {} fast-start group done: {} ({} samples, {} total so far)", tone_,
              group_label(*current_), in_group_, total);
  }

 private:
  catalogue::ToneId tone_;
  std::optional<FileGroup> current_;
  std::size_t in_group_ = 0;
};


// Decodes the first kFastStartFiles entries of the queue one at a time and inserts each under its
// own write lock, so notes become playable as they arrive. A failed decode is skipped and not
// counted. Cancellation is checked before each file, and stopped tells the caller to skip the bulk
// pass. A null progress, as for the partner, silences every log line.
SampleLoader::FastStart SampleLoader::fast_start(const catalogue::ToneId& tone, std::span<const catalogue::ClassifiedSample> queue,
                                                 const file_access::DecodeSettings& settings, GroupProgress* progress) {
  SampleStoreLock& store = library_->store();
  const bool layer_flag = catalogue::tone_record_layer_flag(tone);
  FastStart run;
  // first() with the minimum copes with a queue shorter than the fast start; an empty queue
  // inserts nothing.
  for (const catalogue::ClassifiedSample& entry : queue.first(std::min(queue.size(), kFastStartFiles))) {
    if (cancelled()) {
      if (progress) log::info(kProgressiveLoadTarget, "[loader] {} loading cancelled after {} samples", tone, run.inserted);
      run.stopped = true;
      break;
    }
    if (progress) progress->begin(entry, run.inserted);
    auto decoded = decode(entry, settings);
    if (!decoded) {
      if (progress) log::warn(kProgressiveLoadTarget, "[loader] Failed to decode {}", entry.path.string());
      continue;
    }
    insert_one(store, tone, entry, std::move(decoded).value(), layer_flag);
    ++run.inserted;
    if (progress) progress->inserted();
  }
  if (progress) progress->finish(run.inserted);
  return run;
}

// Nothing when the fast start already covered the whole queue. The remainder is copied because
// decode_bulk takes ownership. With kFastStartFiles + 30 queued files, handed is 30, and inserted
// falls short of it by the files that failed or were not decoded.
std::optional<SampleLoader::Bulk> SampleLoader::bulk_rest(const catalogue::ToneId& tone, std::span<const catalogue::ClassifiedSample> queue,
                                                          const file_access::DecodeSettings& settings) {
  if (queue.size() <= kFastStartFiles) return std::nullopt;
  std::vector<catalogue::ClassifiedSample> rest(queue.begin() + static_cast<std::ptrdiff_t>(kFastStartFiles), queue.end());
  Bulk bulk;
  bulk.handed = rest.size();
  const auto started = Clock::now();
  bulk.inserted = decode_bulk(tone, std::move(rest), settings);
  bulk.elapsed = elapsed_text(started);
  return bulk;
}

// The order matters: skip a complete tone, find the folder, classify its files, pass the RAM gate,
// decode, record muted strings and failures, set the preload status, plan gaps, load the partner,
// then unload the rest.
void SampleLoader::progressive_load(const catalogue::ToneId& tone, LoadDepth depth) {
  SampleStoreLock& store = library_->store();
  {
    auto view = store.read();
    const auto it = view->preload_status.find(tone);
    // Every depth is a part of a complete tone: decoding it again would only mark
    // the tone partial, and the next selection would load it all once more.
    if (it != view->preload_status.end() && it->second.is_complete()) {
      log::info(kProgressiveLoadTarget, "[loader] {} already fully loaded, skipping", tone);
      return;
    }
    log::info(kProgressiveLoadTarget, "[LOAD] Load command for {} (depth={}): {}", tone, load_depth_name(depth),
              status_text(*view, tone));
  }
  log::info(kProgressiveLoadTarget, "[loader] Starting progressive load of {} (depth={})", tone, load_depth_name(depth));

  const auto mapped = catalogue::instrument_folder_path(library_->audio_root(), tone);
  // A missing mapping or folder returns before anything changes, so the tone's preload status
  // stays as it was.
  if (!mapped) {
    log::warn(kProgressiveLoadTarget, "[loader] No directory mapping for {}", tone);
    return;
  }
  const auto folder = existing_folder(*mapped);
  if (!folder) {
    log::warn(kProgressiveLoadTarget, "[loader] Directory not found: {}", mapped->string());
    return;
  }
  const std::vector<catalogue::ClassifiedSample> files =
      catalogue::classify_instrument_samples(*folder, catalogue::piano_noises_dir(tone, library_->audio_root()));

  const RamContext ram = library_->ram_context();
  const RamPlan plan = log_ram_estimate(store, ram, tone);
  // True means the load waits for the user's approval; nothing is decoded now, and a later load
  // command runs all of this again.
  if (request_ram_confirmation(store, ram, tone, plan, true)) return;
  const file_access::DecodeSettings settings = decode_settings_for(plan);

  // Releases are interleaved into the queue only while the shared sustain mode reads 0. The
  // relaxed load is enough for reading a single setting.
  const bool interleave_releases = library_->shared_sustain_mode()->load(std::memory_order_relaxed) == 0;
  std::vector<catalogue::ClassifiedSample> queue = run_load_queue(files, depth, interleave_releases);
  log::info(kProgressiveLoadTarget, "[loader] {}: {} files to load (interleave_releases={})", tone, queue.size(),
            interleave_releases);
  ensure_dyn_layers(store, tone);

  // Fast start: each file becomes playable as soon as it is decoded.
  const auto started = Clock::now();
  GroupProgress groups(tone);
  const FastStart fast = fast_start(tone, queue, settings, &groups);
  // Arrival is reported only when something was inserted, once after the fast start and once after
  // the bulk pass.
  if (fast.inserted > 0) report_samples_arrived(store, tone);
  std::size_t total = fast.inserted;
  // A cancel during the fast start skips the bulk pass entirely.
  if (!fast.stopped) {
    if (const auto bulk = bulk_rest(tone, queue, settings)) {
      total += bulk->inserted;
      if (bulk->inserted > 0) report_samples_arrived(store, tone);
      log::info(kProgressiveLoadTarget, "[LOAD] {} bulk-parallel done: {}/{} samples in {}", tone, bulk->inserted, bulk->handed,
                bulk->elapsed);
    }
  }
  log::info(kProgressiveLoadTarget, "[LOAD] {} total load took {} ({} samples)", tone, elapsed_text(started), total);

  bool failed = false;
  // Once cancelled, neither the muted strings nor a load failure are recorded, and failed stays
  // false.
  if (!cancelled()) {
    record_muted_strings(store, tone, *folder);
    if (!cancelled()) failed = report_load_failure(store, tone, depth, queue.size(), *folder);
  }

  bool complete = false;
  bool partial = false;
  {
    auto view = store.write();
    // Complete needs Full depth, every queued file counted, no reported failure and no cancel.
    // Anything else that inserted at least one sample is partial: Full with 200 queued and 198
    // inserted gives partial(198). When nothing was inserted the previous status is left
    // untouched.
    if (depth == LoadDepth::Full && total >= queue.size() && !failed && !cancelled()) {
      view->preload_status[tone] = PreloadStatus::complete();
      complete = true;
    } else if (total > 0) {
      view->preload_status[tone] = PreloadStatus::partial(total);
      partial = true;
    }
  }
  // Logged with the lock released: note starts wait for it.
  if (complete) log::info(kProgressiveLoadTarget, "[loader] {} fully loaded ({} samples)", tone, total);
  if (partial) {
    log::info(kProgressiveLoadTarget, "[loader] {} partially loaded ({}/{}, depth={})", tone, total, queue.size(),
              load_depth_name(depth));
  }
  // Gap planning runs only for a complete tone, after the write lock has been released.
  if (complete) plan_tone_gaps(store, tone, *folder);

  if (cancelled()) return;
  // The first entry is the tone itself, and a second one is its partner, which is loaded to the
  // same depth.
  const std::vector<catalogue::ToneId> keep = tone_with_partner(tone);
  if (keep.size() > 1) load_partner(keep[1], depth);

  if (cancelled()) return;
  // Unloads every tone except this one, its partner and the protected tones. It is skipped after a
  // cancel.
  unload_tones_except(store, *library_->protected_tones(), keep, "[loader] Memory cleanup: unloaded");
}

// A quieter variant of progressive_load: no progress lines, no arrival reports and no failure
// report, so completeness here depends only on depth, count and cancellation. It runs the same RAM
// gate, which may leave the partner waiting for approval.
void SampleLoader::load_partner(const catalogue::ToneId& partner, LoadDepth depth) {
  SampleStoreLock& store = library_->store();
  {
    auto view = store.read();
    const auto it = view->preload_status.find(partner);
    if (it != view->preload_status.end() && it->second.is_complete()) return;
  }
  const auto mapped = catalogue::instrument_folder_path(library_->audio_root(), partner);
  if (!mapped) return;
  const auto folder = existing_folder(*mapped);
  if (!folder) return;
  const RamContext ram = library_->ram_context();
  const RamPlan plan = log_ram_estimate(store, ram, partner);
  if (request_ram_confirmation(store, ram, partner, plan, true)) return;
  const file_access::DecodeSettings settings = decode_settings_for(plan);

  const std::vector<catalogue::ClassifiedSample> files =
      catalogue::classify_instrument_samples(*folder, catalogue::piano_noises_dir(partner, library_->audio_root()));
  const bool interleave_releases = library_->shared_sustain_mode()->load(std::memory_order_relaxed) == 0;
  std::vector<catalogue::ClassifiedSample> queue = run_load_queue(files, depth, interleave_releases);
  log::info(kProgressiveLoadTarget, "[loader] Also loading paired {} ({} files)", partner, queue.size());
  ensure_dyn_layers(store, partner);

  const FastStart fast = fast_start(partner, queue, settings, nullptr);
  std::size_t total = fast.inserted;
  if (!fast.stopped) {
    if (const auto bulk = bulk_rest(partner, queue, settings)) {
      total += bulk->inserted;
      log::info(kProgressiveLoadTarget, "[LOAD] paired {} bulk-parallel done: {}/{} in {}", partner, bulk->inserted, bulk->handed,
                bulk->elapsed);
    }
  }

  if (!cancelled()) record_muted_strings(store, partner, *folder);
  bool complete = false;
  {
    auto view = store.write();
    if (depth == LoadDepth::Full && total >= queue.size() && !cancelled()) {
      view->preload_status[partner] = PreloadStatus::complete();
      complete = true;
    } else if (total > 0) {
      view->preload_status[partner] = PreloadStatus::partial(total);
    }
  }
  if (complete) plan_tone_gaps(store, partner, *folder);
}

}  // namespace quiravo::sample_store
