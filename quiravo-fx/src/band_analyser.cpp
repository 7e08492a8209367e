/*
 * Keeps mid and side rings of the incoming stereo and, once a full frame has arrived, analyses it
 * every hop. Each analysis windows and transforms the frame, combines the result into four
 * magnitude spectra, and reduces each to the loudest bin per band in tilted dB. The bands may then
 * be blurred across neighbours before being eased into display. spectrum_feed drives analyse,
 * which ends in spectrum_compute_bands. The setters go through forget_analysis so nothing stale is
 * drawn.
 */
#include "quiravo-fx/src/band_analyser.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace quiravo::fx::spectrum {

namespace {

constexpr float kTwoPiF = 6.2831855f;
constexpr float kMagScale = 2048.0f;
constexpr int kSmoothReach = 8;

void fill_floor(BandArrays& arrays) noexcept {
  for (auto& a : arrays) a.fill(kFloorDb);
}

// The last analysis is gone: nothing may draw from its magnitudes again, so a
// later switch of the smoothing leaves every band at the floor.
void forget_analysis(SpectrumAnalyser& a) noexcept {
  for (auto& m : a.mags) std::fill(m.begin(), m.end(), 0.0f);
  a.analysed = false;
  fill_floor(a.bands);
  fill_floor(a.scratch_bands);
  fill_floor(a.display);
}

// Band edges are the geometric midpoints between neighbouring centres, with the ends pinned to 20
// Hz and 20 kHz. They become bins at 8192/rate bins per Hz, clamped to the Nyquist bin 4096. At 48
// kHz band 0 spans 20 to 20.27 Hz, bins 3..4 inclusive. The max keeps every range non-empty, and
// low bands may share bins.
void design_bins(SpectrumAnalyser& a) noexcept {
  const float per_hz = static_cast<float>(kFftSize) / a.sample_rate;
  for (std::size_t i = 0; i < kBandCount; ++i) {
    const float fi = static_cast<float>(i);
    const float fl = i == 0 ? 20.0f : 20.0f * std::pow(1000.0f, (fi - 0.5f) / 255.0f);
    const float fh = i == kBandCount - 1 ? 20000.0f : 20.0f * std::pow(1000.0f, (fi + 0.5f) / 255.0f);
    const float half = static_cast<float>(kFftSize / 2);
    const std::size_t lo = static_cast<std::size_t>(std::min(std::floor(fl * per_hz), half));
    const std::size_t hi = static_cast<std::size_t>(std::min(std::ceil(fh * per_hz), half));
    a.band_bins[i] = {lo, std::max(lo, hi)};
  }
}

void analyse(SpectrumAnalyser& a, std::size_t newest) noexcept {
  real_fft::RealFft& fft = *a.fft;
  const std::span<float> frame = fft.input();
  for (auto [ring, out] : {std::pair{&a.mid_ring, &a.mid_spectrum}, std::pair{&a.side_ring, &a.side_spectrum}}) {
    // Unrolls the ring oldest first: newest + 1 is the oldest slot, so frame[0] gets the oldest
    // sample and frame[8191] the one just written.
    for (std::size_t c = 0; c < kFftSize; ++c) frame[c] = a.window[c] * (*ring)[(newest + 1 + c) % kFftSize];
    fft.forward();
    std::copy(fft.spectrum().begin(), fft.spectrum().end(), out->begin());
  }
  for (std::size_t j = 0; j < kBins; ++j) {
    const std::complex<float> m = a.mid_spectrum[j], s = a.side_spectrum[j];
    a.mags[kMid][j] = std::hypot(m.real(), m.imag()) / kMagScale;
    a.mags[kSide][j] = std::hypot(s.real(), s.imag()) / kMagScale;
    // Since mid = (l + r)/2 and side = (l - r)/2, left is mid + side and right is mid - side. The
    // transform is linear, so the complex spectra combine the same way before the magnitude is
    // taken.
    a.mags[kLeft][j] = std::hypot(m.real() + s.real(), m.imag() + s.imag()) / kMagScale;
    a.mags[kRight][j] = std::hypot(m.real() - s.real(), m.imag() - s.imag()) / kMagScale;
  }
  a.analysed = true;
  spectrum_compute_bands(a, false);
}

void smooth_across_bands(SpectrumAnalyser& a) noexcept {
  for (std::size_t v = 0; v < 4; ++v) {
    for (int i = 0; i < static_cast<int>(kBandCount); ++i) {
      float sum = 0.0f, weights = 0.0f;
      const int from = std::max(i - kSmoothReach, 0), to = std::min(i + kSmoothReach, static_cast<int>(kBandCount) - 1);
      for (int j = from; j <= to; ++j) {
        const float d = std::log2(a.band_centers[j] / a.band_centers[i]);
        // Gaussian weight in octaves of centre distance. Centres are about 0.039 octave apart, so
        // the next band weighs about 0.97, the eighth (the reach limit) about 0.17, and the band
        // itself 1.
        const float w = std::exp(-(d * d) / 0.05555556f);
        sum += w * a.bands[v][j];
        weights += w;
      }
      a.scratch_bands[v][i] = weights > 0.0f ? sum / weights : a.bands[v][i];
    }
  }
  // Writing to scratch and swapping afterwards makes every band average unsmoothed neighbours
  // rather than ones already smoothed in this pass.
  std::swap(a.bands, a.scratch_bands);
}

}  // namespace

SpectrumAnalyser::SpectrumAnalyser()
    : window(kFftSize),
      mid_ring(kFftSize, 0.0f),
      side_ring(kFftSize, 0.0f),
      mid_spectrum(kBins),
      side_spectrum(kBins) {
  for (auto& m : mags) m.assign(kBins, 0.0f);
  for (std::size_t j = 0; j < kFftSize; ++j) {
    window[j] = 0.5f * (1.0f - std::cos(kTwoPiF * static_cast<float>(j) / static_cast<float>(kFftSize - 1)));
  }
  for (std::size_t i = 0; i < kBandCount; ++i) {
    // Centres rise geometrically from 20 Hz at band 0 to 20 kHz at band 255.
    band_centers[i] = 20.0f * std::pow(1000.0f, static_cast<float>(i) / 255.0f);
  }
  design_bins(*this);
  fill_floor(bands);
  fill_floor(scratch_bands);
  fill_floor(display);
  auto planned = real_fft::RealFft::create(kFftSize);
  // If planning fails, fft stays null and spectrum_feed fills the rings but never analyses.
  if (planned) fft = std::move(*planned);
}

void spectrum_set_sample_rate(SpectrumAnalyser& a, float sample_rate) noexcept {
  a.sample_rate = sample_rate;
  design_bins(a);
  std::fill(a.mid_ring.begin(), a.mid_ring.end(), 0.0f);
  std::fill(a.side_ring.begin(), a.side_ring.end(), 0.0f);
  a.write_index = a.hop_counter = a.frames_seen = 0;
  forget_analysis(a);
}

void spectrum_set_enabled(SpectrumAnalyser& a, bool on) noexcept {
  a.enabled = on;
  // Switching on only sets the flag; switching off also forgets the analysis. The rings and
  // counters are kept either way.
  if (on) return;
  forget_analysis(a);
}

void spectrum_set_smoothing(SpectrumAnalyser& a, bool on) noexcept {
  a.band_smoothing = on;
  a.smoothing_ms = on ? 1500.0f : 500.0f;
  // Past 8191 frames and with a stored analysis, the snap redraws from the kept magnitudes in the
  // new mode at once instead of easing towards it.
  if (a.frames_seen > kFftSize - 1 && a.analysed) spectrum_compute_bands(a, true);
}

void spectrum_reset(SpectrumAnalyser& a) noexcept {
  std::fill(a.mid_ring.begin(), a.mid_ring.end(), 0.0f);
  std::fill(a.side_ring.begin(), a.side_ring.end(), 0.0f);
  forget_analysis(a);
}

void spectrum_feed(SpectrumAnalyser& a, std::span<const float> samples) noexcept {
  if (!a.enabled || samples.size() < 2) return;
  const std::size_t frames = samples.size() / 2;
  for (std::size_t i = 0; i < frames; ++i) {
    const float l = samples[2 * i], r = samples[2 * i + 1];
    const std::size_t t = a.write_index;
    a.mid_ring[t] = (l + r) / 2.0f;
    a.side_ring[t] = (l - r) / 2.0f;
    a.write_index = (t + 1) % kFftSize;
    a.hop_counter += 1;
    const std::uint64_t seen = a.frames_seen;
    if (seen < std::numeric_limits<std::uint64_t>::max()) a.frames_seen = seen + 1;
    if (a.hop_counter <= kHop - 1) continue;
    a.hop_counter = 0;
    // seen is the count before this frame. So from a fresh start the hop at frame 4096 is skipped,
    // and analyses come at frames 8192, 12288 and on, each with a full ring.
    if (seen > kFftSize - 2 && a.fft) analyse(a, t);
  }
}

void spectrum_compute_bands(SpectrumAnalyser& a, bool snap) noexcept {
  for (std::size_t v = 0; v < 4; ++v) {
    for (std::size_t i = 0; i < kBandCount; ++i) {
      float p = 0.0f;
      // The range is inclusive, and a band takes its loudest bin, not a sum.
      for (std::size_t j = a.band_bins[i].first; j <= a.band_bins[i].second; ++j) {
        if (a.mags[v][j] > p) p = a.mags[v][j];  // NaN never compares greater
      }
      // 4.5 dB per octave about 1 kHz: -25.4 dB at 20 Hz, +19.5 dB at 20 kHz.
      const float tilt = 4.5f * std::log2(a.band_centers[i] / 1000.0f);
      a.bands[v][i] = p > 0.0f ? std::max(20.0f * std::log10(p) + tilt, kFloorDb) : kFloorDb;
    }
  }
  if (a.band_smoothing) smooth_across_bands(a);
  if (snap) {
    a.display = a.bands;
    return;
  }
  // One pole per analysis: 4096000 / rate / ms is one hop's length over the time constant. At 48
  // kHz a hop is 85.3 ms, so k = 0.843 at 500 ms (each analysis closes 15.7% of the gap) and 0.945
  // at 1500 ms.
  const float k = std::exp(-4096000.0f / a.sample_rate / a.smoothing_ms);
  for (std::size_t v = 0; v < 4; ++v) {
    for (std::size_t i = 0; i < kBandCount; ++i) a.display[v][i] += (1.0f - k) * (a.bands[v][i] - a.display[v][i]);
  }
}

}  // namespace quiravo::fx::spectrum
