// An instrument generated in memory and served the way the sample store
// answers the voice engine: sines every third semitone in four dynamic layers
// (amplitudes 0.8, 0.6, 0.4, 0.2), a quiet release sample per note, a release
// point and a loop, a 50 ms RMS envelope that falls window by window. Lookups
// answer the nearest generated note of the velocity's layer. The flags and
// arguments the engine passes are recorded for the tests to read.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <vector>

#include "sample_store/sample_source.h"
#include "support/generated_instrument.h"

namespace quiravo::voice_manager::fixtures {

using file_access::LoadedSample;
using file_access::SampleBuffer;
using file_access::SharedSample;
using catalogue::ToneId;

// Each field feeds generated_sine or the constructor. The defaults give nine notes (48, 51, … 72)
// of 2.5 s each at 48 kHz.
struct GeneratedShape {
  int low = 48;
  int high = 72;
  std::uint32_t rate = 48000;
  std::size_t frames = 120000;  // 2.5 s
  // Copied as is into every sample, releases included; nullopt gives samples with no release
  // point.
  std::optional<std::uint32_t> release_point = 24000;
  bool releases = true;
  bool shared_sample = false;  // every layer answers the layer-0 sample
  bool swelling = false;       // the RMS envelope rises for a second instead of falling
};

// The frequency follows equal temperament from note 69 at 440 Hz, so note 57 gives 220 Hz and note
// 48 about 130.8 Hz. Each frame is the sine scaled by 32767 and rounded, so amplitudes up to 1
// stay within the int16 range.
inline std::shared_ptr<LoadedSample> generated_sine(int note, double amplitude, const GeneratedShape& shape,
                                                    std::string name) {
  const double freq = 440.0 * std::pow(2.0, (note - 69) / 12.0);
  std::vector<std::int16_t> frames(shape.frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    frames[i] = static_cast<std::int16_t>(std::lround(
        32767.0 * amplitude * std::sin(2.0 * std::numbers::pi * freq * static_cast<double>(i) / shape.rate)));
  }
  auto s = std::make_shared<LoadedSample>();
  // The scale passed is the inverse of the 32767 used above, so the buffer holds the sine at its
  // requested amplitude.
  s->left = SampleBuffer::from_i16(std::move(frames), 1.0f / 32767.0f);
  s->sample_rate = shape.rate;
  s->note = static_cast<std::uint8_t>(note);
  s->name = std::move(name);
  // Windows of rate / 20 frames are 50 ms long. The defaults give 120000 / 2400 = 50 windows, and
  // integer division drops any partial last window.
  const std::size_t windows = shape.frames / (shape.rate / 20);
  for (std::size_t w = 0; w < windows; ++w) {
    // A falling envelope is 1 / (1 + 0.1 w): window 0 gives 1 and window 10 gives 0.5. A swelling
    // envelope is 0.05 (w + 1) capped at 1: window 0 gives 0.05, and it reaches 1 at window 19,
    // after one second.
    const double shape_of_window = shape.swelling ? std::min(1.0, 0.05 * static_cast<double>(w + 1))
                                                  : 1.0 / (1.0 + 0.1 * static_cast<double>(w));
    // Dividing the peak amplitude by √2 gives the RMS of a sine, so layer 0 at 0.8 starts near
    // 0.566.
    s->rms_envelope.push_back(static_cast<float>(amplitude / std::numbers::sqrt2 * shape_of_window));
  }
  // Falls back to 0 when the sample is shorter than one window and the envelope stays empty.
  s->first_window_rms = s->rms_envelope.empty() ? 0.0f : s->rms_envelope.front();
  s->release_point = shape.release_point;
  // The loop runs from one second in to a quarter second before the end, which is frames 48000 to
  // 108000 with the defaults.
  s->loop = std::make_pair(static_cast<std::uint32_t>(shape.rate), static_cast<std::uint32_t>(shape.frames - shape.rate / 4));
  return s;
}

// Samples are built once, in the constructor. Every lookup snaps the asked note to the nearest
// generated one, and most velocity lookups pick the layer that sample_store::velocity_layer gives.
class GeneratedSource : public sample_store::SampleSource {
 public:
  // Each note gets four layers named "Generated/048_dyn1.wav" … "_dyn4.wav", with amplitudes 0.8
  // down to 0.2.
  explicit GeneratedSource(GeneratedShape shape = {}) : shape_(shape) {
    for (const int note : testing::every_third(shape.low, shape.high)) {
      auto& layers = layers_[note];
      for (int layer = 0; layer < 4; ++layer) {
        layers[static_cast<std::size_t>(layer)] = generated_sine(
            note, testing::layer_amplitude(layer), shape,
            "Generated/" + testing::note_stem(note) + "_dyn" + std::to_string(layer + 1) + ".wav");
      }
      // All four slots then hold the layer-0 sample, matching what all_layers_share_sample
      // reports.
      if (shape.shared_sample) layers.fill(layers[0]);
      // The release sample is a quiet sine at 0.1, named as a layer-2 release.
      if (shape.releases) {
        releases_[note] = generated_sine(note, 0.1, shape, "Generated/" + testing::note_stem(note) + "_dyn2_rel.wav");
      }
    }
  }

  // The layer index is expected in 0–3. The note itself needs no range, because nearest maps any
  // value onto a generated note.
  SharedSample layer_sample(int note, int layer) const { return layers_.at(nearest(note))[static_cast<std::size_t>(layer)]; }
  // Returns nullptr when the shape turned releases off, since releases_ is then empty.
  SharedSample release_of(int note) const { return releases_.count(nearest(note)) ? releases_.at(nearest(note)) : nullptr; }

  // What the engine passed to the variant lookup last.
  std::optional<bool> last_middle_layer_flag;
  // Setting this false makes by_velocity and the release lookup answer nullptr, as for an
  // instrument not yet loaded.
  bool loaded = true;
  // Articulations: slap mutes and muted strings answer the note-48 layer
  // samples; pedal-down samples exist when `pedal` is set. The asked
  // velocities and indexes are recorded.
  bool pedal = false;
  std::vector<std::uint8_t> slap_velocities;
  std::vector<std::uint64_t> pedal_indexes;

  // Uses velocity 80, which goes through the same layer choice as any other velocity.
  SharedSample sample_for_note_default(const ToneId& t, std::uint8_t n) override { return sample_for_note_vel(t, n, 80); }
  SharedSample sample_for_note_vel(const ToneId&, std::uint8_t n, std::uint8_t v) override { return by_velocity(n, v); }
  SharedSample sample_for_note_full(const ToneId&, std::uint8_t n, std::uint8_t v, bool, bool) override {
    return by_velocity(n, v);
  }
  SharedSample fret_sample_for_note(const ToneId&, std::uint8_t n, std::uint8_t v, bool, bool) override {
    return by_velocity(n, v);
  }
  SharedSample fret_layers_for_note(const ToneId&, std::uint8_t n, std::uint8_t v) override { return by_velocity(n, v); }
  void clear_fret_chord_cache() override {}
  // This and the round-robin sets 2 to 5 answer nothing, so only set 0 and set 1 ever return
  // samples.
  SharedSample nearest_sample(const ToneId&, std::uint8_t) override { return nullptr; }
  SharedSample round_robin_sample_set2(const ToneId&, std::uint8_t) override { return nullptr; }
  SharedSample round_robin_sample_set3(const ToneId&, std::uint8_t) override { return nullptr; }
  SharedSample round_robin_sample_set4(const ToneId&, std::uint8_t, std::uint8_t) override { return nullptr; }
  SharedSample round_robin_sample_set5(const ToneId&, std::uint8_t, std::uint8_t) override { return nullptr; }
  // Always asks with velocity 127, so the answer is whichever layer velocity_layer assigns to 127.
  SharedSample layer_set_lookup(const ToneId&, std::uint8_t n) override { return by_velocity(n, 127); }
  void update_fret_chord_context(const ToneId&, std::uint8_t, std::span<const std::uint8_t>, std::uint8_t) override {}
  void set_active_tone(std::uint8_t, const ToneId&) override {}
  void ensure_fret_layers(const ToneId&) override {}
  // The string number picks a layer of the lowest note modulo 4: string 5 gives layer 1.
  SharedSample round_robin_sample_set1(const ToneId&, std::uint8_t string_number) override {
    return layer_sample(shape_.low, string_number % 4);
  }
  std::vector<std::uint8_t> muted_strings_for_tone(const ToneId&) override { return {}; }
  bool has_palm_mute_samples(const ToneId&) override { return false; }
  // The slap velocity is recorded before the lookup, so a test sees every asked velocity even when
  // loaded is false.
  SharedSample round_robin_sample_set0(const ToneId&, std::uint8_t velocity) override {
    slap_velocities.push_back(velocity);
    return layer_sample(shape_.low, sample_store::velocity_layer(velocity));
  }
  SharedSample release_sample_for_velocity(const ToneId&, std::uint8_t n, std::uint8_t) override {
    return loaded ? release_of(n) : nullptr;
  }
  SharedSample release_sample_for_note(const ToneId&, std::uint8_t) override { return nullptr; }
  // Each index is recorded. The same layer-0 sample of the lowest note answers every index while
  // pedal is set.
  SharedSample pedal_down_sample(const ToneId&, std::uint64_t index) override {
    pedal_indexes.push_back(index);
    return pedal ? layer_sample(shape_.low, 0) : nullptr;
  }
  bool has_pedal_down_samples(const ToneId&) override { return pedal; }
  std::optional<std::vector<SharedSample>> variant_count_for_note_default(const ToneId&, std::uint8_t,
                                                                          std::uint8_t) override {
    return std::nullopt;
  }
  // Only the flag is kept, and no variants are returned, just as in the default overload.
  std::optional<std::vector<SharedSample>> variant_count_for_note(const ToneId&, std::uint8_t, std::uint64_t,
                                                                  bool include_other_middle_layer) override {
    last_middle_layer_flag = include_other_middle_layer;
    return std::nullopt;
  }
  bool has_layer_sample(const ToneId&, std::uint8_t, std::uint64_t) override { return true; }
  SharedSample solfege_sample(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::int8_t) override {
    return nullptr;
  }
  SharedSample solfege_ah_sample(std::uint8_t, std::uint8_t, std::uint8_t) override { return nullptr; }
  float layer_gain_for_note(const ToneId&, std::uint8_t, std::uint8_t) override { return 1.0f; }
  bool all_layers_share_sample(const ToneId&, std::uint8_t) override { return shape_.shared_sample; }
  std::array<bool, 4> variant_layers_present(const ToneId&) override { return {false, false, false, false}; }

 private:
  // Needs at least one generated note (low ≤ high), because it starts from begin(). It scans every
  // note in ascending order: for 49 it keeps 48 (distance 1), and for 50 it takes 51.
  int nearest(int note) const {
    int best = layers_.begin()->first;
    for (const auto& [n, _] : layers_) {
      if (std::abs(n - note) < std::abs(best - note)) best = n;
    }
    return best;
  }
  // Checking loaded first lets a test make every velocity lookup fail at once.
  SharedSample by_velocity(std::uint8_t note, std::uint8_t velocity) const {
    if (!loaded) return nullptr;
    return layer_sample(note, sample_store::velocity_layer(velocity));
  }

  GeneratedShape shape_;
  // Keyed by generated note, with slots ordered by layer 0–3.
  std::map<int, std::array<SharedSample, 4>> layers_;
  std::map<int, SharedSample> releases_;
};

}  // namespace quiravo::voice_manager::fixtures
