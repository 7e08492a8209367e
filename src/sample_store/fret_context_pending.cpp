// Loading fret layers comes with the fret-layer loader: until then no fret
// layers are loaded, so fretted instruments play from their dynamic layers.
#include "sample_store/sample_library.h"

namespace quiravo::sample_store {

void SampleLibrary::ensure_fret_layers(const catalogue::ToneId&) {}

}  // namespace quiravo::sample_store
