/*
 * Implements the settings operations declared in voice_settings.h. Each function checks or clamps
 * its argument, takes the voice manager's write lock only for the stores, and logs. Slow work,
 * such as building the alteration map and its log line or loading a noise clip, is done before the
 * write lock is taken. Whatever the stores replace is swapped into a local, so it is freed only
 * after the lock's guard is gone. Locks are never nested: the noise-clip functions release the
 * read lock before loading and take the write lock separately.
 */
#include "voice_manager/voice_settings.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/log.h"
#include "synth/expression_table.h"
#include "synth/noise_sample.h"
#include "voice_manager/engine_hooks.h"

namespace quiravo::voice_manager {

namespace {
// Log target of the engine settings; the solfege ah-mode and alteration calls log under the
// instrument commands' target instead.
constexpr const char* kVoiceSettingsTarget = "quiravo::voice_manager::settings";
}

float volume_gain_for_db(double volume_db) {
  // Written as a negated comparison so that a NaN volume also gives silence, like any value at or
  // below -60 dB.
  if (!(volume_db > -60.0)) return 0.0f;
  // Positive dB is held at 0 dB, so the gain never exceeds 1; for example, -6 dB gives 10^(-0.3),
  // about 0.501, and -20 dB gives 0.1.
  return static_cast<float>(std::pow(10.0, std::min(volume_db, 0.0) / 20.0));
}

void set_volume(LockedVoiceManager& manager, double volume_db) {
  // The clamped value only feeds the log line. The gain comes from the raw input, which
  // volume_gain_for_db bounds itself, so a NaN logs as -60 and sets gain 0.
  const double clamped = std::isnan(volume_db) ? -60.0 : std::clamp(volume_db, -60.0, 0.0);
  const float gain = volume_gain_for_db(volume_db);
  // Only the smoother's target changes; volume_current is left for the host to move toward it.
  manager.write()->volume_gain = gain;
  log::debug(kVoiceSettingsTarget, "Volume set to {} dB (gain: {})", clamped, gain);
}

void set_accent_enabled(LockedVoiceManager& manager, bool enabled) {
  manager.write()->accent_enabled = enabled ? 1 : 0;
  log::info(kVoiceSettingsTarget, "[CORE] set_accent_enabled: {}", enabled);
}

void set_tuning_variation_enabled(LockedVoiceManager& manager, bool enabled) {
  manager.write()->tuning_variation_enabled = enabled ? 1 : 0;
  log::info(kVoiceSettingsTarget, "[CORE] set_tuning_variation_enabled: {}", enabled);
}

// The member function does the clamping to 4..64, ends or adds voices, and logs, all under this
// write lock.
void set_max_voices(LockedVoiceManager& manager, std::uint64_t max_voices) { manager.write()->set_max_voices(max_voices); }

std::uint64_t get_max_voices(const LockedVoiceManager& manager) { return manager.read()->max_voices; }

// Goes to the process-wide expression table, not to the voice manager, so no voice manager lock is
// taken.
void set_mpe_bend_limit(double semis) {
  synth::expression_table().set_mpe_bend_limit(static_cast<float>(semis));
}

void set_solfege_ah_mode(LockedVoiceManager& manager, bool enabled) {
  log::info("quiravo::commands::instrument", "[CORE] set_solfege_ah_mode: {}", enabled);
  manager.write()->solfege_ah = enabled;
}

void set_tuning(LockedVoiceManager& manager, float threshold_cents, std::uint8_t system, std::uint8_t anchor_pc) {
  // A NaN fails the comparison and so becomes 0, as does any negative threshold.
  const float threshold = threshold_cents > 0.0f ? threshold_cents : 0.0f;
  // Any system number outside 1..13, for example 14, falls back to 0.
  const std::uint8_t tuning_system = system >= 1 && system <= 13 ? system : 0;
  // For example, an anchor of 14 becomes pitch class 2.
  const auto anchor = static_cast<std::uint8_t>(anchor_pc % 12);
  {
    auto vm = manager.write();
    vm->max_tune_correction = threshold;
    vm->tuning_system = tuning_system;
    vm->tuning_anchor = anchor;
  }
  log::debug(kVoiceSettingsTarget, "[CORE] set_tuning: threshold={} cents, system={}, anchor_pc={}", threshold,
             tuning_system, anchor);
}

void set_master_tune_cents(LockedVoiceManager& manager, float cents) {
  // NaN is checked first because std::clamp passes a NaN through unchanged.
  const float limited = std::isnan(cents) ? 0.0f : std::clamp(cents, -1200.0f, 1200.0f);
  manager.write()->master_tune_cents = limited;
  log::debug(kVoiceSettingsTarget, "[CORE] set_master_tune_cents: {} cents", limited);
}

void set_sustain_mode(LockedVoiceManager& manager, std::uint8_t mode, std::atomic<std::uint8_t>* loader_copy) {
  {
    auto vm = manager.write();
    vm->sustain_mode = mode;
    // Storing inside the lock keeps concurrent calls writing the loader's copy in the same order
    // as sustain_mode.
    if (loader_copy != nullptr) loader_copy->store(mode, std::memory_order_relaxed);
  }
  log::debug(kVoiceSettingsTarget, "Sustain mode set to {}", mode);
}

void set_solfege_key(LockedVoiceManager& manager, std::uint8_t key) {
  // Clamped rather than wrapped: 14 becomes 11, not 2.
  manager.write()->solfege_key = std::min<std::uint8_t>(key, 11);
}

void set_solfege_alterations(LockedVoiceManager& manager,
                             std::span<const std::pair<std::uint8_t, std::int8_t>> entries) {
  // The pairs string is built only when info logging is on for that target.
  if (log::enabled(log::Level::Info, "quiravo::commands::instrument")) {
    std::string pairs;
    for (const auto& [pitch_class, alteration] : entries) {
      // The separator is empty before the first pair, giving for example "(1, -2), (6, 1)".
      pairs += fmt::format("{}({}, {})", pairs.empty() ? "" : ", ", pitch_class, alteration);
    }
    log::info("quiravo::commands::instrument", "[CORE] set_solfege_alterations: [{}]", pairs);
  }
  std::map<std::uint8_t, std::int8_t> map;
  for (const auto& [pitch_class, alteration] : entries) {
    // Only the sign is kept, so -2 becomes -1; a pitch class listed twice keeps its last entry,
    // because the later assignment overwrites the earlier one.
    map[pitch_class] = static_cast<std::int8_t>(alteration < 0 ? -1 : (alteration > 0 ? 1 : 0));
  }
  // The write guard lives to the end of this statement. Afterwards `map` holds the previous
  // alterations and frees them at return, outside the lock.
  std::swap(manager.write()->solfege_alterations, map);
}

void set_gain_variation_enabled(LockedVoiceManager& manager, bool enabled) {
  manager.write()->gain_variation_enabled = enabled ? 1 : 0;
  log::info(kVoiceSettingsTarget, "[CORE] set_gain_variation_enabled: {}", enabled);
}

void reload_noise_clip(LockedVoiceManager& manager, float rate) {
  // The read guard is a temporary released at the end of this line, so the load below runs with no
  // lock held.
  const synth::SynthParams chords = manager.read()->synth_params[0];
  const std::optional<std::string> name = synth::noise_clip_name(chords);
  // No clip name gives nullptr, and the swap then removes the held clip.
  synth::NoiseClipPtr clip = name ? synth::load_noise_clip(*name, rate) : nullptr;
  // The old clip may be the last reference to megabytes: it goes after the lock.
  manager.write()->noise_clip.swap(clip);
}

void sync_noise_clip(LockedVoiceManager& manager, const synth::SynthParams& params) {
  const std::optional<std::string> wanted = synth::noise_clip_name(params);
  std::optional<std::string> held;
  {
    auto locked = manager.read();
    // Only the name is copied out. With no clip held, `held` stays empty, so when no clip is
    // wanted either, the two empty optionals compare equal and the function returns.
    if (locked->noise_clip) held = locked->noise_clip->name;
  }
  // A matching name returns at once, even if the held clip was loaded at another rate.
  if (held == wanted) return;
  // Uses the process-wide output rate rather than the manager's sample_rate member.
  const float rate = static_cast<float>(engine_sample_rate.load(std::memory_order_relaxed));
  synth::NoiseClipPtr clip = wanted ? synth::load_noise_clip(*wanted, rate) : nullptr;
  // The replaced clip may be the last reference to megabytes: it goes after the lock.
  manager.write()->noise_clip.swap(clip);
}

}  // namespace quiravo::voice_manager
