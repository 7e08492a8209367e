// The BLOCKS pacer on a clock the test moves: the first packet at once, the
// byte budget and its refill, the pause after a program chunk, back-to-back
// small packets, the burst log line, the dropped queue without a port, and
// failures logged at most once a second.
#include <gtest/gtest.h>

#include "midi/dna_pacer.h"
#include "worker_fixture.h"

namespace quiravo::testing {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

Bytes packet(std::size_t length, std::uint8_t fill = 0x11) {
  Bytes bytes(length, fill);
  bytes.front() = 0xF0;
  bytes.back() = 0xF7;
  return bytes;
}

class PacerTest : public ::testing::Test {
 protected:
  PacerTest() {
    fake->set_destinations({"Lightpad BLOCK"});
    auto port = fake->open_output({"Lightpad BLOCK", 128, 0});
    blocks = midi::OutputConnection{"Lightpad BLOCK", std::move(*port)};
  }
  void pump() { midi::dna_pump(pacer, blocks, failures, [this] { return now; }); }
  std::size_t sent() const { return fake->sent().size(); }

  std::shared_ptr<platform::FakeMidiPlatform> fake = std::make_shared<platform::FakeMidiPlatform>();
  std::optional<midi::OutputConnection> blocks;
  midi::DnaPacer pacer;
  midi::BlocksFailureLog failures;
  midi::MidiClock::time_point now = midi::MidiClock::time_point{} + std::chrono::hours(1);
};

TEST_F(PacerTest, TwoChunksAreSpacedByTheRefill) {
  RecordingLogger logger;
  EXPECT_FALSE(midi::dna_next_due(pacer, now));
  pacer.queue.push_back(packet(200, 1));
  pacer.queue.push_back(packet(200, 2));
  EXPECT_LE(*midi::dna_next_due(pacer, now), now);  // the first one is due at once
  pump();
  ASSERT_EQ(sent(), 1u);
  EXPECT_EQ(pacer.credit, 0u);
  EXPECT_EQ(*midi::dna_next_due(pacer, now), now + microseconds(29'999));
  now += microseconds(29'998);
  pump();
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(logger.count("DNA-paced burst"), 0u);
  now += microseconds(1);
  pump();
  ASSERT_EQ(sent(), 2u);
  EXPECT_EQ(fake->sent()[1].bytes, packet(200, 2));
  EXPECT_EQ(logger.count("[MIDI-OUT] DNA-paced burst written: 2 packets (2 program chunks)"), 1u);
  EXPECT_FALSE(pacer.in_burst);
}

TEST_F(PacerTest, ALongPacketNeedsOnlyAFullBudget) {
  pacer.queue.push_back(packet(300));
  pump();
  EXPECT_EQ(sent(), 1u);
  EXPECT_EQ(pacer.credit, 0u);
  pacer.queue.push_back(packet(300));
  EXPECT_EQ(*midi::dna_next_due(pacer, now), now + microseconds(29'999));
}

TEST_F(PacerTest, ASmallPacketWaitsForThePauseAfterAChunk) {
  pacer.queue.push_back(packet(64));
  pump();
  pacer.credit = 200;  // whatever the credit, the pause holds
  pacer.queue.push_back(packet(23));
  EXPECT_EQ(*midi::dna_next_due(pacer, now), now + milliseconds(300));
  now += milliseconds(299);
  pump();
  EXPECT_EQ(sent(), 1u);
  now += milliseconds(1);
  pump();
  EXPECT_EQ(sent(), 2u);
  EXPECT_FALSE(pacer.last_big);
}

TEST_F(PacerTest, SmallPacketsTheCreditCoversGoBackToBack) {
  RecordingLogger logger;
  for (int i = 0; i < 8; ++i) pacer.queue.push_back(packet(23));  // 184 bytes of the 200
  pump();
  EXPECT_EQ(sent(), 8u);
  EXPECT_EQ(pacer.credit, 16u);
  EXPECT_EQ(logger.count("[MIDI-OUT] DNA-paced burst written: 8 packets (0 program chunks)"), 1u);
  // The refill rounds down: 2999 µs give 19 bytes (19.99), so 16 + 19 - 30 leaves 5.
  pacer.queue.push_back(packet(30));
  now += microseconds(2'999);
  pump();
  EXPECT_EQ(sent(), 9u);
  EXPECT_EQ(pacer.credit, 5u);
}

TEST_F(PacerTest, BurstLineOnlyForTwoPacketsOrAChunk) {
  RecordingLogger logger;
  pacer.queue.push_back(packet(23));
  pump();
  EXPECT_EQ(logger.count("DNA-paced burst"), 0u);
  now += std::chrono::seconds(1);
  pacer.queue.push_back(packet(100));
  pump();
  EXPECT_EQ(logger.count("[MIDI-OUT] DNA-paced burst written: 1 packets (1 program chunks)"), 1u);
}

TEST_F(PacerTest, NoBlocksPortDropsTheQueue) {
  RecordingLogger logger;
  blocks.reset();
  for (int i = 0; i < 3; ++i) pacer.queue.push_back(packet(23));
  pump();
  EXPECT_TRUE(pacer.queue.empty());
  EXPECT_FALSE(pacer.in_burst);
  EXPECT_EQ(sent(), 0u);
  EXPECT_EQ(logger.count("DNA-paced"), 0u);
}

TEST_F(PacerTest, FailuresAreLoggedAtMostOnceASecond) {
  RecordingLogger logger;
  fake->fail_send("Lightpad BLOCK");
  const auto start = now;
  for (int i = 0; i < 30; ++i) {  // one packet every 100 ms for 3 s
    midi::send_blocks_packet(*blocks, packet(23), failures, now);
    now += milliseconds(100);
  }
  EXPECT_EQ(logger.count("[MIDI-OUT] BLOCKS send FAILED (23 bytes): error sending MIDI message to port"), 3u);
  // A clock that reads earlier than the last line logs nothing.
  midi::send_blocks_packet(*blocks, packet(23), failures, start);
  EXPECT_EQ(logger.count("BLOCKS send FAILED"), 3u);
}

}  // namespace
}  // namespace quiravo::testing
