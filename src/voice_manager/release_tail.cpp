/*
 * Renders reverb release tails off the audio thread and empties the graveyard. release_tail_worker
 * sleeps on one wake signal; each pass empties the graveyard and takes one request. A request 100
 * ms old or more is dropped; any other is rendered through one of three reverbs kept for its rate,
 * and the tail goes onto the voice message ring.
 */
#include "voice_manager/release_tail.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"

namespace quiravo::voice_manager {

namespace {
constexpr const char* kSettingsTarget = "quiravo::voice_manager::settings";
}

// Pops until the front is empty and returns the count; the consumer lock keeps two collectors from
// popping at once.
std::size_t Graveyard::collect() {
  std::lock_guard lock(consumer_);
  std::size_t freed = 0;
  while (ring_.front() != nullptr) {
    ring_.pop();
    ++freed;
  }
  return freed;
}

// Channel i decays with kReleaseT60[i], matching the reverb index a request carries.
std::array<synth::FreeverbChannel, 3> rebuild_release_reverbs(float rate) {
  std::array<synth::FreeverbChannel, 3> reverbs;
  for (std::size_t i = 0; i < reverbs.size(); ++i) {
    reverbs[i] = synth::freeverb_channel_new(0, rate);
    synth::freeverb_set_damping(reverbs[i], kReleaseDamping);
    synth::freeverb_set_decay(reverbs[i], kReleaseT60[i]);
  }
  return reverbs;
}

std::vector<float> render_release_tail(synth::FreeverbChannel& reverb, const std::vector<float>& samples, bool trim,
                                       float t60, float rate) {
  // Clearing keeps the previous tail's state out of this render.
  synth::freeverb_clear(reverb);
  // Ring-out frames are 1.5 × T60, capped at 3 s: T60 1.2 s at 48000 Hz appends 86400 frames of
  // silence.
  const double extra = std::floor(static_cast<double>(rate) * std::min(1.5 * t60, 3.0));
  const std::size_t n = samples.size();
  const std::size_t m = n + (extra > 0.0 ? static_cast<std::size_t>(extra) : 0);
  std::vector<float> out(m);
  for (std::size_t i = 0; i < m; ++i) out[i] = synth::freeverb_channel_tick(reverb, i < n ? samples[i] : 0.0f);
  if (!trim || m == 0) return out;
  // Trimming starts the tail at its loudest frame (the last one on ties) and fades in over 3 ms:
  // at 48000 Hz k is 144, the first frame scaled by 1/144.
  std::size_t peak = 0;
  for (std::size_t i = 0; i < m; ++i) {
    if (std::fabs(out[i]) >= std::fabs(out[peak])) peak = i;
  }
  out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(peak));
  const double fade = std::floor(static_cast<double>(rate) * 0.003);
  const std::size_t k = std::min(out.size(), fade > 0.0 ? static_cast<std::size_t>(fade) : std::size_t{0});
  for (std::size_t j = 0; j < k; ++j) out[j] *= static_cast<float>(j + 1) / static_cast<float>(k);
  return out;
}

double elapsed_ms(TailClock::time_point sent_at, TailClock::time_point now) {
  if (now <= sent_at) return 0.0;
  return std::chrono::duration<double, std::milli>(now - sent_at).count();
}

void release_tail_worker(Receiver<TailRenderRequest> requests, std::shared_ptr<VoiceMessageRing> messages,
                         std::shared_ptr<Graveyard> graveyard, TailNow now) {
  // One sleep for both sources of work: the requests (and their close) and
  // the graveyard's burials post the same signal.
  const std::shared_ptr<WakeSignal> wake = graveyard ? graveyard->wake_signal() : std::make_shared<WakeSignal>();
  requests.post_on_change(wake);
  std::array<synth::FreeverbChannel, 3> reverbs;
  float reverbs_rate = 0.0f;
  bool have_reverbs = false;
  for (;;) {
    // The graveyard is emptied on every pass, even with no request waiting.
    if (graveyard) graveyard->collect();
    RecvStatus status = RecvStatus::Received;
    std::optional<TailRenderRequest> request = requests.try_recv(&status);
    if (!request) {
      if (status == RecvStatus::Closed) return;
      wake->wait();
      continue;
    }
    const double elapsed = elapsed_ms(request->sent_at, now());
    if (elapsed >= 100.0) {
      log::debug(kSettingsTarget, "[release-tail] skipped stale render (queue backlog)");
      continue;
    }
    // Reverbs are built on the first request and rebuilt, with cleared state, whenever the rate
    // changes.
    if (!have_reverbs || request->rate != reverbs_rate) {
      reverbs = rebuild_release_reverbs(request->rate);
      reverbs_rate = request->rate;
      have_reverbs = true;
    }
    const std::size_t idx = std::min<std::uint64_t>(request->reverb, 2);
    std::vector<float> tail =
        render_release_tail(reverbs[idx], request->samples, elapsed <= 30.0, kReleaseT60[idx], request->rate);
    // Only an empty input with no ring-out frames gives an empty tail.
    if (tail.empty()) continue;
    // A full ring means the audio thread has stopped draining; the tail is dropped.
    messages->try_push(VoiceMessage{std::move(tail), 0, 1.0f, request->stream, request->sent_at});
  }
}

}  // namespace quiravo::voice_manager
