// The ".namb" binary model file: an 80-byte little-endian header and the
// weights of a Standard WaveNet as raw 32-bit floats, covered by a CRC-32.
// read_namb checks size, magic ("NAMB", or "BMAN"), version 1, the weights
// offset and the checksum, in that order, and fills the same record a ".nam"
// document gives, with the fixed Standard configuration. The weight count is
// the builder's to check.
//
// Threads: the loading thread; pure.
#pragma once

#include <span>
#include <cstdint>

#include "common/result.h"
#include "quiravo-fx/nam-inference/src/loader/nam_file.h"

namespace quiravo::fx::nam_inference {

inline constexpr std::size_t kNambHeaderSize = 80;

Result<NamModelData> read_namb(std::span<const std::uint8_t> bytes);

// The configuration every ".namb" model gets.
NamConfig namb_config();

}  // namespace quiravo::fx::nam_inference
