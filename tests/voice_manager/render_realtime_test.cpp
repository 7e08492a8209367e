// The block render allocates, frees and locks nothing: 64 looping stereo
// voices with every filter on, voices ending and being retired, synth voices,
// the melody reverb, and release tails arriving from another thread while
// the blocks run; and the voices the playing commands start (chords, common
// tones, retriggers, stealing, release samples and tails, ensemble seating,
// articulations), counted with a replaced operator new, interposed C
// allocation functions and interposed pthread lock calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include <cstdlib>
#include <string>
#include <vector>

#include "catalogue/instrument_registry.h"
#include "common/denormals.h"
#include "support/alloc_counter.h"
#include "support/generated_source.h"
#include "support/lock_counter.h"
#include "voice_manager/articulations.h"
#include "voice_manager/engine_hooks.h"
#include "voice_manager/note_release.h"
#include "voice_manager/note_start.h"
#include "voice_manager/playback_core.h"
#include "voice_manager/voice_fixtures.h"
#include "voice_manager/voice_manager.h"
#include "voice_manager/voice_settings.h"

namespace quiravo::voice_manager {
namespace {

using namespace fixtures;

TEST(LockCounter, CountsTheCallingThreadsLocks) {
  std::mutex mutex;
  std::timed_mutex timed;
  RwLock rwlock;
  test_support::CountLocks counter;
  { std::lock_guard lock(mutex); }
  { std::shared_lock lock(rwlock); }
  { std::unique_lock lock(rwlock); }
  {
    std::unique_lock lock(timed, std::defer_lock);
    EXPECT_TRUE(lock.try_lock_for(std::chrono::milliseconds(10)));
  }
  std::thread([&] { std::lock_guard lock(mutex); }).join();  // another thread's lock is not counted
  // Each hold is a take and a let-go.
  EXPECT_EQ(counter.locks(), 8u);
}

// Keeps an allocation from being folded away with its free.
void* volatile g_sink = nullptr;
void* kept(void* p) {
  g_sink = p;
  return p;
}

// What C code and the runtime allocate without operator new counts as well.
TEST(AllocationCounter, CountsTheCAllocatorAndOperatorNewOnce) {
  std::atomic<bool> go{false};
  std::thread other([&] {
    while (!go.load()) std::this_thread::yield();
    std::free(kept(std::malloc(8)));  // another thread's are not counted
  });
  test_support::AllocationCounts counts;
  {
    test_support::CountAllocations counter;
    go.store(true);
    void* a = kept(std::malloc(24));
    void* b = kept(std::realloc(a, 4096));
    std::free(b);
    std::free(kept(std::aligned_alloc(64, 128)));
    int* n = new int(7);
    kept(n);
    delete n;
    other.join();
    counts = counter.counts();
  }
  EXPECT_EQ(counts.allocations, 4u);  // malloc, realloc, aligned_alloc, new
  EXPECT_EQ(counts.frees, 4u);        // realloc, two frees, delete
}

TEST(RenderBlock, AllocatesFreesAndLocksNothing) {
  enable_flush_to_zero();
  for (std::size_t block : {128u, 256u, 512u}) {
    VoiceManager vm;
    vm.message_receiver = std::make_shared<VoiceMessageRing>(64);
    vm.stream1_reverb_on = 1;
    vm.stream1_reverb_wet = 0.2f;
    auto long_loop = looping_stereo(220.0, 6000, 300);
    for (int i = 0; i < 60; ++i) place(vm, shaped_voice(long_loop, i));
    // Voices that end during the run: short one-shots and a cut chord.
    auto short_hit = constant_sample(3000, 0.1f);
    for (int i = 0; i < 2; ++i) {
      Voice v = sample_voice(short_hit);
      v.tone = catalogue::ToneId{catalogue::ToneKind::Harp, 0};
      v.shared_ending = true;
      place(vm, std::move(v));
    }
    // Synth voices that end during the run (a short decay to silence), one
    // with eight unison slots.
    synth::SynthParams patch;
    patch.amp_sustain = 0.0f;
    patch.amp_decay = 0.5f;
    patch.lfo1_to_pitch = 0.1f;
    Voice synth_voice;
    synth_voice.mode = kModeSynth;
    synth::synth_voice_note_on(synth_voice.synth, 60, 100, patch, {}, 1, nullptr, false, 0, 48000.0f);
    place(vm, synth_voice);
    patch.unison_voices = 8;
    synth_voice.mode = kModeSynthUnison;
    synth_voice.stream = 2;
    synth::synth_voice_note_on(synth_voice.synth, 64, 100, patch, {}, 2, nullptr, false, 0, 48000.0f);
    place(vm, synth_voice);
    ASSERT_EQ(vm.active_voice_count(), 64u);

    // Tails arrive from another thread while the blocks run; some are late.
    std::atomic<bool> done{false};
    std::thread producer([&] {
      int n = 0;
      while (!done.load()) {
        const auto sent = TailClock::now() - std::chrono::milliseconds(n % 5 == 0 ? 150 : n % 3 == 0 ? 50 : 0);
        vm.message_receiver->try_push(
            VoiceMessage{std::vector<float>(1000 + 37 * (n % 50), 0.01f), 0, 1.0f, std::uint8_t(n % 4), sent});
        ++n;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
    // Another thread empties the graveyard, as the tail worker does.
    std::thread collector([&] {
      while (!done.load()) {
        vm.graveyard->collect();
        std::this_thread::sleep_for(std::chrono::microseconds(500));
      }
    });

    std::size_t allocations = 0, frees = 0, locks = 0;
    std::size_t heard_tails = 0;
    for (int b = 0; b < 200; ++b) {
      {
        test_support::CountLocks lock_counter;
        test_support::CountAllocations alloc_counter;
        vm.render_block(block);
        allocations += alloc_counter.counts().allocations;
        frees += alloc_counter.counts().frees;
        locks += lock_counter.locks();
      }
      heard_tails += vm.tails.size();
      if (b == 50) vm.voices[62].synth.active = 0;  // its envelope finished
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    done.store(true);
    producer.join();
    collector.join();

    EXPECT_EQ(allocations, 0u) << block;
    EXPECT_EQ(frees, 0u) << block;
    EXPECT_EQ(locks, 0u) << block;
    // The run did exercise what it claims to.
    EXPECT_GT(heard_tails, 0u);
    EXPECT_GE(vm.retired_voices.size(), 3u);  // the one-shots and the synth voices ended
    EXPECT_GE(vm.active_voice_count(), 60u);
    std::uint32_t wraps = 0;
    for (const Voice& v : vm.voices) wraps = std::max(wraps, v.loop_count);
    EXPECT_GT(wraps, 2u);
  }
}


// The voices the playing commands start, rendered block by block while the
// commands keep running between the blocks, as the command threads do: a
// counted block may follow any of them.
class PlayedVoices : public ::testing::Test {
 protected:
  const catalogue::ToneId kOrgan = catalogue::tone_from_id(300);
  const catalogue::ToneId kPiano = catalogue::tone_from_id(301);
  const catalogue::ToneId kHorns{catalogue::ToneKind::HornsLo, 0};

  void SetUp() override {
    catalogue::RecordMap records;
    catalogue::InstrumentRecord organ;
    organ.folder = "Generated";
    organ.release_tail_on = true;  // every voice gets the release-tail ring
    organ.brightness = 4.0f;       // and the brightness shelf
    records[kOrgan] = organ;
    catalogue::InstrumentRecord piano = organ;
    piano.release_tail_on = false;
    piano.piano_family = true;
    piano.brightness = 0.0f;
    records[kPiano] = piano;
    catalogue::InstrumentRecord horns = organ;
    horns.release_tail_on = false;
    records[kHorns] = horns;
    catalogue::replace_registry(records);
  }
  void TearDown() override { catalogue::replace_registry({}); }
};

TEST_F(PlayedVoices, RenderAllocatesFreesAndLocksNothing) {
  enable_flush_to_zero();
  fixtures::GeneratedShape shape;
  shape.low = 36;
  shape.high = 96;
  shape.frames = 72000;  // loops from 1 s to 1.25 s, a release point at 0.5 s
  // Two sources for the same instrument: releases start release samples from
  // one and, from the other, release-point voices and release tails.
  auto source = std::make_shared<fixtures::GeneratedSource>(shape);
  source->pedal = true;
  shape.releases = false;
  auto without_releases = std::make_shared<fixtures::GeneratedSource>(shape);
  without_releases->pedal = true;
  SharedVoiceManager manager = new_voice_manager();
  {
    auto vm = manager->write();
    vm->sample_source = source;
    vm->current_tone = kOrgan;
    vm->stream1_reverb_on = 1;
    vm->stream1_reverb_wet = 0.2f;
    vm->render_block(512);  // the stream buffers at their largest size
  }
  std::optional<std::thread> worker = start_release_tail_worker(*manager);
  ASSERT_TRUE(worker.has_value());

  const std::vector<std::uint8_t> chords[2] = {{48, 52, 55, 60, 64, 67}, {48, 53, 57, 60, 65, 69}};
  const std::vector<std::uint8_t> velocities = {100, 64, 112, 82, 127, 92};
  const std::vector<std::uint8_t> horn_notes = {50, 62, 66};
  const auto starts_before = note_starts_total.load();
  std::size_t allocations = 0, frees = 0, locks = 0, blocks = 0;
  std::size_t heard_tails = 0, release_voices = 0, seated = 0, shelved_rings = 0, most_while_limited = 0, most = 0;
  const std::size_t sizes[] = {128, 256, 512};
  for (int b = 0; b < 960; ++b) {
    const int scene = b % 48;
    const auto& chord = chords[(b / 48) % 2];
    const auto& previous = chords[(b / 48 + 1) % 2];
    if (b == 300) set_max_voices(*manager, 8);  // from here on note starts steal
    if (b == 600) set_max_voices(*manager, 64);
    if (scene == 24) stop_notes(*manager, previous, true);  // the chord's release, with release samples and tails
    {
      auto vm = manager->write();
      switch (scene) {
        case 0: {
          vm->current_tone = (b / 96) % 2 == 0 ? kOrgan : kPiano;
          if ((b / 48) % 2 == 0) vm->sample_source = source;
          else vm->sample_source = without_releases;
          SustainedNotes common;
          for (std::uint8_t n : chord) {
            if (std::find(previous.begin(), previous.end(), n) != previous.end()) common.notes.push_back(n);
          }
          start_batch(*vm, chord, velocities, common);
          break;
        }
        case 6: note_on_internal(*vm, vm->current_tone, chord[1], 90, 0); break;  // a repeated strike
        case 12:
          note_on_internal(*vm, kOrgan, 84, 100, 1);  // melody
          note_on_internal(*vm, kOrgan, 36, 100, 2);  // bass layer
          break;
        case 18:
          play_slap_mute(*vm, kOrgan);
          play_muted_string(*vm, kOrgan, 2, 80);
          play_pedal_down(*vm);
          release_note_loops(*vm, chord, 0);
          break;
        case 30:
          vm->current_tone = kHorns;
          start_batch(*vm, horn_notes, velocities, {});
          vm->current_tone = kOrgan;
          break;
        case 36:
          for (std::uint8_t n : horn_notes) note_off(*vm, n, true, false, 0);
          note_off(*vm, 84, true, false, 1);
          note_off(*vm, 36, true, false, 2);
          break;
        default: break;
      }
      const std::size_t frames = sizes[b % 3];
      {
        test_support::CountLocks lock_counter;
        test_support::CountAllocations alloc_counter;
        vm->render_block(frames);
        allocations += alloc_counter.counts().allocations;
        frees += alloc_counter.counts().frees;
        locks += lock_counter.locks();
      }
      ++blocks;
      heard_tails += vm->tails.size();
      if (b >= 310 && b < 600) most_while_limited = std::max(most_while_limited, vm->active_voice_count());
      else most = std::max(most, vm->active_voice_count());
      for (const Voice& v : vm->voices) {
        if (v.is_idle()) continue;
        if (v.sample && v.sample->name.find("_rel") != std::string::npos) ++release_voices;
        if (v.tone == kHorns && v.balance == -0.5f) ++seated;
        if (v.shelf_on && v.tail_ring.present()) ++shelved_rings;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  manager->write()->tail_request_sender.reset();  // ends the worker
  worker->join();

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(frees, 0u);
  EXPECT_EQ(locks, 0u);
  // The run did exercise what it claims to.
  EXPECT_EQ(blocks, 960u);
  EXPECT_GE(note_starts_total.load() - starts_before, 200u);
  EXPECT_GT(heard_tails, 0u);
  EXPECT_GT(release_voices, 0u);
  EXPECT_GT(seated, 0u);
  EXPECT_GT(shelved_rings, 0u);
  EXPECT_GT(most_while_limited, 0u);
  EXPECT_LT(most_while_limited, most);  // the limited voice list stole
}

}  // namespace
}  // namespace quiravo::voice_manager
