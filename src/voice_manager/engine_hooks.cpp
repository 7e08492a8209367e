/*
 * Keeps the diagnostics sink in one atomic function pointer: the release store pairs with the
 * acquire loads, so each push calls the sink installed last, or nothing.
 */
#include "voice_manager/engine_hooks.h"

namespace quiravo::voice_manager {
namespace {
std::atomic<AudioDiagSink> g_sink{nullptr};
}

void install_audio_diag_sink(AudioDiagSink sink) { g_sink.store(sink, std::memory_order_release); }

bool audio_diagnostics_enabled() { return g_sink.load(std::memory_order_acquire) != nullptr; }

void push_audio_diag_event(const SampleEndEvent& event) {
  if (AudioDiagSink sink = g_sink.load(std::memory_order_acquire)) sink(event);
}

}  // namespace quiravo::voice_manager
