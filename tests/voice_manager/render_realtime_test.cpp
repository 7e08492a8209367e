// The block render allocates, frees and locks nothing: 64 looping stereo
// voices with every filter on, voices ending and being retired, synth voices,
// the melody reverb, and release tails arriving from another thread while
// the blocks run, counted with a replaced allocator and interposed pthread
// lock calls.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "common/denormals.h"
#include "support/alloc_counter.h"
#include "support/lock_counter.h"
#include "voice_manager/voice_fixtures.h"
#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {
namespace {

using namespace fixtures;

TEST(LockCounter, CountsTheCallingThreadsLocks) {
  std::mutex mutex;
  RwLock rwlock;
  test_support::CountLocks counter;
  { std::lock_guard lock(mutex); }
  { std::shared_lock lock(rwlock); }
  { std::unique_lock lock(rwlock); }
  std::thread([&] { std::lock_guard lock(mutex); }).join();  // another thread's lock is not counted
  EXPECT_EQ(counter.locks(), 3u);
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

}  // namespace
}  // namespace quiravo::voice_manager
