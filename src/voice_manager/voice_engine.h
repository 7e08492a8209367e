// The voice engine as start-up builds it: the voice manager with its 48 kHz
// defaults (release reverbs, synth chains, synth tail length) behind its lock,
// and the "release-tail-render" worker, which ends when the engine is
// destroyed. When the worker cannot start, tails render on the caller's
// thread (the warning is logged once). Built and destroyed on the main thread.
#pragma once

#include <optional>
#include <thread>

#include "voice_manager/voice_manager.h"

namespace quiravo::voice_manager {

class VoiceEngine {
 public:
  VoiceEngine();
  ~VoiceEngine();
  VoiceEngine(const VoiceEngine&) = delete;
  VoiceEngine& operator=(const VoiceEngine&) = delete;

  const SharedVoiceManager& manager() const { return manager_; }
  bool has_tail_worker() const { return worker_.has_value(); }

 private:
  SharedVoiceManager manager_;
  std::optional<std::thread> worker_;
};

}  // namespace quiravo::voice_manager
