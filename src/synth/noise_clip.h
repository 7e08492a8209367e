// One decoded noise clip: mono samples at the output rate and the MIDI note at
// which it sounds at its recorded pitch. Shared read-only (reference counted)
// by the clip cache and the voice manager; it lives while either holds it.
#pragma once

#include <memory>
#include <string>
#include <vector>

namespace quiravo::synth {

struct NoiseClip {
  std::string name;            // the clip name it was loaded under
  std::vector<float> samples;  // one channel at the output rate
  int root_note = 48;
};

using NoiseClipPtr = std::shared_ptr<const NoiseClip>;

}  // namespace quiravo::synth
