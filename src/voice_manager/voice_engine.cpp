#include "voice_manager/voice_engine.h"

namespace quiravo::voice_manager {

VoiceEngine::VoiceEngine() : manager_(new_voice_manager()) {
  {
    auto vm = manager_->write();
    vm->apply_synth_fx_params(0, vm->synth_params[0]);
  }
  worker_ = start_release_tail_worker(*manager_);
}

VoiceEngine::~VoiceEngine() {
  if (!worker_) return;
  // Closing the request channel ends the worker once it has finished its request.
  manager_->write()->tail_request_sender.reset();
  worker_->join();
}

}  // namespace quiravo::voice_manager
