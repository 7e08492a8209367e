// The sample library: load requests from lookups (exactly one per tone, also
// under concurrent callers), tone keys, the operations it answers from the
// store itself, the selected-instrument slots, round-robin counters and the
// fret chord cache, the lock order under contention, and unloading a tone with
// the bytes it held.
#include "sample_store/sample_library.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "common/log.h"
#include "sample_store/memory_cleanup.h"
#include "sample_store/store_memory.h"

namespace quiravo::sample_store {
using namespace quiravo::file_access;
using namespace quiravo::catalogue;
namespace {

const ToneId kPiano{ToneKind::Piano, 0};
const ToneId kGuitar{ToneKind::AcousticGuitar, 0};

// Builds a silent sample of the given frame count, with a right channel only when stereo, stored
// as 16-bit or float. Its byte size is channels × frames × 2 or 4, so sample_of(100, true) is 2 ×
// 100 × 4 = 800 bytes, the figure FilledStore and the unload tests rely on.
SharedSample sample_of(std::size_t frames, bool stereo = false, bool i16 = false) {
  auto s = std::make_shared<LoadedSample>();
  if (i16) {
    s->left = SampleBuffer::from_i16(std::vector<std::int16_t>(frames), 1.0f / 32767);
    if (stereo) s->right = SampleBuffer::from_i16(std::vector<std::int16_t>(frames), 1.0f / 32767);
  } else {
    s->left = SampleBuffer::from_f32(std::vector<float>(frames));
    if (stereo) s->right = SampleBuffer::from_f32(std::vector<float>(frames));
  }
  return s;
}

// The fixture builds a fresh library rooted at "/library" for each test. Load requests the library
// sends can be read back from built.loader_rx.
class Library : public ::testing::Test {
 protected:
  BuiltSampleLibrary built = build_sample_library("/library", nullptr);
  // Members are initialised in declaration order, so this reference must stay declared after
  // built, which owns the library it points into.
  SampleLibrary& library = *built.library;

  // Every command waiting on the loader's channel.
  std::vector<LoaderCommand> drain() {
    std::vector<LoaderCommand> out;
    while (auto cmd = built.loader_rx.try_recv()) out.push_back(*cmd);
    return out;
  }
};

// A new library has an output rate of 48000 that the setter replaces, all active slots empty, gap
// fill on, solfège off, no failure hook, no layers or preload status, and the cancel flag, sustain
// mode and protected list all cleared.
TEST_F(Library, StartsEmptyWithItsDefaults) {
  EXPECT_EQ(library.audio_root(), "/library");
  EXPECT_EQ(library.output_sample_rate(), 48000u);
  library.set_output_sample_rate(44100);
  EXPECT_EQ(library.output_sample_rate(), 44100u);
  for (const auto& slot : library.active_tone_slots().snapshot()) EXPECT_TRUE(slot.is_none());
  auto store = library.store().read();
  EXPECT_TRUE(store->gap_fill_enabled);
  EXPECT_FALSE(store->solfege_enabled);
  EXPECT_FALSE(store->load_failure_hook);
  EXPECT_TRUE(store->dyn_layers.empty());
  EXPECT_TRUE(store->preload_status.empty());
  EXPECT_FALSE(library.load_cancel_flag()->load());
  EXPECT_EQ(library.shared_sustain_mode()->load(), 0);
  EXPECT_TRUE(library.protected_tones()->read()->empty());
}

TEST_F(Library, LookupOfAnUnloadedToneRequestsOneLoad) {
  // A lookup of a tone with no samples returns null, sends one Full-depth Load command, and
  // records the tone as partial(0). That status entry is what keeps the later lookups from sending
  // again.
  EXPECT_EQ(library.sample_for_note_default(kPiano, 60), nullptr);
  auto sent = drain();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, LoaderCommand::Kind::Load);
  EXPECT_EQ(sent[0].tone, kPiano);
  EXPECT_EQ(sent[0].depth, LoadDepth::Full);
  EXPECT_EQ(library.store().read()->preload_status.at(kPiano), PreloadStatus::partial(0));

  // Further lookups of any kind that asks for loading send nothing more.
  library.sample_for_note_vel(kPiano, 61, 100);
  library.has_layer_sample(kPiano, 60, 1);
  library.variant_layers_present(kPiano);
  library.variant_count_for_note_default(kPiano, 60, 100);
  EXPECT_TRUE(drain().empty());

  // After an unload the tone is requested again.
  unload_tone_samples(*library.store().write(), kPiano);
  library.layer_set_lookup(kPiano, 60);
  EXPECT_EQ(drain().size(), 1u);
}

// These calls only read or set state: they send no load command and create no preload status
// entry, even for a tone that has never been loaded.
TEST_F(Library, OperationsThatNeverAskForLoading) {
  library.set_active_tone(0, kPiano);
  library.clear_fret_chord_cache();
  library.muted_strings_for_tone(kPiano);
  library.pedal_down_sample(kPiano, 0);
  library.has_pedal_down_samples(kPiano);
  library.round_robin_sample_set0(kPiano, 100);
  library.round_robin_sample_set1(kPiano, 1);
  library.round_robin_sample_set2(kPiano, 60);
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(library.store().read()->preload_status.empty());
}

// Eight threads make 1600 lookups of the same unloaded tone between them. Exactly one command must
// still arrive, so recording the status and sending the request act as one step for concurrent
// callers.
TEST_F(Library, ConcurrentLookupsSendOneLoad) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) library.has_layer_sample(kGuitar, 60, 0);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(drain().size(), 1u);
}

// A Dynamic tone's index is part of its key, so 205 and 206 are separate tones. A Piano tone's key
// ignores the index, so Piano 17 is the same tone as kPiano. Four lookups therefore give three
// load requests and three status entries, and the map reports piano_other_index as present through
// kPiano's entry.
TEST_F(Library, ToneKeysFollowTheToneIdRule) {
  const ToneId custom_a{ToneKind::Dynamic, 205};
  const ToneId custom_b{ToneKind::Dynamic, 206};
  const ToneId piano_other_index{ToneKind::Piano, 17};
  library.has_layer_sample(custom_a, 60, 0);
  library.has_layer_sample(custom_b, 60, 0);
  library.has_layer_sample(kPiano, 60, 0);
  library.has_layer_sample(piano_other_index, 60, 0);
  EXPECT_EQ(drain().size(), 3u);
  auto store = library.store().read();
  EXPECT_EQ(store->preload_status.size(), 3u);
  EXPECT_TRUE(store->preload_status.contains(piano_other_index));
}

// With no pedal samples the lookup returns null. Afterwards the index is taken modulo the count of
// three: 7 % 3 = 1 gives the second sample, and UINT64_MAX % 3 = 0 gives the first, with no
// overflow at the largest index.
TEST_F(Library, PedalDownSamplesByIndexModuloTheirCount) {
  EXPECT_EQ(library.pedal_down_sample(kPiano, 7), nullptr);
  EXPECT_FALSE(library.has_pedal_down_samples(kPiano));
  std::vector<SharedSample> pedals{sample_of(1), sample_of(2), sample_of(3)};
  {
    auto store = library.store().write();
    for (std::size_t i = 0; i < pedals.size(); ++i)
      store->pedal_down_samples[kPiano].put("/p/pedalDown" + std::to_string(i) + ".wav", pedals[i]);
  }
  EXPECT_EQ(library.pedal_down_sample(kPiano, 7), pedals[1]);
  EXPECT_EQ(library.pedal_down_sample(kPiano, 0), pedals[0]);
  EXPECT_EQ(library.pedal_down_sample(kPiano, UINT64_MAX), pedals[UINT64_MAX % 3]);
  EXPECT_TRUE(library.has_pedal_down_samples(kPiano));
}

// The returned vector is a copy: appending 9 to it leaves the stored list at its three entries.
TEST_F(Library, MutedStringNumbersAreACopy) {
  EXPECT_TRUE(library.muted_strings_for_tone(kGuitar).empty());
  library.store().write()->muted_string_numbers[kGuitar] = {1, 3, 6};
  auto strings = library.muted_strings_for_tone(kGuitar);
  EXPECT_EQ(strings, (std::vector<std::uint8_t>{1, 3, 6}));
  strings.push_back(9);
  EXPECT_EQ(library.store().read()->muted_string_numbers.at(kGuitar).size(), 3u);
}

// A layer counts as present at a note if that layer has a sample at the note or one semitone
// either side. 60 serves 59 to 61 but not 58 or 62. There is no wrap-around, so 255 serves 254 but
// not 0. Only layers 0 to 3 are reported, so the layer 7 entry changes nothing, and layer 0 holds
// nothing.
TEST_F(Library, LayerSampleAtTheNoteOrANeighbour) {
  {
    auto store = library.store().write();
    auto& variants = store->variant_lists[kPiano];
    variants[{60, 1}].put("/a.wav", sample_of(1));
    variants[{0, 2}].put("/b.wav", sample_of(1));
    variants[{255, 3}].put("/c.wav", sample_of(1));
    variants[{100, 7}].put("/d.wav", sample_of(1));  // not a dynamic layer
  }
  struct Case {
    std::uint8_t note;
    std::uint64_t layer;
    bool expected;
  };
  const Case cases[] = {
      {60, 1, true}, {59, 1, true}, {61, 1, true}, {62, 1, false}, {58, 1, false}, {60, 0, false},
      {0, 2, true},  {1, 2, true},  {255, 2, false}, {255, 3, true}, {254, 3, true}, {0, 3, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(library.has_layer_sample(kPiano, c.note, c.layer), c.expected)
        << int(c.note) << " layer " << c.layer;
  }
  EXPECT_EQ(library.variant_layers_present(kPiano), (std::array<bool, 4>{false, true, true, true}));
  EXPECT_EQ(library.variant_layers_present(kGuitar), (std::array<bool, 4>{}));
}

// Velocities 96 and above map to layer 0, 71 to 95 to layer 1, 50 to 70 to layer 2, and 49 down to
// 0 to layer 3; the cases pin both sides of each boundary.
TEST(LibraryVelocity, LayerOfAVelocity) {
  const std::pair<std::uint8_t, std::uint8_t> cases[] = {
      {127, 0}, {96, 0}, {95, 1}, {71, 1}, {70, 2}, {50, 2}, {49, 3}, {0, 3},
  };
  for (const auto& [velocity, layer] : cases) EXPECT_EQ(velocity_layer(velocity), layer) << int(velocity);
}

// Three slots, indexed 0 to 2, and setting slot 3 is ignored. While every slot is empty, every
// tone is wanted. Once any slot is filled, only tones held in a slot are wanted.
TEST(LibrarySlots, ActiveToneSlots) {
  ActiveToneSlots slots;
  EXPECT_TRUE(slots.wants(kPiano));  // all empty: every tone is wanted
  slots.set(1, kGuitar);
  slots.set(3, kPiano);  // no such slot
  const auto snapshot = slots.snapshot();
  EXPECT_TRUE(snapshot[0].is_none());
  EXPECT_EQ(snapshot[1], kGuitar);
  EXPECT_TRUE(snapshot[2].is_none());
  EXPECT_TRUE(slots.wants(kGuitar));
  EXPECT_FALSE(slots.wants(kPiano));
  slots.set(2, kPiano);
  EXPECT_TRUE(slots.wants(kPiano));
}

// Each key has its own counter. A pick returns the counter modulo the list length and then
// advances it. Key 1 reaches 7 after seven picks, so pick(1, 4) gives 7 % 4 = 3 and moves to 8. A
// zero length returns 0 without advancing, so the next pick gives 8.
TEST(LibraryCounters, RoundRobinPicksInTurnPerKey) {
  RoundRobinCounters<std::uint64_t> counters;
  std::vector<std::size_t> a, b;
  for (int i = 0; i < 7; ++i) a.push_back(counters.pick(1, 3));
  for (int i = 0; i < 3; ++i) b.push_back(counters.pick(2, 2));
  EXPECT_EQ(a, (std::vector<std::size_t>{0, 1, 2, 0, 1, 2, 0}));
  EXPECT_EQ(b, (std::vector<std::size_t>{0, 1, 0}));
  // The list may change length between picks: the counter runs on (7 % 4 = 3).
  EXPECT_EQ(counters.pick(1, 4), 3u);
  EXPECT_EQ(counters.pick(1, 0), 0u);
  EXPECT_EQ(counters.pick(1, 100), 8u);  // the empty list advanced nothing
}

// Fret counters key on tone and note under the same tone rule: Piano indexes 0 and 9 share one
// counter, so the second pick returns 1. A different note, or a different Dynamic index, starts
// its own counter at 0.
TEST(LibraryCounters, FretCountersKeyByToneRule) {
  RoundRobinCounters<FretCounterKey, FretCounterKeyHash> counters;
  const ToneId piano_other_index{ToneKind::Piano, 9};
  EXPECT_EQ(counters.pick({kPiano, 60}, 5), 0u);
  EXPECT_EQ(counters.pick({piano_other_index, 60}, 5), 1u);  // same tone
  EXPECT_EQ(counters.pick({kPiano, 61}, 5), 0u);
  EXPECT_EQ(counters.pick({ToneId{ToneKind::Dynamic, 1}, 60}, 5), 0u);
  EXPECT_EQ(counters.pick({ToneId{ToneKind::Dynamic, 2}, 60}, 5), 0u);
}

// The packed key holds the kind in the low bits, a Dynamic tone's index from bit 16, and the
// tagged note from bit 32. The expected value shows 60 + kGhostTag packed as 4060. A Piano tone's
// index is dropped, while different tags or different Dynamic indexes give different keys.
TEST(LibraryCounters, ArticulationKeyPacking) {
  EXPECT_EQ(articulation_counter_key(ToneId{ToneKind::Dynamic, 0x1234}, 60 + kGhostTag),
            static_cast<std::uint64_t>(ToneKind::Dynamic) | (0x1234ull << 16) | (4060ull << 32));
  EXPECT_EQ(articulation_counter_key(ToneId{ToneKind::Piano, 0x1234}, 2),
            static_cast<std::uint64_t>(ToneKind::Piano) | (2ull << 32));
  EXPECT_NE(articulation_counter_key(kPiano, 60 + kPalmMuteTag), articulation_counter_key(kPiano, 60 + kHarmonicTag));
  EXPECT_NE(articulation_counter_key(ToneId{ToneKind::Dynamic, 1}, 5),
            articulation_counter_key(ToneId{ToneKind::Dynamic, 2}, 5));
}

// Per tone the cache keeps the two most recent layers, oldest first: after 3, 5 and 7 it holds 5
// and 7. Clearing drops every tone's entry, not only the last one written.
TEST_F(Library, FretChordCacheKeepsTheLastTwoLayers) {
  auto& cache = library.fret_chord_cache();
  cache.remember(kGuitar, 3);
  EXPECT_EQ(cache.recent(kGuitar), (std::vector<std::uint64_t>{3}));
  cache.remember(kGuitar, 5);
  cache.remember(kGuitar, 7);
  EXPECT_EQ(cache.recent(kGuitar), (std::vector<std::uint64_t>{5, 7}));
  cache.remember(kPiano, 1);
  library.clear_fret_chord_cache();
  EXPECT_TRUE(cache.recent(kGuitar).empty());
  EXPECT_TRUE(cache.recent(kPiano).empty());
}

TEST_F(Library, OperationsKeepTheLockOrderUnderContention) {
  // Lookups, slot writes and counter picks on several threads while a writer
  // keeps inserting: nothing breaks the order and nothing deadlocks.
  const auto before = lock_order::violations();
  std::atomic<bool> stop{false};
  // The writer takes the store's write lock on each turn and holds it while inserting. note is
  // 8-bit and wraps past 255, so inserts keep landing on existing keys as well as new ones.
  std::thread writer([&] {
    std::uint8_t note = 0;
    while (!stop.load()) {
      auto store = library.store().write();
      store->variant_lists[kPiano][{note++, 1}].put("/x.wav", sample_of(1));
      store->pedal_down_samples[kPiano].put("/p.wav", sample_of(1));
    }
  });
  std::vector<std::thread> callers;
  for (int t = 0; t < 4; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        library.has_layer_sample(kPiano, static_cast<std::uint8_t>(i), 1);
        library.variant_layers_present(kPiano);
        library.pedal_down_sample(kPiano, static_cast<std::uint64_t>(i));
        library.muted_strings_for_tone(kPiano);
        // t % 3 keeps each caller within the three valid slots.
        library.set_active_tone(static_cast<std::uint8_t>(t % 3), kPiano);
        library.clear_fret_chord_cache();
        library.articulation_rr_counters().pick(articulation_counter_key(kPiano, 1000), 3);
        library.sample_for_note_default(kPiano, 60);
        library.solfege_sample(0, 0, 60, 100, 0);
      }
    });
  }
  for (auto& t : callers) t.join();
  // stop is set only after every caller has joined, so the writer contends with the callers for
  // their whole run.
  stop = true;
  writer.join();
  EXPECT_EQ(lock_order::violations(), before);
}

// A store in which the tone holds samples in every kind of map, sharing some objects.
struct FilledStore {
  SampleStore store;
  SharedSample shared = sample_of(100, true);  // 800 bytes, filed under many keys
  std::uint64_t expected = 0;

  explicit FilledStore(const ToneId& tone) {
    auto add = [&](std::size_t frames, bool stereo, bool i16) {
      auto s = sample_of(frames, stereo, i16);
      // 16-bit storage is 2 bytes per frame and float is 4, times the channel count. For example,
      // add(3, true, false) adds 2 × 3 × 4 = 24.
      expected += (stereo ? 2 : 1) * frames * (i16 ? 2 : 4);
      return s;
    };
    expected += 800;
    auto& layers = store.dyn_layers[tone];
    // The same shared object goes into note 60 of every dynamic layer, to check that an unload
    // counts it once however often it appears.
    for (auto& map : layers) map[60] = SourcedSample{"/s.wav", shared};
    layers[3][61] = SourcedSample{"/t.wav", add(10, false, true)};
    store.stab_samples[tone][60] = add(1, false, false);
    store.release_layers[tone][{60, 1}] = add(2, false, false);
    store.release_samples[tone][60] = shared;
    store.pedal_down_samples[tone].put("/p.wav", add(3, true, false));
    store.variant_lists[tone][{60, 1}].put("/s.wav", shared);
    FretLayer fret;
    fret.layers[0][40] = add(4, false, false);
    fret.round_robins[{40, 0}] = {add(5, false, false), shared};
    store.fret_layers[tone].push_back(fret);
    store.muted_string_sets[tone][0][1] = {add(6, false, false)};
    store.slap_mute_set[tone][2] = {add(7, false, false)};
    store.palm_mute_sets[tone][50] = {add(8, false, false)};
    store.harmonic_sets[tone][50] = {add(9, false, false), shared};
    store.ghost_sets[tone][50][1] = {add(11, false, false)};
    store.stac_sets[tone][50][3] = {add(12, false, false)};
    store.muted_string_numbers[tone] = {1};
    // These entries carry no sample bytes. They exist so the unload test can see which per-tone
    // records an unload removes and which it keeps.
    store.preload_status[tone] = PreloadStatus::complete();
    store.fret_chord_positions[tone][40] = FretPosition{0, 40};
    store.ram_plans[tone] = RamPlan{};
    store.ram_estimate_cache[tone] = RamEstimateSums{};
    store.ram_approved_tones.insert(tone);
    store.ram_confirm_asked_tones.insert(tone);
    store.gap_plans[tone] = GapPlan{};
  }
};

TEST(LibraryUnload, CountsEachSampleOnceAndRemovesTheTone) {
  FilledStore filled(kGuitar);
  FilledStore other(kPiano);
  SampleStore& store = filled.store;
  // A second tone in the same store.
  store.dyn_layers[kPiano] = other.store.dyn_layers[kPiano];
  store.preload_status[kPiano] = PreloadStatus::partial(4);
  const auto solfege = sample_of(50);
  for (auto& layer : store.solfege_syllable_sets[0][0]) layer[{60, SolfegeAlteration::Plain}] = solfege;

  // The byte count before unloading must equal the deduplicated sum.
  EXPECT_EQ(tone_sample_bytes(store, kGuitar), filled.expected);
  std::weak_ptr<const LoadedSample> shared = filled.shared;
  // playing stands in for a voice that still holds a reference. Once filled.shared is reset, this
  // copy is all that keeps the object alive after the store lets it go.
  SharedSample playing = filled.shared;  // a voice still holds it
  filled.shared.reset();

  // The unload returns the same deduplicated byte count and removes every per-tone map listed
  // below.
  EXPECT_EQ(unload_tone_samples(store, kGuitar), filled.expected);
  EXPECT_FALSE(store.dyn_layers.contains(kGuitar));
  EXPECT_FALSE(store.stab_samples.contains(kGuitar));
  EXPECT_FALSE(store.release_layers.contains(kGuitar));
  EXPECT_FALSE(store.release_samples.contains(kGuitar));
  EXPECT_FALSE(store.pedal_down_samples.contains(kGuitar));
  EXPECT_FALSE(store.variant_lists.contains(kGuitar));
  EXPECT_FALSE(store.fret_layers.contains(kGuitar));
  EXPECT_FALSE(store.muted_string_sets.contains(kGuitar));
  EXPECT_FALSE(store.slap_mute_set.contains(kGuitar));
  EXPECT_FALSE(store.palm_mute_sets.contains(kGuitar));
  EXPECT_FALSE(store.harmonic_sets.contains(kGuitar));
  EXPECT_FALSE(store.ghost_sets.contains(kGuitar));
  EXPECT_FALSE(store.stac_sets.contains(kGuitar));
  EXPECT_FALSE(store.muted_string_numbers.contains(kGuitar));
  EXPECT_FALSE(store.preload_status.contains(kGuitar));
  EXPECT_FALSE(store.fret_chord_positions.contains(kGuitar));
  EXPECT_FALSE(store.ram_plans.contains(kGuitar));
  EXPECT_FALSE(store.gap_plans.contains(kGuitar));
  // What lasts for the run, the other tone and the solfège set stay.
  EXPECT_TRUE(store.ram_estimate_cache.contains(kGuitar));
  EXPECT_TRUE(store.ram_approved_tones.contains(kGuitar));
  EXPECT_TRUE(store.ram_confirm_asked_tones.contains(kGuitar));
  EXPECT_TRUE(store.dyn_layers.contains(kPiano));
  EXPECT_EQ(store.preload_status.at(kPiano), PreloadStatus::partial(4));
  EXPECT_EQ(store.solfege_syllable_sets[0][0][3].size(), 1u);
  // The voice's sample outlives its removal from the store.
  EXPECT_FALSE(shared.expired());
  EXPECT_EQ(playing->left.size(), 100u);
  playing.reset();
  EXPECT_TRUE(shared.expired());

  // A second unload of the same tone, or an unload of a tone never stored, frees nothing and
  // returns 0.
  EXPECT_EQ(unload_tone_samples(store, kGuitar), 0u);
  EXPECT_EQ(unload_tone_samples(store, ToneId{ToneKind::Dynamic, 3}), 0u);
}

// Custom instruments differ only in index, yet the unload removes b's 20 float frames (80 bytes)
// and leaves a's entry in place.
TEST(LibraryUnload, CustomInstrumentsUnloadByIndex) {
  const ToneId a{ToneKind::Dynamic, 1};
  const ToneId b{ToneKind::Dynamic, 2};
  SampleStore store;
  store.stab_samples[a][60] = sample_of(10);
  store.stab_samples[b][60] = sample_of(20);
  EXPECT_EQ(unload_tone_samples(store, b), 80u);
  EXPECT_TRUE(store.stab_samples.contains(a));
  EXPECT_FALSE(store.stab_samples.contains(b));
}

// Notes, for each sample freed and each line logged, whether the thread doing
// it held the store's lock.
class StoreLockWitness final : public log::Logger {
 public:
  StoreLockWitness() { log::set_logger(this); }
  ~StoreLockWitness() override { log::set_logger(nullptr); }
  bool enabled(log::Level, std::string_view) const override { return true; }
  void log(log::Level, std::string_view, std::string_view message) override {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(message, lock_order::holds_store_lock());
  }
  SharedSample sample(std::size_t frames) {
    auto* s = new LoadedSample;
    s->left = SampleBuffer::from_f32(std::vector<float>(frames));
    // The deleter captures this, so the witness must outlive every sample it made.
    return SharedSample(s, [this](const LoadedSample* gone) {
      {
        std::lock_guard lock(mutex_);
        freed_under_lock_.push_back(lock_order::holds_store_lock());
      }
      delete gone;
    });
  }
  std::vector<std::pair<std::string, bool>> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<bool> freed_under_lock() const {
    std::lock_guard lock(mutex_);
    return freed_under_lock_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, bool>> lines_;
  std::vector<bool> freed_under_lock_;
};

// Note starts wait for the store's lock under the voice manager's, which the
// render waits for: a cleanup frees whole instruments and logs only after
// letting the lock go.
TEST(LibraryUnload, CleanupFreesAndLogsWithTheStoreLockReleased) {
  // The witness is declared first so it is destroyed last. The kept tone's sample is freed only
  // when store is destroyed at the end of the test, after the checks, which is why exactly four
  // frees are expected.
  StoreLockWitness witness;
  SampleStoreLock store;
  RwLocked<std::vector<ToneId>> protected_tones;
  const ToneId kept{ToneKind::Dynamic, 7};
  {
    auto view = store.write();
    view->dyn_layers[kGuitar][1][60] = SourcedSample{"g60.wav", witness.sample(100)};
    view->stab_samples[kGuitar][62] = witness.sample(10);
    view->release_samples[kPiano][60] = witness.sample(20);
    view->variant_lists[kPiano][{60, 1}].put("p60.wav", witness.sample(30));
    view->stab_samples[kept][60] = witness.sample(40);
  }
  const std::vector<ToneId> keep{kept};

  // Every tone outside keep is unloaded. That is the guitar with two samples and the piano with
  // two, so two tones and four frees are expected.
  const auto unloaded = unload_tones_except(store, protected_tones, keep, "[loader] Memory cleanup: unloaded");

  EXPECT_EQ(unloaded.size(), 2u);
  // Each of the four frees must happen after the store lock is released.
  EXPECT_EQ(witness.freed_under_lock(), std::vector<bool>(4, false)) << "one entry per freed sample: under the lock?";
  std::size_t freed_lines = 0;
  for (const auto& [line, under_lock] : witness.lines()) {
    // Lines are matched by the prefix plus a trailing space. Exactly two must match, one per
    // unloaded tone, and none may be logged under the lock.
    if (!line.starts_with("[loader] Memory cleanup: unloaded ")) continue;
    ++freed_lines;
    EXPECT_FALSE(under_lock) << line;
  }
  EXPECT_EQ(freed_lines, 2u);
  const auto view = store.read();
  EXPECT_FALSE(view->dyn_layers.contains(kGuitar));
  EXPECT_FALSE(view->variant_lists.contains(kPiano));
  EXPECT_TRUE(view->stab_samples.contains(kept));
}

// An empty store holds 0 bytes. The syllable (2 × 100 × 2 = 400) and the ah (10 × 2 = 20) are each
// filed under many keys and sets but counted once, so the total is 420.
TEST(LibraryMemory, SolfegeBytesCountEachObjectOnce) {
  SampleStore store;
  EXPECT_EQ(solfege_sample_bytes(store), 0u);
  const auto syllable = sample_of(100, true, true);  // 400 bytes
  const auto ah = sample_of(10, false, true);        // 20 bytes
  for (auto& layer : store.solfege_syllable_sets[2][1]) {
    layer[{60, SolfegeAlteration::Raised}] = syllable;
    layer[{62, SolfegeAlteration::Plain}] = syllable;
  }
  for (auto& layer : store.solfege_ah_sets[0]) layer[60] = ah;
  store.solfege_ah_sets[1][0][61] = syllable;
  EXPECT_EQ(solfege_sample_bytes(store), 420u);
}

}  // namespace
}  // namespace quiravo::sample_store
