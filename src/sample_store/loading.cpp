// The loader's command handling: the thread, the draining of queued commands
// behind a load, and the small store steps a load ends with.
#include "sample_store/loading.h"

#include <exception>
#include <utility>

#include "common/log.h"
#include "common/named_thread.h"
#include "sample_store/memory_cleanup.h"
#include "sample_store/sample_library.h"
#include "sample_store/solfege.h"

namespace quiravo::sample_store {
namespace {

// The same target string memory_cleanup.cpp logs under.
constexpr const char* kLoadTarget = "quiravo::sample_loader::loading";

}  // namespace

// requeue_ is built from library_, so library_ must stay declared before requeue_ in the class;
// the member initialisers run in declaration order, and reordering them would read a moved-from
// pointer.
SampleLoader::SampleLoader(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands,
                           LoaderOptions options)
    : library_(std::move(library)),
      commands_(std::move(commands)),
      requeue_(library_->loader_sender()),
      options_(std::move(options)) {}

// A Stop never reaches finish, so note_loader_done is not called for it, and the step returns
// false without touching the store.
bool SampleLoader::step() {
  auto command = commands_.recv();
  if (!command || command->kind == LoaderCommand::Kind::Stop) return false;
  finish(*command);
  return true;
}

bool SampleLoader::try_step() {
  auto command = commands_.try_recv();
  if (!command || command->kind == LoaderCommand::Kind::Stop) return false;
  finish(*command);
  return true;
}

void SampleLoader::clear_cancel() {
  library_->load_cancel_flag()->store(false);
  // A stop raises the flag after marking the library stopping: whichever of
  // the two stores comes last, a stopping library keeps its loads cancelled.
  if (library_->workers_stopping()) library_->load_cancel_flag()->store(true);
}

// The guard's destructor runs on normal return and on unwinding alike, so each command taken off
// the channel is counted exactly once.
void SampleLoader::finish(const LoaderCommand& command) {
  // Counted done even when the command throws: the loop goes on after it.
  struct Done {
    SampleLibrary& library;
    ~Done() { library.note_loader_done(); }
  } done{*library_};
  handle(command);
}

void SampleLoader::handle(const LoaderCommand& command) {
  switch (command.kind) {
    case LoaderCommand::Kind::LoadSolfege:
      load_solfege_set(library_->store(), library_->audio_root());
      return;
    case LoaderCommand::Kind::CancelPreloads:
      // Raised with release before unloading, paired with the acquire in cancelled(); clear_cancel
      // lowers it again once the unload is done.
      library_->load_cancel_flag()->store(true, std::memory_order_release);
      unload_preloads_except(library_->store(), *library_->protected_tones(), command.tone);
      clear_cancel();
      return;
    case LoaderCommand::Kind::Load:
      handle_load(command);
      return;
    case LoaderCommand::Kind::Stop:
      return;
  }
}

// Example: behind Load(A, COnly) wait LoadSolfege, Load(A, Full) and CancelPreloads(B). The load's
// depth becomes Full, everything but B, its partner and the protected tones is unloaded at once,
// and LoadSolfege is sent back. Each merged or run command is counted done here because it never
// reaches finish.
void SampleLoader::drain_behind(LoaderCommand& load) {
  std::vector<LoaderCommand> deferred;
  while (auto next = commands_.try_recv()) {
    if (next->kind == LoaderCommand::Kind::Load && next->tone == load.tone) {
      log::info(kLoadTarget, "[loader] Coalescing duplicate Load for {}", load.tone);
      // The last queued duplicate's depth wins, even when it is shallower than the one already
      // held.
      load.depth = next->depth;
      library_->note_loader_done();
    } else if (next->kind == LoaderCommand::Kind::CancelPreloads) {
      unload_preloads_except(library_->store(), *library_->protected_tones(), next->tone);
      library_->note_loader_done();
    } else {
      deferred.push_back(*next);
    }
  }
  // Back on the channel now, so they run after this load and ahead of
  // whatever arrives while it runs.
  for (const LoaderCommand& command : deferred) requeue_.send(command);
}

// Taken by value so drain_behind can change its depth. Draining comes before clear_cancel, so the
// flag is lowered just before the load starts.
void SampleLoader::handle_load(LoaderCommand load) {
  drain_behind(load);
  clear_cancel();
  if (load.tone.kind == catalogue::ToneKind::Solfege) {
    // The write guard lives only to the end of this statement, so the store lock is released
    // before load_solfege_set takes it again; lock_order counts a second hold by one thread as
    // broken.
    library_->store().write()->solfege_enabled = true;
    load_solfege_set(library_->store(), library_->audio_root());
    return;
  }
  progressive_load(load.tone, load.depth);
}

bool SampleLoader::cancelled() const { return library_->load_cancel_flag()->load(std::memory_order_acquire); }

// An empty decode function in the options falls back to load_queued_sample; a set one replaces it
// for every file this loader decodes.
Result<file_access::LoadedSample> SampleLoader::decode(const catalogue::ClassifiedSample& entry, const file_access::DecodeSettings& settings) const {
  return options_.decode ? options_.decode(entry, settings) : load_queued_sample(entry, settings);
}

std::size_t SampleLoader::decode_bulk(const catalogue::ToneId& tone, std::vector<catalogue::ClassifiedSample> entries,
                                      const file_access::DecodeSettings& settings) {
  // The pool is given the cancel flag, so raising it can end the bulk decode part way; only the
  // count of inserted samples is returned.
  return run_decode_pool(library_->store(), library_->load_cancel_flag(), tone, std::move(entries), settings,
                         DecodePoolOptions{options_.processors, options_.decode})
      .inserted;
}

void sample_loader_loop(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands,
                        LoaderOptions options) {
  log::info(kLoadTarget, "[loader] Background sample loader thread started");
  SampleLoader loader(std::move(library), std::move(commands), std::move(options));
  for (;;) {
    // Only exceptions derived from std::exception are caught; any other kind leaves the loop and
    // ends the thread.
    try {
      if (!loader.step()) return;
    } catch (const std::exception& e) {
      // One failed command must not end the thread every later load depends on.
      log::error(kLoadTarget, "[loader] command failed: {}", e.what());
    }
  }
}

Result<void> start_sample_loader(std::shared_ptr<SampleLibrary> library, Receiver<LoaderCommand> commands) {
  try {
    // The reference is taken before `library` is moved into the lambda, since the pointer is empty
    // afterwards.
    SampleLibrary& owner = *library;
    owner.adopt_loader_thread(spawn_named("sample-loader", [library = std::move(library), commands = std::move(commands)]() mutable {
      sample_loader_loop(std::move(library), std::move(commands));
    }));
  } catch (const std::exception& e) {
    // The spawn error's message is kept as the inner cause of the returned error.
    return Error("Failed to spawn sample-loader thread", Error(e.what()));
  }
  return {};
}

void install_load_failure_hook(SampleStoreLock& store, std::function<void(const catalogue::ToneId&, std::uint64_t)> hook) {
  // An empty function stores a null pointer, which clears the hook. Stored as a shared pointer to
  // const, so callers can copy it under the read lock and call it after releasing the lock.
  auto shared = hook ? std::make_shared<const std::function<void(const catalogue::ToneId&, std::uint64_t)>>(std::move(hook))
                     : LoadFailureHook{};
  store.write()->load_failure_hook = std::move(shared);
}

void install_samples_arrived_hook(SampleStoreLock& store, std::function<void(const catalogue::ToneId&)> hook) {
  auto shared = hook ? std::make_shared<const std::function<void(const catalogue::ToneId&)>>(std::move(hook))
                     : SamplesArrivedHook{};
  store.write()->samples_arrived_hook = std::move(shared);
}

void report_samples_arrived(SampleStoreLock& store, const catalogue::ToneId& tone) {
  // The pointer is copied while the temporary read view is held; the view is gone by the next
  // line, so the hook runs without the store lock and may take it itself.
  const SamplesArrivedHook hook = store.read()->samples_arrived_hook;
  if (hook && *hook) (*hook)(tone);
}

bool report_load_failure(SampleStoreLock& store, const catalogue::ToneId& tone, LoadDepth depth, std::uint64_t file_count,
                         const std::filesystem::path& folder) {
  // A shallower load never counts as failed, even with no playable note.
  if (depth != LoadDepth::Full) return false;
  LoadFailureHook hook;
  {
    auto view = store.read();
    // One held note is enough for success; the hook is copied in the same read hold that checked
    // the count.
    if (held_note_count(*view, tone) != 0) return false;
    hook = view->load_failure_hook;
  }
  log::info(kLoadTarget, "[loader] {} LOAD FAILED: 0 playable samples from {} files in {}", tone, file_count,
            folder.string());
  if (hook && *hook) (*hook)(tone, file_count);
  return true;
}

void record_muted_strings(SampleStoreLock& store, const catalogue::ToneId& tone, const std::filesystem::path& folder) {
  // The folder is listed before the write lock is taken, so the disk access does not block readers
  // of the store.
  std::vector<std::uint8_t> strings = catalogue::list_muted_string_numbers(folder);
  store.write()->muted_string_numbers[tone] = std::move(strings);
}

FileGroup file_group(const catalogue::ClassifiedSample& entry) {
  return {entry.layer, entry.stab, entry.round_robin, entry.letter_variant};
}

// Stab wins over every other flag, then round-robin, then letter variant. For example, layer 1
// with round_robin gives "round-robins (dyn2)", and a layer at or above kDynLayerCount shows as
// "dyn?".
std::string group_label(const FileGroup& group) {
  std::string layer = "base";
  if (group.layer) layer = *group.layer < kDynLayerCount ? "dyn" + std::to_string(*group.layer + 1) : "dyn?";
  if (group.stab) return "stabs";
  if (group.round_robin) return "round-robins (" + layer + ")";
  if (group.letter_variant) return "letter-variants (" + layer + ")";
  return layer;
}

}  // namespace quiravo::sample_store
