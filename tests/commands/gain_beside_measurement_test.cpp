// The instrument editor's gains beside a loudness measurement of the same
// instrument, through the dispatcher as the page calls them: the main level the
// player hears (the record's gain with the live factor on it) and the level in
// instrument.json stay the ones asked for, whichever comes first; a trim of
// another slot leaves the measurement to set the main level. A main level
// saved as 0 dB, or as what rounds to it, is kept like any other.
#include "command_fixture.h"

#include <cmath>
#include <functional>
#include <memory>

#include "catalogue/analysis_admission.h"
#include "catalogue/analysis_jobs.h"
#include "catalogue/analysis_queue.h"
#include "catalogue/instrument_registry.h"
#include "commands/app_state.h"
#include "support/analysis_fixture.h"

namespace quiravo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::uint16_t kPiano = 300;  // "chords/Gen"
const catalogue::ToneId kPianoTone = catalogue::tone_from_id(kPiano);

class GainBesideMeasurement : public CommandTest {
 public:
  GainBesideMeasurement() {
    // -40 dBFS: the measurement asks for +22 dB.
    for (const char* name : {"048_a.wav", "060_a.wav", "072_a.wav"}) write_file(folder / name, float_wav(square_of_rms(0.01f)));
  }
  ~GainBesideMeasurement() override { catalogue::replace_registry({}); }

  // The instrument as start-up found it: registered at 0 dB, never measured, never trimmed.
  void start_fresh() {
    catalogue::InstrumentRecord piano;
    piano.folder = "chords/Gen";
    piano.category = "chords";
    catalogue::replace_registry({{kPianoTone, piano}});
    app().voice_manager()->write()->tone_gains.clear();
    write_file(folder / "instrument.json", R"({"id": "gen", "behavior": {"gain": 0}})");
  }
  void trim(const char* slot, bool persist, double db = 4.5) {
    const Answer answer =
        call("set_instrument_gain", {{"tone", kPiano}, {"slot", slot}, {"db", db}, {"persist", persist}});
    EXPECT_TRUE(answer.ok) << answer.text;
  }
  void measure() {
    queue->push(folder, catalogue::AnalysisKind::Loudness);
    catalogue::analysis_worker(*queue);
  }
  // What a note of the instrument's main slot is played at, in dB.
  double live_main_db() {
    const float record = catalogue::lookup_instrument_record(kPianoTone)->gain;
    const auto vm = app().voice_manager()->read();
    const auto gains = vm->tone_gains.find(kPianoTone);
    const float factor = gains == vm->tone_gains.end() ? 1.0f : gains->second.main;
    return static_cast<double>(record) + 20.0 * std::log10(static_cast<double>(factor));
  }
  json stored() { return json::parse(read_file(folder / "instrument.json")); }

  commands::AppState& app() { return core->states.get<commands::AppState>(); }
  fs::path folder = audio / "chords" / "Gen";
  std::shared_ptr<catalogue::AnalysisQueue> queue =
      std::make_shared<catalogue::AnalysisQueue>(audio, std::nullopt, std::nullopt);
};

TEST_F(GainBesideMeasurement, TheLevelAskedForIsTheLevelHeardAndKept) {
  struct Case {
    const char* what;
    std::function<void(GainBesideMeasurement&)> steps;
    double live;
    double file_gain;
  };
  const Case cases[] = {
      {"saved, then measured",
       [](GainBesideMeasurement& t) {
         t.trim("main", true);
         t.measure();
       },
       4.5, 4.5},
      {"trimmed live only, then measured",
       [](GainBesideMeasurement& t) {
         t.trim("main", false);
         t.measure();
       },
       4.5, 22.0},
      {"measured, then saved",
       [](GainBesideMeasurement& t) {
         t.measure();
         t.trim("main", true);
       },
       4.5, 4.5},
      {"saved as 0 dB, then measured",
       [](GainBesideMeasurement& t) {
         t.trim("main", true, 0.0);
         t.measure();
       },
       0.0, 0.0},
      {"saved as -0.04 dB (0.0 in the file), then measured",
       [](GainBesideMeasurement& t) {
         t.trim("main", true, -0.04);
         t.measure();
       },
       -0.04, 0.0},
      {"measured, then saved as 0 dB",
       [](GainBesideMeasurement& t) {
         t.measure();
         t.trim("main", true, 0.0);
       },
       0.0, 0.0},
      {"another slot saved, then measured",
       [](GainBesideMeasurement& t) {
         t.trim("dyn1", true);
         t.measure();
       },
       22.0, 22.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_fresh();
    c.steps(*this);
    EXPECT_NEAR(live_main_db(), c.live, 1e-4);
    EXPECT_EQ(stored()["behavior"]["gain"], c.file_gain) << stored();
    EXPECT_FALSE(catalogue::gain_analysis_needed(folder)) << "a later start would measure it: " << stored();
  }
  EXPECT_EQ(stored()["behavior"]["gain1"], 4.5) << "the other slot's save";
}

}  // namespace
}  // namespace quiravo::testing
