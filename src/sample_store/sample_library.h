// SampleLibrary: the one object through which everything that plays samples
// reaches them, and the one implementation of SampleSource.
//
// It owns the shared SampleStore and the sending ends of the loader and
// gap-fill channels, the handles the "sample-loader" thread shares with it
// (cancel flag, sustain-mode copy, protected tones), the analysis queue, the
// round-robin counters, the fret chord cache and the selected-instrument slots,
// and the "sample-loader" thread itself. Built once at start-up; shared by the
// voice manager, the application's managed state, the loader thread and
// "fret-warm" threads. The lookups never load and never wait for loading.
// Before the core goes, stop_workers() ends and joins the loader thread and
// the analysis pool, which otherwise keep the library (and the registry and
// files they reach) in use for ever.
//
// Lock order: the caller's voice manager lock, then the store lock, then at
// most one of the small mutexes here (never the store lock while one is held).
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/channel.h"
#include "common/rwlock.h"
#include "catalogue/analysis_queue.h"
#include "sample_store/gap_plan.h"
#include "sample_store/loader_command.h"
#include "sample_store/lock_order.h"
#include "sample_store/ram_estimate.h"
#include "sample_store/sample_source.h"
#include "sample_store/sample_store.h"

namespace quiravo::sample_store {

inline constexpr std::uint32_t kDefaultOutputSampleRate = 48000;
inline const catalogue::ToneId kSolfegeTone{catalogue::ToneKind::Solfege, 0};

// The three selected-instrument slots ("main", "bass", "melody"), empty (kind
// None) until set_active_tone writes them. The fret loader reads them between
// jobs to know whether a tone is still wanted. Any thread.
class ActiveToneSlots {
 public:
  static constexpr std::size_t kCount = 3;

  // Slot indexes above 2 are ignored.
  void set(std::uint8_t slot, const catalogue::ToneId& tone);
  std::array<catalogue::ToneId, kCount> snapshot() const;
  // True when every slot is empty or one of them holds the tone.
  bool wants(const catalogue::ToneId& tone) const;

 private:
  mutable LibraryMutex mutex_;
  std::array<catalogue::ToneId, kCount> slots_{catalogue::ToneId::none(), catalogue::ToneId::none(), catalogue::ToneId::none()};
};

// Round-robin positions by key: a pick answers the key's counter modulo the
// list length and then advances it (wrapping at 2^64); a new key starts at 0.
// Any thread.
template <class Key, class Hash = std::hash<Key>>
class RoundRobinCounters {
 public:
  // An index below `length`; 0 for an empty list, which advances nothing.
  std::size_t pick(const Key& key, std::size_t length) {
    if (length == 0) return 0;
    std::lock_guard lock(mutex_);
    std::uint64_t& counter = counters_[key];
    const std::uint64_t value = counter++;
    return static_cast<std::size_t>(value % length);
  }

 private:
  LibraryMutex mutex_;
  std::unordered_map<Key, std::uint64_t, Hash> counters_;
};

using FretCounterKey = std::pair<catalogue::ToneId, std::uint8_t>;  // (tone, note)
struct FretCounterKeyHash {
  std::size_t operator()(const FretCounterKey& key) const noexcept {
    return catalogue::ToneIdHash{}(key.first) * 31u + key.second;
  }
};

// Counter tags of the articulation sets (slap mutes have none: the layer stands alone).
inline constexpr std::uint32_t kMutedStringTag = 1000;
inline constexpr std::uint32_t kPalmMuteTag = 2000;
inline constexpr std::uint32_t kHarmonicTag = 3000;
inline constexpr std::uint32_t kGhostTag = 4000;
inline constexpr std::uint32_t kStacTag = 5000;

// Articulation counter key: kind in bits 0-15, the custom index (Dynamic tones
// only, so that equal tones share a counter) in bits 16-31, `value` (note plus
// tag, or a slap mute's layer) in bits 32-63.
std::uint64_t articulation_counter_key(const catalogue::ToneId& tone, std::uint32_t value);

// Per fretted tone, the fret layers of its last melody notes (at most two,
// oldest first). Any thread.
class FretChordCache {
 public:
  static constexpr std::size_t kRemembered = 2;

  std::vector<std::uint64_t> recent(const catalogue::ToneId& tone) const;
  // Appends a layer, forgetting the oldest beyond two.
  void remember(const catalogue::ToneId& tone, std::uint64_t fret_layer);
  // Runs `fn` on the tone's memory (created empty when absent) under the
  // mutex and answers what it answers. `fn` takes no other lock.
  template <class Fn>
  decltype(auto) update(const catalogue::ToneId& tone, Fn&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<Fn>(fn)(layers_[tone]);
  }
  void forget(const catalogue::ToneId& tone);
  void clear();

 private:
  mutable LibraryMutex mutex_;
  PerTone<std::vector<std::uint64_t>> layers_;
};

using SharedSustainMode = std::shared_ptr<std::atomic<std::uint8_t>>;
using SharedProtectedTones = std::shared_ptr<RwLocked<std::vector<catalogue::ToneId>>>;

// What start-up hands the library (and, as copies, the loader thread).
struct SampleLibraryHandles {
  Sender<LoaderCommand> loader_tx;
  Sender<GapFillJob> gap_fill_tx;
  std::filesystem::path audio_root;
  SharedSampleStore store;
  LoadCancelFlag load_cancel_flag;
  SharedSustainMode shared_sustain_mode;
  SharedProtectedTones protected_tones;
  std::shared_ptr<catalogue::AnalysisQueue> analysis_queue;  // none in tests and before the pool exists
};

class SampleLibrary final : public SampleSource {
 public:
  explicit SampleLibrary(SampleLibraryHandles handles);
  ~SampleLibrary() override;
  SampleLibrary(const SampleLibrary&) = delete;
  SampleLibrary& operator=(const SampleLibrary&) = delete;

  const std::filesystem::path& audio_root() const { return audio_root_; }
  SampleStoreLock& store() const { return *store_; }
  const SharedSampleStore& shared_store() const { return store_; }
  const Sender<LoaderCommand>& loader_sender() const { return loader_tx_; }
  const Sender<GapFillJob>& gap_fill_sender() const { return gap_fill_tx_; }
  const LoadCancelFlag& load_cancel_flag() const { return load_cancel_flag_; }
  const SharedSustainMode& shared_sustain_mode() const { return shared_sustain_mode_; }
  const SharedProtectedTones& protected_tones() const { return protected_tones_; }
  const std::shared_ptr<catalogue::AnalysisQueue>& analysis_queue() const { return analysis_queue_; }
  RoundRobinCounters<FretCounterKey, FretCounterKeyHash>& fret_rr_counters() { return fret_rr_counters_; }
  RoundRobinCounters<std::uint64_t>& articulation_rr_counters() { return articulation_rr_counters_; }
  FretChordCache& fret_chord_cache() { return fret_chord_cache_; }
  const ActiveToneSlots& active_tone_slots() const { return active_tone_slots_; }

  // The output rate the memory plans convert to: 48,000 until the audio output
  // reports its rate. Any thread.
  std::uint32_t output_sample_rate() const { return output_sample_rate_.load(std::memory_order_relaxed); }
  void set_output_sample_rate(std::uint32_t rate) { output_sample_rate_.store(rate, std::memory_order_relaxed); }

  // What the memory estimate needs of the library: the root, the live policy,
  // memory and output rate, and the way to the page. Any thread; call without
  // the store lock.
  RamContext ram_context() const;
  // Start-up, once the shell stands: how "instrument-ram-confirm" reaches the
  // page (a complete JSON payload). Until then nothing is sent.
  void install_ram_confirm_sender(std::function<void(std::string payload_json)> sender);

  // Asks the loader for a full load of the tone unless the store has a load
  // status for it; the first caller enters "Partial, 0 samples" and sends one
  // Load. Takes the store lock; call without it.
  void ensure_loaded(const catalogue::ToneId& tone);

  // Puts a command on the "sample-loader" thread's channel. Any thread.
  void send_to_loader(const LoaderCommand& command) {
    loader_sent_.fetch_add(1, std::memory_order_acq_rel);
    loader_tx_.send(command);
  }
  // The loader's count of commands it finished (handled, merged into a load
  // or run while draining behind one). Loader thread.
  void note_loader_done() { loader_done_.fetch_add(1, std::memory_order_acq_rel); }
  // Every command sent so far has been finished: nothing is loading or
  // waiting to load. Offline renders wait for this between calls, so that
  // what plays does not depend on how fast the loads ran. Any thread.
  bool loader_idle() const {
    return loader_done_.load(std::memory_order_acquire) == loader_sent_.load(std::memory_order_acquire);
  }

  // Asks the loader for the solfège set at most once (see solfege.h).
  void request_solfege_load();

  // Start-up: the library keeps the "sample-loader" thread, to join it when
  // its workers stop.
  void adopt_loader_thread(std::thread thread);
  // Ends the workers that use the library: the running load is cancelled,
  // the loader thread ends after it and is joined, and the analysis queue is
  // stopped (queued jobs abandoned, its pool joined). Loads asked for later
  // are never run. Once, before the core goes; not from the loader thread.
  void stop_workers();
  // Set by stop_workers; the loader keeps its loads cancelled from then on. Any thread.
  bool workers_stopping() const { return workers_stopping_.load(); }

  // SampleSource.
  file_access::SharedSample sample_for_note_default(const catalogue::ToneId& tone, std::uint8_t note) override;
  file_access::SharedSample sample_for_note_vel(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  file_access::SharedSample sample_for_note_full(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                    bool other_voice_sounding, bool melody_group) override;
  file_access::SharedSample fret_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                    bool other_voice_sounding, bool melody_group) override;
  file_access::SharedSample fret_layers_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  void clear_fret_chord_cache() override;
  file_access::SharedSample nearest_sample(const catalogue::ToneId& tone, std::uint8_t note) override;
  file_access::SharedSample round_robin_sample_set2(const catalogue::ToneId& tone, std::uint8_t note) override;
  file_access::SharedSample round_robin_sample_set3(const catalogue::ToneId& tone, std::uint8_t note) override;
  file_access::SharedSample round_robin_sample_set4(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  file_access::SharedSample round_robin_sample_set5(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  file_access::SharedSample layer_set_lookup(const catalogue::ToneId& tone, std::uint8_t note) override;
  void update_fret_chord_context(const catalogue::ToneId& tone, std::uint8_t bass_note, std::span<const std::uint8_t> notes,
                                 std::uint8_t capo) override;
  void set_active_tone(std::uint8_t slot, const catalogue::ToneId& tone) override;
  void ensure_fret_layers(const catalogue::ToneId& tone) override;
  file_access::SharedSample round_robin_sample_set1(const catalogue::ToneId& tone, std::uint8_t string_number) override;
  std::vector<std::uint8_t> muted_strings_for_tone(const catalogue::ToneId& tone) override;
  bool has_palm_mute_samples(const catalogue::ToneId& tone) override;
  file_access::SharedSample round_robin_sample_set0(const catalogue::ToneId& tone, std::uint8_t velocity) override;
  file_access::SharedSample release_sample_for_velocity(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  file_access::SharedSample release_sample_for_note(const catalogue::ToneId& tone, std::uint8_t note) override;
  file_access::SharedSample pedal_down_sample(const catalogue::ToneId& tone, std::uint64_t index) override;
  bool has_pedal_down_samples(const catalogue::ToneId& tone) override;
  std::optional<std::vector<file_access::SharedSample>> variant_count_for_note_default(const catalogue::ToneId& tone, std::uint8_t note,
                                                                          std::uint8_t velocity) override;
  std::optional<std::vector<file_access::SharedSample>> variant_count_for_note(const catalogue::ToneId& tone, std::uint8_t note,
                                                                  std::uint64_t layer,
                                                                  bool include_other_middle_layer) override;
  bool has_layer_sample(const catalogue::ToneId& tone, std::uint8_t note, std::uint64_t layer) override;
  file_access::SharedSample solfege_sample(std::uint8_t key_set, std::uint8_t register_index, std::uint8_t note,
                              std::uint8_t velocity, std::int8_t alteration) override;
  file_access::SharedSample solfege_ah_sample(std::uint8_t register_index, std::uint8_t note, std::uint8_t velocity) override;
  float layer_gain_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity) override;
  bool all_layers_share_sample(const catalogue::ToneId& tone, std::uint8_t note) override;
  std::array<bool, 4> variant_layers_present(const catalogue::ToneId& tone) override;

 private:
  // The layered lookup behind slots 0-2.
  file_access::SharedSample sample_for_note(const catalogue::ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                               bool other_voice_sounding, bool melody_group);
  // One articulation list in turn under the articulation counter of (tone, value). Store lock held.
  file_access::SharedSample pick_articulation(const RoundRobinList& list, const catalogue::ToneId& tone, std::uint32_t value);
  // Ghost and staccato notes: the nearest sampled note (ties to the lower), its list of the
  // velocity's layer, counted per note + tag. Store lock held.
  file_access::SharedSample pick_layered_articulation(const PerTone<NoteLayeredLists>& sets, const catalogue::ToneId& tone,
                                         std::uint8_t note, std::uint8_t velocity, std::uint32_t tag);

  Sender<LoaderCommand> loader_tx_;
  std::atomic<std::uint64_t> loader_sent_{0};
  std::atomic<std::uint64_t> loader_done_{0};
  Sender<GapFillJob> gap_fill_tx_;
  std::filesystem::path audio_root_;
  SharedSampleStore store_;
  LoadCancelFlag load_cancel_flag_;
  SharedSustainMode shared_sustain_mode_;
  SharedProtectedTones protected_tones_;
  std::shared_ptr<catalogue::AnalysisQueue> analysis_queue_;
  RoundRobinCounters<FretCounterKey, FretCounterKeyHash> fret_rr_counters_;
  RoundRobinCounters<std::uint64_t> articulation_rr_counters_;
  FretChordCache fret_chord_cache_;
  ActiveToneSlots active_tone_slots_;
  std::atomic<std::uint32_t> output_sample_rate_{kDefaultOutputSampleRate};
  mutable LibraryMutex ram_confirm_mutex_;
  std::function<void(std::string)> ram_confirm_sender_;
  std::atomic<bool> workers_stopping_{false};
  std::thread loader_thread_;
};

// A library with an empty store and its two channels; start-up hands the
// receiving ends to the "sample-loader" thread and the gap-fill worker.
struct BuiltSampleLibrary {
  std::shared_ptr<SampleLibrary> library;
  Receiver<LoaderCommand> loader_rx;
  Receiver<GapFillJob> gap_fill_rx;
};

// Main thread, once at start-up. Logs the two start-up lines.
BuiltSampleLibrary build_sample_library(std::filesystem::path audio_root,
                                        std::shared_ptr<catalogue::AnalysisQueue> analysis_queue);

}  // namespace quiravo::sample_store
