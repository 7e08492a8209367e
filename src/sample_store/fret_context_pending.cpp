// The fret operations that come with fret selection and fret-layer loading:
// until then a chord context stores nothing and no fret layers are loaded, so
// fretted instruments play from their dynamic layers.
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {

void SampleLibrary::update_fret_chord_context(const catalogue::ToneId&, std::uint8_t, std::span<const std::uint8_t>,
                                              std::uint8_t) {}

void SampleLibrary::ensure_fret_layers(const catalogue::ToneId&) {}

}  // namespace quiravo::sample_store
