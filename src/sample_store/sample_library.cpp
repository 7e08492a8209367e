/*
 * Implements the small thread-safe helpers the library owns (selected-instrument slots,
 * articulation counter keys, the fret chord cache) and the SampleLibrary members that are not
 * lookups by layer: construction, shutdown, the memory context, load requests and a few direct
 * store reads, plus the start-up builder. Load requests first enter a "Partial, 0" status under
 * the store's write lock and only then send one command on the loader channel, so concurrent
 * callers send it once. Lookups take only the store's read lock and return empty results rather
 * than waiting. Shutdown goes through stop_workers, either called explicitly or from the
 * destructor.
 */
#include "sample_store/sample_library.h"

#include <algorithm>

#include "common/log.h"

namespace quiravo::sample_store {
namespace {

constexpr const char* kSampleLibraryTarget = "quiravo::sample_loader::loading";

}  // namespace

void ActiveToneSlots::set(std::uint8_t slot, const catalogue::ToneId& tone) {
  // An out-of-range slot returns before locking, so slots_ is never written past its three
  // entries.
  if (slot >= kCount) return;
  std::lock_guard lock(mutex_);
  slots_[slot] = tone;
}

std::array<catalogue::ToneId, ActiveToneSlots::kCount> ActiveToneSlots::snapshot() const {
  std::lock_guard lock(mutex_);
  return slots_;
}

bool ActiveToneSlots::wants(const catalogue::ToneId& tone) const {
  const auto slots = snapshot();
  // With nothing selected yet, every tone counts as wanted: slots {None, None, None} make wants()
  // true for any tone.
  const bool all_empty = std::all_of(slots.begin(), slots.end(), [](const catalogue::ToneId& t) { return t.is_none(); });
  return all_empty || std::find(slots.begin(), slots.end(), tone) != slots.end();
}

std::uint64_t articulation_counter_key(const catalogue::ToneId& tone, std::uint32_t value) {
  // Non-dynamic tones drop their custom index so equal tones share one counter. Example: kind 3,
  // dynamic index 5, value 60 + kMutedStringTag = 1060 gives 3 | (5 << 16) | (1060 << 32).
  const std::uint64_t custom = tone.is_dynamic() ? tone.custom_index : 0;
  return static_cast<std::uint64_t>(tone.kind) | (custom << 16) | (static_cast<std::uint64_t>(value) << 32);
}

std::vector<std::uint64_t> FretChordCache::recent(const catalogue::ToneId& tone) const {
  std::lock_guard lock(mutex_);
  const auto* layers = find_tone(layers_, tone);
  // Returns a copy so the caller can use it after the mutex is released; an unseen tone yields an
  // empty list.
  return layers ? *layers : std::vector<std::uint64_t>{};
}

void FretChordCache::remember(const catalogue::ToneId& tone, std::uint64_t fret_layer) {
  std::lock_guard lock(mutex_);
  auto& layers = layers_[tone];
  layers.push_back(fret_layer);
  // Keeps only the newest kRemembered layers: [a, b] plus c becomes [a, b, c], then the first is
  // erased to leave [b, c].
  if (layers.size() > kRemembered) layers.erase(layers.begin(), layers.end() - kRemembered);
}

void FretChordCache::forget(const catalogue::ToneId& tone) {
  std::lock_guard lock(mutex_);
  layers_.erase(tone);
}

void FretChordCache::clear() {
  std::lock_guard lock(mutex_);
  layers_.clear();
}

// Each shared handle left empty gets a fresh default: a new store, cancel flag, sustain mode 0 and
// an empty protected list. The analysis queue is kept as given and may be empty, which
// stop_workers checks.
SampleLibrary::SampleLibrary(SampleLibraryHandles handles)
    : loader_tx_(std::move(handles.loader_tx)),
      gap_fill_tx_(std::move(handles.gap_fill_tx)),
      audio_root_(std::move(handles.audio_root)),
      store_(handles.store ? std::move(handles.store) : std::make_shared<SampleStoreLock>()),
      load_cancel_flag_(handles.load_cancel_flag ? std::move(handles.load_cancel_flag) : make_load_cancel_flag()),
      shared_sustain_mode_(handles.shared_sustain_mode ? std::move(handles.shared_sustain_mode)
                                                       : std::make_shared<std::atomic<std::uint8_t>>(0)),
      protected_tones_(handles.protected_tones ? std::move(handles.protected_tones)
                                               : std::make_shared<RwLocked<std::vector<catalogue::ToneId>>>()),
      analysis_queue_(std::move(handles.analysis_queue)) {}

SampleLibrary::~SampleLibrary() {
  // After stop_workers has joined the thread it is no longer joinable, so the destructor does not
  // stop anything a second time.
  if (!loader_thread_.joinable()) return;
  // The loader thread held the last reference: it is ending on its own.
  if (loader_thread_.get_id() == std::this_thread::get_id()) {
    // Joining its own thread would throw std::system_error, so the thread is let go instead.
    loader_thread_.detach();
    return;
  }
  stop_workers();
}

void SampleLibrary::adopt_loader_thread(std::thread thread) { loader_thread_ = std::move(thread); }

void SampleLibrary::stop_workers() {
  // In this order: a load that clears the cancel flag after this point sees
  // the library stopping and raises it again (SampleLoader::clear_cancel).
  workers_stopping_.store(true);
  load_cancel_flag_->store(true);
  if (loader_thread_.joinable()) {
    // The stop command queues behind any pending commands; the raised cancel flag makes the
    // running load end early, and join waits for the thread to finish.
    loader_tx_.send(LoaderCommand::stop());
    loader_thread_.join();
  }
  if (analysis_queue_) analysis_queue_->stop();
}

RamContext SampleLibrary::ram_context() const {
  RamContext context;
  context.root = audio_root_;
  // The lambda captures this, so a context must not outlive the library. The output rate is read
  // on each call, so a later set_output_sample_rate also reaches contexts already made.
  context.inputs = [this] { return live_ram_inputs(output_sample_rate()); };
  std::lock_guard lock(ram_confirm_mutex_);
  // Copied under the mutex so a concurrent install cannot be seen half-written; the copy is empty
  // until a sender is installed.
  context.send_confirm = ram_confirm_sender_;
  return context;
}

void SampleLibrary::install_ram_confirm_sender(std::function<void(std::string payload_json)> sender) {
  std::lock_guard lock(ram_confirm_mutex_);
  ram_confirm_sender_ = std::move(sender);
}

void SampleLibrary::ensure_loaded(const catalogue::ToneId& tone) {
  // Fast path under the read lock; most calls for a known tone end here.
  if (store_->read()->preload_status.contains(tone)) return;
  {
    auto store = store_->write();
    // Another thread may have asked between the two locks.
    if (!store->preload_status.emplace(tone, PreloadStatus::partial(0)).second) return;
  }
  log::info(kSampleLibraryTarget, "[LOAD] ensure_loaded({}): requesting background load", tone);
  // Sent after the lock is released, and counted in loader_sent_ so loader_idle() waits for it.
  send_to_loader(LoaderCommand::load(tone, LoadDepth::Full));
}

void SampleLibrary::request_solfege_load() {
  {
    auto store = store_->read();
    // Returns early only when both are set. If a status exists but the flag is off, the flag is
    // set below and emplace fails, so nothing is sent again.
    if (store->solfege_enabled && store->preload_status.contains(kSolfegeTone)) return;
  }
  {
    auto store = store_->write();
    store->solfege_enabled = true;
    if (!store->preload_status.emplace(kSolfegeTone, PreloadStatus::partial(0)).second) return;
  }
  log::info(kSampleLibraryTarget, "[solfege] load requested");
  send_to_loader(LoaderCommand::load_solfege());
}

file_access::SharedSample SampleLibrary::sample_for_note_default(const catalogue::ToneId& tone, std::uint8_t note) {
  // The default lookup uses velocity 80 with no other voice sounding and outside the melody group.
  return sample_for_note(tone, note, 80, false, false);
}

file_access::SharedSample SampleLibrary::sample_for_note_vel(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) {
  return sample_for_note(tone, note, velocity, false, false);
}

file_access::SharedSample SampleLibrary::sample_for_note_full(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                                 bool other_voice_sounding, bool melody_group) {
  return sample_for_note(tone, note, velocity, other_voice_sounding, melody_group);
}

void SampleLibrary::clear_fret_chord_cache() { fret_chord_cache_.clear(); }

void SampleLibrary::set_active_tone(std::uint8_t slot, const catalogue::ToneId& tone) { active_tone_slots_.set(slot, tone); }

std::vector<std::uint8_t> SampleLibrary::muted_strings_for_tone(const catalogue::ToneId& tone) {
  auto store = store_->read();
  const auto* strings = find_tone(store->muted_string_numbers, tone);
  return strings ? *strings : std::vector<std::uint8_t>{};
}

file_access::SharedSample SampleLibrary::pedal_down_sample(const catalogue::ToneId& tone, std::uint64_t index) {
  auto store = store_->read();
  const auto* list = find_tone(store->pedal_down_samples, tone);
  if (!list || list->empty()) return nullptr;
  // The index wraps by the list size: index 7 over 3 samples picks entry 1. The empty check above
  // prevents a modulo by zero.
  return list->samples()[static_cast<std::size_t>(index % list->size())];
}

bool SampleLibrary::has_pedal_down_samples(const catalogue::ToneId& tone) {
  auto store = store_->read();
  const auto* list = find_tone(store->pedal_down_samples, tone);
  return list && !list->empty();
}

std::optional<std::vector<file_access::SharedSample>> SampleLibrary::variant_count_for_note_default(const catalogue::ToneId& tone,
                                                                                       std::uint8_t note,
                                                                                       std::uint8_t velocity) {
  // The velocity is mapped to its layer, and the other middle layer is not included.
  return variant_count_for_note(tone, note, velocity_layer(velocity), false);
}

bool SampleLibrary::has_layer_sample(const catalogue::ToneId& tone, std::uint8_t note, std::uint64_t layer) {
  ensure_loaded(tone);
  auto store = store_->read();
  const auto* variants = find_tone(store->variant_lists, tone);
  if (!variants) return false;
  if (variants->contains({note, layer})) return true;
  // Also accepts a neighbour one semitone below or above; the 0 and 255 guards keep the uint8_t
  // from wrapping.
  if (note > 0 && variants->contains({static_cast<std::uint8_t>(note - 1), layer})) return true;
  return note < 255 && variants->contains({static_cast<std::uint8_t>(note + 1), layer});
}

std::array<bool, 4> SampleLibrary::variant_layers_present(const catalogue::ToneId& tone) {
  ensure_loaded(tone);
  std::array<bool, 4> present{};
  auto store = store_->read();
  if (const auto* variants = find_tone(store->variant_lists, tone)) {
    for (const auto& [key, list] : *variants) {
      // Layers 4 and above do not fit the four flags and are ignored.
      if (key.second < present.size()) present[key.second] = true;
    }
  }
  return present;
}

BuiltSampleLibrary build_sample_library(std::filesystem::path audio_root,
                                        std::shared_ptr<catalogue::AnalysisQueue> analysis_queue) {
  auto store = std::make_shared<SampleStoreLock>();
  auto [loader_tx, loader_rx] = make_channel<LoaderCommand>();
  auto [gap_fill_tx, gap_fill_rx] = make_channel<GapFillJob>();
  std::size_t samples = 0;
  {
    auto view = store->read();
    for (const auto& [tone, layers] : view->dyn_layers)
      for (const auto& map : layers) samples += map.size();
  }
  log::info("quiravo", "Loaded {} samples (lazy mode)", samples);
  SampleLibraryHandles handles;
  handles.loader_tx = std::move(loader_tx);
  handles.gap_fill_tx = std::move(gap_fill_tx);
  handles.audio_root = std::move(audio_root);
  handles.store = std::move(store);
  handles.analysis_queue = std::move(analysis_queue);
  // The library keeps the sending ends; start-up passes the receivers to the loader thread and the
  // gap-fill worker.
  return {std::make_shared<SampleLibrary>(std::move(handles)), std::move(loader_rx), std::move(gap_fill_rx)};
}

}  // namespace quiravo::sample_store
