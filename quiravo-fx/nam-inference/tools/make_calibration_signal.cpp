// Build-time tool: makes the amp-model calibration signal from our own piano
// and writes it as a C++ source file holding 211,200 16-bit samples.
//
// The signal: four chords struck on the default library's grand piano (the
// soundfont's General MIDI piano, rendered as the resources build renders it)
// one second apart at 48 kHz, each let go just before the next and left to
// ring out. Two shape parameters are searched so the stored samples meet the
// levels the loader's trims were made for: an extra decay on each chord sets
// the RMS level against the peak, a high-frequency tilt sets the loudness
// against the RMS. The peak is then set by scaling.
//
// usage: make_calibration_signal OUTPUT.cpp --soundfont SF2
#include <fluidsynth.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <string_view>
#include <vector>

#include "quiravo-fx/nam-inference/src/loader/block_loudness.h"

namespace {

constexpr std::size_t kLength = 211200;
constexpr int kRate = 48000;
constexpr double kPeakDb = -6.8;
constexpr double kRmsDb = -22.4;
constexpr double kLufs = -20.4;
constexpr int kBlock = 64;

// Four chords (MIDI notes), struck at about 0, 1, 2 and 3 s, with the bass
// an octave down: the levels ask for a sound weighted to the low register.
const std::vector<std::vector<int>> kChords{
    {36, 48, 55, 64, 67},  // C major
    {33, 45, 52, 60, 64},  // A minor
    {29, 41, 48, 57, 60},  // F major
    {31, 43, 50, 59, 62},  // G major
};
constexpr double kFirstOnset = 0.05;
constexpr double kHold = 0.9;  // seconds each chord is held

struct Fluid {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  ~Fluid() {
    if (synth != nullptr) delete_fluid_synth(synth);
    if (settings != nullptr) delete_fluid_settings(settings);
  }
};

// Each chord alone, folded to mono, over the whole length: its onset, its
// hold and its ring-out after the key is let go. Empty on failure.
std::vector<std::vector<double>> render_chords(const char* soundfont) {
  Fluid f;
  f.settings = new_fluid_settings();
  fluid_settings_setnum(f.settings, "synth.sample-rate", kRate);
  fluid_settings_setint(f.settings, "synth.reverb.active", 0);
  fluid_settings_setint(f.settings, "synth.chorus.active", 0);
  fluid_settings_setnum(f.settings, "synth.gain", 0.6);
  fluid_settings_setint(f.settings, "synth.cpu-cores", 1);
  f.synth = new_fluid_synth(f.settings);
  if (f.synth == nullptr) return {};
  const int font = fluid_synth_sfload(f.synth, soundfont, 1);
  if (font == FLUID_FAILED || fluid_synth_program_select(f.synth, 0, font, 0, 0) != FLUID_OK) return {};

  std::vector<std::vector<double>> chords;
  std::vector<float> left(kBlock), right(kBlock);
  for (std::size_t c = 0; c < kChords.size(); ++c) {
    const auto onset = static_cast<std::size_t>((kFirstOnset + static_cast<double>(c)) * kRate);
    const std::size_t release = onset + static_cast<std::size_t>(kHold * kRate);
    std::vector<double> x(kLength, 0.0);
    // A slight roll from the lowest note up, 8 ms apart, as a hand strikes it.
    const std::size_t spread = kRate / 125;
    std::size_t t = onset;
    for (std::size_t block = 0; t < kLength; ++block) {
      for (std::size_t n = 0; n < kChords[c].size(); ++n) {
        const std::size_t at = onset + n * spread;
        if (at >= t && at < t + kBlock) fluid_synth_noteon(f.synth, 0, kChords[c][n], 96 - 6 * static_cast<int>(n % 2));
      }
      if (release >= t && release < t + kBlock) fluid_synth_all_notes_off(f.synth, 0);
      fluid_synth_write_float(f.synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
      for (int i = 0; i < kBlock && t < kLength; ++i, ++t) x[t] = 0.5 * (left[i] + right[i]);
    }
    fluid_synth_all_sounds_off(f.synth, 0);
    for (int i = 0; i < 400; ++i) fluid_synth_write_float(f.synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
    chords.push_back(std::move(x));
  }
  return chords;
}

struct Shape {
  double decay_rate;  // 1/s, an extra exponential fall of each chord from its onset
  double tilt;        // gain of the part above about 1.5 kHz added to the whole
};

std::vector<double> shape(const std::vector<std::vector<double>>& chords, const Shape& s) {
  std::vector<double> out(kLength, 0.0);
  for (std::size_t c = 0; c < chords.size(); ++c) {
    const double onset = kFirstOnset + static_cast<double>(c);
    const double fall = std::exp(-s.decay_rate / kRate);
    double envelope = 1.0;
    for (std::size_t t = static_cast<std::size_t>(onset * kRate); t < kLength; ++t) {
      out[t] += envelope * chords[c][t];
      envelope *= fall;
    }
  }
  // The tilt: a one-pole split at 1.5 kHz, its high part added back scaled.
  const double a = 1.0 - std::exp(-2.0 * std::numbers::pi * 1500.0 / kRate);
  double low = 0.0;
  for (double& v : out) {
    low += a * (v - low);
    v += s.tilt * (v - low);
  }
  return out;
}

std::vector<std::int16_t> quantise(const std::vector<double>& x) {
  double peak = 0.0;
  for (double v : x) peak = std::max(peak, std::fabs(v));
  const double scale = std::pow(10.0, kPeakDb / 20.0) * 32767.0 / peak;
  std::vector<std::int16_t> q(x.size());
  for (std::size_t i = 0; i < x.size(); ++i) q[i] = static_cast<std::int16_t>(std::lround(x[i] * scale));
  return q;
}

struct Levels {
  double peak_db, rms_db, lufs;
};

Levels measure(const std::vector<std::int16_t>& q) {
  std::vector<float> f(q.size());
  double sum = 0.0, peak = 0.0;
  for (std::size_t i = 0; i < q.size(); ++i) {
    f[i] = static_cast<float>(q[i]) / 32767.0f;
    sum += static_cast<double>(f[i]) * f[i];
    peak = std::max(peak, static_cast<double>(std::fabs(f[i])));
  }
  return {20.0 * std::log10(peak), 10.0 * std::log10(sum / static_cast<double>(q.size())),
          quiravo::fx::nam_inference::measure_mono_lufs(f)};
}

int usage() {
  std::fprintf(stderr, "usage: make_calibration_signal OUTPUT.cpp --soundfont SF2\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 || std::string_view(argv[2]) != "--soundfont") return usage();
  const auto chords = render_chords(argv[3]);
  if (chords.empty()) {
    std::fprintf(stderr, "make_calibration_signal: could not play the piano of %s\n", argv[3]);
    return 1;
  }
  // Alternate steps: the decay on the RMS level (a faster fall is quieter
  // against the same peak), the tilt on loudness minus RMS (a brighter sound
  // weighs more under the K filter).
  Shape s{0.5, 0.0};
  std::vector<std::int16_t> q;
  Levels l{};
  bool met = false;
  for (int round = 0; round < 200 && !met; ++round) {
    q = quantise(shape(chords, s));
    l = measure(q);
    const double rms_err = l.rms_db - kRmsDb;
    const double tilt_err = (l.lufs - l.rms_db) - (kLufs - kRmsDb);
    met = std::fabs(rms_err) < 0.01 && std::fabs(tilt_err) < 0.01 && std::fabs(l.peak_db - kPeakDb) < 0.01;
    s.decay_rate = std::max(0.0, s.decay_rate + rms_err * 0.6);
    s.tilt = std::max(-0.95, s.tilt - tilt_err * 0.4);
  }
  std::fprintf(stderr, "calibration signal: decay %.4f /s, tilt %.4f, peak %.3f dBFS, RMS %.3f dBFS, %.3f LUFS\n",
               s.decay_rate, s.tilt, l.peak_db, l.rms_db, l.lufs);
  if (!met) {
    std::fprintf(stderr, "make_calibration_signal: the piano cannot be shaped to the levels\n");
    return 1;
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr) return 1;
  std::fprintf(out, "// Generated by make_calibration_signal at build time; not edited by hand.\n");
  std::fprintf(out, "#include \"quiravo-fx/nam-inference/src/loader/calibration.h\"\n\n");
  std::fprintf(out, "namespace quiravo::fx::nam_inference {\nnamespace {\nconst std::int16_t kSamples[%zu] = {\n", q.size());
  for (std::size_t i = 0; i < q.size(); ++i) std::fprintf(out, "%d,%s", q[i], i % 16 == 15 ? "\n" : "");
  std::fprintf(out, "};\n}  // namespace\n\nstd::span<const std::int16_t> calibration_signal() { return kSamples; }\n\n");
  std::fprintf(out, "}  // namespace quiravo::fx::nam_inference\n");
  return std::fclose(out) == 0 ? 0 : 1;
}
