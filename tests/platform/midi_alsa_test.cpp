// The MIDI layer against the real ALSA sequencer: a test client's writable
// port listed under its display name and receiving a played note, our own
// ports in no listing, bytes through "Midi Through" coming out of its read
// side, and a destination that stops reading never stalling the worker. The
// input half: a test keyboard's note and controller arriving with receipt
// stamps, a source that sends the moment it is subscribed being heard, a SysEx sent through "Midi Through" and one written with amidi into
// snd-virmidi's raw device each arriving once and whole, and a client that
// comes and goes waking the change notifier.
// Skipped, with the reason, where the machine has no sequencer.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "midi/midi_queries.h"
#include "midi/midi_worker.h"
#include "platform/midi_platform.h"
#include "support/eventually.h"
#include "support/seq_test_client.h"

namespace quiravo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

using quiravo::testing::SeqTestClient;
using quiravo::testing::kSeqReadable;
using quiravo::testing::kSeqWritable;

class AlsaMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    QUIRAVO_REQUIRE_SEQUENCER();
  }
  std::optional<MidiEndpoint> find(const std::vector<MidiEndpoint>& list, const std::string& name) {
    for (const auto& e : list) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  }
  std::shared_ptr<MidiPlatform> layer = make_alsa_midi_platform();
};

TEST_F(AlsaMidi, TestSynthIsListedAndReceivesANote) {
  SeqTestClient synth("quiravo-test", "Test Synth", kSeqWritable);
  ASSERT_TRUE(synth.ok());
  const std::string name = synth.display_name();
  auto destinations = layer->destinations();
  ASSERT_TRUE(destinations);
  ASSERT_TRUE(find(*destinations, name)) << name;

  midi::MidiChannel channel = midi::make_midi_channel();
  std::thread worker([receiver = std::move(channel.receiver), names = channel.handle.names, layer = layer]() mutable {
    midi::run_midi_worker(std::move(receiver), std::move(names), layer);
  });
  ASSERT_EQ(channel.handle.try_send(midi::SetSelectedOutput{name}), SendStatus::Sent);
  ASSERT_EQ(channel.handle.try_send(midi::NoteOn{9, 0x3C, 0x64}), SendStatus::Sent);
  EXPECT_EQ(synth.next(), (Bytes{0x99, 0x3C, 0x64}));
  // midi_send's path: raw bytes to the port by name.
  EXPECT_TRUE(midi::send_to_midi_port(channel.handle, name, {0x90, 0x3C, 0x64}));
  EXPECT_EQ(synth.next(), (Bytes{0x90, 0x3C, 0x64}));

  // Our own ports, open now in the worker, are in neither listing.
  for (auto list : {layer->destinations(), layer->sources()}) {
    ASSERT_TRUE(list);
    for (const auto& e : *list) EXPECT_EQ(e.name.rfind("QUIRAVO:", 0), std::string::npos) << e.name;
  }
  channel.handle = {};
  worker.join();
}

TEST_F(AlsaMidi, BytesThroughMidiThroughComeOutOfItsReadSide) {
  const std::string through = "Midi Through:Midi Through Port-0";
  auto destinations = layer->destinations();
  ASSERT_TRUE(destinations);
  const auto endpoint = find(*destinations, through);
  if (!endpoint) QUIRAVO_SEQUENCER_SKIP("no \"" << through << "\" port (snd-seq-dummy not loaded)");
  SeqTestClient reader("quiravo-test-reader", "in", kSeqWritable);
  ASSERT_TRUE(reader.ok());
  ASSERT_TRUE(reader.listen_to(endpoint->client, endpoint->port));
  auto port = layer->open_output(*endpoint);
  ASSERT_TRUE(port);
  const Bytes sysex{0xF0, 0x00, 0x21, 0x10, 0x77, 0x01, 0x02, 0xF7};
  ASSERT_TRUE((*port)->send(Bytes{0x92, 0x40, 0x20}));
  EXPECT_EQ(reader.next(), (Bytes{0x92, 0x40, 0x20}));
  ASSERT_TRUE((*port)->send(sysex));
  EXPECT_EQ(reader.next(), sysex);
  EXPECT_FALSE((*port)->send(Bytes{0x92, 0x40}));
}

TEST_F(AlsaMidi, ADestinationThatStopsReadingNeverStallsTheWorker) {
  SeqTestClient deaf("quiravo-test-deaf", "Deaf Synth", kSeqWritable);
  SeqTestClient synth("quiravo-test-live", "Live Synth", kSeqWritable);
  ASSERT_TRUE(deaf.ok() && synth.ok());
  midi::MidiChannel channel = midi::make_midi_channel();
  std::thread worker([receiver = std::move(channel.receiver), names = channel.handle.names, layer = layer]() mutable {
    midi::run_midi_worker(std::move(receiver), std::move(names), layer);
  });
  // The live synth keeps reading throughout, as a real one does; only the
  // deaf one's buffer fills.
  std::atomic<bool> stop{false};
  std::mutex heard_mutex;
  Bytes last;
  std::thread live([&] {
    while (!stop.load()) {
      Bytes got = synth.next(20);
      std::lock_guard lock(heard_mutex);
      if (!got.empty()) last = std::move(got);
    }
  });
  // Far more than the deaf client's input buffer holds.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) (void)channel.handle.try_send(midi::NoteOn{0, static_cast<std::uint8_t>(i % 128), 1});
    // The worker answers once it has passed the flood on: up to ten seconds in
    // a software-emulated guest running a sanitizer build.
    EXPECT_GE(midi::query_midi_port_count(channel.handle, std::chrono::seconds(10)), 2u);
  }
  ASSERT_EQ(channel.handle.try_send(midi::NoteOn{0, 0x3C, 0x64}), SendStatus::Sent);
  const Bytes final_note{0x90, 0x3C, 0x64};
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(heard_mutex);
      if (last == final_note) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop = true;
  live.join();
  EXPECT_EQ(last, final_note) << "the live synth heard the note played after the flood";
  channel.handle = {};
  worker.join();
}

// Messages an input received, from the receive thread.
class Received {
 public:
  MidiInputHandler handler() {
    return [this](std::uint64_t micros, std::span<const std::uint8_t> m) {
      std::lock_guard lock(mutex_);
      messages_.emplace_back(m.begin(), m.end());
      stamps_.push_back(micros);
    };
  }
  // Waits for `count` messages, up to `limit`: by default generous for a
  // software-emulated guest on a busy machine, for messages that must come.
  // A wait that proves no more come passes a shorter one.
  std::vector<Bytes> wait_for(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      {
        std::lock_guard lock(mutex_);
        if (messages_.size() >= count) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::uint64_t> stamps() {
    std::lock_guard lock(mutex_);
    return stamps_;
  }

 private:
  std::mutex mutex_;
  std::vector<Bytes> messages_;
  std::vector<std::uint64_t> stamps_;
};

TEST_F(AlsaMidi, ATestKeyboardsNoteAndControllerArriveStamped) {
  SeqTestClient keys("quiravo-test-keys", "Test Keys", kSeqReadable);
  ASSERT_TRUE(keys.ok());
  auto sources = layer->sources();
  ASSERT_TRUE(sources);
  const auto source = find(*sources, keys.display_name());
  ASSERT_TRUE(source);
  Received received;
  const std::uint64_t before = monotonic_micros();
  auto input = layer->open_input(*source, received.handler());
  ASSERT_TRUE(input) << input.error().message;
  ASSERT_TRUE(keys.send({0x90, 60, 100}));
  ASSERT_TRUE(keys.send({0xB0, 64, 127}));
  EXPECT_EQ(received.wait_for(2), (std::vector<Bytes>{{0x90, 60, 100}, {0xB0, 64, 127}}));
  for (const std::uint64_t stamp : received.stamps()) EXPECT_GE(stamp, before);
  const auto listed = layer->sources();
  ASSERT_TRUE(listed);
  for (const auto& e : *listed) EXPECT_EQ(e.name.rfind("QUIRAVO:", 0), std::string::npos) << e.name;
  input->reset();
  ASSERT_TRUE(keys.send({0x80, 60, 0}));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(received.wait_for(3, std::chrono::seconds(2)).size(), 2u) << "a closed input hears nothing";
}

// A source that sends the moment it sees our subscription, as a keyboard
// played while we connect does. The other input's handler is kept running
// meanwhile, so the opening is caught between subscribing and whatever it does
// after; the message is heard all the same.
TEST_F(AlsaMidi, ASourceThatSendsTheMomentItIsSubscribedIsHeard) {
  SeqTestClient busy_keys("quiravo-test-busy", "Busy Keys", kSeqReadable);
  SeqTestClient eager_keys("quiravo-test-eager", "Eager Keys", kSeqReadable);
  ASSERT_TRUE(busy_keys.ok() && eager_keys.ok());
  auto sources = layer->sources();
  ASSERT_TRUE(sources);
  const auto busy = find(*sources, busy_keys.display_name());
  const auto eager = find(*sources, eager_keys.display_name());
  ASSERT_TRUE(busy && eager);

  std::atomic<bool> handling{false};
  std::atomic<bool> go_on{false};
  auto busy_input = layer->open_input(*busy, [&](std::uint64_t, std::span<const std::uint8_t>) {
    handling = true;
    while (!go_on) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  ASSERT_TRUE(busy_input) << busy_input.error().message;
  ASSERT_TRUE(busy_keys.send({0x90, 1, 1}));
  ASSERT_TRUE(quiravo::testing::eventually([&] { return handling.load(); }, std::chrono::seconds(10)));

  Received received;
  std::unique_ptr<MidiInputPort> eager_input;
  std::string open_error;
  std::thread opener([&] {
    auto opened = layer->open_input(*eager, received.handler());
    if (opened) eager_input = std::move(*opened);
    else open_error = opened.error().message;
  });
  // Sent as soon as the subscription stands, while the busy handler still runs
  // if it stands by then; otherwise once it does.
  const bool during = quiravo::testing::eventually([&] { return eager_keys.readers() > 0; }, std::chrono::seconds(1));
  const bool sent_during = during && eager_keys.send({0x90, 60, 100});
  go_on = true;
  opener.join();
  ASSERT_TRUE(eager_input) << open_error;
  ASSERT_EQ(sent_during, during);
  if (!during) {
    ASSERT_TRUE(quiravo::testing::eventually([&] { return eager_keys.readers() > 0; }, std::chrono::seconds(10)));
    ASSERT_TRUE(eager_keys.send({0x90, 60, 100}));
  }
  EXPECT_EQ(received.wait_for(1), (std::vector<Bytes>{{0x90, 60, 100}}))
      << (during ? "sent while the other input's handler ran" : "sent once the subscription stood");
}

TEST_F(AlsaMidi, ASysExThroughMidiThroughArrivesOnceAndWhole) {
  const std::string through = "Midi Through:Midi Through Port-0";
  auto sources = layer->sources();
  auto destinations = layer->destinations();
  ASSERT_TRUE(sources && destinations);
  const auto source = find(*sources, through);
  const auto destination = find(*destinations, through);
  if (!source || !destination) QUIRAVO_SEQUENCER_SKIP("no \"" << through << "\" port (snd-seq-dummy not loaded)");
  Received received;
  auto input = layer->open_input(*source, received.handler());
  ASSERT_TRUE(input) << input.error().message;
  auto output = layer->open_output(*destination);
  ASSERT_TRUE(output);
  Bytes sysex{0xF0, 0x00, 0x21, 0x10};
  for (int i = 0; i < 1000; ++i) sysex.push_back(static_cast<std::uint8_t>(i & 0x7F));
  sysex.push_back(0xF7);
  ASSERT_TRUE((*output)->send(sysex));
  ASSERT_TRUE((*output)->send(Bytes{0x90, 1, 2}));
  EXPECT_EQ(received.wait_for(2), (std::vector<Bytes>{sysex, {0x90, 1, 2}}));
}

// The counter once it has not moved for 200 ms.
int settled(const std::atomic<int>& counter) {
  int value = counter.load();
  for (int quiet = 0; quiet < 20; ++quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (counter.load() != value) {
      value = counter.load();
      quiet = 0;
    }
  }
  return value;
}

TEST_F(AlsaMidi, AClientThatComesAndGoesWakesTheChangeNotifier) {
  std::atomic<int> woken{0};
  layer->set_change_notifier([&woken] { ++woken; });
  for (int round = 0; round < 2; ++round) {
    const int seen = woken.load();
    int plugged = 0;
    {
      SeqTestClient keys("quiravo-test-plug", "Test Keys", kSeqReadable);
      ASSERT_TRUE(keys.ok());
      // Up to ten seconds, generous for a software-emulated guest on a busy machine.
      quiravo::testing::eventually([&] { return woken.load() != seen; });
      EXPECT_GT(woken.load(), seen) << "plugged, round " << round;
      // The client's start and its port's start are two announcements: the
      // count settles before the unplug, so the unplug's own wake is what is
      // counted next.
      plugged = settled(woken);
    }
    quiravo::testing::eventually([&] { return woken.load() != plugged; });
    EXPECT_GT(woken.load(), plugged) << "unplugged, round " << round;
  }
  layer->set_change_notifier({});
}


// The raw MIDI device of snd-virmidi's first card ("hw:N,0"), if loaded.
std::optional<std::string> virmidi_device() {
  for (int card = 0; card < 32; ++card) {
    std::ifstream id("/proc/asound/card" + std::to_string(card) + "/id");
    std::string name;
    if (id >> name && name.rfind("VirMIDI", 0) == 0) return "hw:" + std::to_string(card) + ",0";
  }
  return std::nullopt;
}

std::string hex_of(const Bytes& bytes) {
  std::string out;
  for (const std::uint8_t b : bytes) {
    char text[4];
    std::snprintf(text, sizeof text, "%02X ", b);
    out += text;
  }
  return out;
}

TEST_F(AlsaMidi, ASysExWrittenWithAmidiIntoVirmidiArrivesReassembledOnce) {
  const auto device = virmidi_device();
  if (!device) QUIRAVO_SEQUENCER_SKIP("no snd-virmidi card (load snd-virmidi)");
  if (std::system("command -v amidi >/dev/null 2>&1") != 0) QUIRAVO_SEQUENCER_SKIP("no amidi (alsa-utils)");
  auto sources = layer->sources();
  ASSERT_TRUE(sources);
  std::optional<MidiEndpoint> source;
  for (const auto& e : *sources) {
    if (e.name.rfind("Virtual Raw MIDI", 0) == 0) source = e;
  }
  ASSERT_TRUE(source) << "the virmidi card's sequencer port is listed";
  Received received;
  auto input = layer->open_input(*source, received.handler());
  ASSERT_TRUE(input) << input.error().message;
  // Longer than the card's byte parser passes on at once, so the sequencer
  // carries it as several chunks.
  Bytes sysex{0xF0, 0x00, 0x21, 0x10};
  for (int i = 0; i < 700; ++i) sysex.push_back(static_cast<std::uint8_t>((i * 7) & 0x7F));
  sysex.push_back(0xF7);
  const Bytes note{0x91, 0x30, 0x40};
  Bytes written = sysex;
  written.insert(written.end(), note.begin(), note.end());
  const std::string command = "amidi -p " + *device + " -S '" + hex_of(written) + "'";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  EXPECT_EQ(received.wait_for(2), (std::vector<Bytes>{sysex, note}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(received.wait_for(3, std::chrono::seconds(2)).size(), 2u) << "the SysEx arrives once, not once a chunk";
}

}  // namespace
}  // namespace quiravo::platform
