// What one input hands on from the bytes it receives: complete channel and
// system messages, real-time bytes at once (inside a SysEx too), SysEx joined
// from chunks and handed on once, no running status, and SysEx that overflow
// the cap or are cut short by a status byte dropped with one Warn line each,
// the next message still arriving. Through the scripted layer as well.
#include <gtest/gtest.h>

#include <vector>

#include "platform/midi_fake.h"
#include "platform/midi_platform.h"
#include "support/scratch.h"

namespace quiravo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<Bytes>;

// Collects what an assembler or input hands on, in arrival order, with no lock, so it is only for
// handlers called on the test's own thread; the handler captures this, so a Delivered must outlive
// every handler taken from it.
struct Delivered {
  std::vector<Bytes> messages;
  std::vector<std::uint64_t> stamps;
  MidiInputHandler handler() {
    return [this](std::uint64_t micros, std::span<const std::uint8_t> m) {
      messages.emplace_back(m.begin(), m.end());
      stamps.push_back(micros);
    };
  }
};

// Uses a fresh assembler per call, so state carries across the chunks of one case but never
// between cases; every chunk is stamped 7 and only the messages are returned, while the name
// "Keys" is what a warning quotes.
std::vector<Bytes> assemble(const Chunks& chunks) {
  MidiInputAssembler assembler("Keys");
  Delivered out;
  const MidiInputHandler handler = out.handler();
  for (const Bytes& chunk : chunks) assembler.feed(chunk, 7, handler);
  return out.messages;
}

TEST(MidiInputAssembler, HandsOnCompleteMessages) {
  struct Case {
    const char* what;
    Chunks chunks;
    std::vector<Bytes> expected;
  };
  // Each case lists chunks as the receive side would get them, and the messages expected in order;
  // a chunk boundary never ends a message by itself, so a SysEx can span chunks while a channel
  // message cut short is lost.
  const Case cases[] = {
      {"two messages in one chunk", {{0x90, 60, 100, 0xB0, 64, 127}}, {{0x90, 60, 100}, {0xB0, 64, 127}}},
      {"program change and pressure take one data byte", {{0xC1, 5, 0xD2, 40}}, {{0xC1, 5}, {0xD2, 40}}},
      {"no running status: a data byte without a status ends the chunk",
       {{0x90, 60, 100, 62, 100, 0xB0, 1, 2}, {0x80, 60, 0}}, {{0x90, 60, 100}, {0x80, 60, 0}}},
      {"a message short of its data bytes is dropped", {{0x90, 60}, {0x80, 60, 0}}, {{0x80, 60, 0}}},
      {"a status inside a message starts the next", {{0x90, 60, 0xB0, 7, 9}}, {{0xB0, 7, 9}}},
      {"clock and active sensing", {{0xF8, 0xFE}}, {{0xF8}, {0xFE}}},
      {"song position, tune request", {{0xF2, 1, 2, 0xF6}}, {{0xF2, 1, 2}, {0xF6}}},
      {"undefined status bytes are skipped", {{0xF4, 0xF5, 0x90, 1, 2}}, {{0x90, 1, 2}}},
      {"a SysEx in one chunk", {{0xF0, 0x7E, 0x01, 0xF7}}, {{0xF0, 0x7E, 0x01, 0xF7}}},
      {"a SysEx over three chunks arrives once",
       {{0xF0, 0x00, 0x21}, {0x10, 0x77}, {0x45, 0xF7, 0x90, 60, 1}},
       {{0xF0, 0x00, 0x21, 0x10, 0x77, 0x45, 0xF7}, {0x90, 60, 1}}},
      {"real time inside a SysEx arrives at once, the SysEx whole",
       {{0xF0, 0x01, 0xF8, 0x02}, {0xF7}}, {{0xF8}, {0xF0, 0x01, 0x02, 0xF7}}},
      {"a lone F7 is nothing", {{0xF7, 0x90, 1, 2}}, {{0x90, 1, 2}}},
  };
  for (const Case& c : cases) EXPECT_EQ(assemble(c.chunks), c.expected) << c.what;
}

TEST(MidiInputAssembler, StampsEachMessageWithItsChunksTime) {
  MidiInputAssembler assembler("Keys");
  Delivered out;
  const MidiInputHandler handler = out.handler();
  // The SysEx begun in the chunk stamped 2000 is handed on only when its F7 arrives at 3000, so it
  // takes 3000, the stamp of the chunk that completes it.
  assembler.feed(Bytes{0x90, 1, 2}, 1000, handler);
  assembler.feed(Bytes{0xF0, 1}, 2000, handler);
  assembler.feed(Bytes{0xF7}, 3000, handler);
  EXPECT_EQ(out.stamps, (std::vector<std::uint64_t>{1000, 3000}));
  // These lines only check that monotonic_micros is nonzero and never runs backwards between two
  // reads.
  const std::uint64_t before = monotonic_micros();
  const std::uint64_t after = monotonic_micros();
  EXPECT_GT(before, 0u);
  EXPECT_GE(after, before);
}

TEST(MidiInputAssembler, DropsASysExPastTheCapWithOneWarningAndGoesOn) {
  testing::RecordingLogger logger;
  // Three chunks that together pass the cap, no F7 in sight; then a note.
  const Bytes body(kMaxInputSysex / 2, 0x11);
  // The first chunk is F0 plus half the cap, and two more half-cap bodies follow, so the running
  // SysEx passes the cap during the third chunk; the later 22 F7 belong to the dropped SysEx and
  // must neither arrive nor add a second warning.
  Bytes first(1 + body.size(), 0x11);
  first[0] = 0xF0;
  const std::vector<Bytes> messages = assemble({first, body, body, Bytes{0x22, 0xF7}, Bytes{0x90, 60, 100}});
  EXPECT_EQ(messages, (std::vector<Bytes>{{0x90, 60, 100}}));
  EXPECT_EQ(logger.count("SysEx from 'Keys' dropped"), 1u);
  // One byte under the cap (F0 and F7 included) still arrives.
  Bytes fits(kMaxInputSysex, 0x33);
  fits.front() = 0xF0;
  fits.back() = 0xF7;
  // Split at byte 100 so the reassembly path, not the single-chunk path, is what has to keep a
  // message of exactly kMaxInputSysex bytes.
  const std::vector<Bytes> whole = assemble({Bytes(fits.begin(), fits.begin() + 100), Bytes(fits.begin() + 100, fits.end())});
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].size(), kMaxInputSysex);
}

TEST(MidiInputAssembler, AStatusByteCutsASysExShortWithOneWarning) {
  testing::RecordingLogger logger;
  // The SysEx opened in the first chunk is abandoned when 0x90 arrives; the note itself still
  // counts as a new message, and a later SysEx arrives whole, so the assembler is left ready for
  // the next message.
  const std::vector<Bytes> messages = assemble({{0xF0, 0x01, 0x02}, {0x90, 60, 100}, {0xF0, 5, 0xF7}});
  EXPECT_EQ(messages, (std::vector<Bytes>{{0x90, 60, 100}, {0xF0, 5, 0xF7}}));
  EXPECT_EQ(logger.count("status 0x90 came before its F7"), 1u);
}

TEST(FakeMidiInputs, FeedReachesEveryOpenInputOfTheSourceUntilItCloses) {
  // Creates a fake with no destinations and two sources; feed returns how many open inputs of that
  // source the chunk reached, and a missing stamp argument is allowed.
  auto fake = std::make_shared<FakeMidiPlatform>(std::vector<std::string>{}, std::vector<std::string>{"Keys", "Pads"});
  Delivered keys;
  auto sources = fake->sources();
  ASSERT_TRUE(sources.ok());
  auto port = fake->open_input((*sources)[0], keys.handler());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(fake->feed("Keys", Bytes{0xF0, 1}, 5), 1u);
  EXPECT_EQ(fake->feed("Keys", Bytes{2, 0xF7}, 6), 1u);
  // Pads has no open input yet, so nothing receives this chunk.
  EXPECT_EQ(fake->feed("Pads", Bytes{0x90, 1, 1}), 0u);
  EXPECT_EQ(keys.messages, (std::vector<Bytes>{{0xF0, 1, 2, 0xF7}}));
  EXPECT_EQ(fake->open_inputs(), 1u);
  // Resetting the port closes the input, so the fake's count drops to zero and later chunks for
  // Keys reach no handler.
  port->reset();
  EXPECT_EQ(fake->open_inputs(), 0u);
  EXPECT_EQ(fake->feed("Keys", Bytes{0x90, 1, 1}), 0u);

  // After this call, opening Pads fails with the fake's fixed input-port error message instead of
  // returning a port.
  fake->fail_input_port("Pads");
  auto refused = fake->open_input((*sources)[1], keys.handler());
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message, kMidiInputPortError);
  int woken = 0;
  fake->set_change_notifier([&woken] { ++woken; });
  // Each announce calls the current change notifier once.
  fake->announce();
  EXPECT_EQ(woken, 1);
}

}  // namespace
}  // namespace quiravo::platform
