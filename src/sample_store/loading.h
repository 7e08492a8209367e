// The background loader: the one "sample-loader" thread that fills the sample
// store with an instrument's samples, command by command.
//
// A load is progressive. The first 20 files of the load queue (a few notes
// spread over the keyboard in the main layer) are decoded one by one on the
// loader thread and inserted one by one, so the instrument plays within
// moments; the rest goes to the parallel decode pool; then the tone's status
// is settled, its gaps planned, its layer-split partner loaded, and every tone
// the page did not ask to keep is unloaded. Queued duplicates of one tone
// merge into one load; other commands queued behind a load run right after it.
//
// The thread starts once at start-up and runs until the library's workers are
// stopped (SampleLibrary::stop_workers, before the core goes); it holds a
// sending end of its own channel (to put deferred commands back), so its
// channel never closes: a Stop command ends it. SampleLoader is that thread's
// state; tests drive it synchronously, one command at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/channel.h"
#include "common/result.h"
#include "sample_store/decode_pool.h"
#include "sample_store/loader_command.h"
#include "sample_store/sample_store.h"

namespace quiravo::sample_store {

class SampleLibrary;
class GroupProgress;  // the fast start's progress lines (progressive_load.cpp)

inline constexpr std::size_t kFastStartFiles = 20;

struct LoaderOptions {
  // How one file is decoded (fast start, bulk and partner); empty: load_queued_sample.
  DecodeFunction decode;
  // The processor count the bulk decode sizes its workers by; none asks the system.
  std::optional<unsigned> processors;
};

class SampleLoader {
 public:
  SampleLoader(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands, LoaderOptions options = {});

  // Waits for the next command and handles it; false once the channel is
  // closed (never, while the loader holds its own sending end) or a Stop came.
  bool step();
  // Handles the next waiting command, if any; false when none waited or it was a Stop.
  bool try_step();
  // Handles one command as if it had just been taken off the channel (a Load
  // first drains the channel behind it).
  void handle(const LoaderCommand& command);

 private:
  // Handles a command taken off the channel and counts it finished.
  void finish(const LoaderCommand& command);
  void handle_load(LoaderCommand load);
  // Lowers the cancel flag unless the library's workers are stopping.
  void clear_cancel();
  // Merges queued Loads of the same tone into `load`, runs queued
  // CancelPreloads at once and sends every other command back, in order.
  void drain_behind(LoaderCommand& load);
  void progressive_load(const catalogue::ToneId& tone, LoadDepth depth);
  void load_partner(const catalogue::ToneId& partner, LoadDepth depth);
  Result<file_access::LoadedSample> decode(const catalogue::ClassifiedSample& entry, const file_access::DecodeSettings& settings) const;
  std::size_t decode_bulk(const catalogue::ToneId& tone, std::vector<catalogue::ClassifiedSample> entries, const file_access::DecodeSettings& settings);
  struct FastStart {
    std::size_t inserted = 0;
    bool stopped = false;  // by the cancel flag
  };
  // Decodes and inserts the queue's first files one by one. With `progress`
  // (the selected tone's load) it logs the groups, the failures and the
  // cancellation; a partner's fast start is silent.
  FastStart fast_start(const catalogue::ToneId& tone, std::span<const catalogue::ClassifiedSample> queue, const file_access::DecodeSettings& settings,
                       GroupProgress* progress);
  struct Bulk {
    std::size_t inserted = 0;
    std::size_t handed = 0;
    std::string elapsed;
  };
  // The files after the fast start, through the decode pool; none when the queue is short.
  std::optional<Bulk> bulk_rest(const catalogue::ToneId& tone, std::span<const catalogue::ClassifiedSample> queue,
                                const file_access::DecodeSettings& settings);
  bool cancelled() const;

  std::shared_ptr<SampleLibrary> library_;
  Receiver<LoaderCommand> commands_;
  Sender<LoaderCommand> requeue_;
  LoaderOptions options_;
};

// The body of the "sample-loader" thread: logs its start line, then handles
// commands for as long as the process lives.
void sample_loader_loop(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands,
                        LoaderOptions options = {});

// Start-up, main thread, once the library exists: spawns the detached
// "sample-loader" thread over the receiving end that build_sample_library
// made. Error "Failed to spawn sample-loader thread" when it cannot start.
Result<void> start_sample_loader(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands);

// Start-up: what runs when a full load finds nothing playable (the
// application's hook sends "instrument-load-failed"). Replaces an earlier one.
void install_load_failure_hook(SampleStoreLock& store, std::function<void(const catalogue::ToneId&, std::uint64_t)> hook);

// Start-up: what runs when a load has made samples of a tone playable (the
// application's hook starts the notes that waited for them). Replaces an
// earlier one.
void install_samples_arrived_hook(SampleStoreLock& store, std::function<void(const catalogue::ToneId&)> hook);

// Calls that hook, outside the store's lock; loader thread.
void report_samples_arrived(SampleStoreLock& store, const catalogue::ToneId& tone);

// Whether a load failed: only a Full load can, when the tone's dynamic layers
// hold no note at all; then it logs "LOAD FAILED" and calls the hook (outside
// the lock) with the tone and `file_count`. Takes the read lock.
bool report_load_failure(SampleStoreLock& store, const catalogue::ToneId& tone, LoadDepth depth, std::uint64_t file_count,
                         const std::filesystem::path& folder);

// Stores the folder's muted-string numbers for the tone, replacing an earlier list.
void record_muted_strings(SampleStoreLock& store, const catalogue::ToneId& tone, const std::filesystem::path& folder);

// The group a fast-start file belongs to for the progress lines, and its label
// ("base", "dyn1".."dyn4", "stabs", "round-robins (dyn2)", "letter-variants (base)").
struct FileGroup {
  std::optional<std::uint8_t> layer;
  bool stab = false;
  bool round_robin = false;
  bool letter_variant = false;
  friend bool operator==(const FileGroup&, const FileGroup&) = default;
};
FileGroup file_group(const catalogue::ClassifiedSample& entry);
std::string group_label(const FileGroup& group);

}  // namespace quiravo::sample_store
