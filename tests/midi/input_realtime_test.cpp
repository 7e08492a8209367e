// The receive handler's messages that make no event (pitch bend, channel and
// key pressure after the announcement, program change, system messages, a
// BLOCKS frame that teaches nothing new) allocate nothing and take no lock. Its own program: it replaces the allocator and interposes the
// pthread lock calls.
#include "input_fixture.h"

#include "support/alloc_counter.h"
#include "support/lock_counter.h"

namespace quiravo::testing {
namespace {

TEST_F(InputTest, MessagesWithoutAnEventAllocateNothingAndTakeNoLock) {
  auto slotted = port("Seaboard");
  auto lumi = port("LUMI Keys BLOCK");
  // The announcements, roles and publication happen before counting.
  send(*slotted, {0xD0, 1});
  send(*lumi, {0xD0, 1});
  send(*lumi, blocks_frame(5));
  sink.clear();
  const std::vector<Bytes> messages = {
      {0xE3, 0x10, 0x50}, {0xD3, 70}, {0xA3, 60, 40}, {0xC3, 7}, {0xF8}, {0xFE}, {0xF2, 1, 2}, {0xF1, 3}, {0xE0},
  };
  const Bytes known_frame = blocks_frame(5);
  std::size_t allocations = 0;
  std::size_t locks = 0;
  {
    test_support::CountAllocations count_allocations;
    test_support::CountLocks count_locks;
    for (const Bytes& m : messages) {
      midi::on_midi_input_message(*slotted, 1000, m);
      midi::on_midi_input_message(*lumi, 1000, m);
    }
    midi::on_midi_input_message(*lumi, 1000, known_frame);  // nothing new learned
    allocations = count_allocations.counts().allocations;
    locks = count_locks.locks();
  }
  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(locks, 0u);
  EXPECT_EQ(record(*slotted, 3).bend.load(), 0x10 | (0x50 << 7));
  EXPECT_EQ(record(*slotted, 3).pressure.load(), 40);
  EXPECT_TRUE(sink.events().empty()) << "no event came of them";
}

}  // namespace
}  // namespace quiravo::testing
