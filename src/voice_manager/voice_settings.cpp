#include "voice_manager/voice_settings.h"

#include <algorithm>
#include <cmath>

#include "common/log.h"
#include "synth/noise_sample.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::voice_manager {

namespace {
constexpr const char* kSettingsTarget = "quiravo::voice_manager::settings";
}

float volume_gain_for_db(double volume_db) {
  if (!(volume_db > -60.0)) return 0.0f;
  return static_cast<float>(std::pow(10.0, std::min(volume_db, 0.0) / 20.0));
}

void set_volume(LockedVoiceManager& manager, double volume_db) {
  const double clamped = std::isnan(volume_db) ? -60.0 : std::clamp(volume_db, -60.0, 0.0);
  const float gain = volume_gain_for_db(volume_db);
  manager.write()->volume_gain = gain;
  log::debug(kSettingsTarget, "Volume set to {} dB (gain: {})", clamped, gain);
}

void set_accent_enabled(LockedVoiceManager& manager, bool enabled) {
  manager.write()->accent_enabled = enabled ? 1 : 0;
  log::info(kSettingsTarget, "[CORE] set_accent_enabled: {}", enabled);
}

void set_tuning_variation_enabled(LockedVoiceManager& manager, bool enabled) {
  manager.write()->tuning_variation_enabled = enabled ? 1 : 0;
  log::info(kSettingsTarget, "[CORE] set_tuning_variation_enabled: {}", enabled);
}

void set_max_voices(LockedVoiceManager& manager, std::uint64_t max_voices) { manager.write()->set_max_voices(max_voices); }

std::uint64_t get_max_voices(const LockedVoiceManager& manager) { return manager.read()->max_voices; }

void set_mpe_bend_limit(double semis) {
  const bool usable = semis > 0.0 && std::isfinite(semis);
  mpe_bend_limit.store(usable ? static_cast<float>(semis) : 24.0f, std::memory_order_relaxed);
}

void set_solfege_ah_mode(LockedVoiceManager& manager, bool enabled) {
  log::info("quiravo::commands::instrument", "[CORE] set_solfege_ah_mode: {}", enabled);
  manager.write()->solfege_ah = enabled;
}

void reload_noise_clip(LockedVoiceManager& manager, float rate) {
  const synth::SynthParams chords = manager.read()->synth_params[0];
  const std::optional<std::string> name = synth::noise_clip_name(chords);
  synth::NoiseClipPtr clip = name ? synth::load_noise_clip(*name, rate) : nullptr;
  manager.write()->noise_clip = std::move(clip);
}

}  // namespace quiravo::voice_manager
