// Release tails: a note's last 0.15 s run through a short reverb so the note
// does not stop dry. The voice engine asks the "release-tail-render" worker
// for a tail (TailRenderRequest), the worker renders it through one of three
// release reverbs and sends it back (VoiceMessage) over a lock-free ring that
// the block render drains. Late tails are faded or dropped. Memory the audio
// thread lets go of goes to a Graveyard that non-audio threads empty.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "common/channel.h"
#include "common/spsc_ring.h"
#include "common/wake_signal.h"
#include "file_access/loaded_sample.h"
#include "synth/fx_units.h"

namespace quiravo::voice_manager {

using TailClock = std::chrono::steady_clock;

inline constexpr std::array<float, 3> kReleaseT60 = {0.4f, 1.1f, 2.0f};
inline constexpr float kReleaseDamping = 0.58f;

struct TailRenderRequest {
  std::vector<float> samples;  // the voice's recent mono output, oldest first
  TailClock::time_point sent_at;
  std::uint64_t reverb = 0;  // above 2 means 2
  float rate = 48000.0f;
  std::uint8_t stream = 0;
};

struct VoiceMessage {
  std::vector<float> samples;  // the rendered tail
  std::uint64_t position = 0;
  float gain = 1.0f;
  std::uint8_t stream = 0;
  TailClock::time_point sent_at;
};

struct ReleaseTail {
  std::vector<float> samples;
  std::uint64_t position = 0;
  float gain = 1.0f;
  std::uint8_t stream = 0;
};

// The worker's channel back to the voice engine: one producer (the worker),
// one consumer (the audio thread).
using VoiceMessageRing = SpscRing<VoiceMessage>;

// Memory that the audio thread must not free: it pushes it here (never
// blocking, never allocating) and any non-audio thread frees it with collect().
// Every burial posts the graveyard's wake signal, which the thread that
// empties it sleeps on.
class Graveyard {
 public:
  struct Body {
    std::vector<float> floats;
    file_access::SharedSample sample;
  };
  explicit Graveyard(std::size_t capacity = 1024) : ring_(capacity) {}

  // Audio thread (the one producer). False when full: the caller keeps the body.
  bool bury(Body&& body) {
    if (!ring_.try_push(std::move(body))) return false;
    wake_->post();
    return true;
  }
  // Any non-audio thread; consumers take turns under a mutex the audio thread never touches.
  std::size_t collect();
  std::size_t pending() const { return ring_.size(); }
  // Posted at every burial.
  const std::shared_ptr<WakeSignal>& wake_signal() const { return wake_; }

 private:
  SpscRing<Body> ring_;
  std::mutex consumer_;
  std::shared_ptr<WakeSignal> wake_ = std::make_shared<WakeSignal>();
};

// Three release reverbs for a rate: damping 0.58, decays 0.4, 1.1 and 2 s.
std::array<synth::FreeverbChannel, 3> rebuild_release_reverbs(float rate);

// Runs `samples` and up to 3 s of silence through `reverb` (cleared first).
// With `trim`, the result starts at its loudest sample with a 3 ms fade-in.
std::vector<float> render_release_tail(synth::FreeverbChannel& reverb, const std::vector<float>& samples, bool trim,
                                       float t60, float rate);

// Milliseconds since `sent_at`, 0 when the clock reads earlier.
double elapsed_ms(TailClock::time_point sent_at, TailClock::time_point now);

// Body of the "release-tail-render" thread: renders requests until the
// request channel closes; empties the graveyard between requests and after
// every burial. It sleeps until a request, a burial or the close: an idle
// instrument does not wake it. A request's
// age is read on `now`, which tests replace to keep the age fixed however late
// the thread runs.
using TailNow = TailClock::time_point (*)();
void release_tail_worker(Receiver<TailRenderRequest> requests, std::shared_ptr<VoiceMessageRing> messages,
                         std::shared_ptr<Graveyard> graveyard, TailNow now = &TailClock::now);

}  // namespace quiravo::voice_manager
