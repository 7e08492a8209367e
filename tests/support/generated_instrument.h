// A generated instrument folder for loader tests and benchmarks: 16-bit mono
// WAV sines at the given notes, in up to four dynamic layers ("_dyn1".."_dyn4",
// each layer a distinct amplitude), with optional layer-2 releases ("_rel")
// and round robins ("_rr1"), and a registry record that puts it at
// `root / folder` under a custom tone id.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "common/saturating.h"
#include "catalogue/instrument_registry.h"

namespace quiravo::testing {

struct GeneratedInstrument {
  std::vector<int> notes;
  int layers = 4;             // 0: file names without a layer suffix
  bool releases = false;      // "NNN_dyn2_rel" per note
  bool round_robins = false;  // "NNN_dyn2_rr1" per note
  std::size_t frames = 480;
  std::uint32_t rate = 48000;
};

// Every third semitone from `low` to `high`.
inline std::vector<int> every_third(int low, int high) {
  std::vector<int> notes;
  for (int n = low; n <= high; n += 3) notes.push_back(n);
  return notes;
}

// The amplitude of layer `layer` (0-3): 0.8, 0.6, 0.4, 0.2.
inline double layer_amplitude(int layer) { return 0.8 - 0.2 * layer; }

inline std::string wav_pcm16_mono(const std::vector<std::int16_t>& frames, std::uint32_t rate) {
  std::string out;
  auto put = [&out](std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  const std::uint64_t data = frames.size() * 2;
  out += "RIFF";
  put(36 + data, 4);
  out += "WAVEfmt ";
  put(16, 4);
  put(1, 2);  // PCM
  put(1, 2);  // mono
  put(rate, 4);
  put(std::uint64_t{rate} * 2, 4);
  put(2, 2);
  put(16, 2);
  out += "data";
  put(data, 4);
  for (const std::int16_t s : frames) put(static_cast<std::uint16_t>(s), 2);
  return out;
}

inline void write_sine(const std::filesystem::path& path, int note, double amplitude, std::size_t frames,
                       std::uint32_t rate) {
  const double freq = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  std::vector<std::int16_t> samples(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    const double v = amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / rate);
    samples[i] = saturating_round<std::int16_t>(v * 32767.0);
  }
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string bytes = wav_pcm16_mono(samples, rate);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string note_stem(int note) {
  std::string digits = std::to_string(note);
  return std::string(3 - digits.size(), '0') + digits;
}

// One layer of half-second sines, every third note from 48 to 60: long enough
// for the loudness and timbre measurements.
inline GeneratedInstrument measurable_instrument() {
  GeneratedInstrument shape;
  shape.notes = every_third(48, 60);
  shape.layers = 1;
  shape.frames = 24000;
  return shape;
}

// Writes the folder; the number of files written.
inline std::size_t write_generated_instrument(const std::filesystem::path& folder, const GeneratedInstrument& shape) {
  std::size_t files = 0;
  for (const int note : shape.notes) {
    const std::string stem = note_stem(note);
    if (shape.layers == 0) {
      write_sine(folder / (stem + ".wav"), note, 0.5, shape.frames, shape.rate);
      ++files;
    }
    for (int layer = 0; layer < shape.layers; ++layer) {
      write_sine(folder / (stem + "_dyn" + std::to_string(layer + 1) + ".wav"), note, layer_amplitude(layer),
                 shape.frames, shape.rate);
      ++files;
    }
    if (shape.releases) {
      write_sine(folder / (stem + "_dyn2_rel.wav"), note, 0.1, shape.frames, shape.rate);
      ++files;
    }
    if (shape.round_robins) {
      write_sine(folder / (stem + "_dyn2_rr1.wav"), note, 0.55, shape.frames, shape.rate);
      ++files;
    }
  }
  return files;
}

// A record whose folder is `folder` (relative to the library root).
inline catalogue::InstrumentRecord record_for(const std::filesystem::path& folder,
                                                  catalogue::ToneId partner = catalogue::ToneId::none()) {
  catalogue::InstrumentRecord record;
  record.folder = folder;
  record.category = "test";
  record.layer_split_partner = partner;
  return record;
}

}  // namespace quiravo::testing
