// The MIDI layer over the ALSA sequencer: one client, "QUIRAVO", opened on first
// use in non-blocking mode and kept; output ports "quiravo-out" of that client,
// one per destination, with no capabilities, so no other client can read from
// or subscribe to them. No queue is used: every event goes out directly.
//
// An output port is subscribed to its destination and sends to its
// subscribers, never to the destination's numbers: the sequencer hands a
// departed client's number to the next client that starts, and the kernel
// ends the subscription when the destination goes, so a stale connection
// reaches nobody. The port's departure, seen in the system's announcements,
// fails its sends from then on.
//
// Inputs: one port "quiravo-in" per source, which the client itself subscribes
// to the source (nobody else may: the port is not exported), and one port
// "quiravo-watch" subscribed to the System Announce port. A receive thread of
// ours polls the client, turns each event back into bytes (the decoder writes
// every status byte: no running status), and hands them to the input's
// assembler, which joins SysEx chunks. Events that reach an input port from
// anyone but its source are dropped.
#include <alsa/asoundlib.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <system_error>
#include <mutex>
#include <thread>

#include "common/log.h"
#include "common/unicode.h"
#include "platform/midi_platform.h"

namespace quiravo::platform {

namespace {

constexpr std::string_view kTarget = "quiravo::midi";
// The encoder's buffer; SysEx bypasses it, so channel and system messages only.
constexpr std::size_t kEncoderBuffer = 16;

constexpr unsigned kInputCaps = SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_NO_EXPORT;
constexpr unsigned kPortType = SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION;
// The decoder's output for one event that is not a SysEx.
constexpr std::size_t kDecodeBuffer = 16;
// The client's input pool, in event cells: the kernel's most. The default of
// 200 is less than a DAW's All Notes Off sweep (16 channels x 128 note-offs)
// or one 5,600-byte SysEx, and when a sender overfills it the kernel empties
// the whole input queue.
constexpr int kInputPool = 2000;
// Our read buffer takes in a full pool at one read, so the kernel's cells are
// freed for the next burst at once.
constexpr std::size_t kReadBuffer = (kInputPool + 1) * sizeof(snd_seq_event_t);
// An overrun that empties the queue wakes nobody; the receive thread looks
// this often all the same, so held notes are let go of soon.
constexpr int kOverrunCheckMs = 250;

bool is_announcement(const snd_seq_event_t& ev) {
  switch (ev.type) {
    case SND_SEQ_EVENT_CLIENT_START:
    case SND_SEQ_EVENT_CLIENT_EXIT:
    case SND_SEQ_EVENT_CLIENT_CHANGE:
    case SND_SEQ_EVENT_PORT_START:
    case SND_SEQ_EVENT_PORT_EXIT:
    case SND_SEQ_EVENT_PORT_CHANGE:
      return true;
    default:
      return false;
  }
}

class AlsaSequencer {
 public:
  ~AlsaSequencer() {
    if (receiver_.joinable()) {
      const std::uint64_t one = 1;
      (void)::write(stop_fd_, &one, sizeof one);
      receiver_.join();
    }
    if (stop_fd_ >= 0) ::close(stop_fd_);
    if (decoder_ != nullptr) snd_midi_event_free(decoder_);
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
    size_input(seq);
    seq_ = seq;
    encoder_ = encoder;
    self_ = snd_seq_client_id(seq);
    log::debug(kTarget, "ALSA sequencer client {} open", self_);
    return true;
  }

  static void size_input(snd_seq_t* seq) {
    if (const int rc = snd_seq_set_client_pool_input(seq, kInputPool); rc < 0)
      log::warn(kTarget, "[MIDI-IN] input pool kept at the sequencer's default: {}", snd_strerror(rc));
    if (const int rc = snd_seq_set_input_buffer_size(seq, kReadBuffer); rc < 0)
      log::warn(kTarget, "[MIDI-IN] read buffer kept at its default: {}", snd_strerror(rc));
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
        // Names are shown and chosen as UTF-8: a name whose bytes are not is
        // listed, and matched, with U+FFFD in their place.
        out.push_back({unicode::from_utf8_lossy(std::string(client_name) + ":" + port_name), id,
                       snd_seq_port_info_get_port(port)});
      }
    }
    return out;
  }

  Result<int> open_output(const MidiEndpoint& to) {
    std::lock_guard lock(mutex_);
    if (!open()) return Error(std::string(kMidiInitError));
    follow_announcements();
    const int port = snd_seq_create_simple_port(seq_, "quiravo-out", 0,
                                                SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    if (port < 0) return Error(std::string(kMidiOutputPortError), Error(snd_strerror(port)));
    if (const int rc = snd_seq_connect_to(seq_, port, to.client, to.port); rc < 0) {
      snd_seq_delete_simple_port(seq_, port);
      return Error(std::string(kMidiOutputPortError), Error(snd_strerror(rc)));
    }
    outputs_.insert_or_assign(port, Output{to.client, to.port, false});
    return port;
  }

  void close_output(int port) {
    std::lock_guard lock(mutex_);
    outputs_.erase(port);
    if (seq_ != nullptr) snd_seq_delete_simple_port(seq_, port);
  }

  void delete_port(int port) {
    std::lock_guard lock(mutex_);
    if (seq_ != nullptr) snd_seq_delete_simple_port(seq_, port);
  }

  Result<int> open_input(const MidiEndpoint& source, MidiInputHandler handler) {
    auto input = std::make_unique<Input>(source, std::move(handler));
    std::lock_guard lock(mutex_);
    if (!open() || !start_receiver()) return Error(std::string(kMidiInitError));
    const int port = snd_seq_create_simple_port(seq_, "quiravo-in", kInputCaps, kPortType);
    if (port < 0) return Error(std::string(kMidiInputPortError), Error(snd_strerror(port)));
    // The source may send the moment the subscription stands (a keyboard
    // played while we connect, a sender waiting for a reader): the input is
    // known to the receive thread before then, so that first message is heard
    // rather than dropped as coming from a stranger.
    {
      std::lock_guard dispatch(dispatch_mutex_);
      inputs_.insert_or_assign(port, std::move(input));
    }
    if (const int rc = snd_seq_connect_from(seq_, port, source.client, source.port); rc < 0) {
      {
        std::lock_guard dispatch(dispatch_mutex_);
        inputs_.erase(port);
      }
      snd_seq_delete_simple_port(seq_, port);
      return Error(std::string(kMidiInputConnectError), Error(snd_strerror(rc)));
    }
    return port;
  }

  void close_input(int port) {
    {
      // First out of the dispatch, so the handler is done with when this returns.
      std::lock_guard lock(dispatch_mutex_);
      inputs_.erase(port);
    }
    delete_port(port);
  }

  void set_change_notifier(std::function<void()> notify) {
    {
      std::lock_guard lock(dispatch_mutex_);
      notify_ = std::move(notify);
    }
    std::lock_guard lock(mutex_);
    if (open()) follow_announcements();
  }

  Result<void> send(int port, std::span<const std::uint8_t> bytes) {
    auto messages = split_midi_messages(bytes);
    if (!messages) return std::move(messages).error();
    std::lock_guard lock(mutex_);
    if (seq_ == nullptr) return Error(std::string(kMidiSendError));
    const auto output = outputs_.find(port);
    if (output == outputs_.end() || output->second.departed)
      return Error(std::string(kMidiSendError), Error("the destination has left"));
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
      snd_seq_ev_set_subs(&ev);
      snd_seq_ev_set_direct(&ev);
      const int rc = snd_seq_event_output_direct(seq_, &ev);
      if (rc < 0) return Error(std::string(kMidiSendError), Error(snd_strerror(rc)));
    }
    return {};
  }

 private:
  struct Input {
    Input(const MidiEndpoint& source, MidiInputHandler handler)
        : client(source.client), port(source.port), assembler(source.name), handler(std::move(handler)) {}
    int client;
    int port;
    MidiInputAssembler assembler;
    MidiInputHandler handler;
    HeldInput held;
    // The handler behind a note of what the messages hold down.
    MidiInputHandler tracked = [this](std::uint64_t micros, std::span<const std::uint8_t> message) {
      held.track(message);
      handler(micros, message);
    };
  };

  // An output port's destination, and whether it has left the system.
  struct Output {
    int client;
    int port;
    bool departed;
  };

  // What the receive thread took out of one event under mutex_.
  enum class Received { Nothing, Bytes, Announcement, Overrun };

  // Caller holds mutex_ with the client open. Subscribes the watch port to the
  // System Announce port, once: the change notifier and the outputs'
  // departures both hang on it.
  void follow_announcements() {
    if (announce_port_ >= 0 || announce_failed_ || !start_receiver()) return;
    const int port = snd_seq_create_simple_port(seq_, "quiravo-watch", kInputCaps, kPortType);
    if (port < 0) return;
    if (snd_seq_connect_from(seq_, port, SND_SEQ_CLIENT_SYSTEM, SND_SEQ_PORT_SYSTEM_ANNOUNCE) < 0) {
      log::warn(kTarget, "[MIDI-IN] cannot follow the sequencer's announcements; port changes are seen by polling");
      snd_seq_delete_simple_port(seq_, port);
      announce_failed_ = true;
      return;
    }
    announce_port_ = port;
  }

  // Caller holds mutex_. Outputs to the departed client (every port of it when
  // `port` is negative) send no more.
  void mark_departed(int client, int port) {
    for (auto& [ours, output] : outputs_) {
      if (output.client == client && (port < 0 || output.port == port)) output.departed = true;
    }
  }

  // Caller holds mutex_ with the client open.
  bool start_receiver() {
    if (receiver_.joinable()) return true;
    if (stop_fd_ < 0) stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
    if (stop_fd_ < 0) return false;
    if (decoder_ == nullptr) {
      if (snd_midi_event_new(kDecodeBuffer, &decoder_) < 0) return false;
      snd_midi_event_no_status(decoder_, 1);
    }
    const int count = snd_seq_poll_descriptors_count(seq_, POLLIN);
    std::vector<pollfd> fds(static_cast<std::size_t>(count) + 1);
    snd_seq_poll_descriptors(seq_, fds.data(), static_cast<unsigned>(count), POLLIN);
    fds.back() = pollfd{stop_fd_, POLLIN, 0};
    try {
      receiver_ = std::thread([this, fds = std::move(fds)]() mutable { receive(fds); });
    } catch (const std::system_error&) {
      return false;
    }
    return true;
  }

  // The receive thread: until the stop descriptor fires.
  void receive(std::vector<pollfd>& fds) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(1024);
    for (;;) {
      if (::poll(fds.data(), fds.size(), kOverrunCheckMs) < 0 && errno != EINTR) return;
      if ((fds.back().revents & POLLIN) != 0) return;
      for (;;) {
        int port = -1;
        const Received what = take_event(bytes, port);
        if (what == Received::Nothing) break;
        const std::uint64_t micros = monotonic_micros();
        std::lock_guard lock(dispatch_mutex_);
        if (what == Received::Overrun) {
          release_after_overrun(micros);
          continue;
        }
        if (what == Received::Announcement) {
          if (notify_) notify_();
          continue;
        }
        const auto it = inputs_.find(port);
        if (it != inputs_.end()) it->second->assembler.feed(bytes, micros, it->second->tracked);
      }
    }
  }

  // Caller holds dispatch_mutex_. The kernel emptied the whole input queue:
  // any input may have lost a note-off or a pedal-up, so every input lets go
  // of what it holds, and a SysEx half gathered is dropped.
  void release_after_overrun(std::uint64_t micros) {
    log::warn(kTarget, "[MIDI-IN] input overrun: the sequencer dropped queued MIDI input; releasing held notes");
    for (auto& [port, input] : inputs_) {
      input->assembler.abandon("input overrun");
      input->held.release(micros, input->handler);
    }
  }

  // One event of the client's input, if any, as bytes for input `port` or as an
  // announcement; events for nobody come back as empty bytes.
  Received take_event(std::vector<std::uint8_t>& bytes, int& port) {
    std::lock_guard lock(mutex_);
    bytes.clear();
    snd_seq_event_t* ev = nullptr;
    const int rc = snd_seq_event_input(seq_, &ev);
    if (rc == -ENOSPC) return Received::Overrun;
    if (rc < 0 || ev == nullptr) return Received::Nothing;
    if (ev->dest.port == announce_port_ && announce_port_ >= 0) {
      if (ev->type == SND_SEQ_EVENT_CLIENT_EXIT) mark_departed(ev->data.addr.client, -1);
      if (ev->type == SND_SEQ_EVENT_PORT_EXIT) mark_departed(ev->data.addr.client, ev->data.addr.port);
      const bool others = is_announcement(*ev) && ev->data.addr.client != self_;
      return others ? Received::Announcement : Received::Bytes;
    }
    port = ev->dest.port;
    if (!from_source_of(*ev)) return Received::Bytes;
    if (ev->type == SND_SEQ_EVENT_SYSEX) {
      const auto* data = static_cast<const std::uint8_t*>(ev->data.ext.ptr);
      bytes.assign(data, data + ev->data.ext.len);
      return Received::Bytes;
    }
    unsigned char buffer[kDecodeBuffer];
    snd_midi_event_reset_decode(decoder_);
    const long n = snd_midi_event_decode(decoder_, buffer, sizeof buffer, ev);
    if (n > 0) bytes.assign(buffer, buffer + n);
    return Received::Bytes;
  }

  // Caller holds mutex_. The event came from the source its input port listens to.
  bool from_source_of(const snd_seq_event_t& ev) {
    std::lock_guard lock(dispatch_mutex_);
    const auto it = inputs_.find(ev.dest.port);
    return it != inputs_.end() && it->second->client == ev.source.client && it->second->port == ev.source.port;
  }

  std::mutex mutex_;
  snd_seq_t* seq_ = nullptr;
  snd_midi_event_t* encoder_ = nullptr;
  int self_ = -1;
  bool open_failed_ = false;
  snd_midi_event_t* decoder_ = nullptr;  // receive thread only, once made
  int announce_port_ = -1;
  bool announce_failed_ = false;
  std::map<int, Output> outputs_;
  int stop_fd_ = -1;
  std::thread receiver_;

  // Held while a handler runs; never taken before mutex_ by the same thread.
  std::mutex dispatch_mutex_;
  std::map<int, std::unique_ptr<Input>> inputs_;
  std::function<void()> notify_;
};

class AlsaOutputPort final : public MidiOutputPort {
 public:
  AlsaOutputPort(std::shared_ptr<AlsaSequencer> seq, int port) : seq_(std::move(seq)), port_(port) {}
  ~AlsaOutputPort() override { seq_->close_output(port_); }
  Result<void> send(std::span<const std::uint8_t> bytes) override { return seq_->send(port_, bytes); }

 private:
  std::shared_ptr<AlsaSequencer> seq_;
  int port_;
};

class AlsaInputPort final : public MidiInputPort {
 public:
  AlsaInputPort(std::shared_ptr<AlsaSequencer> seq, int port) : seq_(std::move(seq)), port_(port) {}
  ~AlsaInputPort() override { seq_->close_input(port_); }

 private:
  std::shared_ptr<AlsaSequencer> seq_;
  int port_;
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
    auto port = seq_->open_output(destination);
    if (!port) return std::move(port).error();
    return std::unique_ptr<MidiOutputPort>(std::make_unique<AlsaOutputPort>(seq_, *port));
  }
  Result<std::unique_ptr<MidiInputPort>> open_input(const MidiEndpoint& source, MidiInputHandler handler) override {
    auto port = seq_->open_input(source, std::move(handler));
    if (!port) return std::move(port).error();
    return std::unique_ptr<MidiInputPort>(std::make_unique<AlsaInputPort>(seq_, *port));
  }
  void set_change_notifier(std::function<void()> notify) override { seq_->set_change_notifier(std::move(notify)); }

 private:
  std::shared_ptr<AlsaSequencer> seq_ = std::make_shared<AlsaSequencer>();
};

}  // namespace

std::shared_ptr<MidiPlatform> make_alsa_midi_platform() { return std::make_shared<AlsaMidiPlatform>(); }

}  // namespace quiravo::platform
