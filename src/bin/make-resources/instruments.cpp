#include "instruments.h"

#include <fluidsynth.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/frequency_probe.h"
#include "sound_files.h"

namespace quiravo::make_resources {

namespace fs = std::filesystem;

const std::vector<InstrumentRecipe>& instrument_recipes() {
  // General MIDI programs (0-based) of the soundfont, the factory ids and
  // names of the page, and the tone numbers of the matching built-in kinds.
  static const std::vector<InstrumentRecipe> recipes{
      {"piano.grd", "90s piano", "pianos", "90s_piano", 13, 0, 0, Shape::Piano, Treatment::None, 24, 96, "piano", 0},
      {"upright2", "dusty piano", "pianos", "dusty_piano", 26, 0, 1, Shape::Piano, Treatment::Dusty, 24, 96, "piano", 0},
      {"piano.out", "lo-fi piano", "pianos", "lo-fi_piano", 8, 0, 0, Shape::Piano, Treatment::LoFi, 24, 96, "piano", 0},
      {"rockorgan2", "rock organ", "organs", "rock_organ", 45, 0, 18, Shape::Organ, Treatment::None, 36, 96, "organ", 0},
      {"tonewheel", "tonewheel organ", "organs", "tonewheel_organ", 47, 0, 16, Shape::Organ, Treatment::None, 36, 96,
       "organ", 0},
      {"glock", "glockenspiel", "mallets", "glockenspiel", 21, 0, 9, Shape::Mallet, Treatment::None, 72, 108, "mallet",
       60},
      {"marimba", "marimba", "mallets", "marimba", 23, 0, 12, Shape::Mallet, Treatment::None, 36, 96, "mallet", 0},
      {"nervous_energy", "nervous energy", "synth_pluck", "nervous_energy", 154, 0, 81, Shape::Pluck, Treatment::None,
       36, 96, "synth", 0},
      {"juno.pwpluck", "pw pluck", "synth_pluck", "pw_pluck", 85, 0, 80, Shape::Pluck, Treatment::None, 36, 96, "synth",
       0},
      {"jx3p.dco", "dco piano", "synth_keys", "dco_piano", 107, 0, 5, Shape::SustainedSynth, Treatment::None, 36, 96,
       "synth", 0},
      {"juno.rich", "rich", "synth_keys", "rich", 86, 0, 62, Shape::SustainedSynth, Treatment::None, 36, 96, "synth", 0},
      {"juno.openpad", "open pad", "synth_sustain", "open_pad", 83, 0, 89, Shape::SustainedSynth, Treatment::None, 36,
       96, "synth", 0},
      {"jx3p.simple", "simple", "synth_sustain", "simple", 113, 0, 50, Shape::SustainedSynth, Treatment::None, 36, 96,
       "synth", 0},
  };
  return recipes;
}

namespace {

constexpr int kBlock = 256;

struct Timing {
  double hold_s;     // key held
  double release_s;  // rendered after the key is let go
};

Timing timing_for(Shape shape, int note) {
  switch (shape) {
    case Shape::Piano: return {note < 60 ? 3.0 : (note < 84 ? 2.2 : 1.4), 0.6};
    case Shape::Mallet: return {note < 72 ? 1.8 : 1.2, 0.3};
    case Shape::Organ: return {2.6, 0.25};
    case Shape::SustainedSynth: return {2.6, 0.4};
    case Shape::Pluck: return {1.3, 0.3};
  }
  return {2.0, 0.4};
}

// The velocity each "_dynN" file is played at, N = 1.. in order: the player
// picks "_dyn1" for the hardest presses (96..127) and "_dyn4" for the softest.
std::vector<int> layer_velocities(Shape shape) {
  if (shape == Shape::Piano || shape == Shape::Mallet) return {127, 100, 70, 40};
  return {100};
}

struct Synth {
  fluid_settings_t* settings = nullptr;
  fluid_synth_t* synth = nullptr;
  ~Synth() {
    if (synth) delete_fluid_synth(synth);
    if (settings) delete_fluid_settings(settings);
  }
};

// One note as the soundfont plays it, folded to mono.
std::vector<float> render_note(fluid_synth_t* synth, int note, int velocity, Timing timing) {
  const auto hold = static_cast<std::size_t>(timing.hold_s * kRate);
  const auto total = hold + static_cast<std::size_t>(timing.release_s * kRate);
  std::vector<float> mono;
  mono.reserve(total + kBlock);
  std::vector<float> left(kBlock), right(kBlock);
  fluid_synth_noteon(synth, 0, note, velocity);
  bool released = false;
  while (mono.size() < total) {
    if (!released && mono.size() >= hold) {
      fluid_synth_noteoff(synth, 0, note);
      released = true;
    }
    fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
    for (int i = 0; i < kBlock; ++i) mono.push_back(0.5f * (left[i] + right[i]));
  }
  mono.resize(total);
  fluid_synth_all_sounds_off(synth, 0);
  // Let the voices die before the next note.
  for (int i = 0; i < 40; ++i) fluid_synth_write_float(synth, kBlock, left.data(), 0, 1, right.data(), 0, 1);
  return mono;
}

// Our own dusty and lo-fi characters: a darker, worn tone with a little
// noise that follows the note, or a narrow band, fewer bits and soft drive.
void treat(std::vector<float>& x, Treatment treatment, std::uint64_t seed) {
  if (treatment == Treatment::None) return;
  Noise noise(seed);
  if (treatment == Treatment::Dusty) {
    OnePole tone(3800.0), tone2(5200.0), rumble(40.0), hiss(2500.0);
    float envelope = 0.0f;
    for (float& v : x) {
      envelope = std::max(std::fabs(v), envelope * 0.9995f);
      float y = tone2.low(tone.low(v));
      y = std::tanh(1.6f * y) / 1.6f;
      y += 0.02f * envelope * hiss.high(noise.next());
      v = rumble.high(y);
    }
    return;
  }
  OnePole band_low(3200.0), band_low2(3200.0), band_high(180.0);
  constexpr float kSteps = 1024.0f;  // about eleven bits
  for (float& v : x) {
    float y = band_high.high(band_low2.low(band_low.low(v)));
    y = std::tanh(2.2f * y) / 2.2f;
    y = std::round(y * kSteps) / kSteps;
    v = y + 0.0004f * noise.next();
  }
}

// A sustained synth voice made to pluck: a fast fall after the attack.
void pluck(std::vector<float>& x) {
  for (std::size_t i = 0; i < x.size(); ++i) x[i] *= static_cast<float>(std::exp(-static_cast<double>(i) / (0.35 * kRate)));
}

// A loop of whole periods in the steady part, where the waveform repeats best.
struct Loop {
  std::size_t start = 0;
  std::size_t end = 0;
};

Loop find_loop(std::span<const float> x, int note, std::size_t steady_from, std::size_t steady_to) {
  const double period = kRate / note_hz(note);
  const std::size_t periods = std::max<std::size_t>(1, static_cast<std::size_t>(std::round(0.8 * kRate / period)));
  const auto length = static_cast<std::size_t>(std::round(periods * period));
  const std::size_t window = std::min<std::size_t>(2048, length / 2);
  Loop best{steady_from, steady_from + length};
  double best_score = -2.0;
  for (std::size_t s = steady_from; s + length + window < steady_to; s += 7) {
    double xy = 0.0, xx = 0.0, yy = 0.0;
    for (std::size_t i = 0; i < window; i += 2) {
      const double a = x[s + i], b = x[s + length + i];
      xy += a * b;
      xx += a * a;
      yy += b * b;
    }
    const double score = xy / std::sqrt(xx * yy + 1e-20);
    if (score > best_score) {
      best_score = score;
      best = {s, s + length};
    }
  }
  return best;
}

std::string credit_text(const InstrumentRecipe& r) {
  std::string treatment;
  if (r.treatment == Treatment::Dusty) treatment = ", darkened and worn by Quiravo";
  if (r.treatment == Treatment::LoFi) treatment = ", narrowed, bit-reduced and driven by Quiravo";
  return fmt::format(
      "NAME: {}\n"
      "DESCRIPTION: {}, rendered with FluidSynth from the Fluid (R3) General MIDI SoundFont{}\n"
      "AUTHOR: Frank Wen and contributors\n"
      "SOURCE: Debian package fluid-soundfont-gm, rendered at build time\n"
      "LICENSE: MIT\n",
      r.name, r.name, treatment);
}

nlohmann::json instrument_json(const InstrumentRecipe& r) {
  nlohmann::json doc = {{"id", r.id}, {"name", r.name}, {"category", r.category}, {"coreTone", r.core_tone},
                        {"type", r.type}};
  if (r.spread_low > 0) doc["voicing"] = {{"spreadDefault", {{"low", r.spread_low}, {"high", r.high_note}}}};
  return doc;
}

}  // namespace

void set_up_fluidsynth() {
  // new_fluid_synth runs the library's global set-up behind a flag it raises
  // before the set-up is finished, so a synth created on another thread in
  // that window copies default modulators that are not filled in yet (among
  // them velocity-to-attenuation) and plays every velocity at one level. One
  // synth made and dropped here, before any worker makes its own, finishes
  // that set-up while nobody else can look.
  static std::once_flag once;
  std::call_once(once, [] {
    fluid_settings_t* settings = new_fluid_settings();
    if (settings == nullptr) return;
    if (fluid_synth_t* synth = new_fluid_synth(settings)) delete_fluid_synth(synth);
    delete_fluid_settings(settings);
  });
}

Result<void> render_instrument(const InstrumentRecipe& recipe, const fs::path& soundfont, const fs::path& audio_root) {
  set_up_fluidsynth();
  Synth s;
  s.settings = new_fluid_settings();
  fluid_settings_setnum(s.settings, "synth.sample-rate", kRate);
  fluid_settings_setint(s.settings, "synth.reverb.active", 0);
  fluid_settings_setint(s.settings, "synth.chorus.active", 0);
  fluid_settings_setnum(s.settings, "synth.gain", 0.6);
  fluid_settings_setint(s.settings, "synth.cpu-cores", 1);
  s.synth = new_fluid_synth(s.settings);
  if (s.synth == nullptr) return Error("fluidsynth could not start");
  const int font = fluid_synth_sfload(s.synth, soundfont.c_str(), 1);
  if (font == FLUID_FAILED) return Error("fluidsynth could not load " + soundfont.string());
  if (fluid_synth_program_select(s.synth, 0, font, recipe.bank, recipe.program) != FLUID_OK) {
    return Error(fmt::format("no program {} in {}", recipe.program, soundfont.string()));
  }

  const fs::path folder = audio_root / "chords" / recipe.category / recipe.folder;
  const std::vector<int> velocities = layer_velocities(recipe.shape);
  const bool looped = recipe.shape == Shape::Organ || recipe.shape == Shape::SustainedSynth;

  struct Take {
    std::string stem;
    int note;
    std::vector<float> samples;
    Loop loop;
    std::optional<std::size_t> release_point;
  };
  std::vector<Take> takes;
  for (int note = recipe.low_note; note <= recipe.high_note; note += 3) {
    for (std::size_t layer = 0; layer < velocities.size(); ++layer) {
      const Timing timing = timing_for(recipe.shape, note);
      std::vector<float> x = render_note(s.synth, note, velocities[layer], timing);
      treat(x, recipe.treatment, static_cast<std::uint64_t>(recipe.core_tone) * 1000 + note * 8 + layer);
      if (recipe.shape == Shape::Pluck) pluck(x);
      Take take{fmt::format("{:03d}_dyn{}", note, velocities.size() == 1 ? 2 : layer + 1), note, std::move(x), {}, std::nullopt};
      const auto hold = static_cast<std::size_t>(timing.hold_s * kRate);
      if (looped) {
        take.loop = find_loop(take.samples, note, kRate * 7 / 10, hold - kRate / 10);
      } else if (recipe.shape == Shape::Piano) {
        // A piano note's release point is where its key was let go. The
        // sample keeps a fifth of a second past it, however soon the note
        // fell quiet, so the point always lies inside with room for the
        // release that plays from it; an analysis of the decay alone would
        // place it after the end of a note that faded early.
        take.samples.resize(end_of_sound(take.samples, 0.0003f, hold + kRate / 5));
        take.release_point = hold;
      } else {
        take.samples.resize(end_of_sound(take.samples, 0.0003f, kRate / 4));
      }
      takes.push_back(std::move(take));
    }
  }

  // One gain for the whole instrument keeps the layers' dynamics.
  float peak = 0.0f;
  for (const Take& t : takes) peak = std::max(peak, peak_of(t.samples));
  const float gain = peak > 0.0f ? 0.71f / peak : 1.0f;  // -3 dBFS at the loudest

  nlohmann::json samples = nlohmann::json::object();
  for (Take& t : takes) {
    for (float& v : t.samples) v *= gain;
    fade_out(t.samples, kRate / 50);
    nlohmann::json entry = nlohmann::json::object();
    if (looped) {
      entry["loop_start"] = t.loop.start;
      entry["loop_end"] = t.loop.end;
      entry["loop_crossfade"] = 2400;
      entry["loop_crossfade_shape"] = "equal_power";
    }
    if (t.release_point) entry["release_point"] = *t.release_point;
    // The soundfont's own tuning, measured just after the attack, while even
    // the high notes still ring clearly.
    const std::size_t from = std::min(t.samples.size(), static_cast<std::size_t>(kRate / 20));
    const std::size_t to = std::min(t.samples.size(), from + kRate / 2);
    if (t.note >= 40 && to > from + kRate / 4) {
      const double cents = frequency_probe::pitch_offset_cents(std::span<const float>(t.samples).subspan(from, to - from),
                                                               note_hz(t.note), kRate);
      if (std::fabs(cents) >= 3.0) entry["tune_cents"] = -static_cast<int>(std::lround(cents));
    }
    if (!entry.empty()) samples[t.stem] = entry;
    if (auto written = write_mono(folder / (t.stem + ".flac"), t.samples, FileKind::Flac16); !written) return written;
  }
  if (auto w = write_text(folder / "instrument.json", instrument_json(recipe).dump(2) + "\n"); !w) return w;
  if (auto w = write_text(folder / "samples.json", samples.dump(2) + "\n"); !w) return w;
  return write_text(folder / "_credit.txt", credit_text(recipe));
}

void render_instruments(const std::vector<InstrumentRecipe>& recipes, const fs::path& soundfont,
                        const fs::path& audio_root, unsigned threads,
                        const std::function<void(const InstrumentRecipe&, const Error&)>& failed) {
  set_up_fluidsynth();
  std::mutex report;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    for (std::size_t i = next++; i < recipes.size(); i = next++) {
      if (auto done = render_instrument(recipes[i], soundfont, audio_root); !done) {
        std::lock_guard lock(report);
        failed(recipes[i], done.error());
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < std::max(1u, threads); ++i) pool.emplace_back(worker);
  for (auto& t : pool) t.join();
}

}  // namespace quiravo::make_resources
