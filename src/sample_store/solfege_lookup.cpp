// The solfège lookups: a syllable of one key set and register, or the plain
// "AH", at the nearest sampled note of the velocity's layer. Both ask for the
// solfège set first (at most once) and answer what is loaded now.
#include "sample_store/nearest_note.h"
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {
namespace {

SolfegeAlteration alteration_class(std::int8_t alteration) {
  if (alteration > 0) return SolfegeAlteration::Raised;
  if (alteration < 0) return SolfegeAlteration::Lowered;
  return SolfegeAlteration::Plain;
}

}  // namespace

file_access::SharedSample SampleLibrary::solfege_sample(std::uint8_t key_set, std::uint8_t register_index, std::uint8_t note,
                                           std::uint8_t velocity, std::int8_t alteration) {
  request_solfege_load();
  if (key_set >= kSolfegeKeySets || register_index >= kSolfegeRegisters) return nullptr;
  auto store = store_->read();
  const auto& syllables = store->solfege_syllable_sets[key_set][register_index][velocity_layer(velocity)];
  if (syllables.empty()) return nullptr;
  std::optional<std::uint8_t> nearest;
  for (const auto& [key, sample] : syllables) {
    if (!nearest || note_distance(key.first, note) < note_distance(*nearest, note)) nearest = key.first;
  }
  // The wanted form, else the plain syllable, else the raised, else the lowered one.
  const SolfegeAlteration order[] = {alteration_class(alteration), SolfegeAlteration::Plain, SolfegeAlteration::Raised,
                                     SolfegeAlteration::Lowered};
  for (const SolfegeAlteration form : order) {
    if (const auto it = syllables.find({*nearest, form}); it != syllables.end()) return it->second;
  }
  return nullptr;
}

file_access::SharedSample SampleLibrary::solfege_ah_sample(std::uint8_t register_index, std::uint8_t note, std::uint8_t velocity) {
  request_solfege_load();
  if (register_index >= kSolfegeRegisters) return nullptr;
  auto store = store_->read();
  const auto* sample = nearest_note_value(store->solfege_ah_sets[register_index][velocity_layer(velocity)], note);
  return sample ? *sample : nullptr;
}

}  // namespace quiravo::sample_store
