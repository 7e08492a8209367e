// A MIDI worker over the scripted MIDI layer and a clock the test moves, with
// the process-wide loop guard and block indexes put back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "midi/midi_worker.h"
#include "midi/shared_ports.h"
#include "platform/midi_fake.h"
#include "support/scratch.h"

namespace quiravo::testing {

using Bytes = std::vector<std::uint8_t>;

inline void reset_shared_midi_values() {
  midi::midi_loop_guard_port().set(std::nullopt);
  midi::lumi_block_index().store(midi::kUnknownBlockIndex);
  midi::lightpad_block_index().store(midi::kUnknownBlockIndex);
}

// The sixteen All Notes Off messages of a sweep, channel order.
inline std::vector<Bytes> all_notes_off_sweep() {
  std::vector<Bytes> out;
  for (std::uint8_t ch = 0; ch < 16; ++ch) out.push_back({static_cast<std::uint8_t>(0xB0 | ch), 123, 0});
  return out;
}

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() { reset_shared_midi_values(); }
  ~WorkerTest() override { reset_shared_midi_values(); }

  // Builds and starts the worker over these destinations; forgets the sends of
  // the start (the BLOCKS index sweep).
  midi::MidiWorker& start(std::vector<std::string> destinations, bool no_cluster = false) {
    fake->set_destinations(std::move(destinations));
    worker = std::make_unique<midi::MidiWorker>(fake, names, [this] { return now; }, no_cluster);
    worker->start();
    fake->take_sent();
    return *worker;
  }

  template <class T>
  T ask(auto make) {
    auto [sender, receiver] = make_channel<T>(1);
    worker->handle(make(std::move(sender)));
    auto answer = receiver.try_recv();
    EXPECT_TRUE(answer.has_value());
    return answer.value_or(T{});
  }

  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
  std::shared_ptr<midi::MidiOutputNames> names = std::make_shared<midi::MidiOutputNames>();
  midi::MidiClock::time_point now = midi::MidiClock::time_point{} + std::chrono::hours(1);
  std::unique_ptr<midi::MidiWorker> worker;
};

}  // namespace quiravo::testing
