// The MIDI layer against the real ALSA sequencer: a test client's writable
// port listed under its display name and receiving a played note, our own
// ports in no listing, bytes through "Midi Through" coming out of its read
// side, and a destination that stops reading never stalling the worker. The
// input half: a test keyboard's note and controller arriving with receipt
// stamps, a SysEx sent through "Midi Through" arriving once and whole, and a
// client that comes and goes waking the change notifier.
// Skipped, with the reason, where the machine has no sequencer.
#include <alsa/asoundlib.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <chrono>
#include <filesystem>
#include <thread>

#include "midi/midi_queries.h"
#include "midi/midi_worker.h"
#include "platform/midi_platform.h"

namespace quiravo::platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A client of the test's own with one port.
class TestClient {
 public:
  TestClient(const char* client_name, const char* port_name, unsigned caps) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
    snd_seq_set_client_name(seq_, client_name);
    port_ = snd_seq_create_simple_port(seq_, port_name, caps, SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_midi_event_new(256, &decoder_);
    snd_midi_event_no_status(decoder_, 1);
  }
  ~TestClient() {
    if (decoder_) snd_midi_event_free(decoder_);
    if (seq_) snd_seq_close(seq_);
  }
  bool ok() const { return seq_ != nullptr && port_ >= 0; }
  std::string display_name(const char* client_name, const char* port_name) const {
    return std::string(client_name) + ":" + port_name;
  }
  int client() const { return snd_seq_client_id(seq_); }
  int port() const { return port_; }
  // Sends one message to the port's subscribers.
  bool send(const Bytes& bytes) {
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(256, &encoder) < 0) return false;
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    const long used = snd_midi_event_encode(encoder, bytes.data(), static_cast<long>(bytes.size()), &ev);
    snd_midi_event_free(encoder);
    if (used != static_cast<long>(bytes.size())) return false;
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
  }
  // Subscribes our port to the read side of client:port.
  bool listen_to(int client, int port) { return snd_seq_connect_from(seq_, port_, client, port) >= 0; }
  // The bytes of the next event, waiting up to `ms`; empty on timeout.
  Bytes next(int ms = 2000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      snd_seq_event_t* ev = nullptr;
      if (snd_seq_event_input(seq_, &ev) >= 0 && ev != nullptr) {
        unsigned char buf[256];
        snd_midi_event_reset_decode(decoder_);
        const long n = snd_midi_event_decode(decoder_, buf, sizeof buf, ev);
        if (n > 0) return Bytes(buf, buf + n);
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return {};
  }

 private:
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* decoder_ = nullptr;
  int port_ = -1;
};

class AlsaMidi : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists("/dev/snd/seq"))
      GTEST_SKIP() << "no ALSA sequencer on this machine (/dev/snd/seq is missing; snd-seq-dummy not loaded)";
  }
  std::optional<MidiEndpoint> find(const std::vector<MidiEndpoint>& list, const std::string& name) {
    for (const auto& e : list) {
      if (e.name == name) return e;
    }
    return std::nullopt;
  }
  std::shared_ptr<MidiPlatform> layer = make_alsa_midi_platform();
};

constexpr unsigned kWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;

TEST_F(AlsaMidi, TestSynthIsListedAndReceivesANote) {
  TestClient synth("quiravo-test", "Test Synth", kWritable);
  ASSERT_TRUE(synth.ok());
  const std::string name = synth.display_name("quiravo-test", "Test Synth");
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
  if (!endpoint) GTEST_SKIP() << "no \"" << through << "\" port (snd-seq-dummy not loaded)";
  TestClient reader("quiravo-test-reader", "in", kWritable);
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
  TestClient deaf("quiravo-test-deaf", "Deaf Synth", kWritable);
  TestClient synth("quiravo-test-live", "Live Synth", kWritable);
  ASSERT_TRUE(deaf.ok() && synth.ok());
  midi::MidiChannel channel = midi::make_midi_channel();
  std::thread worker([receiver = std::move(channel.receiver), names = channel.handle.names, layer = layer]() mutable {
    midi::run_midi_worker(std::move(receiver), std::move(names), layer);
  });
  // Far more than the deaf client's input buffer holds.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 200; ++i) (void)channel.handle.try_send(midi::NoteOn{0, static_cast<std::uint8_t>(i % 128), 1});
    EXPECT_GE(midi::query_midi_port_count(channel.handle, std::chrono::milliseconds(1000)), 2u);
  }
  ASSERT_EQ(channel.handle.try_send(midi::NoteOn{0, 0x3C, 0x64}), SendStatus::Sent);
  Bytes last;
  for (Bytes got = synth.next(200); !got.empty(); got = synth.next(200)) last = got;
  EXPECT_EQ(last, (Bytes{0x90, 0x3C, 0x64}));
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
  // Waits up to two seconds for `count` messages.
  std::vector<Bytes> wait_for(std::size_t count) {
    for (int i = 0; i < 200; ++i) {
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

constexpr unsigned kReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

TEST_F(AlsaMidi, ATestKeyboardsNoteAndControllerArriveStamped) {
  TestClient keys("quiravo-test-keys", "Test Keys", kReadable);
  ASSERT_TRUE(keys.ok());
  auto sources = layer->sources();
  ASSERT_TRUE(sources);
  const auto source = find(*sources, keys.display_name("quiravo-test-keys", "Test Keys"));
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
  EXPECT_EQ(received.wait_for(3).size(), 2u) << "a closed input hears nothing";
}

TEST_F(AlsaMidi, ASysExThroughMidiThroughArrivesOnceAndWhole) {
  const std::string through = "Midi Through:Midi Through Port-0";
  auto sources = layer->sources();
  auto destinations = layer->destinations();
  ASSERT_TRUE(sources && destinations);
  const auto source = find(*sources, through);
  const auto destination = find(*destinations, through);
  if (!source || !destination) GTEST_SKIP() << "no \"" << through << "\" port (snd-seq-dummy not loaded)";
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

TEST_F(AlsaMidi, AClientThatComesAndGoesWakesTheChangeNotifier) {
  std::atomic<int> woken{0};
  layer->set_change_notifier([&woken] { ++woken; });
  for (int round = 0; round < 2; ++round) {
    const int seen = woken.load();
    {
      TestClient keys("quiravo-test-plug", "Test Keys", kReadable);
      ASSERT_TRUE(keys.ok());
      for (int i = 0; i < 100 && woken.load() == seen; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      EXPECT_GT(woken.load(), seen) << "plugged, round " << round;
    }
    const int plugged = woken.load();
    for (int i = 0; i < 100 && woken.load() == plugged; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_GT(woken.load(), plugged) << "unplugged, round " << round;
  }
  layer->set_change_notifier({});
}

}  // namespace
}  // namespace quiravo::platform
