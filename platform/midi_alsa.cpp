// The MIDI layer over the ALSA sequencer: one client, "QUIRAVO", opened on first
// use in non-blocking mode and kept; output ports "quiravo-out" of that client,
// one per destination, with no capabilities, so no other client can read from
// or subscribe to them. No queue is used: every event goes out directly.
#include <alsa/asoundlib.h>

#include <unistd.h>

#include <mutex>

#include "common/log.h"
#include "platform/midi_platform.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::midi";
// The encoder's buffer; SysEx bypasses it, so channel and system messages only.
constexpr std::size_t kEncoderBuffer = 16;

class AlsaSequencer {
 public:
  ~AlsaSequencer() {
    if (encoder_ != nullptr) snd_midi_event_free(encoder_);
    if (seq_ != nullptr) snd_seq_close(seq_);
  }

  // Caller holds mutex(). Opens the client when it is not open yet.
  bool open() {
    if (seq_ != nullptr) return true;
    // ALSA writes a line to standard error for every failed open: once is
    // enough while the device is missing (listings repeat every few seconds).
    if (open_failed_ && ::access("/dev/snd/seq", F_OK) != 0) return false;
    snd_seq_t* seq = nullptr;
    if (snd_seq_open(&seq, "default", SND_SEQ_OPEN_DUPLEX, SND_SEQ_NONBLOCK) < 0) {
      open_failed_ = true;
      return false;
    }
    snd_midi_event_t* encoder = nullptr;
    if (snd_midi_event_new(kEncoderBuffer, &encoder) < 0) {
      snd_seq_close(seq);
      return false;
    }
    snd_seq_set_client_name(seq, "QUIRAVO");
    seq_ = seq;
    encoder_ = encoder;
    self_ = snd_seq_client_id(seq);
    log::debug(kTarget, "ALSA sequencer client {} open", self_);
    return true;
  }

  Result<std::vector<MidiEndpoint>> list(unsigned wanted_caps) {
    std::lock_guard lock(mutex_);
    if (!open()) return Error(std::string(kMidiInitError));
    std::vector<MidiEndpoint> out;
    snd_seq_client_info_t* client;
    snd_seq_port_info_t* port;
    snd_seq_client_info_alloca(&client);
    snd_seq_port_info_alloca(&port);
    snd_seq_client_info_set_client(client, -1);
    while (snd_seq_query_next_client(seq_, client) >= 0) {
      const int id = snd_seq_client_info_get_client(client);
      if (id == SND_SEQ_CLIENT_SYSTEM || id == self_) continue;
      const char* client_name = snd_seq_client_info_get_name(client);
      snd_seq_port_info_set_client(port, id);
      snd_seq_port_info_set_port(port, -1);
      while (snd_seq_query_next_port(seq_, port) >= 0) {
        const unsigned caps = snd_seq_port_info_get_capability(port);
        if ((caps & wanted_caps) != wanted_caps || (caps & SND_SEQ_PORT_CAP_NO_EXPORT) != 0) continue;
        const char* port_name = snd_seq_port_info_get_name(port);
        if (client_name == nullptr || port_name == nullptr) continue;
        out.push_back({std::string(client_name) + ":" + port_name, id, snd_seq_port_info_get_port(port)});
      }
    }
    return out;
  }

  Result<int> create_port() {
    std::lock_guard lock(mutex_);
    if (!open()) return Error(std::string(kMidiInitError));
    const int port = snd_seq_create_simple_port(seq_, "quiravo-out", 0,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return Error(std::string(kMidiOutputPortError), Error(snd_strerror(port)));
    return port;
  }

  void delete_port(int port) {
    std::lock_guard lock(mutex_);
    if (seq_ != nullptr) snd_seq_delete_simple_port(seq_, port);
  }

  Result<void> send(int port, const MidiEndpoint& to, std::span<const std::uint8_t> bytes) {
    auto messages = split_midi_messages(bytes);
    if (!messages) return std::move(messages).error();
    std::lock_guard lock(mutex_);
    if (seq_ == nullptr) return Error(std::string(kMidiSendError));
    for (const auto message : *messages) {
      snd_seq_event_t ev;
      snd_seq_ev_clear(&ev);
      if (message[0] == 0xF0) {
        snd_seq_ev_set_sysex(&ev, message.size(), const_cast<std::uint8_t*>(message.data()));
      } else {
        snd_midi_event_reset_encode(encoder_);
        const long used = snd_midi_event_encode(encoder_, message.data(), static_cast<long>(message.size()), &ev);
        if (used != static_cast<long>(message.size()) || ev.type == SND_SEQ_EVENT_NONE) {
          return Error(std::string(kMidiSendError), Error("the encoder took no complete event"));
        }
      }
      snd_seq_ev_set_source(&ev, static_cast<unsigned char>(port));
      snd_seq_ev_set_dest(&ev, static_cast<unsigned char>(to.client), static_cast<unsigned char>(to.port));
      snd_seq_ev_set_direct(&ev);
      const int rc = snd_seq_event_output_direct(seq_, &ev);
      if (rc < 0) return Error(std::string(kMidiSendError), Error(snd_strerror(rc)));
    }
    return {};
  }

 private:
  std::mutex mutex_;
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  int self_ = -1;
  bool open_failed_ = false;
};

class AlsaOutputPort final : public MidiOutputPort {
 public:
  AlsaOutputPort(std::shared_ptr<AlsaSequencer> seq, int port, MidiEndpoint to)
      : seq_(std::move(seq)), port_(port), to_(std::move(to)) {}
  ~AlsaOutputPort() override { seq_->delete_port(port_); }
  Result<void> send(std::span<const std::uint8_t> bytes) override { return seq_->send(port_, to_, bytes); }

 private:
  std::shared_ptr<AlsaSequencer> seq_;
  int port_;
  MidiEndpoint to_;
};

class AlsaMidiPlatform final : public MidiPlatform {
 public:
  Result<std::vector<MidiEndpoint>> destinations() override {
    return seq_->list(SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE);
  }
  Result<std::vector<MidiEndpoint>> sources() override {
    return seq_->list(SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ);
  }
  Result<std::unique_ptr<MidiOutputPort>> open_output(const MidiEndpoint& destination) override {
    auto port = seq_->create_port();
    if (!port) return std::move(port).error();
    return std::unique_ptr<MidiOutputPort>(std::make_unique<AlsaOutputPort>(seq_, *port, destination));
  }

 private:
  std::shared_ptr<AlsaSequencer> seq_ = std::make_shared<AlsaSequencer>();
};

}  // namespace

std::shared_ptr<MidiPlatform> make_alsa_midi_platform() { return std::make_shared<AlsaMidiPlatform>(); }

}  // namespace quiravo::platform
