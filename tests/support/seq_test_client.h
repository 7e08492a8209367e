// A client of the test's own on the ALSA sequencer, with one port: it plays a
// keyboard (sends to its subscribers) or a synth (reads what reaches it).
// Sequencer tests skip, with the reason, where the machine has none; inside
// the test guest (tests/guest), which loads one, a missing sequencer or port
// fails instead, so a broken guest cannot pass as a row of skips.
#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace quiravo::testing {

// True inside the sequencer guest, whose init sets QUIRAVO_IN_GUEST.
inline bool in_sequencer_guest() { return std::getenv("QUIRAVO_IN_GUEST") != nullptr; }

inline bool has_sequencer() { return std::filesystem::exists("/dev/snd/seq"); }

// Skips the test for `why`, or fails it inside the guest.
#define QUIRAVO_SEQUENCER_SKIP(why)                             \
  do {                                                          \
    if (::quiravo::testing::in_sequencer_guest()) FAIL() << why; \
    GTEST_SKIP() << why;                                        \
  } while (0)

#define QUIRAVO_REQUIRE_SEQUENCER()                                                                             \
  do {                                                                                                          \
    if (!::quiravo::testing::has_sequencer())                                                                   \
      QUIRAVO_SEQUENCER_SKIP("no ALSA sequencer on this machine (/dev/snd/seq is missing; snd-seq-dummy not loaded)"); \
  } while (0)

inline constexpr unsigned kSeqWritable = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE;
inline constexpr unsigned kSeqReadable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;

class SeqTestClient {
 public:
  using Bytes = std::vector<std::uint8_t>;

  SeqTestClient(const char* client_name, const char* port_name, unsigned caps)
      : client_name_(client_name), port_name_(port_name) {
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) return;
    snd_seq_set_client_name(seq_, client_name);
    port_ = snd_seq_create_simple_port(seq_, port_name, caps,
                                       SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    snd_midi_event_new(256, &decoder_);
    snd_midi_event_no_status(decoder_, 1);
  }
  ~SeqTestClient() {
    if (decoder_) snd_midi_event_free(decoder_);
    if (seq_) snd_seq_close(seq_);
  }
  SeqTestClient(const SeqTestClient&) = delete;
  SeqTestClient& operator=(const SeqTestClient&) = delete;

  bool ok() const { return seq_ != nullptr && port_ >= 0; }
  // "client:port", as listings name it.
  std::string display_name() const { return client_name_ + ":" + port_name_; }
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
  // Sends one SysEx event of any length, as it stands, to the port's subscribers.
  bool send_sysex(const Bytes& bytes) {
    snd_seq_event_t ev;
    snd_seq_ev_clear(&ev);
    snd_seq_ev_set_sysex(&ev, static_cast<unsigned>(bytes.size()), const_cast<std::uint8_t*>(bytes.data()));
    snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&ev);
    snd_seq_ev_set_direct(&ev);
    return snd_seq_event_output_direct(seq_, &ev) >= 0;
  }
  // Subscribes our port to the read side of client:port.
  bool listen_to(int client, int port) { return snd_seq_connect_from(seq_, port_, client, port) >= 0; }
  // Subscribes client:port's write side to our port.
  bool play_into(int client, int port) { return snd_seq_connect_to(seq_, port_, client, port) >= 0; }
  // How many subscribers read from client:port (our own port by default);
  // -1 when there is no such port.
  int readers(int client = -1, int port = -1) {
    snd_seq_port_info_t* info = nullptr;
    snd_seq_port_info_alloca(&info);
    if (client < 0) {
      client = this->client();
      port = port_;
    }
    if (snd_seq_get_any_port_info(seq_, client, port, info) < 0) return -1;
    return snd_seq_port_info_get_read_use(info);
  }
  // The client and port numbers of a port listed as "client:port".
  std::optional<std::pair<int, int>> find(const std::string& display_name) {
    snd_seq_client_info_t* client = nullptr;
    snd_seq_port_info_t* port = nullptr;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        if (std::string(snd_seq_client_info_get_name(client)) + ":" + snd_seq_port_info_get_name(port) == display_name)
          return std::pair{id, snd_seq_port_info_get_port(port)};
      }
    }
    return std::nullopt;
  }
  // The bytes of the next event, waiting up to `ms`; empty on timeout. The
  // default is for an event that must come, generous for a software-emulated
  // guest on a busy machine; a wait that proves nothing comes passes its own.
  Bytes next(int ms = 10000) {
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
  std::string client_name_;
  std::string port_name_;
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* decoder_ = nullptr;
  int port_ = -1;
};

}  // namespace quiravo::testing
