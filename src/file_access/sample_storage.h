// 16-bit storage of sample frames and the byte counts of loaded samples.
#pragma once

#include "file_access/loaded_sample.h"

#include <cstdint>
#include <unordered_set>
#include <vector>

namespace quiravo::file_access {

// Converts 32-bit frames to 16-bit storage; the input is consumed. Samples within
// ±1 keep full resolution (scale 1/32767); louder ones are scaled down by their
// peak. The peak ignores NaN; an infinite frame makes the peak 1. Every frame that
// is not finite is stored as 0. Values round half away from zero and stay within
// ±32767.
SampleBuffer samples_to_i16(std::vector<float>&& frames);

// 32-bit frames from `start` to the end (a copy for 32-bit storage); empty when
// `start` is past the end.
std::vector<float> expand_i16_samples(const SampleBuffer& buffer, std::size_t start);

// Bytes of both channels of one sample.
std::uint64_t sample_bytes(const LoadedSample& sample);

// Adds up the bytes of samples, counting each sample object once however often
// it is met (objects compared by identity, not by contents).
class SampleByteCounter {
 public:
  void add(const SharedSample& sample);
  std::uint64_t total() const { return total_; }

 private:
  std::unordered_set<const LoadedSample*> seen_;
  std::uint64_t total_ = 0;
};

}  // namespace quiravo::file_access
