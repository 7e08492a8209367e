// The shipped default instruments: what each is rendered from and how its
// folder is laid out (numbered samples every third semitone, dynamic layers
// for pianos and mallets, loop points for organs and sustained synths,
// instrument.json and _credit.txt).
// Build-time tool: render_instruments spreads the instruments over a few
// threads, one FluidSynth synth each.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "common/result.h"

namespace quiravo::make_resources {

enum class Shape { Piano, Mallet, Organ, SustainedSynth, Pluck };
enum class Treatment { None, Dusty, LoFi };

struct InstrumentRecipe {
  std::string id;        // the factory id the page knows
  std::string name;      // the factory name
  std::string category;  // the folder below "chords"
  std::string folder;
  int core_tone = 0;
  int bank = 0;
  int program = 0;  // General MIDI program, 0-based
  Shape shape = Shape::Piano;
  Treatment treatment = Treatment::None;
  int low_note = 36;
  int high_note = 96;
  std::string type;          // instrument type word
  int spread_low = 0;        // voicing.spreadDefault.low; 0 leaves it out
};

const std::vector<InstrumentRecipe>& instrument_recipes();

// FluidSynth's one-time set-up (its conversion tables and default
// modulators), run by creating and deleting one synth. Safe to call from any
// thread, any number of times; callers after the first wait until it is done.
void set_up_fluidsynth();

// Renders the instrument's folder below `audio_root` from the soundfont.
Result<void> render_instrument(const InstrumentRecipe& recipe, const std::filesystem::path& soundfont,
                               const std::filesystem::path& audio_root);

// Renders every recipe on `threads` worker threads; `failed` hears each
// instrument that could not be rendered (from the workers, one at a time).
// Returns once every worker has been joined.
void render_instruments(const std::vector<InstrumentRecipe>& recipes, const std::filesystem::path& soundfont,
                        const std::filesystem::path& audio_root, unsigned threads,
                        const std::function<void(const InstrumentRecipe&, const Error&)>& failed);

}  // namespace quiravo::make_resources
