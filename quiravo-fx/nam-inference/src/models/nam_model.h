// The one interface every amp model runs through, whatever its architecture:
// process a mono stream, settle the state on silence, clear the state.
//
// A model is built, warmed up and calibrated on the loading command's thread and
// then handed to the audio thread under the effects host's lock; from then on
// only the audio thread calls it, so models carry no lock. process() runs on the
// audio thread for every block: it allocates nothing, takes no lock and does no
// input or output. Ownership is one owning pointer; a model that an install
// replaces is handed back to the command thread and destroyed there.
#pragma once

#include <cstddef>
#include <memory>
#include <span>

namespace quiravo::fx::nam_inference {

class NamModel {
 public:
  virtual ~NamModel() = default;

  // Writes one output sample per input sample (the spans are equally long, from
  // one sample up to a whole calibration signal); the state carries over from
  // call to call, so consecutive calls form one stream.
  virtual void process(std::span<const float> input, std::span<float> output) noexcept = 0;

  // Settles the state by running silence through the model; what n means is the
  // model's (sample count, or ignored by models with a fixed warm-up).
  virtual void prewarm(std::size_t n) noexcept = 0;

  // Clears every recurrent state and history to zero, then runs the model's own
  // warm-up.
  virtual void reset() noexcept = 0;
};

using NamModelPtr = std::unique_ptr<NamModel>;

}  // namespace quiravo::fx::nam_inference
