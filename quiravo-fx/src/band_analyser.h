// The spectrum analyser the page's display reads: four smoothed band spectra
// (mid, side, left, right), 256 logarithmic bands from 20 Hz to 20 kHz in dB,
// tilted by 4.5 dB per octave around 1 kHz. Every 4096 frames it windows the
// last 8192 and runs two real FFTs (mid and side).
// Owned by the effects host under its lock: fed on the audio thread (the FFT is
// planned when the analyser is built; analysing allocates nothing), switched and
// read by commands.
#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "quiravo-fx/src/real_fft.h"

namespace quiravo::fx::spectrum {

inline constexpr std::size_t kFftSize = 8192;
inline constexpr std::size_t kBins = kFftSize / 2 + 1;
inline constexpr std::size_t kHop = 4096;
inline constexpr std::size_t kBandCount = 256;
inline constexpr float kFloorDb = -120.0f;

// Index of the four band arrays.
enum SpectrumView : std::size_t { kMid = 0, kSide = 1, kLeft = 2, kRight = 3 };

using BandArrays = std::array<std::array<float, kBandCount>, 4>;

struct SpectrumAnalyser {
  std::vector<float> window;
  std::vector<float> mid_ring, side_ring;
  std::uint64_t write_index = 0;
  std::uint64_t hop_counter = 0;
  std::uint64_t frames_seen = 0;
  std::vector<std::complex<float>> mid_spectrum, side_spectrum;
  std::array<std::vector<float>, 4> mags;  // mid, side, left, right
  std::array<float, kBandCount> band_centers{};
  std::array<std::pair<std::size_t, std::size_t>, kBandCount> band_bins{};
  BandArrays bands{};
  BandArrays scratch_bands{};
  BandArrays display{};
  std::unique_ptr<real_fft::RealFft> fft;  // none when it could not be planned: no analysis
  float sample_rate = 48000.0f;
  float smoothing_ms = 500.0f;
  bool band_smoothing = false;
  bool enabled = false;
  bool analysed = false;  // mags hold an analysis made since the last reset or switch-off

  // Disabled, for 48000 Hz; plans the FFT and allocates every buffer.
  SpectrumAnalyser();
};

void spectrum_set_sample_rate(SpectrumAnalyser& a, float sample_rate) noexcept;
void spectrum_set_enabled(SpectrumAnalyser& a, bool on) noexcept;
// Switches band smoothing (with a 1500 ms time constant) or back to 500 ms; an
// analyser that has analysed since it was last reset or switched off shows the
// new mode at once.
void spectrum_set_smoothing(SpectrumAnalyser& a, bool on) noexcept;
// Rings zeroed, the last analysis forgotten, every band array back to -120;
// counters stay.
void spectrum_reset(SpectrumAnalyser& a) noexcept;
void spectrum_feed(SpectrumAnalyser& a, std::span<const float> samples) noexcept;
void spectrum_compute_bands(SpectrumAnalyser& a, bool snap) noexcept;

}  // namespace quiravo::fx::spectrum
