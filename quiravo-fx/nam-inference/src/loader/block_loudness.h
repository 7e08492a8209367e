// Loudness of one block: BS.1770 K-weighting with its fixed 48 kHz
// coefficients and no gating, for the amp-model calibration (and the build-time
// tool that makes its test signal).
//
// Threads: any; pure.
#pragma once

#include <span>

namespace quiravo::fx::nam_inference {

// Interleaved stereo samples (an odd last sample is ignored) -> LUFS. The first
// 2400 frames only warm the filters; fewer than two samples, no frame after
// those, or a mean square of at most 1e-12 give -120.
float measure_block_lufs(std::span<const float> interleaved) noexcept;

// The same for a mono signal measured as two equal channels.
float measure_mono_lufs(std::span<const float> mono) noexcept;

}  // namespace quiravo::fx::nam_inference
