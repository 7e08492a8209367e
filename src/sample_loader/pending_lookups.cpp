// The SampleSource operations whose lookups are not written yet. Each keeps
// the part of its contract the library already owns (asking for the tone or
// the solfège set to be loaded) and answers nothing, as a lookup of an
// instrument that is still loading does. The sample lookup, the fret
// selection and the fret-layer loader replace these bodies.
#include "sample_loader/sample_library.h"

namespace quiravo::sample_loader {

SharedSample SampleLibrary::sample_for_note(const ToneId& tone, std::uint8_t, std::uint8_t, bool, bool) {
  ensure_loaded(tone);
  return nullptr;
}

SharedSample SampleLibrary::fret_sample_for_note(const ToneId& tone, std::uint8_t note, std::uint8_t velocity,
                                                 bool other_voice_sounding, bool melody_group) {
  return sample_for_note(tone, note, velocity, other_voice_sounding, melody_group);
}

SharedSample SampleLibrary::fret_layers_for_note(const ToneId& tone, std::uint8_t, std::uint8_t) {
  ensure_loaded(tone);
  return nullptr;
}

SharedSample SampleLibrary::nearest_sample(const ToneId& tone, std::uint8_t) {
  ensure_loaded(tone);
  return nullptr;
}

SharedSample SampleLibrary::round_robin_sample_set2(const ToneId&, std::uint8_t) { return nullptr; }
SharedSample SampleLibrary::round_robin_sample_set3(const ToneId&, std::uint8_t) { return nullptr; }
SharedSample SampleLibrary::round_robin_sample_set4(const ToneId&, std::uint8_t, std::uint8_t) { return nullptr; }
SharedSample SampleLibrary::round_robin_sample_set5(const ToneId&, std::uint8_t, std::uint8_t) { return nullptr; }

SharedSample SampleLibrary::layer_set_lookup(const ToneId& tone, std::uint8_t) {
  ensure_loaded(tone);
  return nullptr;
}

void SampleLibrary::update_fret_chord_context(const ToneId&, std::uint8_t, std::span<const std::uint8_t>,
                                              std::uint8_t) {}

void SampleLibrary::ensure_fret_layers(const ToneId&) {}

SharedSample SampleLibrary::round_robin_sample_set1(const ToneId&, std::uint8_t) { return nullptr; }

bool SampleLibrary::has_palm_mute_samples(const ToneId&) { return false; }

SharedSample SampleLibrary::round_robin_sample_set0(const ToneId&, std::uint8_t) { return nullptr; }

SharedSample SampleLibrary::release_sample_for_velocity(const ToneId& tone, std::uint8_t, std::uint8_t) {
  ensure_loaded(tone);
  return nullptr;
}

SharedSample SampleLibrary::release_sample_for_note(const ToneId& tone, std::uint8_t) {
  ensure_loaded(tone);
  return nullptr;
}

std::optional<std::vector<SharedSample>> SampleLibrary::variant_count_for_note(const ToneId& tone, std::uint8_t,
                                                                               std::uint64_t, bool) {
  ensure_loaded(tone);
  return std::nullopt;
}

SharedSample SampleLibrary::solfege_sample(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::int8_t) {
  request_solfege_load();
  return nullptr;
}

SharedSample SampleLibrary::solfege_ah_sample(std::uint8_t, std::uint8_t, std::uint8_t) {
  request_solfege_load();
  return nullptr;
}

float SampleLibrary::layer_gain_for_note(const ToneId& tone, std::uint8_t, std::uint8_t) {
  ensure_loaded(tone);
  return 1.0f;
}

bool SampleLibrary::all_layers_share_sample(const ToneId& tone, std::uint8_t) {
  ensure_loaded(tone);
  return false;
}

}  // namespace quiravo::sample_loader
