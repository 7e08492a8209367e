#include "sample_store/pitch_shift.h"

#include <rubberband/RubberBandStretcher.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <exception>

#include "common/saturating.h"

namespace quiravo::sample_store::pitch_shift {
namespace {

using RubberBand::RubberBandStretcher;

// Frames handed to the stretcher per call, and the size of the buffers that
// carry them; both passes go through the same preallocated blocks.
constexpr std::size_t kBlockFrames = 1024;
constexpr std::size_t kMaxChannels = 2;
// Empty final calls after which a stretcher that still reports pending output
// but delivers none is given up on.
constexpr int kMaxIdleCalls = 64;

class RubberBandShifter final : public PitchShifter {
 public:
  RubberBandShifter(std::uint32_t sample_rate, std::uint32_t channels)
      : rate_(sample_rate), channels_(channels), stretcher_(make_stretcher()) {
    for (std::size_t c = 0; c < channels_; ++c) {
      in_[c].resize(kBlockFrames);
      out_[c].resize(kBlockFrames);
    }
  }

  std::vector<std::vector<float>> render(std::span<const std::vector<float>> channels, double pitch_ratio,
                                         double time_factor) override {
    std::size_t frames = 0;
    for (std::size_t c = 0; c < channels_ && c < channels.size(); ++c) frames = std::max(frames, channels[c].size());
    std::vector<std::vector<float>> result(channels_);
    if (frames == 0) return result;
    try {
      run(channels, frames, pitch_ratio, time_factor, result);
    } catch (const std::exception&) {
      return {};
    }
    return result;
  }

 private:
  void run(std::span<const std::vector<float>> channels, std::size_t frames, double pitch_ratio, double time_factor,
           std::vector<std::vector<float>>& result) {
    // A stretcher renders once: reset() leaves some of the previous render's
    // analysis behind, so every further render gets a fresh one.
    if (used_) stretcher_ = make_stretcher();
    used_ = true;
    RubberBandStretcher& stretcher = *stretcher_;
    stretcher.setTimeRatio(time_factor);
    stretcher.setPitchScale(pitch_ratio);
    stretcher.setExpectedInputDuration(frames);
    for (auto& out : result) out.reserve(saturating_cast<std::size_t>(static_cast<double>(frames) * time_factor) + 16);

    for (std::size_t at = 0; at < frames; at += kBlockFrames) {
      const std::size_t n = fill_block(channels, at, frames);
      stretcher.study(in_pointers(), n, at + n >= frames);
    }
    for (std::size_t at = 0; at < frames; at += kBlockFrames) {
      const std::size_t n = fill_block(channels, at, frames);
      stretcher.process(in_pointers(), n, at + n >= frames);
      drain(stretcher, result);
    }
    // After the final block the stretcher may still hold output; it answers -1
    // once everything has been retrieved. An empty final call lets it go on
    // when its output buffer had filled up.
    for (int idle = 0; idle < kMaxIdleCalls && stretcher.available() >= 0;) {
      if (stretcher.available() == 0) {
        stretcher.process(in_pointers(), 0, true);
        ++idle;
      }
      drain(stretcher, result);
    }
  }

  // Offline, single-threaded (there is one render worker and the machine
  // plays meanwhile), the finer engine for clean shifts of up to an octave.
  std::unique_ptr<RubberBandStretcher> make_stretcher() const {
    auto stretcher = std::make_unique<RubberBandStretcher>(
        rate_, channels_,
        RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionEngineFiner |
            RubberBandStretcher::OptionThreadingNever);
    stretcher->setMaxProcessSize(kBlockFrames);
    return stretcher;
  }

  // Copies frames [at, at + block) of each channel into the input blocks, zeros
  // past a channel's end; answers the block's length.
  std::size_t fill_block(std::span<const std::vector<float>> channels, std::size_t at, std::size_t frames) {
    const std::size_t n = std::min(kBlockFrames, frames - at);
    for (std::size_t c = 0; c < channels_; ++c) {
      const std::vector<float>* src = c < channels.size() ? &channels[c] : nullptr;
      for (std::size_t i = 0; i < n; ++i) {
        const std::size_t k = at + i;
        in_[c][i] = src != nullptr && k < src->size() ? (*src)[k] : 0.0f;
      }
    }
    return n;
  }

  const float* const* in_pointers() {
    for (std::size_t c = 0; c < channels_; ++c) in_ptr_[c] = in_[c].data();
    return in_ptr_.data();
  }

  void drain(RubberBandStretcher& stretcher, std::vector<std::vector<float>>& result) {
    for (;;) {
      const int available = stretcher.available();
      if (available <= 0) return;
      for (std::size_t c = 0; c < channels_; ++c) out_ptr_[c] = out_[c].data();
      const std::size_t got =
          stretcher.retrieve(out_ptr_.data(), std::min<std::size_t>(static_cast<std::size_t>(available), kBlockFrames));
      if (got == 0) return;
      for (std::size_t c = 0; c < channels_; ++c) result[c].insert(result[c].end(), out_[c].begin(), out_[c].begin() + got);
    }
  }

  std::uint32_t rate_;
  std::uint32_t channels_;
  std::unique_ptr<RubberBandStretcher> stretcher_;
  bool used_ = false;
  std::array<std::vector<float>, kMaxChannels> in_;
  std::array<std::vector<float>, kMaxChannels> out_;
  std::array<const float*, kMaxChannels> in_ptr_{};
  std::array<float*, kMaxChannels> out_ptr_{};
};

}  // namespace

std::unique_ptr<PitchShifter> make_rubberband_shifter(std::uint32_t sample_rate, std::uint32_t channels) {
  if (sample_rate == 0 || channels == 0 || channels > kMaxChannels) return nullptr;
  try {
    return std::make_unique<RubberBandShifter>(sample_rate, channels);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace quiravo::sample_store::pitch_shift
