// Small operations on decoded frames that decoding and its attach stage share:
// cutting to a length with a 5 ms fade-out and the RMS envelope of the mid signal.
// Threads: any; they work on buffers the caller owns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quiravo::file_access {

// Shortens both channels to at most `frames` (limited by a shorter non-empty
// right channel) and fades the last 5 ms of what remains linearly to silence,
// reaching 0 at the last kept frame. The fade is applied even when nothing is cut.
void truncate_with_fade(std::vector<float>& left, std::vector<float>& right, std::size_t frames,
                        std::uint32_t sample_rate);

// RMS of (left + right) / 2 (left alone for mono) per window of 50 ms, the last
// window possibly shorter. Empty for an empty left channel or a window of 0 frames.
std::vector<float> mid_rms_envelope(const std::vector<float>& left, const std::vector<float>& right,
                                    std::uint32_t sample_rate);

}  // namespace quiravo::file_access
